#include "run/command.h"

#include <string>

#include "base/bytes.h"
#include "base/fatal_error.h"

namespace spool {

CommandRunner::CommandRunner(const std::vector<std::string>& environment,
                             Console& console, DosFs& fs,
                             ProcessStarter& starter,
                             CommandInterpreter& builtin)
    : console_(console), fs_(fs), starter_(starter), builtin_(builtin) {
  // DOS compares the variable's name byte for byte: "comspec=" is another
  // variable, and an entry without "=" names none.
  constexpr std::string_view kComspec = "COMSPEC=";
  for (const std::string& entry : environment) {
    if (starts_with(entry, kComspec)) {
      comspec_ = entry.substr(kComspec.size());
      break;
    }
  }
}

bool CommandRunner::run_command(std::string_view command_line,
                                std::string_view free_name) {
  if (command_line.size() > kMaxCommandLine) {
    FatalError error{5};
    error.explain("a command line of " + std::to_string(command_line.size()) +
                  " bytes, over 124: " + std::string(command_line));
    throw error;
  }
  if (!comspec_) {
    return builtin_done(builtin_.run(command_line));
  }
  // An empty line has no "/C": the interpreter would start for a user at
  // the keyboard.
  std::vector<std::string> arguments;
  if (!command_line.empty()) {
    arguments = {"/C", std::string(command_line)};
  }
  // The child writes over the whole screen, as a DOS program did.
  console_.before_child_program();
  std::string free_path;
  if (!free_name.empty()) {
    if (Normalised normal = fs_.try_normalise(free_name)) {
      free_path = std::move(normal.path);
    }
  }
  const ChildOutcome outcome = starter_.run_with(
      *comspec_, arguments, {std::string(kLookedUpEntry) + free_path});
  // The child may have listed, copied and deleted spool files and moved
  // the cursor: take both over again before anything else, also before a
  // failure to start is reported.
  fs_.after_other_program();
  console_.after_child_program();
  switch (outcome.error) {
    case StartError::kNone:
      break;
    case StartError::kCannotRun: {
      FatalError error{5};
      error.about_host_path(*comspec_);
      error.explain("the command interpreter COMSPEC names cannot be started");
      throw error;
    }
    case StartError::kNoMemory: {
      FatalError error{7};
      error.about_host_path(*comspec_);
      error.explain("no memory to start the command interpreter");
      throw error;
    }
  }
  last_fault_ = fault_of_exit_status(outcome.exit_status);
  if (outcome.exit_status != 0) {
    return false;
  }
  // The child took the caller's word that the name was free: a twin made
  // since in another spelling is looked for here, and the copy goes.
  if (!free_path.empty() && fs_.take_back_beside_twin(free_path)) {
    last_fault_ = CommandFault::kAccessDenied;
    return false;
  }
  return true;
}

bool CommandRunner::builtin_done(bool done) {
  last_fault_ = done ? CommandFault::kNone : builtin_.last_fault();
  console_.after_interpreter();
  return done;
}

bool CommandRunner::run_copy(const CommandFile& from, const CommandFile& to) {
  constexpr std::string_view kCopy = "copy ";
  if (runs_builtin(kCopy.size() + from.name.size() + 1 + to.name.size())) {
    if (const std::optional<bool> done = builtin_.copy_file(from, to)) {
      return builtin_done(*done);
    }
  }
  return run_command(join(join(join(kCopy, from.name), " "), to.name), to.name);
}

bool CommandRunner::run_delete(const CommandFile& file) {
  constexpr std::string_view kDel = "del ";
  if (runs_builtin(kDel.size() + file.name.size())) {
    if (const std::optional<bool> done = builtin_.delete_file(file)) {
      return builtin_done(*done);
    }
  }
  return run_command(join(kDel, file.name));
}

}  // namespace spool
