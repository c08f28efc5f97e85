#pragma once

// What a redirected standard output holds between its writes: the bytes
// go out in order, in as few writes as the order of effects allows. What
// says what is about to happen (a job's lines, anything not marked
// otherwise) is out before the next change of a file; what only reports
// the past (a command's outcome) may wait until something is printed after
// it that may not, or until the output is flushed whole.

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

#include "console/byte_sink.h"

namespace spool {

class HeldOutput {
 public:
  /// What is held at most before it is written anyway.
  static constexpr std::size_t kMaxHeld = 32768;

  explicit HeldOutput(ByteSink& out) : out_(out) {}

  /// Bytes that may say what is about to happen.
  void write(std::string_view bytes);
  /// Bytes that only report what has happened.
  void write_report(std::string_view bytes);
  /// Before a change of a file: what is held goes out when any of it may
  /// say what is about to happen.
  void flush_before_change();
  /// Everything held goes out.
  void flush();

  /// What is held, for the last write of a run that a signal ends: empty
  /// while one of the calls above is changing it (it is lost with the run
  /// then, as it would be on a power cut). Async-signal-safe.
  std::string_view held_when_steady() const;

 private:
  // While one lives, a signal handler finds the held bytes changing.
  class Changing;

  ByteSink& out_;
  std::string held_;
  bool news_ = false;  // held_ holds bytes written with write()
  volatile std::sig_atomic_t steady_ = 1;
};

}  // namespace spool
