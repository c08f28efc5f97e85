#include "run/listing.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "tests/fake_terminal.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

TEST(Listing, EntriesFromFileLines) {
  struct Case {
    const char* name;
    std::string_view line, field, entry_name, ext;
  };
  // The field is the line's first 12 bytes, or fewer if it is shorter. The name takes the first
  // eight without their blanks, a dot, and the field's last three bytes with blanks kept: "AB CD
  // TXT" gives ABCD.TXT. In a two-byte field both parts cover the same bytes, hence AB.AB.
  const Case kCases[] = {
      {"ordinary", "X_ABCDEF 123      1234 12-22-26  5:19p", "X_ABCDEF 123",
       "X_ABCDEF.123", "123"},
      {"short extension keeps its blanks", "ABCDE    C        10",
       "ABCDE    C  ", "ABCDE.C  ", "C  "},
      {"no extension", "README         99", "README      ", "README.   ",
       "   "},
      {"blanks inside the name column", "AB CD    TXT", "AB CD    TXT",
       "ABCD.TXT", "TXT"},
      {"shorter than 12 bytes", "AB", "AB", "AB.AB", "AB"},
      {"LF bytes only", "\n\n", "\n\n", "\n\n.\n\n", "\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // ASSERT leaves the whole test, so no entry is cut from a line that was refused.
    ASSERT_TRUE(is_file_line(c.line));
    const ListingEntry e = make_listing_entry(c.line);
    EXPECT_EQ(c.field, e.field);
    EXPECT_EQ(c.entry_name, e.name);
    EXPECT_EQ(c.ext, e.ext);
  }
}

// The volume heading and the totals line both begin with a blank, which a file line does not.
TEST(Listing, HeadingsAndEmptyLinesAreNoFiles) {
  EXPECT_FALSE(is_file_line(""));
  EXPECT_FALSE(is_file_line(" Volume in drive C has no label"));
  EXPECT_FALSE(is_file_line("        2 file(s)"));
  EXPECT_TRUE(is_file_line("\n"));
}

// Stands in for the interpreter: the listing is already in place.
class NoInterpreter : public CommandInterpreter {
 public:
  // Returning true lets the scan go on to read the prepared listing.
  bool run(std::string_view line) override {
    lines.emplace_back(line);
    return true;
  }
  std::vector<std::string> lines;
};

// Fails every start, so the scan can succeed only through the built-in interpreter.
class NoStarter : public ProcessStarter {
 public:
  ChildOutcome run(const std::string&,
                   const std::vector<std::string>&) override {
    return {StartError::kCannotRun, 0};
  }
};

TEST(ScanSpool, EntriesInListingOrderWhileTheListingStaysOpen) {
  testing::MemoryHostFs host;
  host.add_directory("/work");
  host.set_working_directory("/work");
  host.add_file("/work/X",
                "\r\n Volume in drive C has no label\r\n"
                " Directory of C:\\UUCP\r\n\r\n"
                "X_ZZZ    002        10 12-22-26  5:19p\r\n"
                "X_AAA    001        10 12-22-26  5:19p\r\n"
                "        2 file(s)         20 bytes\r\n"
                // A listing that ends in CR LF LF has a last line of one
                // LF: not empty, no blank first, so a file line.
                "\n");
  DosFs fs(host, {});
  TextFiles files(fs);
  auto terminal = testing::FakeTerminal::redirected(false);
  Console console(terminal);
  NoInterpreter builtin;
  NoStarter starter;
  CommandRunner runner({}, console, fs, starter, builtin);
  std::vector<std::string> names;
  scan_spool(runner, files, fs, {"c:\\uucp\\", "x_*.*", "x"},
             [&](const ListingEntry& entry) {
               names.push_back(entry.name);
               // Channels 2 and 3 are free for the job; 1 is the listing.
               EXPECT_THROW(files.open_text_file("y", 1, OpenMode::kOutput),
                            FatalError);
             });
  EXPECT_EQ((std::vector<std::string>{"dir c:\\uucp\\x_*.* > x"}),
            builtin.lines);
  // Z before A shows that the names are not sorted.
  EXPECT_EQ((std::vector<std::string>{"X_ZZZ.002", "X_AAA.001", "\n.\n"}),
            names);
}

}  // namespace
}  // namespace spool
