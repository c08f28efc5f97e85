#include "run/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "console/console.h"
#include "interpreter/console_sink.h"
#include "interpreter/interpreter.h"
#include "platform/posix_host_fs.h"
#include "platform/posix_process.h"
#include "tests/fake_terminal.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::FakeTerminal;
using testing::ScopedTempDir;
using testing::write_file;

// Starts nothing: it notes the call and answers with `outcome`, which a test sets beforehand.
class RecordingStarter : public ProcessStarter {
 public:
  ChildOutcome run(const std::string& path,
                   const std::vector<std::string>& arguments) override {
    paths.push_back(path);
    last_arguments = arguments;
    // The hook runs after the call is noted and before the outcome goes back, the moment at which
    // a real child would change files.
    if (during) {
      during();
    }
    return outcome;
  }
  ChildOutcome run_with(
      const std::string& path, const std::vector<std::string>& arguments,
      const std::vector<std::string>& extra_environment) override {
    // Kept apart because run() has no such argument; the rest goes through run(), so `paths` and
    // `during` work alike for both calls.
    last_extra_environment = extra_environment;
    return run(path, arguments);
  }
  std::vector<std::string> paths;
  std::vector<std::string> last_arguments;
  std::vector<std::string> last_extra_environment;
  ChildOutcome outcome;
  std::function<void()> during;
};

// Stands in for the built-in interpreter. Together with RecordingStarter it shows that a line went
// to one route and not to the other.
class RecordingInterpreter : public CommandInterpreter {
 public:
  bool run(std::string_view command_line) override {
    lines.emplace_back(command_line);
    return result;
  }
  std::vector<std::string> lines;
  bool result = true;
};

// A CommandRunner with its surroundings. Members are built in the order they are declared, so
// those handed to a later one (dir and host to fs, terminal to console, nearly everything to
// runner) must stay above it.
struct Runner {
  explicit Runner(std::vector<std::string> env) : environment(std::move(env)) {}
  ScopedTempDir dir;
  PosixHostFs host;
  // Drive C: is the temporary directory, so C:\UFGATE in a test is dir/UFGATE on the host.
  DosFs fs{host, {"DOSDRIVE_C=" + dir.path()}};
  FakeTerminal terminal;
  Console console{terminal};
  RecordingStarter starter;
  RecordingInterpreter builtin;
  std::vector<std::string> environment;
  CommandRunner runner{environment, console, fs, starter, builtin};
};

// A child interpreter is told that the caller looked every name up, and
// which of them it found free; the free name's twins are then the
// caller's to find: a copy with a twin beside it in another letter case
// is removed again and the command fails.
TEST(CommandRunnerTest, TellsTheChildTheFreeNameAndLooksForItsTwinAfter) {
  // One Runner serves all the cases, so files made by one case are still there in the next; the
  // two copies therefore use different names, 10000.DA and 10000.DB.
  Runner r({"COMSPEC=/bin/interpreter"});
  std::filesystem::create_directory(r.dir / "UFGATE");
  struct Case {
    const char* name;
    const char* free_name;
    std::vector<std::string> child_makes;
    bool done;
    const char* env;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"no free name", "", {}, true, "SPOOLBRIDGE_FREE=", {}},
      {"a copy",
       "c:\\ufgate\\10000.da",
       {"10000.DA"},
       true,
       "SPOOLBRIDGE_FREE=C:\\UFGATE\\10000.DA",
       {"10000.DA"}},
      {"a copy beside a twin made meanwhile",
       "c:\\ufgate\\10000.db",
       {"10000.DB", "10000.dB"},
       false,
       "SPOOLBRIDGE_FREE=C:\\UFGATE\\10000.DB",
       {"10000.dB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, as the lambda refers to that case's `c`. It writes host names
    // directly, which is how two spellings of one DOS name can come to stand side by side.
    r.starter.during = [&] {
      for (const std::string& name : c.child_makes) {
        write_file(r.dir / ("UFGATE/" + name), "copy");
      }
    };
    // The starter runs nothing, so the text of the command has no effect here; the free name and
    // the files made by `during` decide the result.
    EXPECT_EQ(c.done, r.runner.run_command("copy c:\\a c:\\b", c.free_name));
    EXPECT_EQ(std::vector<std::string>{c.env},
              r.starter.last_extra_environment);
    for (const std::string& name : c.left) {
      EXPECT_TRUE(testing::file_exists(r.dir / ("UFGATE/" + name))) << name;
    }
    if (!c.done) {
      // The first name in child_makes is the copy itself, spelled as the free name was announced.
      // It must be gone, while the twin 10000.dB, which belongs to someone else, is in `left` and
      // stays.
      EXPECT_FALSE(testing::file_exists(r.dir / ("UFGATE/" + c.child_makes[0])));
      EXPECT_EQ(CommandFault::kAccessDenied, r.runner.last_fault());
    }
  }
}

TEST(CommandRunnerTest, LineOf124BytesRunsAnd125FailsBeforeStarting) {
  // The first environment has no COMSPEC and takes the built-in route, the second takes the child
  // route; the limit must hold on both.
  for (const char* comspec : {"PATH=/bin", "COMSPEC=/bin/interpreter"}) {
    SCOPED_TRACE(comspec);
    Runner r({comspec});
    // "del " is 4 bytes and 120 letters follow, which makes 124; the "A" added below makes 125.
    const std::string longest = "del " + std::string(120, 'A');
    EXPECT_TRUE(r.runner.run_command(longest));
    try {
      (void)r.runner.run_command(longest + "A");
      ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& error) {
      EXPECT_EQ(5, error.error_number());
    }
    // Only the first line reached an interpreter.
    EXPECT_EQ(1u, r.builtin.lines.size() + r.starter.paths.size());
  }
}

// The lookup compares the name byte for byte up to the "=", takes the first match and passes the
// value on with its blanks. An entry "COMSPEC" without "=" does not count, so that case falls back
// to the built-in interpreter.
TEST(CommandRunnerTest, FindsComspecAsDosDoes) {
  struct Case {
    std::string_view name;
    std::vector<std::string> environment;
    std::vector<std::string> want_started;  // empty: the built-in ran
  };
  const Case kCases[] = {
      {"none", {"PATH=/bin"}, {}},
      {"small letters are another variable", {"comspec=/bin/x"}, {}},
      {"name must be whole", {"XCOMSPEC=/bin/x", "COMSPEC"}, {}},
      {"first entry wins", {"COMSPEC=/a/b", "COMSPEC=/c/d"}, {"/a/b"}},
      {"value unchanged", {"COMSPEC= /a b=c "}, {" /a b=c "}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Runner r(c.environment);
    EXPECT_TRUE(r.runner.run_command("dir  *.c > c"));
    EXPECT_EQ(c.want_started, r.starter.paths);
    if (c.want_started.empty()) {
      EXPECT_EQ(std::vector<std::string>{"dir  *.c > c"}, r.builtin.lines);
    } else {
      // The whole line is one argument after /C, with its double blank and its ">" untouched:
      // splitting it or acting on the redirection is left to the child.
      EXPECT_EQ((std::vector<std::string>{"/C", "dir  *.c > c"}),
                r.starter.last_arguments);
      EXPECT_TRUE(r.builtin.lines.empty());
    }
  }
}

// A child that ran and failed gives false, while one that could not be started throws: 5 when the
// program cannot run, 7 when memory is short.
TEST(CommandRunnerTest, ChildOutcomeBecomesResultOrFailure) {
  struct Case {
    std::string_view name;
    ChildOutcome outcome;
    bool want_result;
    int want_error;  // 0: no FatalError
  };
  const Case kCases[] = {
      {"success", {StartError::kNone, 0}, true, 0},
      {"command failed", {StartError::kNone, 1}, false, 0},
      {"cannot run", {StartError::kCannotRun, 0}, false, 5},
      {"no memory", {StartError::kNoMemory, 0}, false, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Runner r({"COMSPEC=/bin/interpreter"});
    r.starter.outcome = c.outcome;
    // The child creates a file whose spelling only a fresh directory
    // listing finds.
    EXPECT_EQ(DosError::kFileNotFound, r.fs.resolve("C:\\X_MIX.1").error);
    r.starter.during = [&] { write_file(r.dir / "X_Mix.1", "job"); };
    // The count is taken before the run because building the console may already have asked for
    // the cursor; the check at the end needs a question asked since then.
    const int queries = r.terminal.cursor_queries;
    int error = 0;
    bool result = false;
    // When run_command() throws, `result` keeps its false, which is what the table lists for the
    // two start failures.
    try {
      result = r.runner.run_command("copy a b");
    } catch (const FatalError& e) {
      error = e.error_number();
    }
    EXPECT_EQ(c.want_error, error);
    EXPECT_EQ(c.want_result, result);
    // Taken over again even when the start failed.
    EXPECT_EQ(DosError::kNone, r.fs.resolve("C:\\X_MIX.1").error);
    EXPECT_LT(queries, r.terminal.cursor_queries);
  }
}

// A start that fails is reported as an error with status 0, never mixed up with a program's own
// exit status. A child ended by a signal counts as having run, with 128 plus the signal's number:
// kill -9 gives 137.
TEST(PosixProcessStarterTest, TellsProgramsThatCannotRunFromFailedOnes) {
  ScopedTempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string name, path;
    std::vector<std::string> arguments;
    StartError want_error;
    int want_status;
  };
  const Case kCases[] = {
      {"missing", dir / "missing", {}, StartError::kCannotRun, 0},
      {"not executable", dir / "not-executable", {}, StartError::kCannotRun, 0},
      {"directory", dir.path(), {}, StartError::kCannotRun, 0},
      {"empty path", "", {}, StartError::kCannotRun, 0},
      {"runs and fails", "/bin/sh", {"-c", "exit 3"}, StartError::kNone, 3},
      {"runs", "/bin/sh", {"-c", "exit 0"}, StartError::kNone, 0},
      {"killed", "/bin/sh", {"-c", "kill -9 $$"}, StartError::kNone, 137},
  };
  PosixProcessStarter starter;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildOutcome got = starter.run(c.path, c.arguments);
    EXPECT_EQ(c.want_error, got.error);
    EXPECT_EQ(c.want_status, got.exit_status);
  }
}

TEST(PosixProcessStarterTest, GivesEnvironmentDirectoryAndArgumentsUnchanged) {
  ScopedTempDir dir;
  // The first argument is the child's environment, the second its working directory.
  PosixProcessStarter starter({"SPOOL_VALUE=a  b"}, dir.path());
  // With sh -c, the word after the script becomes $0 and the next one $1, hence the extra "sh".
  // The bars keep the three values apart, and the quotes around the variables keep the shell from
  // joining the double blanks.
  const ChildOutcome got = starter.run(
      "/bin/sh",
      {"-c", "printf '%s|%s|%s' \"$SPOOL_VALUE\" \"$1\" \"$PWD\" > out", "sh",
       "dir  x_*.* > x"});
  EXPECT_EQ(StartError::kNone, got.error);
  // The script writes to a relative name, so finding "out" in the directory proves the working
  // directory as well as $PWD does.
  EXPECT_EQ("a  b|dir  x_*.* > x|" + dir.path(),
            testing::read_file(dir / "out"));
}

// Every file below `root`, with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] =
          testing::read_file(entry.path().string());
    }
  }
  return files;
}

// Two equal directories each get the same commands, one through the built-in interpreter and one
// through the real DOSCMD_BIN program. The results must agree command by command, and the files
// left must agree byte for byte.
TEST(CommandRunnerTest, DoscmdAsComspecLeavesTheSameFilesAsTheBuiltIn) {
  // The order counts: x_a.1 is listed and copied before it is deleted. Two commands name something
  // that does not exist, so that failures and their messages are compared too.
  const std::vector<std::string> commands = {
      "dir C:\\SPOOL\\x_*.* > C:\\X",
      "dir C:\\SPOOL\\*.c > C:\\C",
      "copy C:\\SPOOL\\x_a.1 C:\\OUT\\D.1",
      "copy C:\\SPOOL\\missing.1 C:\\OUT",
      "del C:\\SPOOL\\x_a.1",
      "type C:\\SPOOL\\cmd.c",
      "dir C:\\NONE\\*.* > C:\\N",
  };
  auto fixture = [](const ScopedTempDir& dir) {
    write_file(dir / "spool/x_a.1", "job A\r\n");
    write_file(dir / "spool/x_b.2", "job B\r\n");
    write_file(dir / "spool/cmd.c", "C job\r\n");
    write_file(dir / "spool/x_ bad", "not a DOS name\r\n");
    // Made before the times are set below, so that the directory gets the fixed time as well.
    std::filesystem::create_directory(dir / "out");
    // 2026-12-22 17:19 UTC, so that both listings show the same time.
    const struct timespec when[2] = {{1797959940, 0}, {1797959940, 0}};
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, entry.path().c_str(), when, 0));
    }
  };

  ScopedTempDir built_in_dir;
  fixture(built_in_dir);
  PosixHostFs host;
  DosFs built_in_fs(host, {"DOSDRIVE_C=" + built_in_dir.path()});
  FakeTerminal terminal = FakeTerminal::redirected(false);
  Console console(terminal);
  // Catches whatever the built-in interpreter writes outside a redirection; the check after the
  // loop expects nothing.
  class Collect : public ByteSink {
   public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
  } messages;
  Interpreter interpreter(built_in_fs, messages, universal_time);
  PosixProcessStarter unused;
  // The environment is empty, so there is no COMSPEC and the starter is not reached.
  CommandRunner built_in({}, console, built_in_fs, unused, interpreter);

  ScopedTempDir child_dir;
  fixture(child_dir);
  DosFs child_fs(host, {"DOSDRIVE_C=" + child_dir.path()});
  // The child finds drive C: through its own environment, not through child_fs. TZ=UTC0 makes its
  // listings match those of the built-in interpreter, which is given universal_time.
  PosixProcessStarter starter({"DOSDRIVE_C=" + child_dir.path(), "TZ=UTC0"},
                              child_dir.path());
  CommandRunner child({std::string("COMSPEC=") + DOSCMD_BIN}, console, child_fs,
                      starter, interpreter);

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The messages go to a log of their own, compared with the files.
    const std::string logged = command.find('>') == std::string::npos
                                   ? command + " >> C:\\LOG"
                                   : command;
    // The built-in run comes first and sets the expected result; the child must return the same
    // for the same line.
    const bool want = built_in.run_command(logged);
    EXPECT_EQ(want, child.run_command(logged));
  }
  EXPECT_EQ("", messages.bytes_);
  // Same files, same bytes, listings and messages included.
  const auto files = tree(built_in_dir.path());
  EXPECT_EQ(files, tree(child_dir.path()));
  // Two trees that both lack a file would also compare equal, so the files the commands should
  // make are looked for by name. N is among them although C:\NONE does not exist: the redirection
  // makes its file even when the listing fails.
  for (const char* name : {"X", "C", "N", "LOG", "out/D.1"}) {
    EXPECT_EQ(1u, files.count(name)) << name;
  }
}

// The interpreter's messages pass through ConsoleSink into the same console as the program's own
// lines, so they land between them. The small-letter comspec is not COMSPEC, so the built-in
// interpreter runs and /bin/false does not.
TEST(CommandRunnerTest, BuiltInMessagesComeInOrderWithTheProgramsOutput) {
  ScopedTempDir dir;
  PosixHostFs host;
  DosFs fs(host, {"DOSDRIVE_C=" + dir.path()});
  FakeTerminal terminal = FakeTerminal::redirected(false);
  Console console(terminal);
  ConsoleSink sink(console);
  Interpreter interpreter(fs, sink);
  PosixProcessStarter unused;
  CommandRunner runner({"comspec=/bin/false"}, console, fs, unused,
                       interpreter);
  console.print_line("Get X_A.1");
  EXPECT_FALSE(runner.run_command("del C:\\D_A.1"));
  console.print_line("Next");
  EXPECT_EQ("Get X_A.1\r\nFile not found\r\nNext\r\n", terminal.output);
}

// Uses the real starter with the rest of the Runner. A COMSPEC that cannot be started is a
// failure, not a reason to fall back, so the built-in interpreter must not have seen the line.
TEST(CommandRunnerTest, ComspecNamingAMissingFileFailsWith5) {
  Runner r({"COMSPEC=/nonexistent/doscmd"});
  PosixProcessStarter starter;
  CommandRunner runner(r.environment, r.console, r.fs, starter, r.builtin);
  try {
    (void)runner.run_command("dir *.* > x");
    ADD_FAILURE() << "no FatalError";
  } catch (const FatalError& error) {
    EXPECT_EQ(5, error.error_number());
  }
  EXPECT_TRUE(r.builtin.lines.empty());
}

}  // namespace
}  // namespace spool
