/*
 * Keeps the bytes a test's code sends to the terminal and counts the calls, until forget() starts
 * the record afresh.
 */
#include "tests/fake_terminal.h"

namespace spool::testing {

FakeTerminal FakeTerminal::redirected(bool screen) {
  FakeTerminal terminal;
  terminal.output_tty = false;
  terminal.screen = screen;
  return terminal;
}

void FakeTerminal::write_output(std::string_view bytes) {
  output += bytes;
  ++output_writes;
}

void FakeTerminal::write_screen(std::string_view bytes) {
  if (screen) {
    screen_bytes += bytes;
  }
  // Counted even without a screen, when the bytes are dropped.
  ++screen_writes;
}

std::optional<CursorPosition> FakeTerminal::query_cursor() {
  ++cursor_queries;
  return cursor;
}

void FakeTerminal::forget() {
  output.clear();
  screen_bytes.clear();
  output_writes = 0;
  screen_writes = 0;
}

}  // namespace spool::testing
