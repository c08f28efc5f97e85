/*
 * Checks how settings lines become two spool directories and two host names. The line tests start
 * from default_settings, hand single lines to apply_settings_line and look at the fields that come
 * out. The file tests split whole texts with for_each_settings_line, or let load_settings read
 * convert.ctl from an in-memory host through DosFs and TextFiles. A last test compares the startup
 * report byte for byte with what reaches a redirected terminal. Each test builds its own objects,
 * so they can run in any order.
 */
#include "run/settings.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "dosfs/dos_fs.h"
#include "run/text_file.h"
#include "tests/fake_terminal.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

TEST(SettingsLine, KeywordsSeparatorsAndNormalisation) {
  struct Case {
    const char* name;
    std::string_view line;
    const char* field;  // which setting the line should change
    std::string_view want;
  };
  const Case kCases[] = {
      {"equals sign separator", "spool Waffle=d:\\waffle\\spool\\",
       "waffle_spool", "d:\\waffle\\spool\\"},
      {"any separator byte", "spool Ufgate\td:\\gate\\", "ufgate_spool",
       "d:\\gate\\"},
      {"trailing blank kept", "spool Ufgate d:\\gate ", "ufgate_spool",
       "d:\\gate "},
      {"lower-case keyword ignored", "spool waffle d:\\x\\", "waffle_spool",
       "c:\\uucp\\"},
      {"leading blank ignored", " spool Waffle d:\\x\\", "waffle_spool",
       "c:\\uucp\\"},
      {"comment", ";spool Waffle d:\\x\\", "waffle_spool", "c:\\uucp\\"},
      {"dots become underscores", "Waffle UUCPHost a.b.c", "waffle_host",
       "a_b_c"},
      {"short host padded with S", "Ufgate UUCPHost abc", "ufgate_host",
       "abcSSSSS"},
      {"long host cut to 8", "Ufgate UUCPHost abcdefghij", "ufgate_host",
       "abcdefgh"},
      {"8-byte host unchanged", "Ufgate UUCPHost abcdefgh", "ufgate_host",
       "abcdefgh"},
      {"separator only: eight S", "Ufgate UUCPHost ", "ufgate_host",
       "SSSSSSSS"},
      {"value with LF bytes", "spool Waffle x\ny\n", "waffle_spool", "x\ny\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Settings s = default_settings();
    apply_settings_line(c.line, s);
    const std::string_view field = c.field;
    // Names other than the first three select ufgate_host, so a new row has to spell its field
    // exactly as here.
    const Bytes& got = field == "waffle_spool"   ? s.waffle_spool
                       : field == "ufgate_spool" ? s.ufgate_spool
                       : field == "waffle_host"  ? s.waffle_host
                                                 : s.ufgate_host;
    EXPECT_EQ(c.want, got);
  }
}

TEST(SettingsLine, DefaultsKeepTheirShapes) {
  const Settings s = default_settings();
  EXPECT_EQ(7u, s.ufgate_host.size());
  EXPECT_EQ("c:\\uucp\\" + s.ufgate_host + "\\", s.ufgate_spool);
  // Dots are replaced only as a line is applied, so the default has to be written with underscores
  // already.
  EXPECT_EQ(Bytes::npos, s.waffle_host.find('.'));
}

// A keyword must be followed by at least one separator byte. "Ufgate UUCPHost " with its blank
// gives eight S in the table above, while the same text without the blank ends in error 5.
TEST(SettingsLine, KeywordAloneIsAnIllegalFunctionCall) {
  for (const std::string_view line :
       {"spool Waffle", "spool Ufgate", "Waffle UUCPHost", "Ufgate UUCPHost"}) {
    SCOPED_TRACE(line);
    Settings s = default_settings();
    try {
      apply_settings_line(line, s);
      // Without this, a call that throws nothing would skip the catch block and the test would
      // pass.
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& e) {
      EXPECT_EQ(5, e.error_number());
    }
  }
}

// A repeated keyword replaces the earlier value; nothing is joined or kept from the first line.
TEST(SettingsLine, LastLineWins) {
  Settings s = default_settings();
  apply_settings_line("spool Ufgate a\\", s);
  apply_settings_line("spool Ufgate b\\", s);
  EXPECT_EQ("b\\", s.ufgate_spool);
}

// The same settings whatever line ends the file was written with: the
// text layer takes an LF-only or CR-only file for one line, which the
// settings split again.
TEST(SettingsFile, ReadLineByLineWhateverTheLineEnds) {
  const std::string kLines[] = {"; a comment", "spool Waffle c:\\w\\",
                                "Waffle UUCPHost hub.example.net",
                                "spool Ufgate d:\\u\\", "Ufgate UUCPHost gate"};
  for (const std::string_view end : {"\r\n", "\n", "\r", "\n\r"}) {
    // PrintToString shows the control bytes as escapes, so a failure tells which line end was in
    // use.
    SCOPED_TRACE(::testing::PrintToString(std::string(end)));
    std::string text;
    for (const std::string& line : kLines) {
      text += line;
      text += end;
    }
    std::vector<std::string> lines;
    for_each_settings_line(
        text, [&](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::string> want(std::begin(kLines), std::end(kLines));
    // The five lines give five entries with the other ends, the last line's end adding none; with
    // LF CR they give ten.
    if (end == "\n\r") {
      // LF ends a line, and the CR after it an empty one.
      want.clear();
      for (const std::string& line : kLines) {
        want.push_back(line);
        want.emplace_back();
      }
    }
    EXPECT_EQ(want, lines);
    Settings s = default_settings();
    // Comments and empty lines go through here too and must leave the settings alone, which is why
    // the splitter need not drop them.
    for (const std::string& line : lines) {
      apply_settings_line(line, s);
    }
    EXPECT_EQ("c:\\w\\", s.waffle_spool);
    EXPECT_EQ("d:\\u\\", s.ufgate_spool);
    // The Waffle host has its dots replaced but is not cut to 8 bytes as the Ufgate host is: all
    // 15 bytes stay.
    EXPECT_EQ("hub_example_net", s.waffle_host);
  }
  // An empty text counts as one empty line, not as no lines.
  std::vector<std::string> lines;
  for_each_settings_line("",
                         [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(std::vector<std::string>{""}, lines);
}

TEST(SettingsFile, LoadTakesAnLfOnlyFileLineByLine) {
  testing::MemoryHostFs host;
  // load_settings is given no path, so the file has to lie in the host's working directory.
  host.set_working_directory("/work");
  host.add_file("/work/convert.ctl",
                "spool Waffle c:\\w\\\nUfgate UUCPHost gate\n");
  DosFs fs(host, {});
  TextFiles files(fs);
  auto terminal = testing::FakeTerminal::redirected(/*screen=*/false);
  Console console(terminal);
  const Settings s = load_settings(console, files);
  // Had the file been taken for one line, the LF and the second line would have become part of
  // this value, as in the table's row with LF bytes.
  EXPECT_EQ("c:\\w\\", s.waffle_spool);
  EXPECT_EQ("gateSSSS", s.ufgate_host);
}

// A line that would be a keyword line with letter case folded, or
// without what comes before the keyword, is named with what it would have
// meant; another program's line, a comment and a keyword line are not.
TEST(SettingsFile, LinesThatAlmostBeginWithAKeywordAreNamed) {
  struct Case {
    const char* file;
    std::vector<std::string> unread;
  };
  // Lines are counted from 1. A notice ends in "the default is used" when no proper line sets the
  // same value, and in "the line is ignored" when one does, as with "spool UFgate" followed by
  // "spool Ufgate". The last row expects no notice, even for "Waffle" alone, which is only part of
  // a keyword.
  const Case cases[] = {
      {"spool Waffle c:\\w\\\r\nUfgate UUCPhost bbsgate\r\n",
       {"convert.ctl line 2: \"Ufgate UUCPhost bbsgate\" is no keyword line "
        "(keywords are case-sensitive: Ufgate UUCPHost); the default is "
        "used"}},
      {" spool Ufgate c:\\u\\\r\n",
       {"convert.ctl line 1: \" spool Ufgate c:\\u\\\" is no keyword line (a "
        "keyword begins in column 1: spool Ufgate); the default is used"}},
      {"\tWaffle UUCPHost hub.example.net\r\n",
       {"convert.ctl line 1: \"\tWaffle UUCPHost hub.example.net\" is no "
        "keyword line (a keyword begins in column 1: Waffle UUCPHost); the "
        "default is used"}},
      {"\xEF\xBB\xBFspool Waffle c:\\w\\\r\n",
       {"convert.ctl line 1: \"\xEF\xBB\xBFspool Waffle c:\\w\\\" is no "
        "keyword line (a byte-order mark comes before it: spool Waffle); the "
        "default is used"}},
      {"spool UFgate c:\\u\\\nspool Ufgate c:\\v\\\n",
       {"convert.ctl line 1: \"spool UFgate c:\\u\\\" is no keyword line "
        "(keywords are case-sensitive: spool Ufgate); the line is ignored"}},
      {"; spool ufgate is set below\r\nspool Ufgate c:\\v\\\r\n"
       "SPOOLDIR=/var/spool\r\nWaffle\r\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::MemoryHostFs host;
    host.set_working_directory("/work");
    host.add_file("/work/convert.ctl", c.file);
    DosFs fs(host, {});
    TextFiles files(fs);
    auto terminal = testing::FakeTerminal::redirected(/*screen=*/false);
    Console console(terminal);
    // The whole list is compared, so a notice too many fails as surely as one missing.
    EXPECT_EQ(c.unread, load_settings(console, files).unread_lines);
  }
}

// The 80-byte Waffle spool is expected on a line of its own, with " for" and the host on the line
// after it, while the short Ufgate spool stays on one line with its label and host. The host is
// printed with its padding S.
TEST(StartupReport, StreamBytesWithALongSpoolMovedToAFreshLine) {
  auto terminal = testing::FakeTerminal::redirected(/*screen=*/false);
  Console console(terminal);
  Settings s = default_settings();
  s.waffle_spool = "d:\\" + std::string(76, 'w') + "\\";  // 80 bytes
  s.ufgate_host = "gatexyzS";
  print_startup_report(console, kPulljobsTitle, s);
  EXPECT_EQ(
      "Ufgate 1.03 to Waffle v1.61 - spoolbridge for Linux\r\n"
      "Moves UUCP mail and news jobs between the two spools.\r\n"
      "\r\n"
      "w \r\n" +
          s.waffle_spool +
          "\r\n"
          " for uplink_example_net\r\n"
          "u c:\\uucp\\bbsgate\\ for gatexyzS\r\n"
          "\r\n"
          "\r\n",
      terminal.output);
}

}  // namespace
}  // namespace spool
