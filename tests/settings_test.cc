#include "common/settings.h"

#include <gtest/gtest.h>

#include "common/fatal_error.h"
#include "tests/fake_terminal.h"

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
  EXPECT_EQ(Bytes::npos, s.waffle_host.find('.'));
}

TEST(SettingsLine, KeywordAloneIsAnIllegalFunctionCall) {
  for (const std::string_view line :
       {"spool Waffle", "spool Ufgate", "Waffle UUCPHost", "Ufgate UUCPHost"}) {
    SCOPED_TRACE(line);
    Settings s = default_settings();
    try {
      apply_settings_line(line, s);
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& e) {
      EXPECT_EQ(5, e.error_number());
    }
  }
}

TEST(SettingsLine, LastLineWins) {
  Settings s = default_settings();
  apply_settings_line("spool Ufgate a\\", s);
  apply_settings_line("spool Ufgate b\\", s);
  EXPECT_EQ("b\\", s.ufgate_spool);
}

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
