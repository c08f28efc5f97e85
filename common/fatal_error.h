#pragma once

// The one failure of the programs. Every step that finds a failure throws
// it where it is found; only each program's main catches it and hands it to
// report_fatal_error. The report names the failing operation by a code
// location, "SSSS:OOOO", which stays the same for a given build.

#include <cstdint>
#include <source_location>
#include <string_view>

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

/// Failures that carry no number: the report prints their own text.
enum class InternalFailure {
  kNone,
  kStringSpaceCorrupt,  // with location and key prompt
  kOutOfStackSpace,     // with location and key prompt
  kOutOfMemory,         // without location
};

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
  /// An internal failure.
  explicit FatalError(InternalFailure failure,
                      SourceLocation where = SourceLocation::current());

  int error_number() const { return error_number_; }
  InternalFailure internal() const { return internal_; }
  CodeLocation location() const { return location_; }
  /// Numbered failures and some internal ones print " in module ... at
  /// address ..." and may ask for a key.
  bool has_location() const;
  /// The report's text: the numbered table, "Unprintable error" for a
  /// number without text, or the internal failure's own text.
  std::string_view text() const;

 private:
  int error_number_ = 0;
  InternalFailure internal_ = InternalFailure::kNone;
  CodeLocation location_;
};

/// The text of a numbered failure, or "Unprintable error".
std::string_view error_text(int error_number);

}  // namespace spool
