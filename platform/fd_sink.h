#pragma once

// Bytes straight to a file descriptor (doscmd's standard output, a
// program's usage text), unbuffered so that they interleave with other
// writers in order.

#include "console/byte_sink.h"

namespace spool {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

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
