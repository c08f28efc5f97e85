/*
 * Splits a command line into words at blanks, in one pass, and lifts out redirections wherever
 * they stand: "COPY A B>>C D" gives the words COPY, A, B and D, and the target C to append to.
 */
#include "doscmd/command_line.h"

#include <cstddef>

namespace spool {

ParsedCommand parse_command(std::string_view line) {
  ParsedCommand out;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) {
      out.words.push_back(std::move(word));
      word.clear();
    }
  };
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ') {
      end_word();
      ++i;
    } else if (c == '>') {
      end_word();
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
      // Once set, missing_target stays so, though a later redirection replaces the target: "DIR >
      // >X" gives X and true.
      if (out.target.empty()) {
        out.missing_target = true;
      }
    } else {
      word.push_back(c);
      ++i;
    }
  }
  end_word();
  return out;
}

}  // namespace spool
