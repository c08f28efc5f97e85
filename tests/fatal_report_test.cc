// The fatal error report of the built programs, as a redirected standard
// output receives it, and the exit status.

#include <gtest/gtest.h>

#include <regex>

#include "run/run.h"
#include "tests/job_run.h"

namespace spool::testing {
namespace {

TEST(FatalReport, ReportBytes) {
  // The address is held to its shape alone, two groups of four upper-case hex digits. Since
  // regex_match must cover the whole string, the report has to begin and end with CR LF.
  const std::regex located(
      "\r\n(File not found|Unprintable error) in module (PUSHJOBS|PULLJOBS) "
      "at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  EXPECT_TRUE(std::regex_match(
      fatal_error_report(FatalError{53}, kPushjobsModule), located));
  EXPECT_TRUE(std::regex_match(
      fatal_error_report(FatalError{200}, kPulljobsModule), located));
}

struct Case {
  const char* name;
  const char* program;
  std::string settings;  // "" = no convert.ctl
  std::string text;      // the report line's failure text
  std::string module;
};

TEST(FatalReport, ProgramsEndWithTheReportAndStatusOne) {
  const Case kCases[] = {
      {"no convert.ctl", PUSHJOBS_BIN, "", "File not found", "PUSHJOBS"},
      {"no convert.ctl", PULLJOBS_BIN, "", "File not found", "PULLJOBS"},
      {"a keyword alone", PUSHJOBS_BIN, "spool Waffle\r\n",
       "Illegal function call", "PUSHJOBS"},
      {"a missing Ufgate spool", PUSHJOBS_BIN,
       "spool Waffle c:\\waffle\\\r\nspool Ufgate c:\\nosuch\\\r\n",
       "Path not found", "PUSHJOBS"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    JobTree tree(c.settings);
    // An empty convert.ctl is not a missing one, so the file itself has to go. The result of
    // remove is ignored, as it may not be there.
    if (c.settings.empty()) {
      std::remove((tree.work() + "/convert.ctl").c_str());
    }
    // A whole job: the execute file's F line names the data file, and both must outlive the failed
    // run.
    tree.add(tree.waffle(), {{"x_abcdef.045", "F d_abcdef.123\n"},
                             {"d_abcdef.123", "mail\n"}});
    const ProgramRun run = tree.run(c.program);
    EXPECT_EQ(1, run.exit_status);
    // Cuts off what the program printed before its report, by starting at the last CR LF followed
    // by the failure text. When that text is absent the whole output is kept, since substr(npos)
    // would throw; the match below then fails and prints the output.
    const std::string tail =
        run.output.substr(run.output.rfind("\r\n" + c.text) == std::string::npos
                              ? 0
                              : run.output.rfind("\r\n" + c.text));
    EXPECT_TRUE(std::regex_match(
        tail, std::regex("\r\n" + c.text + " in module " + c.module +
                         " at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
        << run.output;
    // Nothing of the job was lost.
    EXPECT_TRUE(file_exists(tree.waffle() + "/x_abcdef.045"));
    EXPECT_TRUE(file_exists(tree.waffle() + "/d_abcdef.123"));
  }
}

TEST(FatalReport, WorkingDirectoryOutsideEveryDriveIsDeviceUnavailable) {
  JobTree tree;
  ScopedTempDir elsewhere;
  ProgramOptions options;
  options.working_directory = tree.work();
  // C: is rooted in a directory that doesn't hold the working directory, so no drive given here
  // leads to it.
  options.environment = {"DOSDRIVE_C=" + elsewhere.path()};
  const ProgramRun run = run_program(PUSHJOBS_BIN, options);
  EXPECT_EQ(1, run.exit_status);
  // A match of the whole output, so nothing may be printed ahead of the report.
  EXPECT_TRUE(std::regex_match(
      run.output, std::regex("\r\nDevice unavailable in module PUSHJOBS at "
                             "address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << run.output;
}

TEST(FatalReport, MissingComspecEndsTheRunAtTheFirstDir) {
  JobTree tree;
  tree.add(tree.waffle(),
           {{"x_abcdef.045", "F d_abcdef.123\n"}, {"d_abcdef.123", "mail\n"}});
  // A listing left from an earlier run. Finding it unchanged afterwards shows that the failed DIR
  // neither emptied nor rewrote X.
  const std::string old_listing = "X_OLDJOB 001\r\n";
  write_file(tree.work() + "/X", old_listing);
  const ProgramRun run = tree.run(PUSHJOBS_BIN, {"COMSPEC=/nonexistent/cmd"});
  EXPECT_EQ(1, run.exit_status);
  // A search, because other output may precede the report here.
  EXPECT_TRUE(std::regex_search(
      run.output, std::regex("\r\n\r\nIllegal function call in module PUSHJOBS "
                             "at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$")))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Get "));
  EXPECT_EQ(old_listing, read_file(tree.work() + "/X"));
  EXPECT_EQ(2u, list_dir(tree.waffle()).size());
}

}  // namespace
}  // namespace spool::testing

namespace spool::testing {
namespace {

// A convert.ctl line that is almost a keyword line is named on standard
// error at the end of every run, status 0 included, and by the dry run.
TEST(UnreadSettingsLine, IsNamedOnStandardErrorWhateverTheStatus) {
  const std::string settings =
      std::string(kJobsSettings) + "Ufgate UUCPhost bbsgate\r\n";
  for (const char* program : {PUSHJOBS_BIN, PULLJOBS_BIN}) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(program) + (dry ? " -n" : ""));
      // A new tree for each of the four runs, so that a real run can't change what the dry run
      // after it sees.
      JobTree tree(settings);
      ProgramOptions options;
      options.working_directory = tree.work();
      options.environment = {"DOSDRIVE_C=" + tree.root()};
      if (dry) {
        options.arguments = {"-n"};
      }
      const ProgramRun run = run_program(program, options);
      // The part after the last slash: "/a/pushjobs" gives "pushjobs". Without a slash, npos + 1
      // wraps to 0 and the whole name stays.
      const std::string name =
          std::string(program).substr(std::string(program).rfind('/') + 1);
      EXPECT_EQ(0, run.exit_status) << run.output;
      // Compares all of standard error, so the line must be named exactly once and with nothing
      // else beside it.
      EXPECT_EQ(name +
                    ": convert.ctl line 5: \"Ufgate UUCPhost bbsgate\" is no "
                    "keyword line (keywords are case-sensitive: Ufgate "
                    "UUCPHost); the line is ignored\n",
                run.errors);
    }
  }
}

}  // namespace
}  // namespace spool::testing
