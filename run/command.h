#pragma once

// Handing a command line to the command interpreter. The interpreter is
// the program COMSPEC names, started as a child with "/C" and the line;
// with no COMSPEC the built-in interpreter runs the line in this process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dos_error.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"

namespace spool {

/// Longest command line the interpreter takes (a DOS command tail).
inline constexpr std::size_t kMaxCommandLine = 124;

/// A file a command names: as the command line writes it, and its full
/// DOS path (DosFs::normalise_file_name()), which the caller has made.
struct CommandFile {
  std::string_view name;
  std::string_view path;
};

/// Something that carries out command lines: the built-in interpreter.
class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  /// Runs one command line; true when it did what it was asked.
  [[nodiscard]] virtual bool run(std::string_view command_line) = 0;
  /// Runs "copy FROM TO" (copy_file()) or "del FILE" (delete_file()), the
  /// names written as `name` and already normalised as `path`, exactly as
  /// run() would run the line, output and messages alike, but without
  /// reading the names again; nullopt, having done nothing, where this
  /// interpreter runs lines only (the caller then hands it the line).
  [[nodiscard]] virtual std::optional<bool> copy_file(const CommandFile& from,
                                                      const CommandFile& to) {
    (void)from;
    (void)to;
    return std::nullopt;
  }
  [[nodiscard]] virtual std::optional<bool> delete_file(
      const CommandFile& file) {
    (void)file;
    return std::nullopt;
  }
  /// Why the last command failed: kNone after a success.
  [[nodiscard]] virtual CommandFault last_fault() const {
    return CommandFault::kUnknown;
  }
  /// Runs one command line without a redirection, its output appended to
  /// `output` rather than shown (a dry run's DIR). False where the
  /// interpreter cannot.
  [[nodiscard]] virtual bool run_into(std::string_view command_line,
                                      std::string& output) {
    (void)command_line;
    (void)output;
    return false;
  }
};

enum class StartError {
  kNone,
  kCannotRun,  // missing, not executable, not a program: FatalError 5
  kNoMemory,   // ENOMEM, EAGAIN: FatalError 7
};

struct ChildOutcome {
  StartError error = StartError::kNone;
  int exit_status = 0;  // when started: 0 means success
};

/// Starts a program and waits for it (platform/).
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  /// Runs `path` with `arguments` (argv[1] onwards) in the working
  /// directory, with this program's environment and standard streams.
  virtual ChildOutcome run(const std::string& path,
                           const std::vector<std::string>& arguments) = 0;
  /// The same, with `extra_environment` ("NAME=value" entries) added to
  /// the child's environment; a starter that cannot add them runs without.
  virtual ChildOutcome run_with(
      const std::string& path, const std::vector<std::string>& arguments,
      const std::vector<std::string>& extra_environment) {
    (void)extra_environment;
    return run(path, arguments);
  }
};

/// The entry of a child interpreter's environment with which the programs
/// say that they have looked up every name of the command they hand it,
/// twins and all, and check for twins after it: its value is the one name
/// among them found free (a COPY's destination, normalised), or empty.
/// doscmd then reads no directory for its lookups (see DosFs::
/// trust_caller()); an interpreter that knows nothing of it ignores it.
inline constexpr std::string_view kLookedUpEntry = "SPOOLBRIDGE_FREE=";

class CommandRunner {
 public:
  /// `environment` is searched for COMSPEC exactly as DOS does: the first
  /// entry whose first 8 bytes are "COMSPEC=".
  CommandRunner(const std::vector<std::string>& environment, Console& console,
                DosFs& fs, ProcessStarter& starter,
                CommandInterpreter& builtin);

  /// Runs one command line and waits for it. FatalError 5 for a line over
  /// 124 bytes (nothing is started) or an interpreter that cannot be
  /// started, 7 when there is no memory to start it. Returns whether the
  /// command succeeded.
  /// `free_name`: a name of the command (a COPY's destination) that the
  /// caller has found free in every spelling just before; a child
  /// interpreter is told so (kLookedUpEntry), and the name's twins are
  /// then looked for here after the command: a copy with a twin beside it
  /// is removed again and the command counts as failed.
  [[nodiscard]] bool run_command(std::string_view command_line,
                                 std::string_view free_name = {});
  /// Runs "copy FROM TO" (FROM and TO as the names are written) as
  /// run_command() does, `free_name` being `to`; the built-in interpreter
  /// gets the normalised paths rather than the line (CommandInterpreter::
  /// copy_file()), an interpreter COMSPEC names the line.
  [[nodiscard]] bool run_copy(const CommandFile& from, const CommandFile& to);
  /// Runs "del FILE" in the same way.
  [[nodiscard]] bool run_delete(const CommandFile& file);
  /// Runs one command line in the built-in interpreter whatever COMSPEC
  /// says, its output appended to `output`.
  [[nodiscard]] bool run_builtin_into(std::string_view command_line,
                                      std::string& output) {
    const bool done = builtin_.run_into(command_line, output);
    last_fault_ = done ? CommandFault::kNone : builtin_.last_fault();
    return done;
  }
  /// Why the last command failed (kNone after a success): the built-in
  /// interpreter's word, or what the exit status of the one COMSPEC names
  /// says (kUnknown for a status that says nothing more).
  CommandFault last_fault() const { return last_fault_; }
  /// The interpreter COMSPEC names, if any.
  const std::optional<std::string>& comspec() const { return comspec_; }

 private:
  std::optional<std::string> comspec_;
  Console& console_;
  DosFs& fs_;
  ProcessStarter& starter_;
  // Whether the built-in interpreter runs a file command of `line_size`
  // bytes: no COMSPEC, and a line the length check lets through.
  bool runs_builtin(std::size_t line_size) const {
    return !comspec_ && line_size <= kMaxCommandLine;
  }
  // Takes the built-in interpreter's outcome of a file command.
  bool builtin_done(bool done);

  CommandInterpreter& builtin_;
  CommandFault last_fault_ = CommandFault::kNone;
};

}  // namespace spool
