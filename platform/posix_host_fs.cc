#include "platform/posix_host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace spool {
namespace {

// Created files are for everyone who works the spool; the umask narrows it.
constexpr mode_t kCreateMode = 0666;
constexpr std::size_t kCopyChunk = 64 * 1024;
// The most one copy_file_range call is asked to move.
constexpr std::uint64_t kMaxCopy = std::uint64_t{1} << 30;

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The kind of a refused call that named `path`: ENOENT means a missing
// file only when the directory that should hold it is there.
DosError path_error(int error_number, const std::string& path) {
  if (error_number == ENOENT) {
    return dos_error_from_errno(error_number, is_directory(parent_of(path)));
  }
  return dos_error_from_errno(error_number);
}

HostStat host_stat_of(const struct stat& st) {
  HostStat out;
  out.is_directory = S_ISDIR(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                 st.st_mtim.tv_nsec;
  return out;
}

}  // namespace

DosError dos_error_from_errno(int error_number, bool directory_present) {
  switch (error_number) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return directory_present ? DosError::kFileNotFound
                               : DosError::kPathNotFound;
    case ENOTDIR:
    case ELOOP:
      return DosError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return DosError::kAccessDenied;
    case EROFS:
      return DosError::kWriteProtected;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpen;
    case ENOSPC:
    case EDQUOT:
      return DosError::kNoSpace;
    case EIO:
      return DosError::kDeviceIo;
    case EEXIST:
      return DosError::kExists;
    case ENOMEM:
      return DosError::kNoMemory;
    default:
      return DosError::kOther;
  }
}

std::optional<std::string> PosixHostFs::working_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                  &std::free);
  if (!cwd) {
    return std::nullopt;  // removed, or beyond what getcwd can tell
  }
  return std::string(cwd.get());
}

std::optional<std::string> PosixHostFs::canonical_path(
    const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(
      ::realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    return std::nullopt;
  }
  return std::string(real.get());
}

PosixHostFs::~PosixHostFs() {
  for (const auto& [unused, fd] : directories_) {
    ::close(fd);
  }
}

int PosixHostFs::directory_fd(std::string_view directory) {
  if (const int kept = kept_directory(directory); kept >= 0) {
    return kept;
  }
  if (directories_.size() == kMaxDirectories) {
    // Full: the directories kept stay open (a descriptor handed out a
    // moment ago may still be in use), this one is named by its path.
    return -1;
  }
  const std::string path(directory);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return -1;
  }
  directories_.emplace_back(path, fd);
  return fd;
}

PosixHostFs::At PosixHostFs::at(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    return {AT_FDCWD, path.c_str()};
  }
  const int fd =
      directory_fd(slash == 0 ? std::string_view("/")
                              : std::string_view(path).substr(0, slash));
  if (fd < 0) {
    return {AT_FDCWD, path.c_str()};
  }
  return {fd, path.c_str() + slash + 1};
}

int PosixHostFs::kept_directory(std::string_view path) const {
  // Calls come in runs on one directory: the one found last is tried first.
  if (last_kept_ < directories_.size() &&
      directories_[last_kept_].first == path) {
    return directories_[last_kept_].second;
  }
  for (std::size_t i = 0; i < directories_.size(); ++i) {
    if (directories_[i].first == path) {
      last_kept_ = i;
      return directories_[i].second;
    }
  }
  return -1;
}

DosError PosixHostFs::stat(const std::string& path, HostStat& out) {
  struct stat st;
  // A directory kept open is looked at through its descriptor, as every
  // call into it goes.
  if (const int kept = kept_directory(path); kept >= 0) {
    if (::fstat(kept, &st) != 0) {
      return path_error(errno, path);
    }
  } else if (const At where = at(path);
             ::fstatat(where.directory, where.name, &st, 0) != 0) {
    return path_error(errno, path);
  }
  out = host_stat_of(st);
  return DosError::kNone;
}

DosError PosixHostFs::probe(const std::string& path, HostStat& out) {
  struct stat st;
  const At where = at(path);
  if (::fstatat(where.directory, where.name, &st, 0) != 0) {
    return dos_error_from_errno(errno, /*directory_present=*/true);
  }
  out = host_stat_of(st);
  return DosError::kNone;
}

DosError PosixHostFs::list_directory(const std::string& path,
                                     std::vector<HostDirEntry>& out) {
  out.clear();
  return list_directory(path, [&](std::string_view name, bool is_directory) {
    out.push_back(HostDirEntry{std::string(name), is_directory});
  });
}

DosError PosixHostFs::list_directory(const std::string& path,
                                     const DirectoryVisitor& visit) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    const int error_number = errno;
    // A file where a directory was named is a missing directory to DOS.
    return error_number == ENOENT ? DosError::kPathNotFound
                                  : path_error(error_number, path);
  }
  const int fd = ::dirfd(dir);
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    bool is_directory = false;
    if (entry->d_type == DT_DIR) {
      is_directory = true;
    } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      // Some file systems do not fill in the type; links count as what
      // they point at.
      struct stat st;
      is_directory =
          ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    visit(name, is_directory);
  }
  const int error_number = errno;
  ::closedir(dir);
  return dos_error_from_errno(error_number);
}

DosError PosixHostFs::open(const std::string& path, HostOpen how, int& handle) {
  int flags = O_CLOEXEC;
  switch (how) {
    case HostOpen::kRead:
    case HostOpen::kReadFile:
      flags |= O_RDONLY;
      break;
    case HostOpen::kWrite:
      flags |= O_WRONLY;
      break;
    case HostOpen::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  const At where = at(path);
  int fd;
  do {
    fd = ::openat(where.directory, where.name, flags, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return path_error(errno, path);
  }
  if (how == HostOpen::kRead) {
    // Linux opens a directory for reading; DOS refused to.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return DosError::kAccessDenied;
    }
  }
  handle = fd;
  return DosError::kNone;
}

DosError PosixHostFs::open_to_read(const std::string& path, int& handle,
                                   HostStat& out) {
  // The open is the lookup: the descriptor's stat costs no second walk of
  // the name.
  const At where = at(path);
  int fd;
  do {
    fd = ::openat(where.directory, where.name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return dos_error_from_errno(errno, /*directory_present=*/true);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error_number = errno;
    ::close(fd);
    return dos_error_from_errno(error_number, /*directory_present=*/true);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return DosError::kAccessDenied;  // Linux opens a directory; DOS did not
  }
  out = host_stat_of(st);
  handle = fd;
  return DosError::kNone;
}

DosError PosixHostFs::read(int handle, char* data, std::size_t size,
                           std::size_t& done) {
  done = 0;
  ssize_t got;
  do {
    got = ::read(handle, data, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return dos_error_from_errno(errno);
  }
  done = static_cast<std::size_t>(got);
  return DosError::kNone;
}

DosError PosixHostFs::write(int handle, const char* data, std::size_t size,
                            std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t put = ::write(handle, data + done, size - done);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      const DosError error = dos_error_from_errno(errno);
      // Part of it on the disk: the caller sees the short count.
      return error == DosError::kNoSpace && done > 0 ? DosError::kNone : error;
    }
    if (put == 0) {
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return DosError::kNone;
}

DosError PosixHostFs::truncate(int handle, std::uint64_t size) {
  int result;
  do {
    result = ::ftruncate(handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? DosError::kNone : dos_error_from_errno(errno);
}

DosError PosixHostFs::sync(int handle) {
  int result;
  do {
    result = ::fsync(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? DosError::kNone : dos_error_from_errno(errno);
}

DosError PosixHostFs::close(int handle) {
  // Not retried on EINTR: Linux has released the descriptor already, and
  // a second close could hit one opened since.
  if (::close(handle) != 0 && errno != EINTR) {
    return dos_error_from_errno(errno);
  }
  return DosError::kNone;
}

DosError PosixHostFs::copy_contents(int from, int to,
                                    std::optional<std::uint64_t> size_seen,
                                    std::uint64_t& copied) {
  copied = 0;
  bool in_kernel = true;
  while (in_kernel) {
    // One byte more than the size seen is asked for, so that a file of
    // that size comes back short in one call.
    std::size_t ask = kCopyChunk * 16;
    if (size_seen && *size_seen >= copied && *size_seen - copied < kMaxCopy) {
      ask = std::max<std::size_t>(ask, *size_seen - copied + 1);
    }
    const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, ask, 0);
    if (moved > 0) {
      copied += static_cast<std::uint64_t>(moved);
      if (static_cast<std::size_t>(moved) < ask && size_seen &&
          copied >= *size_seen) {
        return DosError::kNone;
      }
      continue;
    }
    if (moved == 0) {
      return DosError::kNone;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
        errno != EOPNOTSUPP && errno != EBADF && errno != EPERM) {
      return dos_error_from_errno(errno);
    }
    // Older kernels, other file systems, pipes: copy by hand.
    in_kernel = false;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  while (true) {
    std::size_t got = 0;
    DosError error = read(from, buffer.get(), kCopyChunk, got);
    if (error != DosError::kNone) {
      return error;
    }
    if (got == 0) {
      return DosError::kNone;
    }
    std::size_t put = 0;
    error = write(to, buffer.get(), got, put);
    copied += put;
    if (error != DosError::kNone) {
      return error;
    }
    if (put < got) {
      return DosError::kNoSpace;
    }
  }
}

DosError PosixHostFs::rename(const std::string& from, const std::string& to,
                             Replace replace) {
  const auto failure = [&](int error_number) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
      return path_error(errno, from);
    }
    return path_error(error_number, to);
  };
  const At old_name = at(from);
  const At new_name = at(to);
  if (replace == Replace::kYes) {
    return ::renameat(old_name.directory, old_name.name, new_name.directory,
                      new_name.name) == 0
               ? DosError::kNone
               : failure(errno);
  }
  if (::renameat2(old_name.directory, old_name.name, new_name.directory,
                  new_name.name, RENAME_NOREPLACE) == 0) {
    return DosError::kNone;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return failure(errno);
  }
  // A file system without the no-replace rename: a hard link refuses an
  // existing name just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return DosError::kNone;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) {
    return failure(errno);
  }
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    return DosError::kExists;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? DosError::kNone
                                                 : failure(errno);
}

DosError PosixHostFs::remove(const std::string& path) {
  const At where = at(path);
  if (::unlinkat(where.directory, where.name, 0) != 0) {
    return path_error(errno, path);
  }
  return DosError::kNone;
}

DosError PosixHostFs::remove_entry(const std::string& path) {
  const At where = at(path);
  if (::unlinkat(where.directory, where.name, 0) != 0) {
    return dos_error_from_errno(errno, /*directory_present=*/true);
  }
  return DosError::kNone;
}

DosError PosixHostFs::sync_directory(const std::string& path) {
  if (const int kept = directory_fd(path); kept >= 0) {
    return sync(kept);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return path_error(errno, path);
  }
  const DosError error = sync(fd);
  ::close(fd);
  return error;
}

}  // namespace spool
