/*
 * Builds the spool paths and host names from defaults that the lines of a control file override.
 * load_settings() reads the file on channel 1, splits what it reads into lines and applies them in
 * order, so the last line for a keyword wins. Lines that match no keyword change nothing.
 */
#include "common/settings.h"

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
  // For "spool Waffle d:\w\" that is 18 - 12 - 1 = 5 bytes, "d:\w\".
  value = right(line, static_cast<long>(line.size()) -
                          static_cast<long>(keyword.size()) - 1);
  return true;
}

}  // namespace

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
    // Positions count from 1. One byte replaces one, so the length holds while "a.b.c" becomes
    // "a_b_c".
    for (long i = 1; i <= static_cast<long>(value.size()); ++i) {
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
    if (value.size() < 8) {
      // "node1" lacks three bytes and becomes "node1SSS".
      value =
          join(value, repeat_first(8 - static_cast<long>(value.size()), "S"));
    }
    settings.ufgate_host = value;
  }
}

// CR, LF and CR LF each end one line: "a\r\nb" gives "a" and "b", and "a\r\n" gives "a" alone.
void for_each_settings_line(std::string_view text,
                            const std::function<void(std::string_view)>& take) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      take(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  // Empty text still yields one empty line, because start is then 0.
  if (start < text.size() || start == 0) {
    take(text.substr(start));
  }
}

Settings load_settings(Console& console, TextFiles& files) {
  Settings settings = default_settings();
  console.clear_screen();
  // Nothing is caught here, so the defaults do not stand in for a file that fails to open.
  files.open_text_file(kSettingsFile, 1, OpenMode::kInput);
  while (!files.end_of_file(1)) {
    for_each_settings_line(files.read_line(1), [&](std::string_view line) {
      apply_settings_line(line, settings);
    });
  }
  // scan_spool() opens its listing on the same channel 1, so it has to be free again.
  files.close_files({1});
  return settings;
}

void print_startup_report(Console& console, std::string_view title,
                          const Settings& settings) {
  console.print_line(join(title, " - spoolbridge for Linux"));
  console.print_line("Moves UUCP mail and news jobs between the two spools.");
  console.print_line("");
  // Printed as separate items, so the console may start a new line before a path too long for the
  // width left.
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
