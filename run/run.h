#pragma once

// The two ends of a run: the normal end, and the fatal error report that
// ends a run on its first failure.

#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_error.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "run/text_file.h"

namespace spool {

/// Exit statuses: a normal run; a run ended by a failure; a normal run
/// that kept at least one job in its source spool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitJobsKept = 2;
/// Another run of the same program works on the same source spool: this
/// one did nothing.
inline constexpr int kExitBusy = 75;

/// Takes the lock of the source spool `dos_spool` (its directory: no file
/// is made) for the whole run, so that two runs of one program never work
/// one spool at once. True when this run may go on; false, after a line
/// on standard error naming the spool, when another run holds it. A spool
/// that cannot be locked (not there) is left to the listing to report.
[[nodiscard]] bool lock_source_spool(DosFs& fs, std::string_view program,
                                     std::string_view dos_spool);

/// What a run that did not do all its work leaves on standard error at
/// its end, after the report and any key prompt: one line for each job it
/// kept and one for the failure that ended it, each naming the DOS path,
/// its host path and what went wrong:
///   pushjobs: c:\waffle\spool\x_hub.201 (/srv/dos/c/waffle/spool/X_HUB.201):
///   File not found
/// Whether a note's DOS path is looked up for the host path it shows.
enum class HostPath { kLookUp, kNone };

class RunNotes {
 public:
  /// A job left in its source spool (`job`, the DOS path the "Kept" line
  /// shows) for `reason`. With HostPath::kNone its line gives no host path
  /// and nothing is looked up for one: `job` is a name the host must never
  /// be asked about (a listing line that names a path out of the spool).
  void kept(std::string_view job, std::string_view reason,
            HostPath host_path = HostPath::kLookUp);
  /// A source file still there after its job moved (`file`, a DOS path)
  /// for `reason`: the sysop must remove it.
  void left_behind(std::string_view file, std::string_view reason);
  /// Something the sysop should know whatever the run's outcome (a
  /// convert.ctl line that was not read): told at the end of every run.
  void warn(std::string_view text);
  /// The failure that ends the run.
  void failed(const FatalError& error);
  bool empty() const { return notes_.empty(); }
  /// The lines, each ending in LF, "PROGRAM: " first; with `warnings_only`
  /// those of warn() alone.
  std::string lines(DosFs& fs, std::string_view program,
                    bool warnings_only = false) const;
  bool has_warnings() const;

 private:
  struct Note {
    std::string subject;  // a DOS path, or a host path when `host`
    bool host = false;
    HostPath host_path = HostPath::kLookUp;
    std::string what;
    bool warning = false;
    // The host's failure, whose Linux words follow `what`'s first part.
    DosError cause = DosError::kNone;
    std::string explanation;
  };
  std::vector<Note> notes_;
};

/// Writes the notes to standard error, also when it is the screen's
/// terminal (the screen given back by then, after any key prompt): the
/// report on the screen names no file and no host path; after a run that
/// ended with 0, only the warnings.
void tell_notes(Console& console, DosFs& fs, const RunNotes& notes,
                std::string_view program, int status);

/// How a run goes, from the command line.
struct RunOptions {
  /// Shows what the run would do (each job's "Get" and "New" lines, and
  /// "Kept" with the reason for a job that would be kept) and touches no
  /// file: the listing is made in memory by the built-in interpreter, and
  /// no job is copied, written or deleted.
  bool dry_run = false;
  /// Where the jobs kept are noted for standard error; none in tests that
  /// do not look.
  RunNotes* notes = nullptr;
};

inline constexpr std::string_view kPushjobsModule = "PUSHJOBS";
inline constexpr std::string_view kPulljobsModule = "PULLJOBS";

/// The report's bytes up to and including the line end after the
/// location: CR LF, the text, " in module NAME at address SSSS:OOOO", CR
/// LF.
Bytes fatal_error_report(const FatalError& error, std::string_view module_name);

/// Writes the report at the console's cursor (bytes as they are, no item
/// rule), closes every file, shows the key prompt when neither standard
/// stream is redirected, and gives the terminal back. Returns the exit status,
/// kExitFailure.
[[nodiscard]] int report_fatal_error(const FatalError& error,
                                     std::string_view module_name,
                                     Console& console, TextFiles& files);

/// Closes every file and gives the terminal back; returns `status`.
[[nodiscard]] int end_run(Console& console, TextFiles& files, int status);

}  // namespace spool
