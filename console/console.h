#pragma once

// The console of a program: the screen route, drawn on a text screen at a
// cursor the program tracks itself (rows 1 to rows-1 are the view, the last
// row is never printed on), or the stream route, bytes to a redirected
// standard output with CR LF line ends. Items are laid out by one rule on
// both: an item that does not fit the rest of the line starts a new one.

#include <cstddef>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace spool {

class Console {
 public:
  /// Examines the terminal and decides the routes.
  explicit Console(Terminal& terminal);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool output_redirected() const { return output_redirected_; }
  bool input_redirected() const { return input_redirected_; }
  int width() const { return width_; }
  int rows() const { return rows_; }
  int row() const { return row_; }
  int column() const { return column_; }
  int stream_column() const { return stream_column_; }

  /// Blanks the whole screen and puts the cursor at row 1, column 1; never
  /// writes to a redirected standard output.
  void clear_screen();
  /// One item under the item rule, no line end after it.
  void print_item(std::string_view item);
  /// One item, then a line end.
  void print_line(std::string_view item);
  /// Two items, then a line end: print_item(first), then
  /// print_line(second), the stream's bytes handed on in one write.
  void print_line(std::string_view first, std::string_view second);
  /// More bytes of the item printed last, which came in pieces (a long
  /// line read a piece at a time): the item rule was applied to its first
  /// piece, which holds at least 256 bytes whenever more follow, so the
  /// whole item lays out as if printed at once.
  void continue_item(std::string_view rest);

  /// Output of the command interpreter and of the fatal error report: on
  /// the screen route written as a DOS teletype would (over the whole
  /// screen, the last row included, scrolling the whole screen), keeping
  /// the cursor; on the stream route the bytes as they are, each a report
  /// of what has happened (Terminal::write_report).
  void write_teletype(std::string_view bytes);
  /// After a child program drew on the screen: the cursor is where it left
  /// it, and a cursor on the last row gets a line end.
  void after_child_program();
  /// After the built-in interpreter: as after a child, a cursor its output
  /// left on the last row gets a line end.
  void after_interpreter();
  /// The console's part of the end of a run: the terminal's settings back.
  void finish();

  /// Before a child program runs: the whole screen scrolls again, as it
  /// did for a child under DOS, and the cursor stands at row and column.
  /// after_child_program() sets the view back up.
  void before_child_program();

  Terminal& terminal() { return terminal_; }

 private:
  /// Where the terminal's own cursor stands, as far as the console knows.
  struct HardwareCursor {
    int row = 0;  // 0: unknown, so the next placement is always written
    int column = 0;
  };

  bool screen_route() const { return !output_redirected_; }
  bool needs_line_end(int column, std::size_t length) const;
  void take_cursor(CursorPosition at);

  // Screen route. Output collects in screen_out_ and goes out in one write
  // per operation, with the visible cursor placed at the end.
  void begin_screen();
  void line_end();
  void scroll_view();
  void put_byte(unsigned char byte);
  void put_glyph(unsigned char byte);
  void append_glyph(unsigned char byte);
  void put_teletype_byte(unsigned char byte);
  void teletype_down();
  void move_cursor(int row, int column);
  void set_view_region();
  void reset_region();
  void flush_screen();

  // Stream route.
  void put_stream_byte(unsigned char byte, std::string& out);
  void stream_line_end(std::string& out);
  // The stream bytes of one item under the item rule (or, continuing
  // an item, without it), appended to `out`.
  void stream_item(std::string_view item, std::string& out,
                   bool item_rule = true);
  void print_bytes(std::string_view item, bool item_rule);

  Terminal& terminal_;
  bool output_redirected_ = false;
  bool input_redirected_ = false;
  bool screen_ = false;  // a screen can be drawn on
  bool utf8_ = false;
  int width_ = 80;
  int rows_ = 25;
  int row_ = 1;
  int column_ = 1;
  int stream_column_ = 1;

  bool region_set_ = false;      // the view is the terminal's scroll region
  bool scroll_pending_ = false;  // started on the last row
  HardwareCursor hardware_;
  std::string screen_out_;
  std::string stream_out_;  // an item's bytes for the stream, reused
};

}  // namespace spool
