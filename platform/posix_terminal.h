#pragma once

// The terminal of a Linux process: standard output and input, and the
// controlling terminal (/dev/tty) as the screen when standard output is
// redirected.

#include <termios.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/held_output.h"
#include "console/terminal.h"
#include "dosfs/host_fs.h"
#include "platform/fd_sink.h"

namespace spool {

class PosixTerminal : public Terminal {
 public:
  /// Looks at file descriptors 0 and 1 and opens the controlling terminal
  /// when standard output is not one; saves the terminal's settings.
  PosixTerminal();
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool output_is_terminal() override { return output_tty_; }
  bool input_is_terminal() override { return input_tty_; }
  bool has_screen() override { return screen_fd_ >= 0; }
  /// The window size of the screen; COLUMNS and LINES, else 80 x 25.
  ScreenSize size() override;
  /// The character set of the locale the user chose (LC_CTYPE), looked up
  /// without leaving that locale in force.
  bool utf8() override;

  /// On a terminal at once; a redirected output's bytes are held (see
  /// HeldOutput: until the next change of a file, or 32 KB, or for a
  /// report, until news follows it), so that the lines a job prints
  /// between two file operations go out in one write. A run that SIGINT,
  /// SIGTERM or SIGHUP ends writes them first.
  void write_output(std::string_view bytes) override;
  void write_report(std::string_view bytes) override;
  void flush_before_change() override { held_.flush_before_change(); }
  void flush_output() override { held_.flush(); }
  void write_screen(std::string_view bytes) override;
  /// Asks with ESC [ 6 n on the controlling terminal, in raw mode for the
  /// answer; nothing when no answer comes within a fifth of a second.
  std::optional<CursorPosition> query_cursor() override;
  /// Needs a terminal on standard input and output, else returns at once.
  /// Ctrl-C stays a signal; it, SIGTERM and SIGHUP end the program with
  /// the terminal's settings given back.
  void wait_for_key() override;
  void restore() override;
  void write_error(std::string_view bytes) override;

 private:
  bool output_tty_ = false;
  bool input_tty_ = false;
  int screen_fd_ = -1;  // 1, or the controlling terminal, or none
  // The controlling terminal when this opened it.
  HostHandle tty_;
  std::optional<termios> saved_;  // standard input's settings at start
  FdSink output_{kStandardOutput};
  HeldOutput held_{output_};  // for a redirected standard output
  // SIGINT, SIGTERM and SIGHUP write what held_ holds before they end the
  // program (while their action is the default one).
  void hold_through_signals();
  std::array<bool, 3> held_signals_{};
};

}  // namespace spool
