/*
 * Cuts, fills, overwrites, joins and re-cases byte strings. Arguments that are refused throw
 * before any result is built, so the casts to std::size_t see no negative number; counts that are
 * merely too large are clamped. Both joins go through require_join, which checks the length first
 * and string space second.
 */
#include "base/bytes.h"

#include "base/fatal_error.h"

namespace spool {

void require_string_space(std::size_t live_bytes) {
  if (live_bytes > kStringSpace) {
    throw FatalError{14};
  }
}

Bytes left(std::string_view s, long n) {
  if (n < 0) {
    throw FatalError{5};
  }
  return Bytes{s.substr(0, static_cast<std::size_t>(n))};
}

Bytes right(std::string_view s, long n) {
  if (n < 0) {
    throw FatalError{5};
  }
  // Clamping keeps the subtraction below from wrapping: 3 bytes with n = 5 give count 3 and start
  // 0.
  const std::size_t count = std::min(s.size(), static_cast<std::size_t>(n));
  return Bytes{s.substr(s.size() - count)};
}

Bytes mid(std::string_view s, long p, long n) {
  if (p < 1 || n < 0) {
    throw FatalError{5};
  }
  const auto start = static_cast<std::size_t>(p - 1);
  // substr throws std::out_of_range for a start beyond the size, so this must come first.
  if (start >= s.size()) {
    return Bytes{};
  }
  return Bytes{s.substr(start, static_cast<std::size_t>(n))};
}

Bytes mid(std::string_view s, long p) {
  if (p < 1) {
    throw FatalError{5};
  }
  const auto start = static_cast<std::size_t>(p - 1);
  if (start >= s.size()) {
    return Bytes{};
  }
  return Bytes{s.substr(start)};
}

Bytes repeat_first(long n, std::string_view s) {
  if (n < 0 || s.empty()) {
    throw FatalError{5};
  }
  const auto count = std::min(static_cast<std::size_t>(n), kMaxStringLength);
  require_string_space(count);
  return Bytes(count, s[0]);
}

void replace_in_place(Bytes& target, long p, long n, std::string_view with) {
  if (p < 1 || n < 0 || static_cast<std::size_t>(p) > target.size()) {
    throw FatalError{5};
  }
  const auto start = static_cast<std::size_t>(p - 1);
  std::size_t count = std::min(static_cast<std::size_t>(n), with.size());
  // Stops at the end of target: "ABCDE" with p = 4, n = 5 and "xyz" gives start 3, count 3, then
  // 2, hence "ABCxy".
  count = std::min(count, target.size() - start);
  target.replace(start, count, with.substr(0, count));
}

Bytes upper_case(std::string_view s) {
  Bytes out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

Bytes lower_case(std::string_view s) {
  Bytes out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

namespace {

// What a join of `length` bytes must fit in: the longest string, and
// string storage for the operands and the result.
void require_join(std::size_t length) {
  if (length > kMaxStringLength) {
    throw FatalError{5};
  }
  // Space runs out before the length limit does: 30720 bytes count as 61440 and pass, 30721 throw
  // 14.
  require_string_space(length + length);
}

}  // namespace

Bytes join(std::string_view a, std::string_view b) {
  const std::size_t length = a.size() + b.size();
  require_join(length);
  Bytes result;
  result.reserve(length);
  result.append(a);
  result.append(b);
  return result;
}

void join_onto(Bytes& a, std::string_view b) {
  // Checked before appending, so a failed join leaves a unchanged.
  require_join(a.size() + b.size());
  a.append(b);
}

}  // namespace spool
