/*
 * Writes to and closes raw descriptors, reporting failures as errno values. The closer from
 * own_descriptors() turns close_descriptor()'s result into a DosError, where 0 becomes kNone.
 */
#include "platform/fd.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix_host_fs.h"

namespace spool {

int write_all(int fd, std::string_view bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (put == 0) {
      // Trying again after a write of nothing could loop forever.
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  (void)write_all(fd, bytes, done);
}

int close_descriptor(int fd) {
  // EINTR counts as closed and gives 0.
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

HandleCloser& own_descriptors() {
  class Closer : public HandleCloser {
   public:
    DosError close(int handle) override {
      return dos_error_from_errno(close_descriptor(handle));
    }
  };
  static Closer closer;
  return closer;
}

}  // namespace spool
