// convert.ctl as the input: read by load_settings over the in-memory host,
// and line by line through apply_settings_line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fatal_error.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "run/settings.h"
#include "run/text_file.h"
#include "tests/fake_terminal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

// What any settings read from the file must look like, whatever the lines.
void check_settings(const Settings& s) {
  // The defaults are the yardstick because a host equal to the default passes at whatever length
  // it has; a different one must be exactly 8 bytes.
  const Settings defaults = default_settings();
  fuzzing::check(
      s.ufgate_host == defaults.ufgate_host || s.ufgate_host.size() == 8,
      "a Ufgate host from the file is 8 bytes");
  fuzzing::check(s.waffle_host.find('.') == Bytes::npos,
                 "the Waffle host has no dots");
}

void load_from_file(std::string_view data, bool redirected) {
  testing::MemoryHostFs host;
  host.set_working_directory("/work");
  host.add_file("/work/convert.ctl", std::string(data));
  DosFs fs(host, {});
  TextFiles files(fs);
  // The flag comes from the low bit of the input's first byte, which also stays in the file: "A"
  // (0x41) runs redirected, "B" (0x42) does not.
  testing::FakeTerminal terminal = redirected
                                       ? testing::FakeTerminal::redirected(true)
                                       : testing::FakeTerminal();
  Console console(terminal);
  try {
    const Settings s = load_settings(console, files);
    check_settings(s);
    print_startup_report(console, kPushjobsTitle, s);
  } catch (const FatalError&) {
    // A keyword without its separator: an expected end of the run.
  }
  // Stands after the try block so that it also runs when a FatalError cut the load short.
  files.close_all_files_quietly();
  fuzzing::check(host.paths().size() == 3, "reading settings created a file");
}

// Splits at CR alone, so the LF of a CR LF pair begins the next line: "A\r\nB" gives "A" and
// "\nB".
void apply_lines(std::string_view data) {
  Settings s = default_settings();
  std::size_t start = 0;
  // With <=, empty input still gives one empty line, and "A\r" gives "A", then an empty line at
  // start 2; the last line sets start to size + 1, ending the loop.
  while (start <= data.size()) {
    std::size_t end = data.find('\r', start);
    if (end == std::string_view::npos) {
      end = data.size();
    }
    try {
      apply_settings_line(data.substr(start, end - start), s);
    } catch (const FatalError& e) {
      fuzzing::check(e.error_number() == 5, "a settings line fails with 5");
    }
    // One Settings collects all the lines, so this also checks what a line that threw left behind.
    check_settings(s);
    start = end + 1;
  }
}

}  // namespace
}  // namespace spool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The size test comes first because data[0] may not be read on empty input.
  spool::load_from_file(bytes, size > 0 && (data[0] & 1) != 0);
  spool::apply_lines(bytes);
  return 0;
}
