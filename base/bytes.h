#pragma once

// Byte strings as the programs see them: 0 to 32767 bytes in the DOS code
// page, positions counted from 1. Counts beyond what a string holds are cut;
// the arguments DOS BASIC refused are FatalError 5, and a string that no
// longer fits in string storage is FatalError 14.

#include <cstddef>
#include <string>
#include <string_view>

namespace spool {

using Bytes = std::string;

/// Longest byte string: a join beyond this is FatalError 5.
inline constexpr std::size_t kMaxStringLength = 32767;

/// Room for strings. An execute-file line is held twice while it is
/// rewritten (the line being built and its copy), so the longest such line
/// is about half of this; a longer one is FatalError 14.
inline constexpr std::size_t kStringSpace = 61440;

/// Throws FatalError 14 when `live_bytes` of strings would have to be held
/// at once.
void require_string_space(std::size_t live_bytes);

/// The first n bytes (all of them when n is larger). n < 0: FatalError 5.
[[nodiscard]] Bytes left(std::string_view s, long n);
/// The last n bytes. n < 0: FatalError 5.
[[nodiscard]] Bytes right(std::string_view s, long n);
/// n bytes from position p (1-based); a start past the end gives "".
/// p < 1 or n < 0: FatalError 5.
[[nodiscard]] Bytes mid(std::string_view s, long p, long n);
/// The bytes from position p to the end. p < 1: FatalError 5.
[[nodiscard]] Bytes mid(std::string_view s, long p);
/// n copies of the first byte of s. n < 0 or s empty: FatalError 5.
[[nodiscard]] Bytes repeat_first(long n, std::string_view s);
/// Replaces up to n bytes of `target` from position p with the first bytes
/// of `with`, never changing the length of `target`.
/// p < 1, n < 0 or p > length of target: FatalError 5.
void replace_in_place(Bytes& target, long p, long n, std::string_view with);
/// a followed by b. Longer than kMaxStringLength: FatalError 5; no room in
/// string storage for both operands and the result: FatalError 14.
[[nodiscard]] Bytes join(std::string_view a, std::string_view b);
/// a = join(a, b), with its failures, appending in place.
void join_onto(Bytes& a, std::string_view b);

/// The letters a to z turned into A to Z (or back, for lower_case); every
/// other byte, those above 127 too, as it is.
[[nodiscard]] Bytes upper_case(std::string_view s);
[[nodiscard]] Bytes lower_case(std::string_view s);

/// True when `s` begins with `prefix`, byte for byte.
[[nodiscard]] inline bool starts_with(std::string_view s,
                                      std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace spool
