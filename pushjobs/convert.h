#pragma once

// pushjobs: every job Waffle has queued (an execute file x_*, its data
// file d_*) becomes the pair of files Ufgate takes up, NNN00.X and
// NNN00.D, with the execute file's file-naming lines rewritten; the job
// then leaves the Waffle spool.

#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "run/command.h"
#include "run/job_loop.h"
#include "run/job_support.h"
#include "run/listing.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/text_file.h"

namespace spool {

/// The rewritten form of an execute file's "F" or "I" line, appended to
/// `out`: its first two bytes, "D.", the first 7 bytes of the Ufgate host,
/// the job's extension, "00" and one LF.
void rewrite_file_line(Bytes& out, std::string_view line,
                       const Settings& settings, std::string_view ext);

/// The data file's suffix from a remembered "F" or "I" line: its last
/// three bytes once its line end (LF, or CR LF) is taken off.
Bytes data_file_suffix(std::string_view remembered_line);

class WaffleJobs : public JobLoop {
 public:
  WaffleJobs(Console& console, TextFiles& files, CommandRunner& runner,
             DosFs& fs, const Settings& settings);

  /// Moves one job, or keeps it whole in the Waffle spool with a "Kept"
  /// line and the reason: its execute file gone or unreadable, a name or
  /// a destination it cannot use. FatalErrors of the file layer (a
  /// missing Ufgate spool, a full disk) and of the command runner end the
  /// run, the job's named temporary removed.
  void convert_job(const ListingEntry& entry);
  void move_job(const ListingEntry& entry) override { convert_job(entry); }

 private:
  struct Job;
  // The steps of a job, in order. Each returns the reason the job is kept,
  // or nothing to go on.
  // (A dry run's rewrite stays in memory.)
  Bytes open_execute_files(Job& job, const ListingEntry& entry);
  Bytes rewrite(Job& job, const ListingEntry& entry);
  Bytes flush_execute_file(Job& job, const ListingEntry& entry);
  Bytes check_destinations(Job& job, const ListingEntry& entry);
  Bytes copy_data_file(Job& job, const ListingEntry& entry);
  Bytes check_sources_unchanged(Job& job, const ListingEntry& entry);
  Bytes put_execute_in_place(Job& job, const ListingEntry& entry);
  Bytes delete_sources(Job& job, const ListingEntry& entry);
  // The Ufgate execute file, nameless or under the temporary's name.
  Bytes make_ufgate_execute(Job& job, const HostStat* like);

  Console& console_;
  TextFiles& files_;
  CommandRunner& runner_;
  DosFs& fs_;
  const Settings& settings_;
  // A job's rewritten execute file and the piece of it in hand, their room
  // used again by the next job.
  Bytes rewritten_;
  Bytes piece_;
};

/// The whole program after start-up: settings, report, listing, jobs.
/// Returns the exit status of a run that ended normally (0, or 2 when a
/// job was kept).
int run_pushjobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs, const RunOptions& options = {});

}  // namespace spool
