#pragma once

// pulljobs: every job Ufgate has queued (a command file *.C with its .dat
// and .xqt companions) moves into the Waffle spool, the command file under
// a Waffle name c_HHHHHH.ABC, the companions under their own names.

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

/// The Waffle name of a Ufgate command file: "c_", the first 6 bytes of
/// the Waffle host, ".", byte 1 and bytes 4 and 5 of the listing field.
Bytes waffle_command_file(const Settings& settings, const ListingEntry& entry);

/// The companions' stem: the command file's name up to and including its
/// dot.
Bytes companion_stem(std::string_view name);

class UfgateJobs : public JobLoop {
 public:
  UfgateJobs(Console& console, CommandRunner& runner, DosFs& fs,
             const Settings& settings);

  /// Moves one job, or keeps it whole in the Ufgate spool with a "Kept"
  /// line and the reason.
  void transfer_job(const ListingEntry& entry);
  void move_job(const ListingEntry& entry) override { transfer_job(entry); }

 private:
  struct Move;
  struct Job;
  // The steps of a job, in order. Each returns the reason the job is kept,
  // or nothing to go on. A dry run ends after the look.
  Bytes look_at_files(Job& job, const ListingEntry& entry);
  Bytes copy_companions(Job& job, const ListingEntry& entry);
  Bytes copy_command_file(Job& job, const ListingEntry& entry);
  Bytes delete_sources(Job& job, const ListingEntry& entry);
  // The parts of the steps.
  Bytes look_at_sources(Job& job);
  Bytes look_at_destinations(Job& job);
  Bytes copy(Move& move);
  Bytes check_unchanged(Job& job, Move& move);

  Console& console_;
  CommandRunner& runner_;
  DosFs& fs_;
  const Settings& settings_;
};

/// The whole program after start-up. Returns 0, or 2 when a job was kept.
int run_pulljobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs, const RunOptions& options = {});

}  // namespace spool
