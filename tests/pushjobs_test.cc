// End-to-end runs of the built pushjobs in a temporary tree, standard
// output redirected: the exact transcript and the files left in both
// spools.

#include <gtest/gtest.h>

#include "tests/job_run.h"

namespace spool::testing {
namespace {

constexpr const char* kCopied = "        1 file(s) copied\r\n";
// The name is shown in capitals though the file on disk is x_abcdef.045. A shorter extension is
// padded with blanks to three places, as in the last row of the table.
constexpr const char* kGet = "Get c:\\waffle\\X_ABCDEF.045\r\n";
// The Ufgate base name is the Waffle extension followed by 00: 045 gives 04500, and 046 gives
// 04600.
constexpr const char* kNew = "New c:\\ufgate\\04500.X\r\n";
// The data file's content, expected back byte for byte: its bare LF ends and its empty line must
// survive the copy.
const std::string kMail = "From someone\nSubject: hello\n\nbody\n";

// One row of the table, filled by position. A row that needs its own settings must therefore also
// give a transcript, if only "".
struct Case {
  const char* name;
  FileMap waffle_before;
  FileMap ufgate_before;
  FileMap waffle_after;
  FileMap ufgate_after;
  int exit_status;
  std::string job_transcript;  // after the start-up report; "" = not checked
  // Rows that leave this out get the common settings. The row that sets it leaves out the Ufgate
  // host name, so the built-in default bbsgate appears in the rewritten line.
  std::string settings = kJobsSettings;
};

std::vector<Case> cases() {
  // Strings with a NUL need their length given, or they would end at it: 6 bytes for the U line
  // plus 15 for the F line make 21, and 6 plus 17 make 23 after rewriting. "\x1a" stands apart
  // from "C junk" because C is a hex digit and would join the escape. In the rows with files
  // already in the Ufgate spool, equal bytes count as delivered and are not copied again, while
  // other bytes keep the job, so a queued file is never overwritten.
  return {
      {"the worked example",
       {{"x_abcdef.045", "U user host\nF d_abcdef.123\nC rmail someone\n"},
        {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X", "U user host\nF D.gatexyz04500\nC rmail someone\n"},
        {"04500.D", kMail}},
       0,
       std::string(kGet) + kNew +
           "U user host\r\nF d_abcdef.123\r\nC rmail someone\r\n" + kCopied +
           "\r\n\r\n"},
      {"I, Fx and Ix rewritten, f and i copied",
       {{"x_abcdef.045",
         "Fx d_abcdef.123\nIx d_abcdef.123\nf lower\ni lower\n"
         "I d_abcdef.123\n"},
        {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X",
         "FxD.gatexyz04500\nIxD.gatexyz04500\nf lower\ni lower\n"
         "I D.gatexyz04500\n"},
        {"04500.D", kMail}},
       0,
       ""},
      {"CR LF lines keep CR LF, rewritten lines end in LF, suffix without CR",
       {{"x_abcdef.045", "U a b\r\nF d_abcdef.123\r\nC rmail x\r\n"},
        {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X", "U a b\r\nF D.gatexyz04500\nC rmail x\r\n"},
        {"04500.D", kMail}},
       0,
       std::string(kGet) + kNew +
           "U a b\r\n\r\nF d_abcdef.123\r\n\r\nC rmail x\r\n\r\n" + kCopied +
           "\r\n\r\n"},
      {"a last F line without LF gains one and names the same data file",
       {{"x_abcdef.045", "U a b\nF d_abcdef.123"}, {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X", "U a b\nF D.gatexyz04500\n"}, {"04500.D", kMail}},
       0,
       ""},
      {"a byte 26 ends the execute file",
       {{"x_abcdef.045",
         "U a b\nF d_abcdef.123\n\x1a"
         "C junk\n"},
        {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X", "U a b\nF D.gatexyz04500\n"}, {"04500.D", kMail}},
       0,
       std::string(kGet) + kNew + "U a b\r\nF d_abcdef.123\r\n" + kCopied +
           "\r\n\r\n"},
      {"NUL bytes are copied, not echoed",
       {{"x_abcdef.045", std::string("U a\0b\nF d_abcdef.123\n", 21)},
        {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X", std::string("U a\0b\nF D.gatexyz04500\n", 23)},
        {"04500.D", kMail}},
       0,
       std::string(kGet) + kNew + "U ab\r\nF d_abcdef.123\r\n" + kCopied +
           "\r\n\r\n"},
      {"a zero-byte execute file: empty Ufgate execute file, no data file",
       {{"x_abcdef.045", ""}, {"d_abcdef.123", kMail}},
       {},
       {{"d_abcdef.123", kMail}},
       {{"04500.X", ""}},
       0,
       std::string(kGet) + kNew + "\r\n\r\n"},
      {"a job without F or I line touches no data file",
       {{"x_abcdef.045", "U a b\nC rmail x\n"}, {"d_abcdef.123", kMail}},
       {},
       {{"d_abcdef.123", kMail}},
       {{"04500.X", "U a b\nC rmail x\n"}},
       0,
       ""},
      {"the default Ufgate host gives all of its 7 bytes",
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {},
       {},
       {{"04500.X", "F D.bbsgate04500\n"}, {"04500.D", kMail}},
       0,
       "",
       "spool Waffle c:\\waffle\\\r\nspool Ufgate c:\\ufgate\\\r\n"
       "Waffle UUCPHost abcdef.org\r\n"},
      {"a failed data copy keeps the job whole, no Ufgate execute file",
       {{"x_abcdef.045", "F d_abcdef.123\n"}},
       {},
       {{"x_abcdef.045", "F d_abcdef.123\n"}},
       {},
       2,
       std::string(kGet) + kNew +
           "F d_abcdef.123\r\nFile not found\r\n        0 file(s) copied\r\n" +
           "Kept c:\\waffle\\X_ABCDEF.045\r\n"
           "copy c:\\waffle\\d_abcdef.123: the data file could not be "
           "copied\r\n\r\n\r\n"},
      {"a queued Ufgate file of the same name keeps the job",
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {{"04500.D", "older job\n"}},
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {{"04500.D", "older job\n"}},
       2,
       std::string(kGet) + kNew + "F d_abcdef.123\r\n" +
           "Kept c:\\waffle\\X_ABCDEF.045\r\n"
           "queue c:\\ufgate\\04500.D: another file of that name is in the "
           "Ufgate spool\r\n\r\n\r\n"},
      {"copies an interrupted run left count as moved",
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {{"04500.X", "F D.gatexyz04500\n"}, {"04500.D", kMail}},
       {},
       {{"04500.X", "F D.gatexyz04500\n"}, {"04500.D", kMail}},
       0,
       std::string(kGet) + kNew + "F d_abcdef.123\r\n\r\n\r\n"},
      {"a data file copied by an interrupted run: the rest follows",
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {{"04500.D", kMail}},
       {},
       {{"04500.X", "F D.gatexyz04500\n"}, {"04500.D", kMail}},
       0,
       ""},
      {"another execute file of the same name keeps the job",
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {{"04500.X", "F D.gatexyz04599\n"}},
       {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {{"04500.X", "F D.gatexyz04599\n"}},
       2,
       ""},
      {"two jobs with one extension: the second waits",
       {{"x_abcdef.045", "F d_abcdef.123\n"},
        {"x_zzzzzz.045", "F d_abcdef.124\n"},
        {"d_abcdef.123", kMail},
        {"d_abcdef.124", "second\n"}},
       {},
       {{"x_zzzzzz.045", "F d_abcdef.124\n"}, {"d_abcdef.124", "second\n"}},
       {{"04500.X", "F D.gatexyz04500\n"}, {"04500.D", kMail}},
       2,
       ""},
      {"a data-file suffix that would change the command keeps the job",
       {{"x_abcdef.045", "F d_abcdef. >x\n"}, {"d_abcdef.123", kMail}},
       {},
       {{"x_abcdef.045", "F d_abcdef. >x\n"}, {"d_abcdef.123", kMail}},
       {},
       2,
       ""},
      // No length of line stops a job: the execute file is read a piece
      // at a time, and a line is echoed as one item.
      {"a line of 30,721 bytes in front of a good job",
       {{"x_abcdef.045", "U " + std::string(30718, 'u') + "\nF " +
                             std::string(40000, 'f') + " d_abcdef.123\n"},
        {"d_abcdef.123", kMail},
        {"x_abcdef.046", "F d_abcdef.124\n"},
        {"d_abcdef.124", "second\n"}},
       {},
       {},
       {{"04500.X", "U " + std::string(30718, 'u') + "\nF D.gatexyz04500\n"},
        {"04500.D", kMail},
        {"04600.X", "F D.gatexyz04600\n"},
        {"04600.D", "second\n"}},
       0,
       std::string(kGet) + kNew + "U " + std::string(30718, 'u') + "\r\nF " +
           std::string(40000, 'f') + " d_abcdef.123\r\n" + kCopied +
           "\r\n\r\nGet c:\\waffle\\X_ABCDEF.046\r\nNew "
           "c:\\ufgate\\04600.X\r\nF d_abcdef.124\r\n" +
           kCopied + "\r\n\r\n"},
      {"an execute file of 10 MB without a line end",
       {{"x_abcdef.045", std::string(10 << 20, 'm')}},
       {},
       {},
       {{"04500.X", std::string(10 << 20, 'm')}},
       0,
       ""},
      {"an extension with blanks keeps the job, no command is run",
       {{"x_abcdef.1", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {},
       {{"x_abcdef.1", "F d_abcdef.123\n"}, {"d_abcdef.123", kMail}},
       {},
       2,
       "Get c:\\waffle\\X_ABCDEF.1  \r\n"
       "Kept c:\\waffle\\X_ABCDEF.1  \r\n"
       "name X_ABCDEF.1  : the extension is not three name bytes\r\n"
       "\r\n\r\n"},
  };
}

// Runs one row in a tree of its own, so files left by one job cannot make another pass. The checks
// are EXPECTs, and the later ones still report when the exit status is wrong.
void check(const Case& c, const std::vector<std::string>& environment) {
  SCOPED_TRACE(c.name);
  // The settings must be in place before the run, since they decide the host name in the rewritten
  // lines.
  JobTree tree(c.settings);
  tree.add(tree.waffle(), c.waffle_before);
  tree.add(tree.ufgate(), c.ufgate_before);
  const ProgramRun run = tree.run(PUSHJOBS_BIN, environment);
  // 0 means that no job was left behind, 2 that at least one was kept. In the row with two jobs
  // for 04500, one moves and the status is still 2.
  EXPECT_EQ(c.exit_status, run.exit_status) << run.output;
  // Standard error tells of each job kept, and of nothing else.
  if (c.exit_status == 0) {
    EXPECT_EQ("", run.errors);
  } else {
    // The path is that of the Waffle spool, where a kept job stays. The reason after "job kept: "
    // is checked only through the transcript, in rows that have one.
    EXPECT_NE(std::string::npos, run.errors.find("pushjobs: c:\\waffle\\"))
        << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find(": job kept: ")) << run.errors;
  }
  // A kept job must leave its execute file and its data file untouched, and a moved one must leave
  // neither; comparing whole maps covers both.
  EXPECT_EQ(c.waffle_after, tree.contents(tree.waffle()));
  EXPECT_EQ(c.ufgate_after, tree.contents(tree.ufgate()));
  // pushjobs_report() takes no settings, so its text can be compared only for rows that use the
  // common ones. A transcript in any other row would go unchecked.
  if (!c.job_transcript.empty() && c.settings == kJobsSettings) {
    EXPECT_EQ(pushjobs_report() + c.job_transcript, run.output);
  }
}

// No COMSPEC entry is passed here, which leaves the commands to the program's own interpreter.
TEST(Pushjobs, JobsWithTheBuiltInInterpreter) {
  for (const Case& c : cases()) {
    check(c, {});
  }
}

// Runs the same rows with doscmd doing the commands. The expected text is shared, so a change in
// either interpreter's messages fails one of the two tests.
TEST(Pushjobs, JobsThroughDoscmdAsComspec) {
  for (const Case& c : cases()) {
    check(c, {std::string("COMSPEC=") + DOSCMD_BIN});
  }
}

// With no job to move, the output is the start-up report alone and the status is 0: an empty spool
// is no error.
TEST(Pushjobs, EmptySpoolLeavesAListingAndEndsAtOnce) {
  JobTree tree;
  const ProgramRun run = tree.run(PUSHJOBS_BIN);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(pushjobs_report(), run.output);
  // The listing of the spool stays in the working directory after the run. Its name may be in
  // either case, as only its presence matters here.
  EXPECT_TRUE(file_exists(tree.work() + "/X") ||
              file_exists(tree.work() + "/x"));
}

}  // namespace
}  // namespace spool::testing
