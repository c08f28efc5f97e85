#include "interpreter/command_line.h"

#include <cstddef>

namespace spool {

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
      while (i < line.size() && line[i] != ' ' && line[i] != '>') {
        ++i;
      }
      out.target = std::string(line.substr(start, i - start));
      if (out.target.empty()) {
        out.missing_target = true;
      }
    } else {
      // A word runs to the next blank or ">".
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '>') {
        ++i;
      }
      out.words.emplace_back(line.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace spool
