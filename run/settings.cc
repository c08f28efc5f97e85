/*
 * Builds a Settings value from convert.ctl and prints it. load_settings starts from
 * default_settings and passes each piece of text it reads through for_each_settings_line, so
 * apply_settings_line sees one line at a time and a later line overrides an earlier one. The same
 * pass collects near misses from near_keyword. Their messages are made only after the last line,
 * when it is known which keywords were set.
 */
#include "run/settings.h"

#include <algorithm>

#include "dosfs/dos_name.h"

namespace spool {
namespace {

constexpr std::string_view kSettingsFile = "convert.ctl";

// A keyword is matched byte for byte from column 1; the byte after it is a
// separator, whatever it is, and the value is everything after that.
bool keyword_value(std::string_view line, std::string_view keyword,
                   Bytes& value) {
  if (left(line, static_cast<long>(keyword.size())) != keyword) {
    return false;
  }
  value = right(line, static_cast<long>(line.size()) -
                          static_cast<long>(keyword.size()) - 1);
  return true;
}

// These must stay the same texts as in apply_settings_line. None is the beginning of another, so a
// line matches at most one.
constexpr std::string_view kKeywords[] = {"spool Waffle", "spool Ufgate",
                                          "Waffle UUCPHost", "Ufgate UUCPHost"};

bool same_folded(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return to_upper_ascii(x) == to_upper_ascii(y);
  });
}

}  // namespace

std::optional<NearKeyword> near_keyword(std::string_view line) {
  if (line.starts_with(";")) {
    return std::nullopt;
  }
  for (const std::string_view keyword : kKeywords) {
    if (line.starts_with(keyword)) {
      return std::nullopt;  // a keyword line
    }
  }
  std::string_view rest = line;
  std::string_view why = "keywords are case-sensitive";
  if (rest.starts_with("\xEF\xBB\xBF")) {
    rest.remove_prefix(3);
    why = "a byte-order mark comes before it";
  }
  // An empty or all-blank line gives npos and is left alone; it then matches nothing below.
  const std::size_t blanks = rest.find_first_not_of(" \t");
  if (blanks != 0 && blanks != std::string_view::npos) {
    rest.remove_prefix(blanks);
    // The starting text doubles as a flag that no byte-order mark was found. With both a mark and
    // blanks, the mark stays the reason.
    if (why.starts_with("keywords")) {
      why = "a keyword begins in column 1";
    }
  }
  for (const std::string_view keyword : kKeywords) {
    if (rest.size() >= keyword.size() &&
        same_folded(rest.substr(0, keyword.size()), keyword)) {
      if (rest.substr(0, keyword.size()) == keyword &&
          why.starts_with("keywords")) {
        continue;  // cannot be: the line would begin with it
      }
      // Both views point at string literals, so the result may outlive the line.
      return NearKeyword{keyword, why};
    }
  }
  return std::nullopt;
}

Settings default_settings() {
  Settings s;
  s.waffle_spool = "c:\\uucp\\";
  s.waffle_host = "uplink_example_net";
  s.ufgate_host = "bbsgate";
  s.ufgate_spool = "c:\\uucp\\bbsgate\\";
  return s;
}

void apply_settings_line(std::string_view line, Settings& settings) {
  if (starts_with(line, ";")) {
    return;
  }
  Bytes value;
  if (keyword_value(line, "spool Waffle", value)) {
    settings.waffle_spool = value;
  }
  if (keyword_value(line, "spool Ufgate", value)) {
    settings.ufgate_spool = value;
  }
  if (keyword_value(line, "Waffle UUCPHost", value)) {
    for (long i = 1; i <= static_cast<long>(value.size()); ++i) {
      // Positions count from 1, and one byte replaces one, so the length holds: "a.b.net" becomes
      // "a_b_net".
      if (mid(value, i, 1) == ".") {
        replace_in_place(value, i, 1, "_");
      }
    }
    settings.waffle_host = value;
  }
  if (keyword_value(line, "Ufgate UUCPHost", value)) {
    // UUCP node names are cut or padded to the eight bytes Ufgate names
    // its spool files with.
    if (value.size() > 8) {
      value = left(value, 8);
    }
    // "bbs" becomes "bbsSSSSS", and an empty value becomes eight S.
    if (value.size() < 8) {
      value =
          join(value, repeat_first(8 - static_cast<long>(value.size()), "S"));
    }
    settings.ufgate_host = value;
  }
}

void for_each_settings_line(std::string_view text,
                            const std::function<void(std::string_view)>& take) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      take(text.substr(start, i - start));
      // Without this skip, CR LF would yield an extra empty line and shift the reported line
      // numbers.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  // A start of 0 means no line end was met, so a blank line read from the file still reaches the
  // callback and is counted.
  if (start < text.size() || start == 0) {
    take(text.substr(start));
  }
}

Settings load_settings(Console& console, TextFiles& files) {
  Settings settings = default_settings();
  console.clear_screen();
  files.open_text_file(kSettingsFile, 1, OpenMode::kInput);
  struct Unread {
    long number;
    // A copy, because the text read_line returned is gone by the time the messages are made.
    std::string line;
    NearKeyword near;
  };
  std::vector<Unread> unread;
  std::vector<std::string_view> set;  // the keywords a line set
  long number = 0;
  // Must be asked before each read: read_line fails with FatalError 62 at the end of the data.
  while (!files.end_of_file(1)) {
    for_each_settings_line(files.read_line(1), [&](std::string_view line) {
      ++number;
      apply_settings_line(line, settings);
      for (const std::string_view keyword : kKeywords) {
        if (line.starts_with(keyword)) {
          set.push_back(keyword);
        }
      }
      if (const auto near = near_keyword(line)) {
        unread.push_back({number, std::string(line), *near});
      }
    });
  }
  files.close_files({1});
  for (const Unread& u : unread) {
    const bool is_set =
        std::find(set.begin(), set.end(), u.near.keyword) != set.end();
    settings.unread_lines.push_back(
        "convert.ctl line " + std::to_string(u.number) + ": \"" + u.line +
        "\" is no keyword line (" + std::string(u.near.why) + ": " +
        std::string(u.near.keyword) + "); " +
        (is_set ? "the line is ignored" : "the default is used"));
  }
  return settings;
}

void print_startup_report(Console& console, std::string_view title,
                          const Settings& settings) {
  console.print_line(join(title, " - spoolbridge for Linux"));
  console.print_line("Moves UUCP mail and news jobs between the two spools.");
  console.print_line("");
  console.print_item("w ");
  console.print_item(settings.waffle_spool);
  console.print_item(" for ");
  console.print_line(settings.waffle_host);
  console.print_item("u ");
  console.print_item(settings.ufgate_spool);
  console.print_item(" for ");
  console.print_line(settings.ufgate_host);
  console.print_line("");
  console.print_line("");
}

}  // namespace spool
