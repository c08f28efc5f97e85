// The doscmd program as COMSPEC starts it: arguments, standard output
// bytes and exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace spool {
namespace {

using testing::list_dir;
using testing::ProgramOptions;
using testing::read_file;
using testing::run_program;
using testing::ScopedTempDir;
using testing::write_file;

// Each case starts from a fresh directory holding only x_a.1 and d_a.1, runs one command line, and
// compares the output, the exit status and the names left behind. A refused command is thus also
// held to leaving the directory's names as they were.
TEST(DoscmdProgramTest, RunsOneCommandLine) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string want_output;
    int want_status;
    std::vector<std::string> want_files;
    // Empty skips the check on the bytes, so an expected empty file cannot be told here.
    std::string want_data = {};  // d_a.1's bytes afterwards, when told
    std::string copycmd = {};    // COPYCMD's value, when set
  };
  // want_files is compared in order, capitals before small letters as in byte order. The names
  // also show how case works: "> x" makes a new file X, while D_A.1 finds and deletes the existing
  // d_a.1.
  const Case kCases[] = {
      {"listing into the working directory",
       {"/C", "dir x_*.* > x"},
       "",
       0,
       {"X", "d_a.1", "x_a.1"}},
      {"words after /c joined",
       {"/c", "copy", "x_a.1", "NEW.1"},
       "        1 file(s) copied\r\n",
       0,
       {"NEW.1", "d_a.1", "x_a.1"}},
      {"copy onto a file replaces it",
       {"/C", "copy x_a.1 d_a.1"},
       "        1 file(s) copied\r\n",
       0,
       {"d_a.1", "x_a.1"},
       "job"},
      {"copy onto a file under COPYCMD=/-Y",
       {"/C", "copy x_a.1 d_a.1"},
       "File exists\r\n        0 file(s) copied\r\n",
       1,
       {"d_a.1", "x_a.1"},
       "data",
       "/-Y"},
      {"copy /Y over COPYCMD=/-Y",
       {"/C", "copy /Y x_a.1 d_a.1"},
       "        1 file(s) copied\r\n",
       0,
       {"d_a.1", "x_a.1"},
       "job",
       "/-Y"},
      {"delete", {"/C", "del D_A.1"}, "", 0, {"x_a.1"}},
      {"delete a missing file",
       {"/C", "del  nothing.1  "},
       "File not found\r\n",
       1,
       {"d_a.1", "x_a.1"}},
      // The exit status says why DIR failed, by DOS's number for it;
      // finding nothing is no failure.
      {"dir that finds nothing",
       {"/C", "dir x_b.*"},
       "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
       " File not found\r\n",
       0,
       {"d_a.1", "x_a.1"}},
      {"dir of a missing directory",
       {"/C", "dir none\\*.c"},
       "\r\n Volume in drive C has no label\r\n Directory of C:\\NONE\r\n\r\n"
       " Path not found\r\n",
       3,
       {"d_a.1", "x_a.1"}},
      {"dir with a word too many",
       {"/C", "dir x_a.1 x_b.1"},
       "Too many parameters\r\n",
       87,
       {"d_a.1", "x_a.1"}},
      {"unknown command",
       {"/C", "format c:"},
       "Bad command or file name\r\n",
       87,
       {"d_a.1", "x_a.1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    // The two files differ in content so that d_a.1 tells what a copy did: "job" once replaced,
    // "data" when the copy was refused.
    write_file(dir / "x_a.1", "job");
    write_file(dir / "d_a.1", "data");
    ProgramOptions options;
    options.working_directory = dir.path();
    // Drive C is the working directory itself, so a plain name such as x_a.1 and the heading
    // "Directory of C:\" speak of the same place.
    options.environment = {"DOSDRIVE_C=" + dir.path()};
    // Without a value the variable is left out of the list altogether, not set to an empty string.
    if (!c.copycmd.empty()) {
      options.environment.push_back("COPYCMD=" + c.copycmd);
    }
    options.arguments = c.arguments;
    const auto run = run_program(DOSCMD_BIN, options);
    EXPECT_EQ(c.want_output, run.output);
    EXPECT_EQ(c.want_status, run.exit_status);
    EXPECT_EQ(c.want_files, list_dir(dir.path()));
    if (!c.want_data.empty()) {
      EXPECT_EQ(c.want_data, read_file(dir / "d_a.1"));
    }
  }
}

TEST(DoscmdProgramTest, ListingFileHoldsTheFileLines) {
  ScopedTempDir dir;
  write_file(dir / "spool/x_abcdef.123", "abc");
  ProgramOptions options;
  options.working_directory = dir.path();
  options.environment = {"DOSDRIVE_C=" + dir.path()};
  options.arguments = {"/C", "dir spool\\x_*.* > x"};
  // A failed command may leave no listing to read, so the test stops here.
  ASSERT_EQ(0, run_program(DOSCMD_BIN, options).exit_status);
  const std::string listing = read_file(dir / "X");
  // The leading line end pins the name to the first column. X_ABCDEF fills all eight places of the
  // name, 123 is the extension, and 3 is the size of "abc"; the blank after it rules out a longer
  // number.
  EXPECT_NE(std::string::npos, listing.find("\r\nX_ABCDEF 123         3 "));
  EXPECT_NE(std::string::npos, listing.find(" Directory of C:\\SPOOL\r\n"));
}

TEST(DoscmdProgramTest, UsageWithoutCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int want_status;
  };
  // A command without /C counts as a usage error just as no arguments do (1); asking for help is a
  // success (0).
  const Case kCases[] = {{{}, 1}, {{"dir"}, 1}, {{"--help"}, 0}};
  for (const Case& c : kCases) {
    ScopedTempDir dir;
    ProgramOptions options;
    options.working_directory = dir.path();
    options.arguments = c.arguments;
    const auto run = run_program(DOSCMD_BIN, options);
    EXPECT_EQ(c.want_status, run.exit_status);
    // Position 0 means that the output begins with the usage line; what follows it is left open.
    EXPECT_EQ(0u, run.output.find("Usage: doscmd /C <command line>\r\n"));
    // The bare "dir" must not have been run or have left a file.
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

}  // namespace
}  // namespace spool
