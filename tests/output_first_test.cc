#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  ASSERT_EQ(DosError::kNone,
            fs.rename("C:\\SPOOL\\A", "C:\\SPOOL\\B", Replace::kNo));
  EXPECT_EQ(std::vector<std::string>{"Get C:\\SPOOL\\A\r\n"}, watched.seen);

  watched.seen.clear();
  console.print_line("Del C:\\SPOOL\\B");
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\B"));
  EXPECT_EQ(
      std::vector<std::string>{"Get C:\\SPOOL\\A\r\nDel C:\\SPOOL\\B\r\n"},
      watched.seen);
  EXPECT_EQ("", terminal.held);
}

// A program's host seam over a spool in memory, its directory remembered
// by a first miss.
struct ProgramSeam {
  ProgramSeam() {
    memory.add_file("/spool/A", "a");
    EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE.1").error);
  }
  MemoryHostFs memory;
  FakeTerminal terminal = FakeTerminal::redirected(false);
  OutputFirstHostFs host{memory, terminal};
  DosFs fs{host, {}};
};

// A miss is believed on a look at its directory taken a moment ago when
// nothing but computing came between; any call to the host or write to
// the terminal in between has the directory looked at again.
TEST(OutputFirstHostFs, AMissRightAfterAnotherNeedsNoSecondLook) {
  struct Case {
    std::string_view name;
    std::function<void(HostFs&, FakeTerminal&)> between;
    std::size_t looks;
  };
  const Case kCases[] = {
      {"nothing", [](HostFs&, FakeTerminal&) {}, 1},
      {"a look at a file",
       [](HostFs& host, FakeTerminal&) {
         HostStat st;
         (void)host.stat("/spool/A", st);
       },
       2},
      {"a line written out",
       [](HostFs&, FakeTerminal& terminal) { terminal.write_output("x"); }, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramSeam seam;
    seam.memory.clear_log();
    EXPECT_EQ(DosError::kFileNotFound,
              seam.fs.resolve("C:\\SPOOL\\NONE.2").error);
    c.between(seam.host, seam.terminal);
    EXPECT_EQ(DosError::kFileNotFound,
              seam.fs.resolve("C:\\SPOOL\\NONE.3").error);
    const std::vector<std::string>& log = seam.memory.log();
    EXPECT_EQ(c.looks, static_cast<std::size_t>(
                           std::count(log.begin(), log.end(), "stat /spool")));
  }
}

// A file someone else made is found by the next lookup once anything at
// all has happened since the directory was looked at.
TEST(OutputFirstHostFs, AFileMadeSinceTheLastLookIsFound) {
  ProgramSeam seam;
  ASSERT_EQ(DosError::kFileNotFound, seam.fs.resolve("C:\\SPOOL\\NEW.2").error);
  seam.memory.add_file("/spool/new.2", "");
  seam.terminal.write_output("Get C:\\SPOOL\\NEW.2\r\n");
  EXPECT_EQ(DosError::kNone, seam.fs.resolve("C:\\SPOOL\\NEW.2").error);
}

}  // namespace
}  // namespace spool
