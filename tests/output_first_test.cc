#include "platform/output_first_host_fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/dos_fs.h"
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

// Records what standard output held at each host call.
class WatchingHost : public MemoryHostFs {
 public:
  explicit WatchingHost(const HoldingTerminal& terminal)
      : terminal_(terminal) {}
  DosError stat(const std::string& path, HostStat& out) override {
    seen.push_back(terminal_.output);
    return MemoryHostFs::stat(path, out);
  }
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

// Whatever happens to a file, every line printed before it is in the
// redirected output first; the lines between two file operations go out
// together.
TEST(OutputFirstHostFs, PrintedLinesAreOutBeforeTheNextFileOperation) {
  HoldingTerminal terminal;
  WatchingHost watched(terminal);
  watched.add_file("/spool/A", "a");
  OutputFirstHostFs host(watched, terminal);
  Console console(terminal);
  DosFs fs(host, {});

  console.print_item("Get ");
  console.print_line("C:\\SPOOL\\A");
  EXPECT_EQ("", terminal.output);  // held, nothing has happened yet
  ASSERT_EQ(DosError::kNone,
            fs.rename("C:\\SPOOL\\A", "C:\\SPOOL\\B", Replace::kNo));
  ASSERT_FALSE(watched.seen.empty());
  for (const std::string& at_call : watched.seen) {
    EXPECT_EQ("Get C:\\SPOOL\\A\r\n", at_call);
  }

  watched.seen.clear();
  console.print_line("Del C:\\SPOOL\\B");
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\B"));
  ASSERT_FALSE(watched.seen.empty());
  EXPECT_EQ("Get C:\\SPOOL\\A\r\nDel C:\\SPOOL\\B\r\n", watched.seen.front());
  EXPECT_EQ("", terminal.held);
}

}  // namespace
}  // namespace spool
