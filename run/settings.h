#pragma once

// The shared settings file convert.ctl and the start-up report that both
// programs print before their job loop.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "console/console.h"
#include "run/text_file.h"

namespace spool {

struct Settings {
  Bytes waffle_spool;
  Bytes waffle_host;
  Bytes ufgate_spool;
  Bytes ufgate_host;
  /// convert.ctl's lines that begin with no keyword but would begin with
  /// one with letter case folded, or without the blanks, tabs or
  /// byte-order mark before it: what the sysop meant is not read, and is
  /// told (one text each, for standard error).
  std::vector<std::string> unread_lines;
};

/// What a convert.ctl line that begins with no keyword would have meant:
/// the keyword it begins with when letter case is folded, or once leading
/// blanks, tabs and a UTF-8 byte-order mark are dropped, and why it is
/// not that keyword's line; nullopt for any other line (a comment, a
/// keyword line, another program's line).
struct NearKeyword {
  std::string_view keyword;
  std::string_view why;
};
std::optional<NearKeyword> near_keyword(std::string_view line);

/// The built-in values, in force where convert.ctl says nothing.
Settings default_settings();

/// Applies one line of convert.ctl to `settings`. FatalError 5 for a
/// keyword with nothing after it, not even the separator byte.
void apply_settings_line(std::string_view line, Settings& settings);

/// The settings file's lines in `text`, one line as the text layer reads
/// it: a settings file written by a Linux editor (LF line ends) or an old
/// Mac one (CR) is read line by line as its author meant. A line ends at
/// CR, at CR LF, or at an LF that no CR precedes; an empty `text` is one
/// empty line, and an end of line at the very end adds none.
void for_each_settings_line(std::string_view text,
                            const std::function<void(std::string_view)>& take);

/// Sets the defaults, clears the screen and reads convert.ctl from the
/// working directory on channel 1 (closed again afterwards). FatalError 53
/// when the file is missing, and the failures of apply_settings_line.
Settings load_settings(Console& console, TextFiles& files);

inline constexpr std::string_view kPushjobsTitle =
    "Waffle v1.61 to Ufgate v1.03";
inline constexpr std::string_view kPulljobsTitle =
    "Ufgate 1.03 to Waffle v1.61";

/// The banner and the settings, as the user sees them before any job.
void print_startup_report(Console& console, std::string_view title,
                          const Settings& settings);

}  // namespace spool
