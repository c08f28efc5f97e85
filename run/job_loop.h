#pragma once

// The frame of both programs' job loops: what every job of a run shares
// (the jobs kept, their notes, the dry run), and the run from its settings
// to its exit status. Each program gives its own part: its title, its
// spools, its listing, and the moving of one job.

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/bytes.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "run/command.h"
#include "run/job_support.h"
#include "run/listing.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/text_file.h"

namespace spool {

/// A program's jobs, one at a time.
class JobLoop {
 public:
  virtual ~JobLoop() = default;
  JobLoop(const JobLoop&) = delete;
  JobLoop& operator=(const JobLoop&) = delete;

  /// Moves one job, or keeps it whole in its source spool with a "Kept"
  /// line and the reason.
  virtual void move_job(const ListingEntry& entry) = 0;

  /// How many jobs need the sysop (KeptJobs::count).
  int kept_jobs() const { return kept_.count(); }
  /// A dry run looks at each job and tells whether it would be moved or
  /// kept, and writes, copies and deletes nothing.
  void set_dry_run(bool dry_run) { dry_run_ = dry_run; }
  /// Where each job kept is noted, if anywhere.
  void set_notes(RunNotes* notes) { kept_.set_notes(notes); }

 protected:
  explicit JobLoop(Console& console) : kept_(console) {}
  KeptJobs& kept() { return kept_; }
  bool dry_run() const { return dry_run_; }

  /// A step of a job of `Jobs`: the reason the job is kept, or nothing to
  /// go on.
  template <class Jobs, class Job>
  using Step = Bytes (Jobs::*)(Job&, const ListingEntry&);
  /// A table of steps, as a program writes it (not a deduced type).
  template <class Jobs, class Job>
  using Steps = std::type_identity_t<std::span<const Step<Jobs, Job>>>;

  /// Takes one job through its `steps` in order (`dry_steps` in a dry
  /// run). At the first reason, the copies this run made of it are taken
  /// back (JobCopies::take_back) and the reason is returned; when every
  /// step goes on, the job has moved (or, in a dry run, made nothing), its
  /// copies are handed over, and the answer is empty.
  template <class Jobs, class Job>
  Bytes take_through(Jobs& jobs, Job& job, const ListingEntry& entry,
                     JobCopies& copies, Steps<Jobs, Job> steps,
                     Steps<Jobs, Job> dry_steps) {
    for (const Step<Jobs, Job> step : dry_run_ ? dry_steps : steps) {
      if (Bytes reason = (jobs.*step)(job, entry); !reason.empty()) {
        copies.take_back();
        return reason;
      }
    }
    copies.hand_over();
    return {};
  }

 private:
  KeptJobs kept_;
  bool dry_run_ = false;
};

/// One of a run's two spools: its convert.ctl keyword and the setting
/// that holds its value.
struct SpoolSetting {
  std::string_view keyword;  // "spool Waffle"
  Bytes Settings::*value;    // &Settings::waffle_spool
};

/// A program's own part of its run.
struct JobProgram {
  std::string_view name;   // "pushjobs", as the lock's line names it
  std::string_view title;  // the start-up report's banner
  SpoolSetting source;     // listed, and where the jobs leave
  SpoolSetting destination;
  std::string_view pattern;       // the source's DIR: "x_*.*"
  std::string_view listing_file;  // in the working directory: "x"
  /// A name a job gives a file in the destination ("10000.X"), for the
  /// checks before the jobs.
  Bytes (*destination_name)(const Settings& settings);
  /// The program's jobs over these settings.
  std::unique_ptr<JobLoop> (*make_jobs)(Console& console, TextFiles& files,
                                        CommandRunner& runner, DosFs& fs,
                                        const Settings& settings);
};

/// The whole program after start-up: the settings (the lines not read
/// noted as warnings), the source spool's lock, the start-up report, the
/// checks before the jobs, then every job of the source's listing, each
/// one step of the file layer (in a dry run the listing is made in
/// memory). Returns the exit status of a run that ended normally: 0, 2
/// when a job was kept, 75 when another run holds the source spool.
int run_jobs(Console& console, TextFiles& files, CommandRunner& runner,
             DosFs& fs, const RunOptions& options, const JobProgram& program);

}  // namespace spool
