#pragma once

// Small helpers the tests share: a temporary directory removed at the end,
// whole-file reads and writes, and running a built program in a child.

#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/fatal_error.h"

namespace spool {
class TextFiles;
}  // namespace spool

namespace spool::testing {

/// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

/// Writes `bytes` to `path`, creating missing parent directories.
void write_file(const std::string& path, const std::string& bytes);
/// The whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
/// Names in a directory (no "." or ".."), sorted.
std::vector<std::string> list_dir(const std::string& path);

struct ProgramRun {
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
  int exit_status = -1;
};

struct ProgramOptions {
  std::string working_directory;
  /// Environment of the child: exactly these entries ("NAME=value").
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  /// Standard input: this file (default /dev/null).
  std::string input_file = "/dev/null";
};

/// The error number of the FatalError a call throws, or 0 when it returns.
template <typename F>
int error_of(F&& call) {
  try {
    call();
  } catch (const FatalError& e) {
    return e.error_number();
  }
  return 0;
}

/// Up to `count` raw bytes of the input `channel`, fewer only where the
/// data ends (or a read is refused), read in pieces.
Bytes read_raw(TextFiles& files, int channel, std::size_t count);

/// Runs `program` with standard output to a pipe and standard error to a
/// file of its own, and waits for it.
ProgramRun run_program(const std::string& program,
                       const ProgramOptions& options);

}  // namespace spool::testing
