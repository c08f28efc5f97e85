/*
 * Checks the console on its two routes: redirected output, a plain stream of bytes, and a
 * terminal, drawn with escape sequences. Most tests are tables of short operation lists that run()
 * plays on a Console over a FakeTerminal, which gathers the stream in `output` and the drawing in
 * `screen_bytes`. Expected drawings are put together from at(), kView and the other constants,
 * byte for byte, so a sequence too many fails as surely as one missing. The terminal has to be set
 * up before the Console is built, since the constructor reads the cursor. The last two tests cover
 * the character table and the UTF-8 encoder beneath the drawing.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "tests/fake_terminal.h"

namespace spool {
namespace {

using testing::FakeTerminal;

// The console calls a table can ask for; run() turns each into one call.
enum class Do {
  kItem,
  kLine,
  kClear,
  kTeletype,
  kBeforeChild,
  kAfterChild,
  kAfterInterpreter,
  kFinish,
};

// One step of a test. `bytes` matters to the three printing steps and `child_cursor` to
// kAfterChild; the others ignore both.
struct Op {
  Do what;
  std::string bytes = {};
  // kAfterChild: where the child left the cursor.
  std::optional<CursorPosition> child_cursor = std::nullopt;
};

Op item(std::string bytes) {
  return {Do::kItem, std::move(bytes)};
}
Op line(std::string bytes) {
  return {Do::kLine, std::move(bytes)};
}
Op teletype(std::string bytes) {
  return {Do::kTeletype, std::move(bytes)};
}

void run(Console& console, FakeTerminal& terminal, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    switch (op.what) {
      case Do::kItem:
        console.print_item(op.bytes);
        break;
      case Do::kLine:
        console.print_line(op.bytes);
        break;
      case Do::kClear:
        console.clear_screen();
        break;
      case Do::kTeletype:
        console.write_teletype(op.bytes);
        break;
      case Do::kBeforeChild:
        console.before_child_program();
        break;
      case Do::kAfterChild:
        // Set before the call, because the console asks the terminal where the child left the
        // cursor. std::nullopt plays a terminal that does not answer.
        terminal.cursor = op.child_cursor;
        console.after_child_program();
        break;
      case Do::kAfterInterpreter:
        console.after_interpreter();
        break;
      case Do::kFinish:
        console.finish();
        break;
    }
  }
}

// Filler of a known length, so that a table entry shows the count that decides whether a line
// breaks.
std::string n(int count, char c = 'n') {
  return std::string(count, c);
}

// Screen sequences as the console writes them.
std::string at(int row, int column) {
  // The sequence that places the cursor; rows and columns count from 1, the row first.
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}
const std::string kView = "\x1b[1;24r";  // rows 1 to 24 scroll
// Without numbers the sequence makes the whole screen scroll again, the last row included.
const std::string kFull = "\x1b[r";
// ESC D moves down a row and scrolls at the bottom of the scrolling rows. The literal is in two
// parts because D is a hexadecimal digit, which "\x1bD" would take into the escape.
const std::string kIndex =
    "\x1b"
    "D";
// Erasing leaves the cursor where it is, so the tables expect at(1, 1) after it when the cursor
// should go home.
const std::string kErase = "\x1b[2J";

// One table entry for the redirected route; most entries keep the width of 80, and the two about
// items of 255 and 256 bytes need a wider line.
struct StreamCase {
  std::string_view name;
  std::vector<Op> ops;
  std::string want;
  int width = 80;
};

// An item that does not fit in the rest of the line moves whole to a new one, but an item at
// column 1 stays there however long it is. After "Get ", 76 bytes make exactly 80 and stay; 77
// would make 81 and move.
TEST(ConsoleStream, BytesFollowTheItemRuleAndTheByteTable) {
  // What counts towards the column decides the break. TAB goes to the next multiple of 8, so "\t"
  // and 72 bytes fill 80, while "a\t" and 73 do not fit. NUL is neither written nor counted: "a",
  // "b" and 78 bytes fit. Bytes 11 and 12 are written and set the column back to 1. CR and LF each
  // become CR LF, so an item ending in both leaves an empty line.
  const std::vector<StreamCase> cases = {
      {"name of 76 after Get fills the line",
       {item("Get "), line(n(76))},
       "Get " + n(76) + "\r\n"},
      {"name of 77 after Get moves whole",
       {item("Get "), line(n(77))},
       "Get \r\n" + n(77) + "\r\n"},
      {"80 bytes and a line end take one line",
       {line(n(80)), item("x")},
       n(80) + "\r\nx"},
      {"80 bytes then an item starts a new line",
       {item(n(80)), item("x")},
       n(80) + "\r\nx"},
      {"100 bytes stay on one line, even an empty item breaks after",
       {item(n(100)), item(""), item("x")},
       n(100) + "\r\nx"},
      {"empty item at column 1 writes nothing", {item(""), item("")}, ""},
      {"empty line", {line(""), line("")}, "\r\n\r\n"},
      {"item ending in CR LF", {item("ab\r\n")}, "ab\r\n\r\n"},
      {"item ending in LF", {item("ab\n")}, "ab\r\n"},
      {"lone CR", {item("a\rb")}, "a\r\nb"},
      {"TAB counts to column 9", {item("\t"), item(n(72))}, "\t" + n(72)},
      {"TAB then one byte too many",
       {item("a\t"), item(n(73))},
       "a\t\r\n" + n(73)},
      {"NUL is not written nor counted",
       {item(std::string("a\0b", 3)), item(n(78))},
       "ab" + n(78)},
      {"bytes 11 and 12 go back to column 1",
       {item("ab\x0b"), item(n(80)), item("c\x0c"), item(n(80))},
       "ab\x0b" + n(80) + "\r\nc\x0c" + n(80)},
      {"bytes above 127 as they are",
       {item("\x80\xb0\xff"), item("\x08\x1b")},
       "\x80\xb0\xff\x08\x1b"},
      {"the table's bytes deep in a long item, beside bytes that stay",
       {item(std::string("abcdefgh\x01\x08\x0e\x1f\x80\xff"
                         "ijklm\tnopqrstuvw\0xyz01234\x0b"
                         "56789ABCDEFGHIJK\r\nLMNOPQRSTU",
                         68)),
        item(n(71))},
       std::string("abcdefgh\x01\x08\x0e\x1f\x80\xff"
                   "ijklm\tnopqrstuvwxyz01234\x0b"
                   "56789ABCDEFGHIJK\r\n\r\nLMNOPQRSTU") +
           "\r\n" + n(71)},
      {"an item of 255 fits a wide line",
       {item("a"), item(n(255))},
       "a" + n(255),
       400},
      {"an item of 256 always starts a line",
       {item("a"), item(n(256))},
       "a\r\n" + n(256),
       400},
      {"clear leaves the column alone",
       {item("ab"), {Do::kClear}, item(n(78)), item("c")},
       "ab" + n(78) + "\r\nc"},
      {"teletype bytes as they are, column untouched",
       {item("ab"), teletype("\r\nX\n\t"), item(n(78))},
       "ab\r\nX\n\t" + n(78)},
      {"child program and finish write nothing",
       {item("a"), {Do::kBeforeChild}, {Do::kAfterChild}, {Do::kFinish}},
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal = FakeTerminal::redirected(/*screen=*/false);
    // The height has no part in the stream; the width is what the item rule measures against.
    terminal.screen_size = {c.width, 25};
    Console console(terminal);
    run(console, terminal, c.ops);
    // Checked while the console still lives: nothing may wait in a buffer.
    EXPECT_EQ(c.want, terminal.output);
    // A redirected console without a terminal must not draw, not even for clear_screen() or around
    // a child.
    EXPECT_EQ("", terminal.screen_bytes);
  }
}

// The stream finds the bytes it changes a word at a time: each of the
// table's bytes, and the bytes beside them that stay, is handled wherever
// it stands in an item, in the first word, a later one or the last bytes.
TEST(ConsoleStream, EachByteOfTheTableWhereverItStands) {
  // The length is given because the string begins with a NUL, which would otherwise end it at
  // once.
  const std::string kBytes("\0\x01\x08\t\n\x0b\x0c\r\x0e\x1a\x80\xff", 12);
  for (const char byte : kBytes) {
    // Nineteen bytes are two words of eight and three left over, so the byte under test stands in
    // a first word, a later one and the tail. The item starts at column 1 and stays far below 80,
    // so no line break disturbs the result.
    for (int length = 1; length <= 19; ++length) {
      for (int at = 0; at < length; ++at) {
        // The mask shows bytes above 127 as 128 to 255 where char is signed.
        SCOPED_TRACE(::testing::Message() << "byte " << int(byte & 0xff)
                                          << " at " << at << " of " << length);
        std::string bytes = n(length);
        bytes[static_cast<std::size_t>(at)] = byte;
        std::string want = n(at);
        // CR and LF both turn into CR LF, NUL disappears, and the rest passes unchanged, bytes
        // above 127 included.
        if (byte == '\n' || byte == '\r') {
          want += "\r\n";
        } else if (byte != '\0') {
          want += byte;
        }
        want += n(length - at - 1);
        FakeTerminal terminal = FakeTerminal::redirected(/*screen=*/false);
        Console console(terminal);
        console.print_item(bytes);
        EXPECT_EQ(want, terminal.output);
      }
    }
  }
}

// A line of two items is print_item() and print_line(), byte for byte and
// write for write, on both routes.
TEST(ConsoleBoth, ALineOfTwoItemsIsAnItemAndALine) {
  // The pairs cover a line that fits, a second item that has to move, one longer than 255 bytes,
  // two empty items, and control bytes in both halves.
  const std::pair<std::string, std::string> kCases[] = {
      {"Get ", "C:\\SPOOL\\X_AB.123"},
      {"Get ", n(77)},
      {"Kept ", n(300)},
      {"", ""},
      {"a\tb", "c\r\nd"},
  };
  for (const bool redirected : {false, true}) {
    for (const auto& [first, second] : kCases) {
      SCOPED_TRACE(first + second);
      FakeTerminal apart = redirected
                               ? FakeTerminal::redirected(/*screen=*/false)
                               : FakeTerminal();
      // Copied before either console exists, so both start from the same terminal.
      FakeTerminal together = apart;
      Console one_by_one(apart);
      // Puts both consoles past column 1, where the item rule can break a line; at column 1 the
      // first item could not move.
      one_by_one.print_item("x");
      one_by_one.print_item(first);
      one_by_one.print_line(second);
      Console at_once(together);
      at_once.print_item("x");
      at_once.print_line(first, second);
      EXPECT_EQ(apart.output, together.output);
      EXPECT_EQ(apart.screen_bytes, together.screen_bytes);
      // The number of writes must match too: print_line() with two items may not save or add a
      // write to the screen.
      EXPECT_EQ(apart.screen_writes, together.screen_writes);
    }
  }
}

// One table entry for the terminal route: `start` is the cursor the terminal reports when the
// console is built, and `utf8` tells whether its locale takes UTF-8.
struct ScreenCase {
  std::string_view name;
  std::vector<Op> ops;
  std::string want;
  CursorPosition start = {1, 1};
  bool utf8 = true;
};

// The rows above the last one form the view, set by kView before the first drawing and not before.
// Cursor moves are held back until something has to be drawn or the call ends, so "\x1e\x1e"
// followed by "a" shows one at(), not two.
TEST(ConsoleScreen, DrawsItemsInTheView) {
  // A full row leaves the cursor on column 80, written as at(1, 80), and the wrap waits for the
  // next byte. A line end then takes row 2 and no empty row appears. Unlike on the stream, 100
  // bytes wrap over two rows and leave the cursor at column 21, so an item after them goes on
  // there. CR and LF again count as two line ends: "ab\r\n" ends on row 3.
  const std::vector<ScreenCase> cases = {
      {"one line", {line("Hi")}, kView + at(1, 1) + "Hi" + at(2, 1)},
      {"name of 76 after Get fills the row, no empty row",
       {item("Get "), line(n(76))},
       kView + at(1, 1) + "Get " + n(76) + at(1, 80) + at(2, 1)},
      {"name of 77 after Get moves whole, Get stays alone",
       {item("Get "), line(n(77))},
       kView + at(1, 1) + "Get " + at(2, 1) + n(77) + at(3, 1)},
      {"80 bytes and a line end take one row",
       {line(n(80)), item("x")},
       kView + at(1, 1) + n(80) + at(1, 80) + at(2, 1) + "x"},
      {"80 bytes then an item: next row",
       {item(n(80)), item("x")},
       kView + at(1, 1) + n(80) + at(1, 80) + at(2, 1) + "x"},
      {"100 bytes over two rows; an empty item breaks nothing",
       {item(n(100)), item(""), item("y")},
       kView + at(1, 1) + n(80) + at(2, 1) + n(20) + "y"},
      {"empty item writes nothing", {item("")}, ""},
      {"empty line", {line("")}, kView + at(2, 1)},
      {"CR LF leaves an empty row",
       {item("ab\r\n")},
       kView + at(1, 1) + "ab" + at(3, 1)},
      {"LF alone", {item("ab\n")}, kView + at(1, 1) + "ab" + at(2, 1)},
      {"TAB at column 1 writes eight blanks",
       {item("\tx")},
       kView + at(1, 1) + n(8, ' ') + "x"},
      {"TAB near the end fills the row, the next byte wraps",
       {item("\tx")},
       kView + at(1, 77) + n(4, ' ') + at(2, 1) + "x",
       {1, 77}},
      {"NUL is a blank cell",
       {item(std::string("a\0b", 3))},
       kView + at(1, 1) + "a b"},
      {"backspace is drawn as its glyph",
       {item("a\bb")},
       kView + at(1, 1) + "a\u25d8b"},
      {"beep does not move", {item("a\ab")}, kView + at(1, 1) + "a\ab"},
      {"11 goes home",
       {item("abc\x0b"
             "d")},
       kView + at(1, 1) + "abc" + at(1, 1) + "d"},
      {"12 clears",
       {item("ab\x0c"
             "d")},
       kView + at(1, 1) + "ab" + kErase + at(1, 1) + "d"},
      {"28 right",
       {item("a\x1c"
             "b")},
       kView + at(1, 1) + "a" + at(1, 3) + "b"},
      {"28 at the last column goes to the next row",
       {item("\x1c"), item("b")},
       kView + at(3, 1) + "b",
       {2, 80}},
      {"28 at the end of the view's last row stays",
       {item("\x1c"), item("b")},
       kView + at(24, 80) + "b" + at(24, 80),
       {24, 80}},
      {"29 left",
       {item("ab\x1d"
             "c")},
       kView + at(1, 1) + "ab" + at(1, 2) + "c"},
      {"29 at column 1 goes to the end of the row above",
       {item("\x1d"
             "z")},
       kView + at(2, 80) + "z" + at(2, 80),
       {3, 1}},
      {"29 at the very start stays", {item("\x1dz")}, kView + at(1, 1) + "z"},
      {"30 up, not above row 1",
       {item("\x1e\x1e"
             "a")},
       kView + at(1, 4) + "a",
       {2, 4}},
      {"31 down, not below the view",
       {item("\x1f\x1f"
             "a")},
       kView + at(24, 4) + "a",
       {23, 4}},
      {"a line end at the bottom of the view scrolls it",
       {line("x")},
       kView + at(24, 1) + "x" + at(24, 1) + kIndex,
       {24, 1}},
      {"started on the last row: the view scrolls once first",
       {line("x")},
       kView + at(24, 1) + kIndex + at(24, 7) + "x" + at(24, 1) + kIndex,
       {25, 7}},
      {"clear", {{Do::kClear}}, kView + kErase + at(1, 1)},
      {"glyphs of the PC character set in UTF-8",
       {item("\x01\x7f\x80\xc9\xcd\xbb\xe1\xff")},
       kView + at(1, 1) + "\u263a\u2302\u00c7\u2554\u2550\u2557\u00df\u00a0"},
      {"without UTF-8: high bytes as they are, control pictures as ?",
       {item("\x01\x80\xff"
             "a\x1b")},
       kView + at(1, 1) +
           "?\x80\xff"
           "a?",
       {1, 1},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    // The console asks for the cursor while it is being built, so a start set later would not be
    // seen.
    terminal.cursor = c.start;
    terminal.utf8_locale = c.utf8;
    Console console(terminal);
    run(console, terminal, c.ops);
    EXPECT_EQ(c.want, terminal.screen_bytes);
    // Drawing and stream must not mix: on a terminal nothing goes to the plain output.
    EXPECT_EQ("", terminal.output);
  }
}

// Teletype output lifts the view for its own time: kFull, the bytes, kView again, then the cursor
// put back where the text ended. It can therefore write on row 25, which print_item() and
// print_line() stay out of.
TEST(ConsoleScreen, TeletypeUsesTheWholeScreenAndKeepsTheCursor) {
  // Backspace moves without erasing: in "ab\b\ac" the c replaces the b at column 2 and the cursor
  // ends on 3. A line feed on row 25 scrolls the whole screen. When the cursor is left on row 25,
  // the way back into the view costs one scroll, paid by after_interpreter() at once or else by
  // the next print; the empty line after kAfterInterpreter thus gives the second kIndex.
  const std::vector<ScreenCase> cases = {
      {"plain text",
       {teletype("ab")},
       kView + kFull + at(1, 1) + "ab" + kView + at(1, 3)},
      {"onto the last row",
       {teletype("x\r\ny")},
       kView + kFull + at(24, 1) + "x" + at(25, 1) + "y" + kView + at(25, 2),
       {24, 1}},
      {"a line feed on the last row scrolls the whole screen",
       {teletype("\r\n\r\nq")},
       kView + kFull + at(25, 1) + kIndex + "q" + kView + at(25, 2),
       {24, 1}},
      {"wraps at once after the last column",
       {teletype("abc")},
       kView + kFull + at(1, 79) + "ab" + at(2, 1) + "c" + kView + at(2, 2),
       {1, 79}},
      {"backspace moves left, beep beeps",
       {teletype("ab\b\ac")},
       kView + kFull + at(1, 1) + "ab\a" + at(1, 2) + "c" + kView + at(1, 3)},
      {"the interpreter done on the last row: a line end at once, so an "
       "empty line after it leaves an empty row, as after a child",
       {teletype("\ny"), {Do::kAfterInterpreter}, line("")},
       kView + kFull + at(25, 1) + "y" + kView + at(25, 2) + at(24, 1) +
           kIndex + kIndex,
       {24, 1}},
      {"the interpreter done in the view: nothing more",
       {teletype("y"), {Do::kAfterInterpreter}},
       kView + kFull + at(24, 1) + "y" + kView + at(24, 2),
       {24, 1}},
      {"printing after it on the last row comes back into the view",
       {teletype("\ny"), line("z")},
       kView + kFull + at(25, 1) + "y" + kView + at(25, 2) + at(24, 1) +
           kIndex + "z" + at(24, 1) + kIndex,
       {24, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    // Most cases start on row 24, one line feed away from the row below the view.
    terminal.cursor = c.start;
    Console console(terminal);
    run(console, terminal, c.ops);
    EXPECT_EQ(c.want, terminal.screen_bytes);
    EXPECT_EQ("", terminal.output);
  }
}

// Before a child the whole screen is given back, and after it the view is set again and the cursor
// read anew. Setting the scrolling rows sends a terminal's cursor home, so the cursor is placed
// again after kFull and kView.
TEST(ConsoleScreen, ChildPrograms) {
  // A cursor left on row 25 is below the view, so the view scrolls once and b goes to column 1 of
  // row 24, not to the child's column 10. Without an answer the position from before the child is
  // kept, here column 2 after "a".
  const std::vector<ScreenCase> cases = {
      {"a child left the cursor on the last row: a line end",
       {line("a"), {Do::kAfterChild, "", CursorPosition{25, 10}}, item("b")},
       kView + at(1, 1) + "a" + at(2, 1) + kView + at(24, 1) + kIndex + "b"},
      {"a child left the cursor in the view",
       {{Do::kAfterChild, "", CursorPosition{10, 5}}, item("b")},
       kView + at(10, 5) + "b"},
      {"no answer after a child: the cursor kept",
       {item("a"), {Do::kAfterChild, "", std::nullopt}},
       kView + at(1, 1) + "a" + kView + at(1, 2)},
      {"before a child the whole screen scrolls again",
       {item("a"), {Do::kBeforeChild}},
       kView + at(1, 1) + "a" + kFull + at(1, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    Console console(terminal);
    run(console, terminal, c.ops);
    EXPECT_EQ(c.want, terminal.screen_bytes);
  }
}

// finish() and the destructor share the work of lifting the view: whichever comes first does it,
// and a console that drew nothing writes nothing.
TEST(ConsoleScreen, TheEndGivesTheWholeScreenBackOnce) {
  const std::vector<ScreenCase> cases = {
      {"finish, cursor kept; again and the destructor add nothing",
       {item(n(80)), {Do::kFinish}, {Do::kFinish}},
       kView + at(1, 1) + n(80) + at(1, 80) + kFull + at(1, 80)},
      {"no finish: the destructor does it",
       {item("a")},
       kView + at(1, 1) + "a" + kFull + at(1, 2)},
      {"nothing drawn, nothing to give back", {{Do::kFinish}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    {
      // The inner block ends the console's life before the check, so that what the destructor
      // writes is in screen_bytes.
      Console console(terminal);
      run(console, terminal, c.ops);
    }
    EXPECT_EQ(c.want, terminal.screen_bytes);
    // The terminal's own restore is asked for even when nothing was drawn; it may come more than
    // once, so just the lower bound is checked.
    EXPECT_GE(terminal.restores, 1);
  }
}

// Clearing goes to the screen even when the output is redirected, as long as a terminal can be
// reached. The view is set on the screen route alone: with redirected output the erase comes
// without kView.
TEST(ConsoleClear, ActsOnTheScreenOnly) {
  struct Case {
    std::string_view name;
    FakeTerminal terminal;
    std::string want_screen;
  };
  Case cases[] = {
      {"screen route", FakeTerminal(), kView + kErase + at(1, 1)},
      {"output redirected, terminal still there",
       FakeTerminal::redirected(true), kErase + at(1, 1)},
      {"no terminal at all", FakeTerminal::redirected(false), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Away from the corner, so that on the screen route a clear that forgot to move the cursor
    // would show as row 7, column 9.
    c.terminal.cursor = CursorPosition{7, 9};
    Console console(c.terminal);
    console.clear_screen();
    EXPECT_EQ(c.want_screen, c.terminal.screen_bytes);
    EXPECT_EQ("", c.terminal.output);
    EXPECT_EQ(1, console.row());
    EXPECT_EQ(1, console.column());
  }
}

// What the console takes from the terminal when it is built. With 40 rows the view ends at row 39,
// so a reported row 40 or 99 becomes 39, and column 999 becomes the width, 100.
TEST(ConsoleSetup, RoutesSizeAndCursorFromTheTerminal) {
  struct Case {
    std::string_view name;
    bool output_tty, input_tty;
    std::optional<CursorPosition> cursor;
    bool want_output_redirected, want_input_redirected;
    int want_row, want_column, want_queries;
  };
  // Redirected output needs no cursor, so the terminal is not asked and the position is 1, 1. A
  // terminal that is asked and does not answer gives the same position, but with one query
  // counted. Redirected input alone changes neither.
  const Case cases[] = {
      {"both terminals", true, true, CursorPosition{5, 9}, false, false, 5, 9,
       1},
      {"input redirected", true, false, CursorPosition{5, 9}, false, true, 5, 9,
       1},
      {"output redirected: no question asked", false, true,
       CursorPosition{5, 9}, true, false, 1, 1, 0},
      {"no answer", true, true, std::nullopt, false, false, 1, 1, 1},
      {"on the last row", true, true, CursorPosition{40, 3}, false, false, 39,
       3, 1},
      {"beyond the screen", true, true, CursorPosition{99, 999}, false, false,
       39, 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    terminal.output_tty = c.output_tty;
    terminal.input_tty = c.input_tty;
    terminal.cursor = c.cursor;
    terminal.screen_size = {100, 40};
    Console console(terminal);
    EXPECT_EQ(c.want_output_redirected, console.output_redirected());
    EXPECT_EQ(c.want_input_redirected, console.input_redirected());
    EXPECT_EQ(100, console.width());
    EXPECT_EQ(40, console.rows());
    EXPECT_EQ(c.want_row, console.row());
    EXPECT_EQ(c.want_column, console.column());
    // The stream keeps a column of its own, which starts at 1 whatever cursor the terminal
    // reported.
    EXPECT_EQ(1, console.stream_column());
    EXPECT_EQ(c.want_queries, terminal.cursor_queries);
    EXPECT_EQ("", terminal.screen_bytes);  // nothing drawn before output
  }
}

TEST(Cp437, EveryByteHasItsOwnPrintableGlyph) {
  // Collects the glyphs met so far; insert() reports false for one already there, which catches
  // two bytes drawn alike.
  std::set<char16_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char16_t glyph = cp437_glyph(static_cast<unsigned char>(byte));
    // 127 is left out of the bytes that stand for themselves: it is drawn as a picture, U+2302 in
    // the screen tests above.
    if (byte >= 32 && byte < 127) {
      EXPECT_EQ(byte, glyph);
    }
    // A terminal acts on control characters instead of drawing them, so no glyph may lie below
    // 0x20 or from 0x7F to 0x9F. U+00A0, the glyph of byte 255, is the first one allowed after
    // that gap.
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7f && glyph < 0xa0));
    EXPECT_TRUE(seen.insert(glyph).second) << "glyph used twice";
  }
  // Byte 0 has no glyph, which is why the loop starts at 1; the screen route draws it as a blank
  // cell.
  EXPECT_EQ(0, cp437_glyph(0));
}

TEST(Cp437, Utf8OfOneTwoAndThreeBytes) {
  struct Case {
    char32_t code_point;
    std::string_view want;
  };
  // One code point for each length UTF-8 can have. 0x00E9 splits into 3 and 0x29, which give C3
  // and A9; 0x2554 needs three bytes, and 0x1F600, above 0xFFFF, needs four.
  const Case cases[] = {
      {U'A', "A"},
      {0x00E9, "\xc3\xa9"},
      {0x2554, "\xe2\x95\x94"},
      {0x1F600, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    // append_utf8() adds to what is there, so each case starts with an empty string.
    std::string out;
    append_utf8(c.code_point, out);
    EXPECT_EQ(c.want, out);
  }
}

}  // namespace
}  // namespace spool
