#pragma once

// What the main of pushjobs and pulljobs shares: the real parts wired
// together (host files, terminal, command runner with the built-in
// interpreter), --help and --version, and the two ends of a run.

#include <string_view>

#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "run/command.h"
#include "run/run.h"
#include "run/text_file.h"

namespace spool {

struct ProgramInfo {
  std::string_view name;         // "pushjobs"
  std::string_view module_name;  // "PUSHJOBS", as the fatal error report shows
  std::string_view usage;        // the --help text, lines ending in LF
};

/// The run after start-up; returns the exit status of a normal end.
using ProgramBody = int (*)(Console& console, TextFiles& files,
                            CommandRunner& runner, DosFs& fs,
                            const RunOptions& options);

/// The exit status of a command line the program does not take.
inline constexpr int kExitUsage = 64;

/// The whole program. --help (-h) and --version print on standard output
/// and return 0, and any argument but these and --dry-run (-n) prints the
/// usage on standard error and returns 64, before anything else is looked
/// at. Returns the exit status: the body's, or 1 after the fatal error
/// report.
int run_program(int argc, char** argv, const ProgramInfo& info,
                ProgramBody body);

/// The version line both programs and doscmd print for --version.
std::string_view version_line();

}  // namespace spool
