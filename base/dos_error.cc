#include "base/dos_error.h"

namespace spool {

std::string host_words(DosError error, std::string_view user) {
  switch (error) {
    case DosError::kNone:
    case DosError::kOther:
    // "File not found" and "Path not found" say it in Linux words too.
    case DosError::kFileNotFound:
    case DosError::kPathNotFound:
      return {};
    case DosError::kTooManyOpen:
      return "too many open files";
    case DosError::kAccessDenied:
      return user.empty() ? std::string("permission denied")
                          : "permission denied for user " + std::string(user);
    case DosError::kWriteProtected:
      return "read-only file system";
    case DosError::kNoSpace:
      return "no space left on device";
    case DosError::kDeviceIo:
      return "input/output error";
    case DosError::kExists:
      return "file exists";
    case DosError::kNoMemory:
      return "out of memory";
    case DosError::kNotAFile:
      return "not a regular file (a link, FIFO, socket or device)";
    case DosError::kAmbiguous:
      return "two host files answer to the name";
  }
  return {};
}

}  // namespace spool
