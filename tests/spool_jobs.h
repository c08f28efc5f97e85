#pragma once

// Many jobs at once for the runs that are cut short or refused: each job
// with the files it has in its source spool and the files it must become
// in its destination spool, and checks that every job is whole somewhere.

#include <random>
#include <string>
#include <vector>

#include "tests/job_run.h"

namespace spool::testing {

struct SpoolJob {
  /// The file that makes the job (execute or command file), upper-case.
  std::string source_key;
  std::string destination_key;
  FileMap source;       // upper-case name -> bytes
  FileMap destination;  // upper-case name -> bytes
};

struct JobShape {
  int count = 50;
  std::size_t max_data_bytes = 24 * 1024;
  /// pushjobs only: execute files this long (padding lines), none with a
  /// data file.
  std::size_t execute_bytes = 0;
  /// Every job has every file: a data file, or both companions.
  bool complete = false;
};

/// Waffle jobs (x_abcdef.EEE with d_abcdef.SSS) for kJobsSettings, with
/// what pushjobs makes of them: some without a data file, some with I or
/// CR LF lines, data of random length.
std::vector<SpoolJob> waffle_jobs(std::mt19937& random, const JobShape& shape);
/// Ufgate jobs (ABCDE.C with ABCDE.dat and ABCDE.xqt, some without one of
/// them) with what pulljobs makes of them.
std::vector<SpoolJob> ufgate_jobs(std::mt19937& random, const JobShape& shape);

/// Writes every job's source files into `directory`.
void put_sources(const std::vector<SpoolJob>& jobs,
                 const std::string& directory);

/// Names a file in a spool by its upper-case host name, as DOS sees it.
FileMap spool_files(const std::string& directory);

/// What is wrong with the two spools, one line per problem (empty: all
/// well). After any run, finished or not: every job is whole in its source
/// spool or in its destination spool, and every file in either spool is a
/// job's file under its own name with its own bytes, or a leftover that no
/// peer takes up. With `Finished::kYes` every job must also have arrived,
/// its execute or command file gone from the source.
enum class Finished { kNo, kYes };
std::vector<std::string> spool_problems(const std::vector<SpoolJob>& jobs,
                                        const FileMap& source,
                                        const FileMap& destination,
                                        Finished finished);

/// The problems as one text for a failure message.
std::string describe(const std::vector<std::string>& problems);

/// Which way a program moves jobs, and how its jobs are made.
struct Direction {
  const char* program;
  std::string (JobTree::*source)() const;
  std::string (JobTree::*destination)() const;
  std::vector<SpoolJob> (*make_jobs)(std::mt19937&, const JobShape&);
};

inline const Direction kPush{PUSHJOBS_BIN, &JobTree::waffle, &JobTree::ufgate,
                             &waffle_jobs};
inline const Direction kPull{PULLJOBS_BIN, &JobTree::ufgate, &JobTree::waffle,
                             &ufgate_jobs};

}  // namespace spool::testing
