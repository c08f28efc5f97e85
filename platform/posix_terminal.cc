#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/fd.h"

namespace spool {
namespace {

constexpr auto kCursorAnswerWait = std::chrono::milliseconds(200);
// Long enough that a key pressed while the report came up is not taken as
// the answer to the prompt.
constexpr auto kKeyPromptPause = std::chrono::milliseconds(500);

int positive_from_environment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0 || value > 10000) {
    return fallback;
  }
  return static_cast<int>(value);
}

// The signals that end a run from outside: Ctrl-C, a stop (SIGTERM, as
// systemd sends) and a hang-up.
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// A redirected output's held bytes, for the handler below.
const HeldOutput* volatile g_held_output = nullptr;

void write_held_and_reraise(int signal_number) {
  if (const HeldOutput* held = g_held_output; held != nullptr) {
    write_all(STDOUT_FILENO, held->held_when_steady());
  }
  // SA_RESETHAND has put back the default action; the signal is blocked
  // until this returns and then ends the program as it would have.
  ::raise(signal_number);
}

// A signal handler gets no arguments of ours, so the terminal and the
// settings it puts back live here.
termios g_saved_settings;
volatile std::sig_atomic_t g_saved_fd = -1;

void restore_and_reraise(int signal_number) {
  if (g_saved_fd >= 0) {
    ::tcsetattr(g_saved_fd, TCSANOW, &g_saved_settings);
  }
  // SA_RESETHAND has put back the default action; the signal is blocked
  // until this returns and then ends the program as it would have.
  ::raise(signal_number);
}

/// While a terminal is out of its usual mode (the key wait, the cursor
/// question): its settings are given back on the way out, and also when
/// Ctrl-C, SIGTERM or SIGHUP ends the program meanwhile.
class SettingsGuard {
 public:
  SettingsGuard(int fd, const termios& saved) : fd_(fd), saved_(saved) {
    g_saved_settings = saved;
    g_saved_fd = fd;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction old {};
      ::sigaction(kSignals[i], nullptr, &old);
      // A signal the program was started to ignore stays ignored.
      installed_[i] = old.sa_handler != SIG_IGN;
      if (!installed_[i]) {
        continue;
      }
      struct sigaction handler {};
      handler.sa_handler = restore_and_reraise;
      handler.sa_flags = SA_RESETHAND;
      sigemptyset(&handler.sa_mask);
      ::sigaction(kSignals[i], &handler, &old_[i]);
    }
  }
  ~SettingsGuard() {
    // Settings first: a signal after the handlers are gone finds the
    // terminal as it was.
    ::tcsetattr(fd_, TCSANOW, &saved_);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (installed_[i]) {
        ::sigaction(kSignals[i], &old_[i], nullptr);
      }
    }
    g_saved_fd = -1;
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  static constexpr const std::array<int, 3>& kSignals = kEndingSignals;
  int fd_;
  termios saved_;
  std::array<struct sigaction, 3> old_{};
  std::array<bool, 3> installed_{};
};

void pause_for(std::chrono::milliseconds length) {
  timespec rest{};
  rest.tv_sec = static_cast<time_t>(length.count() / 1000);
  rest.tv_nsec = static_cast<long>(length.count() % 1000) * 1000000L;
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// "ESC [ row ; column R", possibly after other input.
std::optional<CursorPosition> parse_cursor_report(std::string_view answer) {
  const std::size_t start = answer.rfind("\x1b[");
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  CursorPosition at;
  int* field = &at.row;
  int value = 0;
  bool digits = false;
  for (std::size_t i = start + 2; i < answer.size(); ++i) {
    const char c = answer[i];
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 100000);
      digits = true;
    } else if (c == ';' && field == &at.row && digits) {
      at.row = value;
      field = &at.column;
      value = 0;
      digits = false;
    } else if (c == 'R' && field == &at.column && digits) {
      at.column = value;
      return at;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

PosixTerminal::PosixTerminal() : tty_(own_descriptors()) {
  output_tty_ = ::isatty(STDOUT_FILENO) == 1;
  input_tty_ = ::isatty(STDIN_FILENO) == 1;
  if (output_tty_) {
    screen_fd_ = STDOUT_FILENO;
  } else {
    tty_.handle() = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    screen_fd_ = tty_.handle();
  }
  termios settings{};
  if (input_tty_ && ::tcgetattr(STDIN_FILENO, &settings) == 0) {
    saved_ = settings;
  }
  if (!output_tty_) {
    hold_through_signals();
  }
}

void PosixTerminal::hold_through_signals() {
  // A run ended by a signal still writes the reports it held (the copies
  // it made): the log then says everything that happened.
  g_held_output = &held_;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction old {};
    ::sigaction(kEndingSignals[i], nullptr, &old);
    // A signal the program was started to ignore stays ignored, and a
    // handler someone else set stays theirs.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = write_held_and_reraise;
    handler.sa_flags = SA_RESETHAND;
    sigemptyset(&handler.sa_mask);
    if (::sigaction(kEndingSignals[i], &handler, nullptr) == 0) {
      held_signals_[i] = true;
    }
  }
}

void PosixTerminal::write_error(std::string_view bytes) {
  flush_output();
  write_all(STDERR_FILENO, bytes);
}

PosixTerminal::~PosixTerminal() {
  flush_output();
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (held_signals_[i]) {
      ::signal(kEndingSignals[i], SIG_DFL);
    }
  }
  if (g_held_output == &held_) {
    g_held_output = nullptr;
  }
}

ScreenSize PosixTerminal::size() {
  winsize window{};
  if (screen_fd_ >= 0 && ::ioctl(screen_fd_, TIOCGWINSZ, &window) == 0 &&
      window.ws_col > 0 && window.ws_row > 0) {
    return {window.ws_col, window.ws_row};
  }
  return {positive_from_environment("COLUMNS", 80),
          positive_from_environment("LINES", 25)};
}

bool PosixTerminal::utf8() {
  // The programs compare and upper-case bytes themselves; the user's
  // locale is consulted for its character set only and not left in force.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current != nullptr ? current : "C";
  bool is_utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const std::string codeset = ::nl_langinfo(CODESET);
    is_utf8 = codeset == "UTF-8" || codeset == "utf8";
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return is_utf8;
}

void PosixTerminal::write_output(std::string_view bytes) {
  if (output_tty_) {
    write_all(STDOUT_FILENO, bytes);
    return;
  }
  held_.write(bytes);
}

void PosixTerminal::write_report(std::string_view bytes) {
  if (output_tty_) {
    write_all(STDOUT_FILENO, bytes);
    return;
  }
  held_.write_report(bytes);
}

void PosixTerminal::write_screen(std::string_view bytes) {
  flush_output();
  if (screen_fd_ >= 0) {
    write_all(screen_fd_, bytes);
  }
}

std::optional<CursorPosition> PosixTerminal::query_cursor() {
  flush_output();
  // The answer comes as input of the controlling terminal, whatever
  // standard input is.
  HostHandle tty(own_descriptors(),
                 ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios saved{};
  if (tty.handle() < 0 || ::tcgetattr(tty.handle(), &saved) != 0) {
    return std::nullopt;
  }
  std::optional<CursorPosition> answer;
  {
    SettingsGuard guard(tty.handle(), saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(tty.handle(), TCSANOW, &raw) != 0) {
      return std::nullopt;
    }
    write_all(tty.handle(), "\x1b[6n");
    const auto deadline = std::chrono::steady_clock::now() + kCursorAnswerWait;
    std::string received;
    while (!answer) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd wait{tty.handle(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready <= 0) {
        break;
      }
      char chunk[64];
      const ssize_t got = ::read(tty.handle(), chunk, sizeof chunk);
      if (got <= 0) {
        break;
      }
      received.append(chunk, static_cast<std::size_t>(got));
      if (received.back() == 'R') {
        answer = parse_cursor_report(received);
      }
    }
  }
  return answer;
}

void PosixTerminal::wait_for_key() {
  flush_output();
  termios saved{};
  if (!input_tty_ || !output_tty_ || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
    return;
  }
  SettingsGuard guard(STDIN_FILENO, saved);
  pause_for(kKeyPromptPause);
  // ISIG stays on so that Ctrl-C still ends the program; TCSAFLUSH drops
  // the keys typed ahead.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    return;
  }
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

void PosixTerminal::restore() {
  flush_output();
  if (saved_) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved_);
  }
}

}  // namespace spool
