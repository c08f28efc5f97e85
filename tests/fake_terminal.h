#pragma once

// A Terminal for tests: its answers are fields the test sets, and it keeps
// what was written to standard output and to the screen apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace spool::testing {

class FakeTerminal : public Terminal {
 public:
  /// A terminal on both standard streams, 80 x 25, UTF-8, cursor at 1,1.
  FakeTerminal() = default;
  /// Standard output redirected; `screen` says whether a controlling
  /// terminal is still there to clear.
  static FakeTerminal redirected(bool screen);

  bool output_is_terminal() override { return output_tty; }
  bool input_is_terminal() override { return input_tty; }
  bool has_screen() override { return screen; }
  ScreenSize size() override { return screen_size; }
  bool utf8() override { return utf8_locale; }

  void write_output(std::string_view bytes) override;
  void write_screen(std::string_view bytes) override;
  std::optional<CursorPosition> query_cursor() override;
  void wait_for_key() override { ++key_waits; }
  void restore() override { ++restores; }
  /// Moves with every call above that writes or waits.

  /// Clears what has been recorded so far.
  void forget();

  bool output_tty = true;
  bool input_tty = true;
  bool screen = true;
  ScreenSize screen_size;
  bool utf8_locale = true;
  std::optional<CursorPosition> cursor = CursorPosition{1, 1};

  std::string output;        // all bytes to standard output
  std::string screen_bytes;  // all bytes drawn on the screen
  int output_writes = 0;
  int screen_writes = 0;
  int cursor_queries = 0;
  int key_waits = 0;
  int restores = 0;

 private:
};

}  // namespace spool::testing
