#pragma once

// The host seam on Linux: plain POSIX calls, EINTR retried, errno turned
// into the DOS failure kinds in one place, and inotify for the directories
// the file layer remembers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/host_fs.h"

struct inotify_event;

namespace spool {

/// What a refused call named, for the errno values whose DOS kind depends
/// on it.
enum class Named {
  // A name in a directory the caller has found: ENOENT is DOS 2.
  kFile,
  // As kFile, opened with O_NOFOLLOW: ELOOP is a link at the name itself,
  // nothing DOS could open.
  kUnfollowedFile,
  // A directory, or the directory of a new name: ENOENT is DOS 3.
  kDirectory,
};

/// The DOS failure kind of a refused call.
DosError dos_error_from_errno(int error_number, Named named = Named::kFile);

class PosixHostFs : public HostFs {
 public:
  PosixHostFs();
  ~PosixHostFs() override;
  PosixHostFs(const PosixHostFs&) = delete;
  PosixHostFs& operator=(const PosixHostFs&) = delete;

  std::optional<std::string> working_directory() override;
  std::optional<std::string> canonical_path(const std::string& path) override;

  DosError stat(const std::string& path, HostStat& out,
                Follow follow = Follow::kNo) override;
  /// A directory whose open or read fails part way reports the entries
  /// read so far, then the failure (kDeviceIo for EIO).
  DosError list_directory(const std::string& path,
                          const DirectoryVisitor& visit) override;

  /// Files are created with mode 0666, less the umask, as DOS programs'
  /// files are meant for every user of the spool. A FIFO, a socket or a
  /// device is opened without blocking only to be told from a file, and
  /// closed again at once.
  DosError open(const std::string& path, HostOpen how, int& handle,
                HostStat* out = nullptr,
                const HostStat* like = nullptr) override;
  DosError stat_open(int handle, HostStat& out) override;
  /// A read lease (F_SETLEASE), which the kernel refuses exactly while the
  /// file is open for writing anywhere, held until the handle is closed.
  /// Where none can be had (not the file's owner and no CAP_LEASE, a file
  /// system without leases) kCannotTell. The lease-break signal a writer's
  /// open sends is ignored, never the run's end.
  Writers writers(int handle) override;
  /// A lease broken (or being broken) by a writer's open: answered without
  /// a call while no SIGIO has come since the lease was taken, else by
  /// F_GETLEASE.
  Writers writers_since(int handle) override;
  /// CLOCK_REALTIME, which the kernel's file times follow.
  std::int64_t now_ns() override;
  DosError read(int handle, char* data, std::size_t size,
                std::size_t& done) override;
  /// Retries partial writes; a full disk part way gives kNone with
  /// `done` < `size`.
  DosError write(int handle, const char* data, std::size_t size,
                 std::size_t& done) override;
  DosError truncate(int handle, std::uint64_t size) override;
  DosError sync(int handle) override;
  DosError close(int handle) override;
  DosError copy_contents(int from, int to,
                         std::optional<std::uint64_t> size_seen,
                         std::uint64_t& copied) override;

  /// Replace::kNo is renameat2(RENAME_NOREPLACE), or on a file system
  /// without it a hard link and the removal of `from`; when that removal
  /// fails, its failure is returned with the file at both names. Without
  /// hard links either (exFAT through FUSE), the name is reserved by an
  /// exclusive create of an empty file and `from` renamed over it. A missing
  /// `from` is kFileNotFound, a missing directory of `to` kPathNotFound.
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override;
  Lock lock_directory(const std::string& path) override;
  /// flock(LOCK_EX | LOCK_NB) on the handle's open file: kTaken when
  /// another open of the file holds it (EWOULDBLOCK), kCannot when the
  /// file system refuses flock (ENOLCK, EOPNOTSUPP, EINVAL, or EBADF for
  /// a read-only handle where flock is emulated by byte-range locks, as
  /// NFS does).
  Lock lock_open(int handle) override;
  /// O_TMPFILE, named by linkat (by the descriptor where the kernel lets
  /// its opener, else through /proc/self/fd), which never replaces an
  /// entry.
  DosError create_unnamed(const std::string& directory, int& handle,
                          const HostStat* like = nullptr) override;
  DosError link_unnamed(int handle, const std::string& path) override;
  /// A missing name is kFileNotFound, as with stat().
  DosError remove(const std::string& path) override;
  /// faccessat(AT_EACCESS): W_OK, and R_OK | X_OK too for a directory.
  DosError may_write(const std::string& path, FileKind kind) override;
  /// The effective user's name from the user database, else its number.
  std::string user_name() override;
  DosError sync_directory(const std::string& path) override;

  /// Refused (kOther) unless the directory is on ext2/3/4, xfs, btrfs,
  /// f2fs, tmpfs or ramfs; kPathNotFound when it is missing or no
  /// directory. While the watch lasts, the directory is kept open and the
  /// names directly in it are reached through that descriptor.
  DosError watch(const std::string& directory, int& watch,
                 HostStat* identity = nullptr) override;
  /// Reports each loss of a watch once, and nothing more of it; a watch
  /// that is lost or stopped reports nothing afterwards. Reads until the
  /// queue is empty. A kept directory removed or moved away is lost by
  /// its parent's report (the kernel holds its own back while the
  /// descriptor is open); one replaced by a directory renamed over it, or
  /// reached by a path that names another directory now, is the caller's
  /// to find (DirectoryCache confirms each directory's identity).
  DosError read_events(std::vector<WatchEvent>& out) override;
  void unwatch(int watch) override;

 private:
  // A watched directory, kept open so that a call walks one component
  // instead of the whole path (and a flush needs no open). The kernel
  // reports the removal of a directory held open only once it is let go,
  // so its parent is watched too: the parent's report of the name's
  // removal or move ends the watch, and the descriptor with it. A
  // directory whose parent cannot be watched is named by its path.
  // Watches are few (a spool's directories), looked through in a line.
  struct KeptDirectory {
    std::string path;  // as watch() was given it
    int watch;
    int fd;             // -1: named by its path
    int parent_watch;   // -1 without a parent watch
    std::string name;   // in the parent
    HostStat identity;  // the directory's, when its watch began
  };
  // A kernel watch and who uses it: the layer (its reports are passed on)
  // and the kept directories it is the parent of.
  struct KernelWatch {
    int wd;
    bool reported;
    int guards;
  };
  // A name as the *at() calls take it.
  struct At {
    int directory;     // AT_FDCWD with the whole path as `name`
    const char* name;  // within the path at() was given
  };
  struct EventBuffer;

  At at(const std::string& path) const;
  // The descriptor kept for exactly `directory`, or -1.
  int kept_fd(std::string_view directory) const;
  bool is_watched(int watch) const;
  KernelWatch* kernel_watch(int wd);
  // Ends the layer's use of `watch`: its descriptor, its parent's guard.
  void drop_kept(int watch);
  // Ends the kernel watch `wd` once nobody uses it.
  void release(int wd);
  // Reports `watch` lost and ends it.
  void lose(int watch, std::vector<WatchEvent>& out);
  // Whether the file system of the directory open as `fd` reports every
  // change of its names, with inotify at hand.
  bool reports_every_change(int fd);
  // Watches the real parent of `kept` for its removal or move, or lets its
  // descriptor go where the parent cannot be watched.
  void guard_by_parent(KeptDirectory& kept);
  // Applies one reported event to what is watched, handing on its news.
  void take_event(const inotify_event& event, const char* name,
                  std::vector<WatchEvent>& out);

  std::vector<KernelWatch> kernel_watches_;
  std::vector<KeptDirectory> kept_;
  int inotify_fd_ = -1;
  std::unique_ptr<EventBuffer> events_;
  std::vector<int> locks_;  // directories locked, held until the end
  // The handles leased (a job's few sources), each with the count of lease
  // breaks told before its lease was taken. A stale entry of a handle
  // closed since is replaced when its number is leased again.
  struct Lease {
    int handle;
    long breaks_before;
  };
  std::vector<Lease> leases_;
};

}  // namespace spool
