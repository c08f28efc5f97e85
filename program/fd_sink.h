#pragma once

// Interpreter output straight to a file descriptor (doscmd's standard
// output), unbuffered so that it interleaves with other writers in order.

#include "doscmd/interpreter.h"

namespace spool {

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  /// Writes every byte, retrying partial writes and EINTR; other failures
  /// drop the rest (a closed pipe must not end the command half done).
  void write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace spool
