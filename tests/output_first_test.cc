#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/dos_fs.h"
#include "platform/output_first_host_fs.h"
#include "tests/fake_terminal.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using testing::FakeTerminal;
using testing::MemoryHostFs;

// A redirected output that holds its bytes until flushed, as the real one.
class HoldingTerminal : public FakeTerminal {
 public:
  HoldingTerminal() {
    output_tty = false;
    screen = false;
  }
  void write_output(std::string_view bytes) override { held += bytes; }
  void flush_output() override {
    output += held;
    held.clear();
  }
  std::string held;
};

// Records what standard output held at each change of a file.
class WatchingHost : public MemoryHostFs {
 public:
  explicit WatchingHost(const HoldingTerminal& terminal)
      : terminal_(terminal) {}
  DosError remove(const std::string& path) override {
    seen.push_back(terminal_.output);
    return MemoryHostFs::remove(path);
  }
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override {
    seen.push_back(terminal_.output);
    return MemoryHostFs::rename(from, to, replace);
  }
  std::vector<std::string> seen;

 private:
  const HoldingTerminal& terminal_;
};

// Whatever changes in a spool, every line printed before it is in the
// redirected output first; the lines between two changes go out together.
TEST(OutputFirstHostFs, PrintedLinesAreOutBeforeTheNextChange) {
  HoldingTerminal terminal;
  WatchingHost watched(terminal);
  watched.add_file("/spool/A", "a");
  OutputFirstHostFs host(watched, terminal);
  Console console(terminal);
  DosFs fs(host, {});

  console.print_item("Get ");
  console.print_line("C:\\SPOOL\\A");
  EXPECT_EQ("", terminal.output);  // held, nothing has happened yet
  ASSERT_EQ(DosError::kNone, fs.rename("C:\\SPOOL\\A", "C:\\SPOOL\\B"));
  EXPECT_EQ(std::vector<std::string>{"Get C:\\SPOOL\\A\r\n"}, watched.seen);

  watched.seen.clear();
  console.print_line("Del C:\\SPOOL\\B");
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\B"));
  EXPECT_EQ(
      std::vector<std::string>{"Get C:\\SPOOL\\A\r\nDel C:\\SPOOL\\B\r\n"},
      watched.seen);
  EXPECT_EQ("", terminal.held);
}

}  // namespace
}  // namespace spool
