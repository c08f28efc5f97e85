#pragma once

// What both job loops share: checks on names a job takes from spool
// contents before they reach a command line or a file name, the collision
// test at a destination, flushes, the lines of a job that is kept, the
// copies of a job that does not move taken back, and the removal of a
// job's sources.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "dosfs/dos_name.h"
#include "run/command.h"
#include "run/run.h"
#include "run/settings.h"

namespace spool {

/// The parts joined in order, in one string: join(join(a, b), c) and its
/// failures, without the strings between.
Bytes join_parts(std::initializer_list<std::string_view> parts);

/// What a job finds under a name it builds (a DOS name). FatalError 64
/// for a name the DOS rules refuse.
Resolved look_up(DosFs& fs, std::string_view name);

/// A DOS name a job builds, as written (the text of its console lines,
/// reasons and commands), and its full DOS path, made at its first use and
/// kept: every step of the job that names the file takes that one path,
/// and a name the DOS rules refuse is refused where its first use was.
/// `name` is not changed once it has been used.
class JobName {
 public:
  JobName() = default;
  explicit JobName(Bytes written) : name(std::move(written)) {}

  Bytes name;
  /// The full DOS path of `name` (DosFs::normalise_file_name()):
  /// FatalError 64, or 68, for a name that has none.
  const Bytes& path(DosFs& fs);
  /// The same, or its refusal (DosFs::try_normalise()).
  const Normalised& normal(DosFs& fs);
  /// The path where it has one, else "" (the refusal left to whoever
  /// normalises the name again and tells why).
  std::string_view path_if_any(DosFs& fs);
  /// The file as a command names it: its path empty when it has none (the
  /// command is then given its name alone, and tells why).
  CommandFile in_command(DosFs& fs) { return {name, path_if_any(fs)}; }

 private:
  std::optional<Normalised> normal_;
};

/// look_up() of a job's name, by its path.
Resolved look_up(DosFs& fs, JobName& name);

/// A run's two spools, each by its convert.ctl keyword and value.
struct RunSpools {
  std::string_view source_keyword;  // "spool Waffle"
  std::string_view source;
  std::string_view destination_keyword;
  std::string_view destination;
  /// A name a job gives a file in the destination ("10000.X").
  std::string_view destination_name;
};

/// The checks a run (and a dry run) makes before its listing, which find
/// the mistakes that would stop every job, so that they end the run with
/// the FatalError that says what to mend instead of keeping job after
/// job: 64 for a Waffle host whose first six bytes (which name Waffle's
/// files) hold a byte no DOS name on this host can, for a spool value
/// that begins with a blank (only one byte separates a keyword from its
/// value) and for a destination value with a blank in it or that makes
/// no DOS name of a job's file; 76 for a destination value that names a
/// directory without its separator, or a destination spool that is not
/// there; 75 (70 on a read-only file system) for a spool directory this
/// user may not list, make and remove files in. A source spool that is
/// not there is left to the listing.
void check_before_jobs(DosFs& fs, const Settings& settings,
                       const RunSpools& spools);

/// Why a job cannot use what it found under `name`, in the words of a
/// "Kept" reason ("not a regular file: ...", "two files answer to it:
/// ..."), or empty when `where` is a regular file or nothing.
Bytes unusable_reason(const Resolved& where);

/// What a job finds under `name` in its destination `spool`: look_up(),
/// and FatalError 76 naming the spool when the spool is not there.
Resolved look_up_destination(DosFs& fs, JobName& name, std::string_view spool);

/// Why a name a job builds from a listing line is no DOS name ("name
/// ...: not a DOS name"), or empty when it is one: a listing written by
/// another interpreter may hold any line.
Bytes bad_name_reason(DosFs& fs, JobName& name);

/// Why a name from a listing line is no plain file name of the listed
/// spool ("name ...: not a plain DOS name"), or empty when it is one: a
/// base name of 1 to 8 bytes and an extension of at most 3 (blanks after
/// it padding), each byte one a DOS name holds as it is. A separator, a
/// drive, a dot name ("." or "..", a leading dot as "..\X" has), a
/// wildcard, a blank inside or a byte DOS names refuse makes none: joined
/// to the spool, such a name could reach a file outside it.
Bytes listing_name_reason(std::string_view name);

/// The words of a "Kept" reason for a host's refusal of a job's file:
/// "File not found" (gone since the listing), "Path/File access error",
/// "Device I/O error", as the run's failures are named.
std::string_view refusal_text(DosError error);

/// Whether two existing files hold the same bytes. A destination that
/// already holds exactly what a job would put there is the job's own copy,
/// left by a run that was interrupted, not another job's file.
bool same_bytes(DosFs& fs, std::string_view name_a, std::string_view name_b);

/// Whether the file `name` (a DOS name) holds exactly `bytes`; false when
/// it cannot be read.
bool file_holds(DosFs& fs, std::string_view name, std::string_view bytes);

/// The console lines of a job left whole in its source spool: "Kept " and
/// the source file, the reason, and the two empty lines that end a job.
void print_kept_job(Console& console, std::string_view source,
                    std::string_view reason);

/// Whether a job's source file may be taken now.
enum class Taking {
  kYes,
  // Another program is writing it (or has just written it): the job waits
  // for a later run, which the writer's close starts.
  kInUse,
  // Held open for writing with no change for kStuckNs or more: the job
  // still waits, but its writer may be hung, so the sysop hears of it.
  kStuck,
};

/// A job's source file, held open from the look before its copy to the
/// look before its removal, so that no file another program is still
/// writing is taken, and no file that changed while it was copied is
/// delivered as the snapshot its copy took.
class HeldSource {
 public:
  /// A file whose change time is younger than this counts as being
  /// written where the host cannot tell its writers.
  static constexpr std::int64_t kFreshNs = 2'000'000'000;
  /// A file held open for writing with no change for this long may have
  /// a hung writer: its job still waits, but the sysop hears of it.
  static constexpr std::int64_t kStuckNs = 600'000'000'000;

  explicit HeldSource(DosFs& fs) : fs_(fs), handle_(fs.host()) {}

  /// Opens the file `name` names for reading (DosFs::open_to_read); what
  /// was found is where(). `name` outlives this.
  [[nodiscard]] DosError open(JobName& name);
  /// What open() found, whatever it returned.
  const Resolved& where() const { return where_; }
  bool is_open() { return handle_.handle() >= 0; }
  /// The handle it is held open on, for reading it (TextFiles::
  /// open_input_on).
  int handle() { return handle_.handle(); }
  /// The normalised DOS path it was opened by.
  std::string_view dos_path() const { return where_dos_path_; }
  /// The file as its open found it.
  const HostStat& stat() const { return where_.stat; }
  /// Whether it may be taken: nobody holds it open for writing (by a read
  /// lease the host takes and holds while the file is held), or, where the
  /// host cannot tell, its last change is kFreshNs old or more.
  Taking taking();
  /// After its copy: kInUse when a writer has opened it since taking()
  /// (the lease broken), or, where no lease is held, when its size or
  /// change time is not what its open found, its descriptor cannot say,
  /// or its change is fresh now.
  Taking still_as_opened();
  /// Lends the file to the next COPY of it (DosFs::lend), once taking()
  /// has said it may be taken.
  void lend();
  /// Lets go of the file (and of the host's watch on its writers).
  void release();
  ~HeldSource() { release(); }
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;

 private:
  Taking fresh(const HostStat& now);

  DosFs& fs_;
  HostHandle handle_;
  std::string_view where_dos_path_;  // the name's, which outlives this
  Resolved where_;  // its host path held (DosFs::hold) while it is open
  bool leased_ = false;
};

/// The jobs a run leaves in their source spool: each is shown with its
/// "Kept" lines; one that needs the sysop is counted (exit status 2) and
/// noted for standard error, one that only waits for another program's
/// writing (Taking::kInUse) moves on a later run by itself and is neither.
class KeptJobs {
 public:
  explicit KeptJobs(Console& console) : console_(console) {}
  void keep(std::string_view source, std::string_view reason,
            Taking waiting = Taking::kYes);
  /// A listing line whose name is no plain DOS name of the spool
  /// (listing_name_reason()): kept and noted as a job that needs the
  /// sysop, but its note gives no host path, so the name joined to the
  /// spool, which may lead out of it, is never looked up.
  void keep_line(std::string_view source, std::string_view reason);
  /// After a job moved, its source `file` could not be deleted (`del`,
  /// the command that failed) and is still there, where the next run
  /// would take it up again: it needs the sysop, and is noted.
  void left_behind(std::string_view file, std::string_view del);
  /// How many jobs need the sysop.
  int count() const { return count_; }
  /// Where each job that needs the sysop is noted, if anywhere.
  void set_notes(RunNotes* notes) { notes_ = notes; }

 private:
  Console& console_;
  RunNotes* notes_ = nullptr;
  int count_ = 0;
};

/// The words of a job's reason for waiting on `file`: "in use by another
/// program", and how long unchanged for one that is stuck.
Bytes in_use_reason(std::string_view step, std::string_view file,
                    Taking taking);

/// The reason for a job whose `destination` (a DOS name) another file
/// holds, one that is not the job's own copy: "queue DESTINATION: another
/// file of that name is in the SPOOL spool" (`spool`, "Ufgate"). That file
/// is an earlier job the other side has not taken up yet, and must not be
/// replaced.
Bytes taken_name_reason(std::string_view destination, std::string_view spool);

/// A file a job puts in its destination spool, under `name`.
struct JobCopy : JobName {
  JobCopy() = default;
  explicit JobCopy(Bytes written) : JobName(std::move(written)) {}

  // It holds the job's bytes: a copy an interrupted run left, or this
  // run's.
  bool there = false;
  // This run made it (a copy, or a named temporary).
  bool made = false;
  /// This run made it, and it holds the job's bytes.
  void copied() { there = made = true; }
};

/// What a job puts in its destination spool, so that the job is in one
/// spool whatever fails. A job that does not move (kept, waiting, or cut
/// off by a failure of the run) takes back the files this run made of it,
/// the last made first; what an interrupted run left stays for the next.
/// Once the removal of its sources begins, the files are the job's and
/// stay.
class JobCopies {
 public:
  /// The most files a job puts in its destination.
  static constexpr std::size_t kMaxFiles = 3;
  /// `files` in the order the job makes them, the one that makes the job
  /// for the other side last; they are the job's own and outlive this.
  template <std::size_t N>
  JobCopies(DosFs& fs, JobCopy* const (&files)[N]) : fs_(fs), count_(N) {
    static_assert(N <= kMaxFiles);
    std::copy_n(files, N, files_.begin());
  }
  /// Takes back what take_back() would: a failure of the run leaves no
  /// half job behind. A failure of the taking back is swallowed: the
  /// report of the failure in hand comes first.
  ~JobCopies();
  JobCopies(const JobCopies&) = delete;
  JobCopies& operator=(const JobCopies&) = delete;

  /// Removes the files this run made, the last first, unless the removal
  /// of the sources has begun.
  void take_back();
  /// Removes `file` now, if this run made it: it is no longer wanted.
  void take_back(JobCopy& file);
  /// Removes every file that holds the job's bytes, an interrupted run's
  /// too, the last first: the source that makes the job could not be
  /// removed, and the job must not be in both spools.
  void take_back_all();
  /// The removal of the sources has begun: from here the job is the other
  /// side's, and its files stay whatever comes.
  void hand_over() { handed_over_ = true; }

 private:
  DosFs& fs_;
  std::array<JobCopy*, kMaxFiles> files_{};
  std::size_t count_;
  bool handed_over_ = false;
};

/// Deletes a job's sources once every file of it is in the destination:
/// `job_file` (the file that makes the job) first, so that an interrupted
/// run never leaves the source spool a job without its other files, then
/// each of `others`, all looked up as of one moment. Once `job_file` is
/// deleted the job is the destination's (JobCopies::hand_over()); another
/// source whose delete fails and that is still there is noted
/// (KeptJobs::left_behind). A `job_file` whose delete fails and that is
/// still there (a spool that is read-only, or not ours) would have the job
/// in both spools, and every later run would deliver its mail again: the
/// job's files leave the destination (JobCopies::take_back_all()) and the
/// reason is "del JOB_FILE: the WHAT could not be deleted" (`what`,
/// "execute file"). Empty otherwise.
Bytes delete_job_sources(CommandRunner& runner, DosFs& fs, KeptJobs& kept,
                         JobCopies& copies, JobName& job_file,
                         std::string_view what,
                         std::span<JobName* const> others);

}  // namespace spool
