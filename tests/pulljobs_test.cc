// End-to-end runs of the built pulljobs in a temporary tree, standard
// output redirected: the exact transcript and the files left in both
// spools.

#include <gtest/gtest.h>

#include "tests/job_run.h"

namespace spool::testing {
namespace {

// Printed for a copy that worked. A full job shows it three times, for the .dat, the .xqt and the
// command file.
constexpr const char* kCopied = "        1 file(s) copied\r\n";
// A copy without its source prints both lines. For a missing companion this is no failure: the job
// still moves and the run exits 0.
constexpr const char* kNotFound =
    "File not found\r\n        0 file(s) copied\r\n";

// One row of the table: both spools as name-to-bytes maps before and after the run. Rows are
// filled by position, so a new field belongs at the end or every row changes.
struct Case {
  const char* name;
  FileMap ufgate_before;
  FileMap waffle_before;
  FileMap ufgate_after;
  FileMap waffle_after;
  int exit_status;
  std::string job_transcript;  // after the start-up report; "" = not checked
};

std::vector<Case> cases() {
  // The Waffle extension takes the first, fourth and fifth characters of the base name: N0042
  // gives N42, ABCDEF gives ADE, and abcd has no fifth, so AD. N1042 also gives N42, hence the
  // clash case. A file already in the Waffle spool counts as delivered if its bytes are equal, so
  // only the .xqt is copied after the interrupted run; with other bytes ("older") the job stays
  // whole and the exit status is 2.
  return {
      {"a five-character base name",
       {{"N0042.C", "cmd"}, {"N0042.dat", "data"}, {"N0042.xqt", "xqt"}},
       {},
       {},
       {{"C_ABCDEF.N42", "cmd"}, {"N0042.DAT", "data"}, {"N0042.XQT", "xqt"}},
       0,
       std::string("Get c:\\ufgate\\N0042.C  \r\n"
                   "New c:\\waffle\\c_abcdef.N42\r\n") +
           kCopied + kCopied + kCopied + "\r\n\r\n"},
      {"a four-character base name: blank in the Waffle extension",
       {{"abcd.c", "cmd"}, {"abcd.dat", "data"}, {"abcd.xqt", "xqt"}},
       {},
       {},
       {{"C_ABCDEF.AD", "cmd"}, {"ABCD.DAT", "data"}, {"ABCD.XQT", "xqt"}},
       0,
       ""},
      {"a six-character base name",
       {{"ABCDEF.C", "cmd"}, {"ABCDEF.DAT", "data"}, {"ABCDEF.XQT", "xqt"}},
       {},
       {},
       {{"C_ABCDEF.ADE", "cmd"}, {"ABCDEF.DAT", "data"}, {"ABCDEF.XQT", "xqt"}},
       0,
       ""},
      {"missing companions: the command file moves all the same",
       {{"N0042.C", "cmd"}},
       {},
       {},
       {{"C_ABCDEF.N42", "cmd"}},
       0,
       std::string("Get c:\\ufgate\\N0042.C  \r\n"
                   "New c:\\waffle\\c_abcdef.N42\r\n") +
           kNotFound + kNotFound + kCopied + "\r\n\r\n"},
      {"two command files with one Waffle name: the second waits",
       {{"N0042.C", "first"}, {"N1042.C", "second"}, {"N1042.dat", "d2"}},
       {},
       {{"N1042.C", "second"}, {"N1042.dat", "d2"}},
       {{"C_ABCDEF.N42", "first"}},
       2,
       ""},
      {"copies an interrupted run left count as moved",
       {{"N0042.C", "cmd"}, {"N0042.dat", "data"}, {"N0042.xqt", "xqt"}},
       {{"N0042.DAT", "data"}, {"C_ABCDEF.N42", "cmd"}},
       {},
       {{"C_ABCDEF.N42", "cmd"}, {"N0042.DAT", "data"}, {"N0042.XQT", "xqt"}},
       0,
       std::string("Get c:\\ufgate\\N0042.C  \r\n"
                   "New c:\\waffle\\c_abcdef.N42\r\n") +
           kCopied + "\r\n\r\n"},
      {"a Waffle companion already queued keeps the job",
       {{"N0042.C", "cmd"}, {"N0042.dat", "data"}},
       {{"N0042.DAT", "older"}},
       {{"N0042.C", "cmd"}, {"N0042.dat", "data"}},
       {{"N0042.DAT", "older"}},
       2,
       "Get c:\\ufgate\\N0042.C  \r\n"
       "New c:\\waffle\\c_abcdef.N42\r\n"
       "Kept c:\\ufgate\\N0042.C  \r\n"
       "queue c:\\waffle\\N0042.dat: another file of that name is in the "
       "Waffle spool\r\n\r\n\r\n"},
  };
}

// Builds a new tree for the row, runs the program once and compares the results. The checks are
// EXPECTs, so one bad row does not hide the others.
void check(const Case& c, const std::vector<std::string>& environment) {
  SCOPED_TRACE(c.name);
  JobTree tree;
  tree.add(tree.ufgate(), c.ufgate_before);
  tree.add(tree.waffle(), c.waffle_before);
  const ProgramRun run = tree.run(PULLJOBS_BIN, environment);
  EXPECT_EQ(c.exit_status, run.exit_status) << run.output;
  // Standard error tells of each job kept, and of nothing else.
  if (c.exit_status == 0) {
    EXPECT_EQ("", run.errors);
  } else {
    // A kept job is named by its source path, since that is where it still lies.
    EXPECT_NE(std::string::npos, run.errors.find("pulljobs: c:\\ufgate\\"))
        << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find(": job kept: ")) << run.errors;
  }
  // Whole maps are compared, so a stray or half-moved file fails the row as well as a missing one.
  EXPECT_EQ(c.ufgate_after, tree.contents(tree.ufgate()));
  EXPECT_EQ(c.waffle_after, tree.contents(tree.waffle()));
  if (!c.job_transcript.empty()) {
    EXPECT_EQ(pulljobs_report() + c.job_transcript, run.output);
  }
}

TEST(Pulljobs, JobsWithTheBuiltInInterpreter) {
  for (const Case& c : cases()) {
    check(c, {});
  }
}

// The same table with the same expected bytes: the choice of interpreter must not show in the
// transcript or the spools.
TEST(Pulljobs, JobsThroughDoscmdAsComspec) {
  for (const Case& c : cases()) {
    check(c, {std::string("COMSPEC=") + DOSCMD_BIN});
  }
}

}  // namespace
}  // namespace spool::testing
