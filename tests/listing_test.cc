#include "common/listing.h"

#include <gtest/gtest.h>

namespace spool {
namespace {

TEST(Listing, EntriesFromFileLines) {
  struct Case {
    const char* name;
    std::string_view line, field, entry_name, ext;
  };
  const Case kCases[] = {
      {"ordinary", "X_ABCDEF 123      1234 12-22-26  5:19p", "X_ABCDEF 123",
       "X_ABCDEF.123", "123"},
      {"short extension keeps its blanks", "ABCDE    C        10", "ABCDE    C  ",
       "ABCDE.C  ", "C  "},
      {"no extension", "README         99", "README      ", "README.   ", "   "},
      {"blanks inside the name column", "AB CD    TXT", "AB CD    TXT",
       "ABCD.TXT", "TXT"},
      {"shorter than 12 bytes", "AB", "AB", "AB.AB", "AB"},
      {"LF bytes only", "\n\n", "\n\n", "\n\n.\n\n", "\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(is_file_line(c.line));
    const ListingEntry e = make_listing_entry(c.line);
    EXPECT_EQ(c.field, e.field);
    EXPECT_EQ(c.entry_name, e.name);
    EXPECT_EQ(c.ext, e.ext);
  }
}

TEST(Listing, HeadingsAndEmptyLinesAreNoFiles) {
  EXPECT_FALSE(is_file_line(""));
  EXPECT_FALSE(is_file_line(" Volume in drive C has no label"));
  EXPECT_FALSE(is_file_line("        2 file(s)"));
  EXPECT_TRUE(is_file_line("\n"));
}

}  // namespace
}  // namespace spool
