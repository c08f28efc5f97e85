#pragma once

// The kinds of failure the file layer reports, and the host's words for
// each, which the run's messages give beside DOS's.

#include <string>
#include <string_view>

namespace spool {

/// The kinds of failure DOS knew, as the host reports them, and the two
/// the file layer adds. The POSIX implementation maps errno to these in
/// one function.
enum class DosError {
  kNone,
  kFileNotFound,    // DOS 2: the directory is there, the file is not
  kPathNotFound,    // DOS 3: a directory of the path is missing
  kTooManyOpen,     // DOS 4: no handle left (EMFILE, ENFILE)
  kAccessDenied,    // DOS 5 (EACCES, EPERM, EISDIR)
  kWriteProtected,  // critical error 00h: a read-only file system (EROFS)
  kNoSpace,         // the disk is full (ENOSPC, EDQUOT)
  kDeviceIo,        // a device I/O error (EIO)
  kExists,          // DOS 80: the file exists already
  kNoMemory,        // DOS 8
  kNotAFile,        // the name is a link, a FIFO, a socket or a device
  kAmbiguous,       // two host files answer to one DOS name
  kOther,
};

/// What the failure is in the words of a Linux system ("permission denied
/// for user nobody", "read-only file system"); `user` is the name of the
/// user the program runs as, "" when unknown. "" where DOS's words say it
/// as well (a file or directory not found), for kNone and for kOther.
std::string host_words(DosError error, std::string_view user);

}  // namespace spool
