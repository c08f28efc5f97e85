#include "common/command.h"

#include "common/bytes.h"
#include "common/fatal_error.h"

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

bool CommandRunner::run_command(std::string_view command_line) {
  if (command_line.size() > kMaxCommandLine) {
    throw FatalError{5};
  }
  if (!comspec_) {
    const bool done = builtin_.run(command_line);
    console_.after_interpreter();
    return done;
  }
  // An empty line has no "/C": the interpreter would start for a user at
  // the keyboard.
  std::vector<std::string> arguments;
  if (!command_line.empty()) {
    arguments = {"/C", std::string(command_line)};
  }
  // The child writes over the whole screen, as a DOS program did.
  console_.before_child_program();
  const ChildOutcome outcome = starter_.run(*comspec_, arguments);
  // The child may have listed, copied and deleted spool files and moved
  // the cursor: take both over again before anything else, also before a
  // failure to start is reported.
  fs_.forget_directories();
  console_.after_child_program();
  switch (outcome.error) {
    case StartError::kNone:
      break;
    case StartError::kCannotRun:
      throw FatalError{5};
    case StartError::kNoMemory:
      throw FatalError{7};
  }
  return outcome.exit_status == 0;
}

}  // namespace spool
