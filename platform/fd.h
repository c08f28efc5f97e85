#pragma once

// The host's own descriptors: the one loop that writes every byte, and the
// one close. Every write of bytes to a descriptor (a host file, standard
// output or error, the terminal, a pipe to a child) and every close goes
// through these.

#include <cstddef>
#include <string_view>

#include "dosfs/host_fs.h"

namespace spool {

/// Writes every byte of `bytes` to `fd`, again after a partial write or
/// EINTR. 0, or the errno of the write that failed; `done` is how many
/// bytes went. A write that takes nothing ends it with 0 and `done` short.
/// Async-signal-safe: a child between fork and exec may call it.
int write_all(int fd, std::string_view bytes, std::size_t& done);
/// The same for an output with no error path of its own (the screen, a
/// usage text): a failure drops the rest, as a closed pipe must not end the
/// command half done.
void write_all(int fd, std::string_view bytes);

/// close(2), never made again on EINTR: Linux has let the descriptor go
/// already, and a second close could hit one opened since. 0 or the errno.
int close_descriptor(int fd);

/// What closes the descriptors the platform opens for itself (the
/// controlling terminal, a pipe to a child), for a HostHandle.
HandleCloser& own_descriptors();

}  // namespace spool
