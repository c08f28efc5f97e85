// A job one of whose files has a twin under a mixed-case spelling (a Linux
// tool's copy beside the DOS program's file) is kept: which of the two is
// the job's cannot be told, and the wrong one is never delivered. Also
// where the spool's directory cannot be remembered and is asked every
// time (a network mount).

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pulljobs/transfer.h"
#include "pushjobs/convert.h"
#include "run/run.h"
#include "tests/in_memory_run.h"
#include "tests/job_run.h"

namespace spool::testing {
namespace {

struct Case {
  const char* name;
  Program program;
  const char* source;
  const char* destination;
  FileMap files;  // the job, its twin among them
};

FileMap files_in(const MemoryHostFs& host, const std::string& directory) {
  FileMap files;
  for (const std::string& name : host.names(directory)) {
    files[name] = host.contents(directory + "/" + name).value_or("(no file)");
  }
  return files;
}

// The case's job in its source spool, the settings file (under its
// lower-case name where the disk folds case), and the program's run.
Outcome run(InMemory& spool, const Case& c, bool watchable,
            bool case_insensitive) {
  spool.host.set_case_insensitive(case_insensitive);
  spool.host.add_file(
      case_insensitive ? "/WORK/convert.ctl" : "/WORK/CONVERT.CTL",
      kJobsSettings);
  spool.host.add_directory(c.destination);
  for (const auto& [name, bytes] : c.files) {
    spool.host.add_file(std::string(c.source) + "/" + name, bytes);
  }
  spool.host.set_watchable(watchable);
  return spool.run().run(c.program);
}

TEST(TwinSpellings, JobIsKeptAndNoFileOfItDelivered) {
  const Case cases[] = {
      {"pushjobs, the data file's twin",
       run_pushjobs,
       "/WAFFLE",
       "/UFGATE",
       {{"X_ABCDEF.045", "U user host\nF d_abcdef.123\nC rmail someone\n"},
        {"D_ABCDEF.123", "the job's mail\n"},
        {"D_abcdef.123", "another mail\n"}}},
      {"pulljobs, the data file's twin",
       run_pulljobs,
       "/UFGATE",
       "/WAFFLE",
       {{"A0045.C", "S a b\n"},
        {"A0045.DAT", "the job's mail\n"},
        {"A0045.Dat", "another mail\n"},
        {"A0045.XQT", "C rmail someone\n"}}},
  };
  for (const Case& c : cases) {
    for (const bool watchable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) +
                   (watchable ? ", remembered" : ", asked every time"));
      InMemory spool;
      const Outcome outcome =
          run(spool, c, watchable, /*case_insensitive=*/false);
      EXPECT_EQ(kExitJobsKept, outcome.status) << outcome.output;
      EXPECT_NE(std::string::npos, outcome.output.find("Kept"))
          << outcome.output;
      EXPECT_EQ(c.files, files_in(spool.host, c.source));
      EXPECT_EQ(FileMap{}, files_in(spool.host, c.destination));
    }
  }
}

// On a case-insensitive disk (vfat, a casefolded ext4 directory) every
// spelling of a name is its one file: the jobs move as anywhere else, the
// settings file found under its lower-case name.
TEST(CaseInsensitiveDisk, BothProgramsMoveTheirJobs) {
  const Case cases[] = {
      {"pushjobs",
       run_pushjobs,
       "/WAFFLE",
       "/UFGATE",
       {{"x_abcdef.045", "U user host\nF d_abcdef.123\nC rmail someone\n"},
        {"D_Abcdef.123", "the job's mail\n"}}},
      {"pulljobs",
       run_pulljobs,
       "/UFGATE",
       "/WAFFLE",
       {{"a0045.c", "S a b\n"},
        {"A0045.Dat", "the job's mail\n"},
        {"a0045.XQT", "C rmail someone\n"}}},
  };
  for (const Case& c : cases) {
    for (const bool watchable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) +
                   (watchable ? ", remembered" : ", asked every time"));
      InMemory spool;
      const Outcome outcome =
          run(spool, c, watchable, /*case_insensitive=*/true);
      EXPECT_EQ(kExitOk, outcome.status) << outcome.output << outcome.notes;
      EXPECT_EQ(FileMap{}, files_in(spool.host, c.source));
      // Every file of the job is in the destination spool, under its name
      // there.
      EXPECT_EQ(c.files.size(), files_in(spool.host, c.destination).size());
    }
  }
}

}  // namespace
}  // namespace spool::testing
