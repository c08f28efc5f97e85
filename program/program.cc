/*
 * Turns a command line into one run: it settles the options, wires the terminal, DOS file system,
 * interpreter and command runner together, and hands them to the body the caller passes in. An
 * unknown argument, --help or --version returns before any of those parts is built. Otherwise a
 * normal end and a FatalError both yield a status that goes through tell_notes before it is
 * returned.
 */
#include "program/program.h"

#include <optional>
#include <string>
#include <vector>

#include "interpreter/console_sink.h"
#include "interpreter/interpreter.h"
#include "platform/fd_sink.h"
#include "platform/output_first_host_fs.h"
#include "platform/posix_host_fs.h"
#include "platform/posix_process.h"
#include "platform/posix_terminal.h"
#include "run/run.h"

namespace spool {
namespace {

void write_all(int fd, std::string_view text) {
  FdSink(fd).write(text);
}

}  // namespace

// Ends in LF, which run_program cuts off again to put the text in parentheses.
std::string_view version_line() {
  return "spoolbridge " SPOOLBRIDGE_VERSION "\n";
}

int run_program(int argc, char** argv, const ProgramInfo& info,
                ProgramBody body) {
  RunOptions options;
  bool help = false;
  bool version = false;
  // All arguments are read before help or version acts, so "--help --bogus" still returns 64, and
  // "--version --help" prints the help.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--dry-run" || argument == "-n") {
      options.dry_run = true;
    } else {
      write_all(kStandardError, std::string(info.name) +
                                    ": unknown argument '" +
                                    std::string(argument) + "'\n");
      write_all(kStandardError, info.usage);
      return kExitUsage;
    }
  }
  if (help) {
    write_all(kStandardOutput, info.usage);
    return kExitOk;
  }
  if (version) {
    write_all(kStandardOutput, std::string(info.name) + " (" +
                                   std::string(version_line().substr(
                                       0, version_line().size() - 1)) +
                                   ")\n");
    return kExitOk;
  }

  const std::vector<std::string> env = process_environment();
  // Locals are destroyed in reverse order, so the terminal, whose destructor flushes held output,
  // outlives everything built on it.
  PosixTerminal terminal;
  Console console(terminal);
  PosixHostFs posix_host;
  OutputFirstHostFs host(posix_host, terminal);
  DosFs fs(host, env);
  TextFiles files(fs);
  ConsoleSink messages(console);
  // A job's COPY goes to names the program found free; a file another
  // program made there since is never replaced, by the built-in
  // interpreter or by one COMSPEC names (COPYCMD, as DOS's COPY reads it).
  Interpreter builtin(fs, messages);
  builtin.set_copy_overwrite(CopyOverwrite::kRefuse);
  // An inherited "COPYCMD=/Y" is dropped, not overridden, so children never see two entries; fs
  // and runner still get the unfiltered env.
  std::vector<std::string> child_env;
  for (const std::string& entry : env) {
    if (!entry.starts_with("COPYCMD=")) {
      child_env.push_back(entry);
    }
  }
  child_env.emplace_back("COPYCMD=/-Y");
  PosixProcessStarter starter(std::move(child_env), std::nullopt);
  CommandRunner runner(env, console, fs, starter, builtin);
  RunNotes notes;
  options.notes = &notes;
  int status = kExitOk;
  // Covers end_run as well as the body; an exception other than FatalError skips tell_notes.
  try {
    status = end_run(console, files, body(console, files, runner, fs, options));
  } catch (const FatalError& error) {
    notes.failed(error);
    status = report_fatal_error(error, info.module_name, console, files);
  }
  tell_notes(console, fs, notes, info.name, status);
  return status;
}

}  // namespace spool
