/*
 * Turns names and patterns into blank-padded entry forms, so that matching and renaming work byte
 * by byte at fixed positions. put_entry_form() pads both sides alike; WildcardPattern keeps the
 * pattern's form and builds a fresh one for each name it is given. destination_name() fills a
 * pattern's "?" places from the source, then turns the result back into a name.
 */
#include "interpreter/wildcard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace spool {

namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;

// Writes one part of a name at `out`, padded to `width`; a "*" fills the
// rest.
void put_part(std::string_view part, std::size_t width, char* out) {
  std::size_t used = 0;
  for (char c : part) {
    if (used == width) {
      break;
    }
    if (c == '*') {
      std::fill_n(out + used, width - used, '?');
      return;
    }
    out[used++] = c;
  }
  std::fill_n(out + used, width - used, ' ');
}

std::string_view trim_padding(std::string_view part) {
  while (!part.empty() && part.back() == ' ') {
    part.remove_suffix(1);
  }
  return part;
}

}  // namespace

void put_entry_form(std::string_view name, EntryForm& out) {
  // The first dot splits the name; without one the whole name is the base and the extension is all
  // blanks.
  const std::size_t dot = name.find('.');
  put_part(name.substr(0, dot), kBaseLength, out.data());
  put_part(
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1),
      kExtensionLength, out.data() + kBaseLength);
}

std::string to_entry_form(std::string_view name) {
  EntryForm entry;
  put_entry_form(name, entry);
  return std::string(entry.data(), entry.size());
}

std::string from_entry_form(std::string_view entry) {
  std::string name(trim_padding(entry.substr(0, kBaseLength)));
  // Needs an entry of at least 8 bytes: substr() throws when the start lies past the end.
  const std::string_view extension = trim_padding(entry.substr(kBaseLength));
  if (!extension.empty()) {
    name.push_back('.');
    name.append(extension);
  }
  return name;
}

bool has_wildcards(std::string_view component) {
  // Eight bytes at a time: a word holds a byte when the word xored with
  // that byte in each place has a zero byte.
  constexpr std::uint64_t kEach = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const auto holds_zero = [](std::uint64_t word) {
    // A borrow may also mark a byte above a real zero byte, but never arises without one, so the
    // yes or no is exact.
    return ((word - kEach) & ~word & kHigh) != 0;
  };
  const auto is_wildcard = [](char c) { return c == '*' || c == '?'; };
  std::size_t i = 0;
  for (; component.size() - i >= sizeof(std::uint64_t);
       i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    // Copied, as the text need not be aligned for a 64-bit read.
    std::memcpy(&word, component.data() + i, sizeof word);
    if (holds_zero(word ^ (kEach * '*')) || holds_zero(word ^ (kEach * '?'))) {
      return true;
    }
  }
  return std::any_of(component.begin() + static_cast<long>(i), component.end(),
                     is_wildcard);
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).matches(name);
}

WildcardPattern::WildcardPattern(std::string_view pattern) {
  put_entry_form(pattern, entry_);
}

bool WildcardPattern::matches(std::string_view name) const {
  EntryForm have;
  put_entry_form(name, have);
  for (std::size_t i = 0; i < entry_.size(); ++i) {
    if (entry_[i] != '?' && entry_[i] != have[i]) {
      return false;
    }
  }
  return true;
}

// "*.D" with "REPORT.TXT": the eight "?" take "REPORT" and two blanks, "D" stays, and trimming
// gives "REPORT.D".
std::string destination_name(std::string_view pattern,
                             std::string_view source_name) {
  std::string entry = to_entry_form(pattern);
  const std::string source = to_entry_form(source_name);
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] == '?') {
      entry[i] = source[i];
    }
  }
  return from_entry_form(entry);
}

}  // namespace spool
