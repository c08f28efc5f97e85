#include "platform/posix_host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dosfs/dos_path.h"
#include "platform/fd.h"

namespace spool {
namespace {

// Created files are for everyone who works the spool; the umask narrows it.
constexpr mode_t kCreateMode = 0666;
constexpr std::size_t kCopyChunk = 64 * 1024;
// The most one copy_file_range call is asked to move.
constexpr std::uint64_t kMaxCopy = std::uint64_t{1} << 30;

// Every open: a link at the name is refused rather than followed, a FIFO
// or a device cannot hold the run up, and a terminal never becomes ours.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// A directory may be reached through links, the last component included.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kLostMask =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The file systems whose every change of a name inotify reports. Also
// overlayfs: every change it allows is made through its mount, and
// reported there (the kernel allows no change to a layer while it is
// mounted). Not NFS, CIFS, FUSE or 9p (a change made on another machine
// cannot be reported).
constexpr std::uint32_t kWatchableFileSystems[] = {
    EXT4_SUPER_MAGIC,  // ext2 and ext3 share it
    XFS_SUPER_MAGIC,  BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
    F2FS_SUPER_MAGIC, RAMFS_MAGIC,       OVERLAYFS_SUPER_MAGIC,
};

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::kRegular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::kDirectory;
  }
  return FileKind::kOther;
}

HostStat host_stat_of(const struct stat& st) {
  HostStat out;
  out.kind = kind_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                 st.st_mtim.tv_nsec;
  out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                 st.st_ctim.tv_nsec;
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.uid = static_cast<std::uint32_t>(st.st_uid);
  out.gid = static_cast<std::uint32_t>(st.st_gid);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  return out;
}

// The mode a new file is created with: the read and write bits of the file
// it copies (the umask narrows them further), else read and write for all.
mode_t create_mode(const HostStat* like) {
  return like == nullptr ? kCreateMode
                         : static_cast<mode_t>(like->mode) & kCreateMode;
}

// A file a root run makes belongs to the owner of the file it copies, so
// that the emulator's user can still read and remove it. A file system
// that keeps no owners (vfat, exFAT) or refuses root (a squashed network
// mount) leaves it as made: ownership there is the mount's.
void give_owner(int fd, const HostStat* like) {
  static const bool root = ::geteuid() == 0;
  static const gid_t group = ::getegid();
  // A file that is root's already needs no call.
  if (like != nullptr && root && (like->uid != 0 || like->gid != group)) {
    (void)::fchown(fd, static_cast<uid_t>(like->uid),
                   static_cast<gid_t>(like->gid));
  }
}

int open_retrying(int directory, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A directory stream closed on every path out, a visitor's throw included.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

}  // namespace

struct PosixHostFs::EventBuffer {
  // Big enough for a burst in one read; the kernel fills it with whole
  // events, each aligned for the next header.
  alignas(struct inotify_event) char bytes[64 * 1024];
};

DosError dos_error_from_errno(int error_number, Named named) {
  switch (error_number) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return named == Named::kDirectory ? DosError::kPathNotFound
                                        : DosError::kFileNotFound;
    case ELOOP:
      // Otherwise too many links on the way: a path DOS cannot follow.
      return named == Named::kUnfollowedFile ? DosError::kNotAFile
                                             : DosError::kPathNotFound;
    case ENOTDIR:
      return DosError::kPathNotFound;
    case ENXIO:   // a FIFO with no reader, a socket
    case ENODEV:  // a device without its driver
      return DosError::kNotAFile;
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
    case ENOTEMPTY:
      return DosError::kExists;
    case ENOMEM:
      return DosError::kNoMemory;
    default:
      return DosError::kOther;
  }
}

PosixHostFs::PosixHostFs() = default;

PosixHostFs::~PosixHostFs() {
  for (const KeptDirectory& kept : kept_) {
    if (kept.fd >= 0) {
      ::close(kept.fd);
    }
  }
  if (inotify_fd_ >= 0) {
    ::close(inotify_fd_);
  }
  for (const int fd : locks_) {
    ::close(fd);
  }
}

HostFs::Lock PosixHostFs::lock_directory(const std::string& path) {
  // Close-on-exec: a command the run starts must not hold it after the run.
  const int fd = open_retrying(AT_FDCWD, path.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return Lock::kCannot;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error_number = errno;
    ::close(fd);
    return error_number == EWOULDBLOCK ? Lock::kTaken : Lock::kCannot;
  }
  locks_.push_back(fd);
  return Lock::kHeld;
}

HostFs::Lock PosixHostFs::lock_open(int handle) {
  int result;
  do {
    result = ::flock(handle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    return Lock::kHeld;
  }
  return errno == EWOULDBLOCK ? Lock::kTaken : Lock::kCannot;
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

int PosixHostFs::kept_fd(std::string_view directory) const {
  for (const KeptDirectory& kept : kept_) {
    if (kept.path == directory) {
      return kept.fd;
    }
  }
  return -1;
}

bool PosixHostFs::is_watched(int watch) const {
  return std::any_of(kept_.begin(), kept_.end(),
                     [watch](const auto& kept) { return kept.watch == watch; });
}

PosixHostFs::KernelWatch* PosixHostFs::kernel_watch(int wd) {
  for (KernelWatch& w : kernel_watches_) {
    if (w.wd == wd) {
      return &w;
    }
  }
  return nullptr;
}

void PosixHostFs::release(int wd) {
  const auto it =
      std::find_if(kernel_watches_.begin(), kernel_watches_.end(),
                   [wd](const KernelWatch& w) { return w.wd == wd; });
  if (it == kernel_watches_.end() || it->reported || it->guards > 0) {
    return;
  }
  ::inotify_rm_watch(inotify_fd_, wd);
  kernel_watches_.erase(it);
}

void PosixHostFs::drop_kept(int watch) {
  std::vector<int> parents;
  std::erase_if(kept_, [&](const KeptDirectory& kept) {
    if (kept.watch != watch) {
      return false;
    }
    if (kept.fd >= 0) {
      ::close(kept.fd);
    }
    if (kept.parent_watch >= 0) {
      parents.push_back(kept.parent_watch);
    }
    return true;
  });
  if (KernelWatch* w = kernel_watch(watch)) {
    w->reported = false;
  }
  for (const int parent : parents) {
    if (KernelWatch* w = kernel_watch(parent)) {
      --w->guards;
    }
    release(parent);
  }
  release(watch);
}

PosixHostFs::At PosixHostFs::at(const std::string& path) const {
  if (kept_.empty()) {
    return {AT_FDCWD, path.c_str()};
  }
  const auto [directory, name] = split_host_path(path);
  if (directory.empty() || name.empty()) {
    return {AT_FDCWD, path.c_str()};
  }
  const int fd = kept_fd(directory);
  if (fd < 0) {
    return {AT_FDCWD, path.c_str()};
  }
  // The name ends the path: it is NUL-terminated.
  return {fd, name.data()};
}

DosError PosixHostFs::stat(const std::string& path, HostStat& out,
                           Follow follow) {
  struct stat st;
  // A look that follows links walks the whole path afresh, links on the
  // way included: it is how a directory is confirmed to be the one a
  // path names now. A name in a kept directory is looked at in it.
  const At where =
      follow == Follow::kYes ? At{AT_FDCWD, path.c_str()} : at(path);
  // A missing name is DOS 2 without a look at its directory: the caller
  // has found that directory, and a second look would only race with it.
  if (::fstatat(where.directory, where.name, &st,
                follow == Follow::kYes ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return dos_error_from_errno(errno);
  }
  out = host_stat_of(st);
  return DosError::kNone;
}

DosError PosixHostFs::list_directory(const std::string& path,
                                     const DirectoryVisitor& visit) {
  // A kept directory is read through its descriptor, as its names are
  // looked up: a listing and a lookup never speak of two directories.
  const int kept = kept_fd(path);
  const int fd = kept >= 0
                     ? open_retrying(kept, ".", kDirectoryFlags)
                     : open_retrying(AT_FDCWD, path.c_str(), kDirectoryFlags);
  if (fd < 0) {
    // A file where a directory was named is a missing directory to DOS.
    return dos_error_from_errno(errno, Named::kDirectory);
  }
  DirStream dir(::fdopendir(fd));
  if (!dir) {
    const int error_number = errno;
    ::close(fd);
    return dos_error_from_errno(error_number, Named::kDirectory);
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    FileKind kind = FileKind::kOther;  // links, FIFOs, sockets, devices
    if (entry->d_type == DT_REG) {
      kind = FileKind::kRegular;
    } else if (entry->d_type == DT_DIR) {
      kind = FileKind::kDirectory;
    } else if (entry->d_type == DT_UNKNOWN) {
      // Some file systems do not fill the type in. A link is looked at,
      // never followed.
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        kind = kind_of(st.st_mode);
      } else if (errno == ENOENT) {
        continue;  // removed since the read: a listing taken now lacks it
      }
    }
    visit(name, kind);
  }
  return dos_error_from_errno(errno, Named::kDirectory);
}

DosError PosixHostFs::open(const std::string& path, HostOpen how, int& handle,
                           HostStat* out, const HostStat* like) {
  const At where = at(path);
  if (how == HostOpen::kCreateNew) {
    // O_EXCL refuses any entry at the name, a dangling link included.
    const int fd = open_retrying(where.directory, where.name,
                                 O_WRONLY | O_CREAT | O_EXCL | kOpenFlags,
                                 create_mode(like));
    if (fd < 0) {
      return dos_error_from_errno(errno, Named::kDirectory);
    }
    give_owner(fd, like);
    handle = fd;
    return DosError::kNone;
  }
  const int fd = open_retrying(
      where.directory, where.name,
      (how == HostOpen::kRead ? O_RDONLY : O_WRONLY) | kOpenFlags);
  if (fd < 0) {
    return dos_error_from_errno(errno, Named::kUnfollowedFile);
  }
  // The open is the lookup: what it found is told by its descriptor, not
  // by a second walk of the name that another program could race.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error_number = errno;
    ::close(fd);
    return dos_error_from_errno(error_number);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Linux reads a directory; DOS opened none as a file.
    return S_ISDIR(st.st_mode) ? DosError::kAccessDenied : DosError::kNotAFile;
  }
  if (out != nullptr) {
    *out = host_stat_of(st);
  }
  handle = fd;
  return DosError::kNone;
}

DosError PosixHostFs::stat_open(int handle, HostStat& out) {
  struct stat st;
  if (::fstat(handle, &st) != 0) {
    return dos_error_from_errno(errno);
  }
  out = host_stat_of(st);
  return DosError::kNone;
}

namespace {

// How many lease breaks the kernel has told this process of (SIGIO).
volatile std::sig_atomic_t lease_breaks = 0;

void count_lease_break(int) {
  lease_breaks = lease_breaks + 1;
}

}  // namespace

Writers PosixHostFs::writers(int handle) {
  // A writer opening the file while the lease is held breaks it, and the
  // kernel tells the holder with SIGIO, whose default is the end of the
  // process. The signal is counted instead: while the count stands still
  // no lease has broken, and writers_since() needs no call to say so.
  static const bool counted = [] {
    struct sigaction count {};
    count.sa_handler = count_lease_break;
    count.sa_flags = SA_RESTART;
    sigemptyset(&count.sa_mask);
    return ::sigaction(SIGIO, &count, nullptr) == 0;
  }();
  if (!counted) {
    return Writers::kCannotTell;
  }
  const std::sig_atomic_t breaks = lease_breaks;
  if (::fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
    std::erase_if(leases_, [&](const Lease& l) { return l.handle == handle; });
    leases_.push_back({handle, breaks});
    return Writers::kNone;
  }
  // EAGAIN: open for writing. EACCES, EPERM: not ours to lease. EINVAL:
  // no leases here (a FUSE or network mount, leases turned off).
  return errno == EAGAIN ? Writers::kSome : Writers::kCannotTell;
}

Writers PosixHostFs::writers_since(int handle) {
  for (const Lease& lease : leases_) {
    if (lease.handle == handle && lease.breaks_before == lease_breaks) {
      return Writers::kNone;  // no lease of this process has broken since
    }
  }
  switch (::fcntl(handle, F_GETLEASE)) {
    case F_RDLCK:
      return Writers::kNone;
    case F_UNLCK:
      return Writers::kSome;  // broken, or being broken, by a writer's open
    default:
      return Writers::kCannotTell;
  }
}

std::int64_t PosixHostFs::now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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
  const int error_number =
      write_all(handle, std::string_view(data, size), done);
  if (error_number == 0) {
    return DosError::kNone;
  }
  const DosError error = dos_error_from_errno(error_number);
  // Part of it on the disk: the caller sees the short count.
  return error == DosError::kNoSpace && done > 0 ? DosError::kNone : error;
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
  return dos_error_from_errno(close_descriptor(handle));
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

namespace {

// A file system with neither the no-replace rename nor hard links (exFAT
// and vfat through FUSE): the new name is first made exclusively, empty
// and unreadable, which reserves it (the create refuses a name that is
// taken, under any spelling the file system folds together); the file is
// then renamed over that reservation of our own. For that moment the name
// shows an empty file.
template <typename Failure>
DosError reserve_and_rename(int from_directory, const char* from,
                            int to_directory, const char* to,
                            const Failure& failure) {
  const int fd = open_retrying(to_directory, to,
                               O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0);
  if (fd < 0) {
    return dos_error_from_errno(errno, Named::kDirectory);
  }
  ::close(fd);
  if (::renameat(from_directory, from, to_directory, to) != 0) {
    const int error_number = errno;
    (void)::unlinkat(to_directory, to, 0);
    return failure(error_number);
  }
  return DosError::kNone;
}

}  // namespace

DosError PosixHostFs::rename(const std::string& from, const std::string& to,
                             Replace replace) {
  const At old_name = at(from);
  const At new_name = at(to);
  const auto failure = [&](int error_number) {
    if (error_number != ENOENT) {
      return dos_error_from_errno(error_number);
    }
    // Only to tell which of the two is missing, after the kernel's answer;
    // nothing is done on the strength of this look.
    struct stat st;
    return ::fstatat(old_name.directory, old_name.name, &st,
                     AT_SYMLINK_NOFOLLOW) == 0
               ? DosError::kPathNotFound
               : DosError::kFileNotFound;
  };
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
  // existing name just as well. A link at `from` is linked as itself.
  if (::linkat(old_name.directory, old_name.name, new_name.directory,
               new_name.name, 0) != 0) {
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      return reserve_and_rename(old_name.directory, old_name.name,
                                new_name.directory, new_name.name, failure);
    }
    return failure(errno);
  }
  if (::unlinkat(old_name.directory, old_name.name, 0) != 0) {
    return dos_error_from_errno(errno);
  }
  return DosError::kNone;
}

DosError PosixHostFs::create_unnamed(const std::string& directory, int& handle,
                                     const HostStat* like) {
  // Naming the file needs its /proc/self/fd entry (linkat by descriptor,
  // AT_EMPTY_PATH, is for privileged programs only).
  static const bool proc_there = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc_there) {
    return DosError::kOther;
  }
  const int kept = kept_fd(directory);
  const int fd = open_retrying(
      kept >= 0 ? kept : AT_FDCWD, kept >= 0 ? "." : directory.c_str(),
      O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode(like));
  if (fd < 0) {
    // A file system without nameless files (EOPNOTSUPP; EISDIR from a
    // kernel that predates them) leaves the caller its named temporary.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL
               ? DosError::kOther
               : dos_error_from_errno(errno, Named::kDirectory);
  }
  give_owner(fd, like);
  handle = fd;
  return DosError::kNone;
}

DosError PosixHostFs::link_unnamed(int handle, const std::string& path) {
  const At where = at(path);
  // By the descriptor itself where the kernel lets the opener do that
  // (Linux 6.10 on; before, only privileged programs), else through its
  // /proc/self/fd entry. Either way an existing name is never replaced.
  if (::linkat(handle, "", where.directory, where.name, AT_EMPTY_PATH) == 0) {
    return DosError::kNone;
  }
  if (errno != ENOENT && errno != EPERM) {
    return dos_error_from_errno(errno, Named::kDirectory);
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
  if (::linkat(AT_FDCWD, self, where.directory, where.name,
               AT_SYMLINK_FOLLOW) != 0) {
    return dos_error_from_errno(errno, Named::kDirectory);
  }
  return DosError::kNone;
}

DosError PosixHostFs::remove(const std::string& path) {
  const At where = at(path);
  // Flags 0: a link is removed as itself, and a directory is refused
  // (EISDIR) rather than removed.
  if (::unlinkat(where.directory, where.name, 0) != 0) {
    return dos_error_from_errno(errno);
  }
  return DosError::kNone;
}

DosError PosixHostFs::may_write(const std::string& path, FileKind kind) {
  const int mode = kind == FileKind::kDirectory ? R_OK | W_OK | X_OK : W_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) {
    return DosError::kNone;
  }
  return dos_error_from_errno(
      errno, kind == FileKind::kDirectory ? Named::kDirectory : Named::kFile);
}

std::string PosixHostFs::user_name() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

DosError PosixHostFs::sync_directory(const std::string& path) {
  // A file system that cannot flush a directory (EINVAL: some FUSE and
  // network mounts) has nothing of it waiting to be flushed.
  const auto flushed = [](int fd) {
    int result;
    do {
      result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL ? DosError::kNone
                                          : dos_error_from_errno(errno);
  };
  if (const int kept = kept_fd(path); kept >= 0) {
    return flushed(kept);
  }
  const int fd = open_retrying(AT_FDCWD, path.c_str(), kDirectoryFlags);
  if (fd < 0) {
    return dos_error_from_errno(errno, Named::kDirectory);
  }
  const DosError error = flushed(fd);
  ::close(fd);
  return error;
}

DosError PosixHostFs::watch(const std::string& directory, int& watch,
                            HostStat* identity) {
  for (const KeptDirectory& kept : kept_) {
    if (kept.path == directory) {
      watch = kept.watch;
      if (identity != nullptr) {
        *identity = kept.identity;
      }
      return DosError::kNone;
    }
  }
  const int fd = open_retrying(AT_FDCWD, directory.c_str(), kDirectoryFlags);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? DosError::kPathNotFound
                                               : DosError::kOther;
  }
  const auto refuse = [fd] {
    ::close(fd);
    return DosError::kOther;
  };
  if (!reports_every_change(fd)) {
    return refuse();
  }
  // ENOSPC here is no watch left, not a full disk.
  const int added =
      ::inotify_add_watch(inotify_fd_, directory.c_str(), kWatchMask);
  if (added < 0) {
    return refuse();
  }
  // The watch went by the path, after the open: should the path name
  // another directory by now, the descriptor would reach names the watch
  // does not report on.
  struct stat opened;
  struct stat named;
  if (::fstat(fd, &opened) != 0 || ::stat(directory.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    if (kernel_watch(added) == nullptr) {
      ::inotify_rm_watch(inotify_fd_, added);
    }
    return refuse();
  }
  KeptDirectory kept{directory, added, fd, -1, {}, host_stat_of(opened)};
  if (KernelWatch* w = kernel_watch(added)) {
    w->reported = true;
  } else {
    kernel_watches_.push_back(KernelWatch{added, true, 0});
  }
  guard_by_parent(kept);
  if (identity != nullptr) {
    *identity = kept.identity;
  }
  kept_.push_back(std::move(kept));
  watch = added;
  return DosError::kNone;
}

bool PosixHostFs::reports_every_change(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) {
    return false;
  }
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  if (std::find(std::begin(kWatchableFileSystems),
                std::end(kWatchableFileSystems),
                type) == std::end(kWatchableFileSystems)) {
    return false;
  }
  if (inotify_fd_ < 0) {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
      return false;  // no inotify, or no instance left
    }
    events_ = std::make_unique<EventBuffer>();
  }
  return true;
}

void PosixHostFs::guard_by_parent(KeptDirectory& kept) {
  // The parent's watch tells the directory's removal or move while its
  // descriptor is held; without one, the descriptor is let go (the kernel
  // then reports the removal itself). The parent is the real one: a spool
  // that is a link is removed from the directory its target is in.
  const std::string real = canonical_path(kept.path).value_or(kept.path);
  const auto [parent, name] = split_host_path(real);
  const int parent_watch =
      parent.empty() || name.empty()
          ? -1
          : ::inotify_add_watch(inotify_fd_, std::string(parent).c_str(),
                                kWatchMask);
  if (parent_watch < 0) {
    ::close(kept.fd);
    kept.fd = -1;
    return;
  }
  kept.parent_watch = parent_watch;
  kept.name = std::string(name);
  if (KernelWatch* w = kernel_watch(parent_watch)) {
    ++w->guards;
  } else {
    kernel_watches_.push_back(KernelWatch{parent_watch, false, 1});
  }
}

DosError PosixHostFs::read_events(std::vector<WatchEvent>& out) {
  if (inotify_fd_ < 0) {
    return DosError::kNone;
  }
  while (true) {
    const ssize_t got =
        ::read(inotify_fd_, events_->bytes, sizeof events_->bytes);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      return dos_error_from_errno(errno);
    }
    const auto end = static_cast<std::size_t>(got);
    // The kernel stops a read at the first event that does not fit in what
    // is left of the buffer: only a read that left room for the largest
    // event took every one queued at its moment (what comes later belongs
    // to the next drain). Any other read is followed by another, until the
    // queue says it is empty.
    const bool drained = sizeof events_->bytes - end >=
                         sizeof(struct inotify_event) + NAME_MAX + 1;
    std::size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= end) {
      struct inotify_event event;
      std::memcpy(&event, events_->bytes + offset, sizeof event);
      const char* name = events_->bytes + offset + sizeof event;
      offset += sizeof event + event.len;
      take_event(event, name, out);
    }
    if (drained) {
      break;
    }
  }
  return DosError::kNone;
}

void PosixHostFs::take_event(const inotify_event& event, const char* name,
                             std::vector<WatchEvent>& out) {
  if (event.mask & IN_Q_OVERFLOW) {
    out.push_back(WatchEvent{-1, WatchEvent::Kind::kOverflow, {}});
    return;
  }
  // A kept directory removed or moved away, as its parent reports it; or
  // its parent itself gone.
  if ((event.mask & (IN_DELETE | IN_MOVED_FROM | kLostMask)) != 0) {
    const std::string_view gone(
        name, event.len == 0 ? 0 : ::strnlen(name, event.len));
    std::vector<int> lost;
    for (const KeptDirectory& kept : kept_) {
      if (kept.parent_watch == event.wd &&
          ((event.mask & kLostMask) != 0 || kept.name == gone)) {
        lost.push_back(kept.watch);
      }
    }
    for (const int watch : lost) {
      if (is_watched(watch)) {
        lose(watch, out);
      }
    }
  }
  // What is still queued for a watch that was lost or stopped (its
  // IN_IGNORED above all) speaks of a directory no longer watched.
  if (!is_watched(event.wd)) {
    return;
  }
  if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
    out.push_back(WatchEvent{event.wd, WatchEvent::Kind::kAppeared,
                             std::string(name, ::strnlen(name, event.len))});
  } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
    out.push_back(WatchEvent{event.wd, WatchEvent::Kind::kGone,
                             std::string(name, ::strnlen(name, event.len))});
  } else if (event.mask & kLostMask) {
    lose(event.wd, out);
  }
}

void PosixHostFs::lose(int watch, std::vector<WatchEvent>& out) {
  out.push_back(WatchEvent{watch, WatchEvent::Kind::kLost, {}});
  // A moved directory is still watched by the kernel: ended here (unless
  // it guards a directory still kept), so that it reports no more and a
  // new watch of it gets a new number.
  drop_kept(watch);
}

void PosixHostFs::unwatch(int watch) {
  if (!is_watched(watch)) {
    return;  // lost already, or never given
  }
  drop_kept(watch);
}

}  // namespace spool
