/*
 * One left-to-right pass splits the line, and each branch moves the index on, so the loop ends. A
 * redirect may stand anywhere: "dir>>a b" gives the words "dir" and "b", with "a" as the append
 * target. The one-word test uses the same word ends as the splitter, so the two agree.
 */
#include "interpreter/command_line.h"

#include <cstddef>

namespace spool {
namespace {

// A word runs to the next blank or ">".
constexpr char kWordEnds[] = {' ', '>'};

bool ends_word(char c) {
  return c == kWordEnds[0] || c == kWordEnds[1];
}

}  // namespace

ParsedCommand parse_command(std::string_view line) {
  ParsedCommand out;
  out.words.reserve(4);
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ') {
      ++i;
    } else if (c == '>') {
      ++i;
      out.redirect = Redirect::kReplace;
      if (i < line.size() && line[i] == '>') {
        out.redirect = Redirect::kAppend;
        ++i;
      }
      while (i < line.size() && line[i] == ' ') {
        ++i;
      }
      const std::size_t start = i;
      while (i < line.size() && !ends_word(line[i])) {
        ++i;
      }
      out.target = std::string(line.substr(start, i - start));
      // Once set, the flag stays set: "dir > > x" reports a missing target although "x" is stored.
      if (out.target.empty()) {
        out.missing_target = true;
      }
    } else {
      const std::size_t start = i;
      while (i < line.size() && !ends_word(line[i])) {
        ++i;
      }
      out.words.emplace_back(line.substr(start, i - start));
    }
  }
  return out;
}

bool is_one_word(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char end : kWordEnds) {
    if (text.find(end) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace spool
