#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/held_output.h"
#include "dosfs/dos_fs.h"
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
  DosError link_unnamed(int handle, const std::string& path) override {
    seen.push_back(terminal_.output);
    return MemoryHostFs::link_unnamed(handle, path);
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

// A file made and written without a name is no change anyone can see: the
// lines stay held until it is linked into place.
TEST(OutputFirstHostFs, AFileWithoutANameChangesNothingUntilItIsLinked) {
  HoldingTerminal terminal;
  WatchingHost watched(terminal);
  watched.add_directory("/spool");
  watched.set_unnamed(true);
  OutputFirstHostFs host(watched, terminal);
  Console console(terminal);

  console.print_line("Get C:\\SPOOL\\A");
  int handle = -1;
  ASSERT_EQ(DosError::kNone, host.create_unnamed("/spool", handle, nullptr));
  std::size_t done = 0;
  ASSERT_EQ(DosError::kNone, host.write(handle, "job\n", 4, done));
  ASSERT_EQ(DosError::kNone, host.sync(handle));
  EXPECT_EQ("", terminal.output);
  ASSERT_EQ(DosError::kNone, host.link_unnamed(handle, "/spool/A"));
  EXPECT_EQ(std::vector<std::string>{"Get C:\\SPOOL\\A\r\n"}, watched.seen);
  console.print_line("Put");
  ASSERT_EQ(DosError::kNone, host.write(handle, "more\n", 5, done));
  EXPECT_EQ("Get C:\\SPOOL\\A\r\nPut\r\n", terminal.output);
  EXPECT_EQ(DosError::kNone, host.close(handle));
}

// A redirected output that holds its bytes by the real rule.
class ReportHoldingTerminal : public FakeTerminal, private ByteSink {
 public:
  ReportHoldingTerminal() {
    output_tty = false;
    screen = false;
  }
  void write_output(std::string_view bytes) override { held_.write(bytes); }
  void write_report(std::string_view bytes) override {
    held_.write_report(bytes);
  }
  void flush_before_change() override { held_.flush_before_change(); }
  void flush_output() override { held_.flush(); }

 private:
  void write(std::string_view bytes) override {
    output += bytes;
    ++output_writes;
  }
  HeldOutput held_{*this};
};

// A command's report of what it did may wait past the next change: it
// goes out with the next line that says what is about to happen, or at
// the end, never before anything that happened before it was printed.
TEST(OutputFirstHostFs, AReportOfThePastWaitsForTheNextNews) {
  ReportHoldingTerminal terminal;
  MemoryHostFs memory;
  memory.add_file("/spool/A", "a");
  OutputFirstHostFs host(memory, terminal);
  Console console(terminal);
  DosFs fs(host, {});

  console.print_line("Get C:\\SPOOL\\A");
  ASSERT_EQ(DosError::kNone, fs.rename("C:\\SPOOL\\A", "C:\\SPOOL\\B"));
  EXPECT_EQ("Get C:\\SPOOL\\A\r\n", terminal.output);
  console.write_teletype("        1 file(s) copied\r\n");
  ASSERT_EQ(DosError::kNone, fs.rename("C:\\SPOOL\\B", "C:\\SPOOL\\C"));
  EXPECT_EQ("Get C:\\SPOOL\\A\r\n", terminal.output);
  console.print_line("Del C:\\SPOOL\\C");
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\C"));
  EXPECT_EQ(
      "Get C:\\SPOOL\\A\r\n        1 file(s) copied\r\nDel C:\\SPOOL\\C\r\n",
      terminal.output);
  EXPECT_EQ(2, terminal.output_writes);
  console.write_teletype("        1 file(s) copied\r\n");
  terminal.flush_output();
  EXPECT_EQ(3, terminal.output_writes);
}

}  // namespace
}  // namespace spool
