#pragma once

// Splitting a command line the way the DOS interpreter does before it runs
// a built-in command: ">" or ">>" and the word after them name the file
// standard output goes to; the rest is words, a run of blanks counting as
// one separator (names taken from a listing may end in blanks).

#include <string>
#include <string_view>
#include <vector>

namespace spool {

enum class Redirect { kNone, kReplace, kAppend };

struct ParsedCommand {
  std::vector<std::string> words;
  Redirect redirect = Redirect::kNone;
  std::string target;  // the redirect file, as written
  /// A ">" without a file name after it.
  bool missing_target = false;
};

/// Splits `line`. The redirect target may follow ">" directly ("> x" and
/// ">x" alike) and ends at a blank or the next ">"; of several redirects
/// the last counts.
[[nodiscard]] ParsedCommand parse_command(std::string_view line);

/// Whether parse_command() reads `text` as one word: not empty, no blank,
/// no ">".
[[nodiscard]] bool is_one_word(std::string_view text);

}  // namespace spool
