#pragma once

// The failure that ends a run: one of its surroundings (the settings, the
// listing of the source spool, a spool that is missing, a full disk). The
// step that finds it throws it where it is found; only each program's main
// catches it and hands it to report_fatal_error. (What belongs to one job
// is a reason its step returns: the job is kept and the run goes on.) The
// report names the failing operation by a code location, "SSSS:OOOO",
// which stays the same for a given build.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "base/dos_error.h"

namespace spool {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
/// clang 14 over libstdc++ has no std::source_location (it lacks the
/// builtin the library needs); the older builtins give the same two
/// facts a code location is made of.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

/// Where a failure was raised, shown as two groups of four hex digits.
struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  static CodeLocation from(const SourceLocation& where);
};

class FatalError {
 public:
  /// A numbered failure (1 to 255), located where it is constructed.
  explicit FatalError(int error_number,
                      SourceLocation where = SourceLocation::current());

  int error_number() const { return error_number_; }
  /// Printed as " in module ... at address ..." after the report's text.
  CodeLocation location() const { return location_; }
  /// The report's text: the table's, "Unprintable error" for a number
  /// without text.
  std::string_view text() const;

  /// What the failure concerns, when known: a DOS path (a file, a spool
  /// directory), or the host path of a program that could not be started
  /// (`host_subject`). The report on the console does not show it; the
  /// line the run leaves on standard error does.
  const std::string& subject() const { return subject_; }
  bool host_subject() const { return host_subject_; }
  /// Names the subject, unless an earlier step named one already.
  void about(std::string_view dos_path) {
    if (subject_.empty()) {
      subject_ = dos_path;
    }
  }
  /// Words for the standard error line after the error's text.
  const std::string& explanation() const { return explanation_; }
  void explain(std::string_view words) { explanation_ = words; }
  /// The host's failure behind it, when known: its Linux words go on the
  /// standard error line beside DOS's. The first one named stays.
  DosError cause() const { return cause_; }
  void caused_by(DosError cause) {
    if (cause_ == DosError::kNone) {
      cause_ = cause;
    }
  }
  void about_host_path(std::string_view host_path) {
    if (subject_.empty()) {
      subject_ = host_path;
      host_subject_ = true;
    }
  }

 private:
  int error_number_ = 0;
  CodeLocation location_;
  std::string subject_;
  std::string explanation_;
  bool host_subject_ = false;
  DosError cause_ = DosError::kNone;
};

}  // namespace spool
