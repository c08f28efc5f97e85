#pragma once

// What the console needs of the host's terminal and standard streams.
// platform/ has the POSIX implementation; tests use a recording fake.

#include <cstdint>
#include <optional>
#include <string_view>

namespace spool {

struct ScreenSize {
  int columns = 80;
  int rows = 25;
};

struct CursorPosition {
  int row = 1;  // both from 1
  int column = 1;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  /// Standard output / input is a terminal (not redirected).
  virtual bool output_is_terminal() = 0;
  virtual bool input_is_terminal() = 0;
  /// A screen can be drawn on: standard output or the controlling terminal.
  virtual bool has_screen() = 0;
  /// The screen's size; with no terminal, COLUMNS and LINES, else 80 x 25.
  virtual ScreenSize size() = 0;
  /// The locale's character set is UTF-8.
  virtual bool utf8() = 0;

  /// Hands the bytes to standard output, in order; a failed write is
  /// ignored. A redirected output may hold them until
  /// flush_before_change(), which the program calls before every change to
  /// a file, or flush_output(), which it calls before every child program
  /// and wait, and at its end: whatever changes in a spool, everything
  /// printed before it is in the output first.
  virtual void write_output(std::string_view bytes) = 0;
  /// The same for bytes that only report what has happened (a command's
  /// outcome): a redirected output may hold them past the next change of a
  /// file, until bytes follow them that write_output() hands on, or until
  /// flush_output() (HeldOutput).
  virtual void write_report(std::string_view bytes) { write_output(bytes); }
  virtual void flush_before_change() { flush_output(); }
  virtual void flush_output() {}
  /// Draws on the screen: standard output when it is the terminal, else
  /// the controlling terminal; nothing when there is none.
  virtual void write_screen(std::string_view bytes) = 0;
  /// Asks the screen where its cursor is (a short wait for the answer).
  virtual std::optional<CursorPosition> query_cursor() = 0;
  /// The key prompt's wait: a short pause, keys typed ahead discarded, one
  /// key read without echo; the terminal's settings are always given back.
  virtual void wait_for_key() = 0;
  /// Gives the terminal back the settings it had at start.
  virtual void restore() = 0;

  /// Hands the bytes to standard error, after what standard output holds.
  virtual void write_error(std::string_view bytes) { (void)bytes; }
};

}  // namespace spool
