// Draws known screens through the real terminal for the tmux check, then
// waits for a key at the prompt.
//
//   console_demo view|teletype|wait MARKER
//
// MARKER is written (with the process id) just before the key wait, so the
// check knows that drawing is done and the terminal's next change of
// settings is the wait's own.

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/posix_terminal.h"

namespace {

void draw_view(spool::Console& console) {
  console.clear_screen();
  console.print_line("gone 1");
  console.print_line("gone 2");
  console.print_item("Get ");
  console.print_line(std::string(77, 'A'));
  console.print_item("Get ");
  console.print_line(std::string(76, 'B'));
  std::string hundred;
  for (int i = 0; i < 10; ++i) {
    hundred += "0123456789";
  }
  console.print_line(hundred);
  console.print_line(std::string(80, 'D'));
  console.print_line("\xc9\xcd\xbb box \x01\tTAB");
  for (int i = 10; i <= 25; ++i) {
    console.print_line("line " + std::to_string(i));
  }
}

void draw_teletype(spool::Console& console) {
  console.clear_screen();
  console.print_line("top");
  std::string lines;
  for (int i = 2; i <= 25; ++i) {
    lines += "tty " + std::to_string(i);
    if (i < 25) {
      lines += "\r\n";
    }
  }
  console.write_teletype(lines);
  console.write_teletype("\r\ntty 26");
  console.after_child_program();
  console.print_line("after");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const std::string_view mode = argv[1];
  spool::PosixTerminal terminal;
  {
    spool::Console console(terminal);
    if (mode == "view") {
      draw_view(console);
    } else if (mode == "teletype") {
      draw_teletype(console);
    } else if (mode == "wait") {
      console.print_line("waiting");
    } else {
      return 2;
    }
    console.finish();
  }
  std::ofstream(argv[2]) << ::getpid() << "\n";
  terminal.wait_for_key();
  return 0;
}
