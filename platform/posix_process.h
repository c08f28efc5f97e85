#pragma once

// Starting the command interpreter as a child process and waiting for it.

#include <optional>
#include <string>
#include <vector>

#include "run/command.h"

namespace spool {

/// This process's environment, "NAME=value" entries in their order.
std::vector<std::string> process_environment();

class PosixProcessStarter : public ProcessStarter {
 public:
  /// Children get this process's environment and working directory.
  PosixProcessStarter() = default;
  /// Children get exactly `environment` ("NAME=value" entries) and, when
  /// given, `working_directory` instead.
  PosixProcessStarter(std::vector<std::string> environment,
                      std::optional<std::string> working_directory);

  /// Runs `path` itself (no search along PATH, no shell) with standard
  /// streams shared and waits for it. A program that cannot be executed is
  /// told apart from one that ran and failed: kCannotRun or kNoMemory
  /// rather than an exit status. A child killed by a signal counts as
  /// exit status 128 + the signal.
  ChildOutcome run(const std::string& path,
                   const std::vector<std::string>& arguments) override;
  ChildOutcome run_with(
      const std::string& path, const std::vector<std::string>& arguments,
      const std::vector<std::string>& extra_environment) override;

 private:
  std::optional<std::vector<std::string>> environment_;
  std::optional<std::string> working_directory_;
};

}  // namespace spool
