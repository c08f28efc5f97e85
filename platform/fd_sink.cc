/*
 * Hands each write to write_all() at once, keeping no buffer.
 */
#include "platform/fd_sink.h"

#include "platform/fd.h"

namespace spool {

void FdSink::write(std::string_view bytes) {
  write_all(fd_, bytes);
}

}  // namespace spool
