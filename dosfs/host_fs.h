#pragma once

// The seam between the DOS rules and the host. Paths here are host paths
// ('/'-separated, exactly as stored on disk); everything above this seam
// speaks DOS names. platform/ has the POSIX implementation, tests an
// in-memory one.
//
// The spools are written by other programs while a run goes on, so the
// seam never follows a link at the file a path names (directories on the
// way may be links), never blocks on an open, and creates and renames
// without replacing unless told to.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dos_error.h"

namespace spool {

/// What a directory entry is. Only a regular file is a DOS file; a
/// directory is a DOS directory; anything else (a symbolic link, a FIFO, a
/// socket, a device) is nothing DOS could hold.
enum class FileKind { kRegular, kDirectory, kOther };

struct HostStat {
  FileKind kind = FileKind::kRegular;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since 1970
  // Last change of the data or of the entry (owner, mode, links), which no
  // program can set back: nanoseconds since 1970.
  std::int64_t ctime_ns = 0;
  std::uint32_t mode = 0644;  // the permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // Which file it is: two stats with the same device and inode (both not
  // 0) are of one file, whatever names led to it. 0 where the host cannot
  // tell.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool same_file(const HostStat& other) const {
    return inode != 0 && inode == other.inode && device == other.device;
  }
  bool is_directory() const { return kind == FileKind::kDirectory; }
  bool is_regular() const { return kind == FileKind::kRegular; }
};

/// Called with each entry's name and its kind, links not followed.
using DirectoryVisitor =
    std::function<void(std::string_view name, FileKind kind)>;

enum class HostOpen {
  kRead,       // an existing regular file, read-only
  kWrite,      // an existing regular file, write-only, not truncated
  kCreateNew,  // a new file, write-only; kExists if the name is taken by
               // anything at all, a dangling link included
};

enum class Replace { kNo, kYes };

/// Whether a path's last component is followed when it is a symbolic link.
enum class Follow { kNo, kYes };

/// Whether some process holds a file open for writing.
enum class Writers {
  kNone,       // nobody: the file is as its writer left it
  kSome,       // someone: the file is not finished
  kCannotTell  // the host cannot say (not the file's owner, no leases)
};

/// A change the kernel reported in a watched directory.
struct WatchEvent {
  enum class Kind {
    kAppeared,  // `name` was created or moved in
    kGone,      // `name` was removed or moved out
    kLost,      // the watch is no more: the directory was removed or moved,
                // or the watch was taken off; `name` is empty
    kOverflow,  // events were lost: every watch's listing is stale
  };
  int watch = -1;  // as watch() gave it; -1 with kOverflow
  Kind kind = Kind::kAppeared;
  std::string name;
};

/// What closes a handle: the host seam (the handles its calls gave), the
/// file layer (the ones it hands on), or the platform for descriptors of
/// its own (a terminal, a pipe).
class HandleCloser {
 public:
  virtual ~HandleCloser() = default;
  virtual DosError close(int handle) = 0;
};

class HostFs : public HandleCloser {
 public:
  ~HostFs() override = default;

  /// The host's working directory (absolute), or nullopt when the host
  /// cannot tell it.
  virtual std::optional<std::string> working_directory() = 0;
  /// `path` with symbolic links and "." / ".." resolved, so that it can be
  /// compared with working_directory(); nullopt when it does not exist.
  /// Hosts without links answer the path itself.
  virtual std::optional<std::string> canonical_path(const std::string& path) {
    return path;
  }

  /// The entry `path` names. With Follow::kNo a link is reported as
  /// FileKind::kOther, never as what it points at. kFileNotFound when
  /// nothing is at `path` (the caller, which has looked its directory up,
  /// tells a missing directory itself; no second look is taken here),
  /// kPathNotFound when a component on the way is no directory.
  virtual DosError stat(const std::string& path, HostStat& out,
                        Follow follow = Follow::kNo) = 0;
  /// Every entry of a directory but "." and "..", in no particular order,
  /// handed to `visit` one at a time, none kept. The directory itself may
  /// be reached through links.
  virtual DosError list_directory(const std::string& path,
                                  const DirectoryVisitor& visit) = 0;

  /// Opens without following a link at `path` itself, without blocking and
  /// without taking a controlling terminal. kRead and kWrite open only a
  /// regular file: kNotAFile for a link, a FIFO, a socket or a device,
  /// kAccessDenied for a directory. kCreateNew creates exclusively. With
  /// kRead, `out` (when given) is the stat of the file opened. Files are
  /// created for every user of the spool, less the umask. A missing name
  /// is kFileNotFound (kPathNotFound for kCreateNew: its directory is
  /// missing). A file created with `like` (the stat of the file it copies)
  /// gets that file's read and write bits, never wider, the umask
  /// narrowing them further, and in a run as root its owner and group, so
  /// that what a root run delivers stays the spool user's and private mail
  /// stays private.
  virtual DosError open(const std::string& path, HostOpen how, int& handle,
                        HostStat* out = nullptr,
                        const HostStat* like = nullptr) = 0;
  /// The stat of the open file `handle`.
  virtual DosError stat_open(int handle, HostStat& out) = 0;
  /// Whether a process (this one included) holds the open file `handle`
  /// (opened with kRead) open for writing now. With kNone the host keeps
  /// watch (a read lease, held until the handle is closed): a writer's
  /// open from now on is told by writers_since(), and waits for the
  /// handle's close, at most the kernel's lease-break time.
  virtual Writers writers(int handle) {
    (void)handle;
    return Writers::kCannotTell;
  }
  /// After writers() said kNone: whether a process has opened the file
  /// for writing since (kSome), or not (kNone).
  virtual Writers writers_since(int handle) {
    (void)handle;
    return Writers::kCannotTell;
  }
  /// The time of day, nanoseconds since 1970, on the clock that stamps
  /// the files' change times.
  virtual std::int64_t now_ns() = 0;
  /// Reads up to `size` bytes; `done` == 0 means the end of the file.
  virtual DosError read(int handle, char* data, std::size_t size,
                        std::size_t& done) = 0;
  /// Writes up to `size` bytes; a full disk shows as `done` < `size`
  /// (with kNoSpace when nothing at all could be written).
  virtual DosError write(int handle, const char* data, std::size_t size,
                         std::size_t& done) = 0;
  virtual DosError truncate(int handle, std::uint64_t size) = 0;
  /// Flushes the file's data to the disk.
  virtual DosError sync(int handle) = 0;
  DosError close(int handle) override = 0;
  /// Copies everything from the current position of `from` to the end of
  /// the file onto `to`, the cheapest way the host knows. `size_seen` is
  /// the source's size as its open found it: a short transfer that has
  /// reached it is taken as the end, without one more call to hear that
  /// nothing is left (a file that has grown since is copied at least as
  /// far as it was long then).
  virtual DosError copy_contents(int from, int to,
                                 std::optional<std::uint64_t> size_seen,
                                 std::uint64_t& copied) = 0;

  /// Replace::kNo never replaces anything, by the kernel's word (never a
  /// look followed by a replacing rename): kExists when `to` is taken, and
  /// kOther when the file system can rename neither without replacing nor
  /// by a link. Replace::kYes replaces what `to` names.
  virtual DosError rename(const std::string& from, const std::string& to,
                          Replace replace) = 0;
  /// Opens a new file without a name in `directory`, for writing: nobody
  /// sees it under any name until link_unnamed() gives it one, and nothing
  /// of it is left if the program is cut off first. kOther where the host
  /// cannot (the caller then writes under a temporary name). `like` as
  /// for open().
  virtual DosError create_unnamed(const std::string& directory, int& handle,
                                  const HostStat* like = nullptr) {
    (void)directory;
    (void)handle;
    (void)like;
    return DosError::kOther;
  }
  /// Gives the file open as `handle` (from create_unnamed) the name `path`
  /// in its directory, never replacing anything: kExists when the name is
  /// taken.
  virtual DosError link_unnamed(int handle, const std::string& path) {
    (void)handle;
    (void)path;
    return DosError::kOther;
  }
  /// Removes the entry `path` names (a link itself, never what it points
  /// at). kAccessDenied for a directory.
  virtual DosError remove(const std::string& path) = 0;
  /// Makes the directory's entries (a rename, a new or removed file)
  /// durable.
  virtual DosError sync_directory(const std::string& path) = 0;

  /// Starts reporting every change of the names in `directory` (made by
  /// anyone), before the directory is read. kNone only where the host can
  /// report every change: a local file system that does (ext4, xfs,
  /// btrfs, tmpfs and the like), with a watch to be had; anything else (a
  /// network mount, no watches left) is refused, and the
  /// directory must then be asked every time. Two paths of one directory
  /// get the same watch. `identity` (when given) gets the stat of the
  /// directory watched, as the watch found it.
  virtual DosError watch(const std::string& directory, int& watch,
                         HostStat* identity = nullptr) {
    (void)directory;
    (void)watch;
    (void)identity;
    return DosError::kOther;
  }
  /// Appends the changes reported since the last call, in the order they
  /// happened, without waiting for any.
  virtual DosError read_events(std::vector<WatchEvent>& out) {
    (void)out;
    return DosError::kNone;
  }
  /// Stops a watch (and lets go of whatever the host keeps of its
  /// directory). A kLost event for it may still follow.
  virtual void unwatch(int watch) { (void)watch; }

  /// Whether this program's user may write `path` by the kernel's own
  /// check on the effective user (faccessat with AT_EACCESS): for a
  /// directory, list it and make and remove its entries (read, write and
  /// search); for a file, write it. kNone, kAccessDenied, kWriteProtected (a
  /// read-only file system), kFileNotFound or kPathNotFound (nothing there),
  /// kOther. Nothing is written. A host that cannot tell answers kNone, and the
  /// call that writes finds out.
  virtual DosError may_write(const std::string& path, FileKind kind) {
    (void)path;
    (void)kind;
    return DosError::kNone;
  }
  /// The name of the user this program runs as ("nobody"), for messages
  /// that say who was refused; "" where the host cannot tell.
  virtual std::string user_name() { return {}; }

  /// What lock_directory() and lock_open() found.
  enum class Lock {
    kHeld,    // this program holds the lock now (a directory's until the
              // program ends, an open file's until its handle is closed)
    kTaken,   // another program (or another handle of the file) holds it
    kCannot,  // it cannot be locked (not there, not readable, a file
              // system without locks)
  };
  /// Takes an exclusive advisory lock on the directory itself (flock),
  /// without waiting and without creating any file. A lock this host holds
  /// already is held again.
  virtual Lock lock_directory(const std::string& path) {
    (void)path;
    return Lock::kCannot;
  }
  /// Takes an exclusive advisory lock (flock) on the open file `handle`,
  /// without waiting, held until the handle is closed. Another handle of
  /// the same file, in this program or another, is refused it meanwhile
  /// (kTaken). kCannot where the file system has no such locks.
  virtual Lock lock_open(int handle) {
    (void)handle;
    return Lock::kCannot;
  }
};

/// A handle closed on every path out, by what gave it: the one owner of
/// a descriptor, whether a host file's, one the file layer hands on, or a
/// terminal's or a pipe's of the platform's own.
class HostHandle {
 public:
  explicit HostHandle(HandleCloser& closer, int handle = -1)
      : closer_(closer), handle_(handle) {}
  ~HostHandle() { (void)close(); }
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;

  int& handle() { return handle_; }
  DosError close() {
    if (handle_ < 0) {
      return DosError::kNone;
    }
    const int handle = std::exchange(handle_, -1);
    return closer_.close(handle);
  }
  /// Lets go of a handle that is someone else's to close.
  void release() { handle_ = -1; }

 private:
  HandleCloser& closer_;
  int handle_;
};

}  // namespace spool
