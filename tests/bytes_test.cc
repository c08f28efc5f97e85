/*
 * Checks the string functions against the rules of BASIC strings: positions count from 1, counts
 * past the end are cut, and impossible arguments fail with a numbered FatalError. Failures are
 * read through error_of(), which gives 0 when nothing was thrown, or through a try block. The
 * tests share no state, so they can run in any order.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::error_of;

// A start one past the end is no error: mid("ab", 3, 1) is empty, where replace_in_place() at the
// same place fails with 5.
TEST(Bytes, CountsBeyondTheStringAreCut) {
  EXPECT_EQ("ab", left("ab", 5));
  EXPECT_EQ("ab", right("ab", 5));
  EXPECT_EQ("b", right("ab", 1));
  EXPECT_EQ("", mid("ab", 3, 1));
  EXPECT_EQ("", mid("ab", 9));
  EXPECT_EQ("bc", mid("abcd", 2, 2));
  EXPECT_EQ("bcd", mid("abcd", 2, 99));
  EXPECT_EQ("cd", mid("abcd", 3));
  EXPECT_EQ("SSS", repeat_first(3, "Sx"));
  EXPECT_EQ("", repeat_first(0, "S"));
}

// The bytes replaced are the least of the count, the source's length and the room from the
// position on: at 3 in "abc" one byte is left, so "xyz" gives just its x.
TEST(Bytes, ReplaceInPlaceNeverChangesTheLength) {
  struct Case {
    const char* name;
    long p, n;
    const char* with;
    const char* want;
  };
  const Case kCases[] = {
      {"one byte", 2, 1, "_", "a_c"},
      {"count larger than the source", 1, 9, "xy", "xyc"},
      {"source longer than the target", 3, 9, "xyz", "abx"},
      {"count zero", 1, 0, "x", "abc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes s = "abc";
    replace_in_place(s, c.p, c.n, c.with);
    EXPECT_EQ(c.want, s);
  }
}

// Only a to z change case: the code page's letters above 127 are not
// folded, as DOS names compare them byte for byte.
TEST(Bytes, CaseChangesOnlyTheLettersAToZ) {
  // The bytes @ [ ` { stand directly beside the two letter ranges in ASCII, so a range test that
  // is off by one changes one of them.
  EXPECT_EQ("X_ABC.1@[`{\x82\xE9", upper_case("x_aBc.1@[`{\x82\xE9"));
  EXPECT_EQ("x_abc.1@[`{\x82\xE9", lower_case("X_aBc.1@[`{\x82\xE9"));
}

TEST(Bytes, ImpossibleArgumentsAreIllegalFunctionCalls) {
  EXPECT_EQ(5, error_of([] { (void)left("a", -1); }));
  EXPECT_EQ(5, error_of([] { (void)right("a", -1); }));
  EXPECT_EQ(5, error_of([] { (void)mid("a", 0, 1); }));
  EXPECT_EQ(5, error_of([] { (void)mid("a", 1, -1); }));
  EXPECT_EQ(5, error_of([] { (void)repeat_first(1, ""); }));
  EXPECT_EQ(5, error_of([] { (void)repeat_first(-1, "a"); }));
  EXPECT_EQ(5, error_of([] {
              Bytes s = "ab";
              replace_in_place(s, 3, 1, "x");
            }));
  EXPECT_EQ(5, error_of([] { (void)join(Bytes(kMaxStringLength, 'a'), "b"); }));
}

TEST(Bytes, StringSpaceHoldsALineAndItsCopyUpToAboutHalf) {
  const Bytes half(kStringSpace / 2 - 1, 'a');
  EXPECT_EQ(half.size() + 1, join(half, "b").size());
  // A joined string of kStringSpace / 2 bytes passed above; here it is one byte longer and fails
  // with 14.
  const Bytes over(kStringSpace / 2, 'a');
  try {
    (void)join(over, "b");
    FAIL() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_EQ(14, e.error_number());
  }
}

// Joining onto a string in place gives what join() gives and fails as it
// does, leaving the string as it was.
TEST(Bytes, JoinOntoIsJoinInPlace) {
  struct Case {
    std::string_view name;
    Bytes a, b;
    int error;  // 0: none
  };
  const Case kCases[] = {
      {"short", "c:\\ufgate\\", "ABC00.X", 0},
      {"onto nothing", "", "D.", 0},
      {"room for about half", Bytes(kStringSpace / 2 - 1, 'a'), "b", 0},
      {"no string space", Bytes(kStringSpace / 2, 'a'), "b", 14},
      {"longer than a string", Bytes(kMaxStringLength, 'a'), "b", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, error_of([&] { (void)join(c.a, c.b); }));
    Bytes onto = c.a;
    EXPECT_EQ(c.error, error_of([&] { join_onto(onto, c.b); }));
    // After a failure the target must still equal `a`; join() is called again just where it is
    // known to succeed.
    EXPECT_EQ(c.error == 0 ? join(c.a, c.b) : c.a, onto);
  }
}

TEST(FatalErrorTest, TextsAndLocations) {
  EXPECT_EQ("File not found", FatalError{53}.text());
  EXPECT_EQ("Unprintable error", FatalError{99}.text());
  EXPECT_EQ("Unprintable error", FatalError{0}.text());
  const FatalError a{5};
  const FatalError b{5};
  // Both errors carry number 5, so the offset cannot be derived from the number.
  EXPECT_NE(a.location().offset, b.location().offset);
  EXPECT_EQ(a.location().segment, b.location().segment);
}

}  // namespace
}  // namespace spool
