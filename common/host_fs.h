#pragma once

// The seam between the DOS rules and the host. Paths here are host paths
// ('/'-separated, exactly as stored on disk); everything above this seam
// speaks DOS names. platform/ has the POSIX implementation, tests an
// in-memory one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spool {

/// The kinds of failure DOS knew, as the host reports them. The POSIX
/// implementation maps errno to these in one function.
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
  kOther,
};

struct HostStat {
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since 1970
};

struct HostDirEntry {
  std::string name;  // as stored, no directory part
  bool is_directory = false;
};

/// Called with each entry's name and whether it is a directory.
using DirectoryVisitor =
    std::function<void(std::string_view name, bool is_directory)>;

enum class HostOpen {
  kRead,       // an existing file, read-only
  kWrite,      // an existing file, write-only, not truncated
  kCreateNew,  // a new file, write-only; kExists if the name is taken
  kReadFile,   // as kRead, of a name just seen to be no directory
};

enum class Replace { kNo, kYes };

class HostFs {
 public:
  virtual ~HostFs() = default;

  /// The host's working directory (absolute), or nullopt when the host
  /// cannot tell it.
  virtual std::optional<std::string> working_directory() = 0;
  /// `path` with symbolic links and "." / ".." resolved, so that it can be
  /// compared with working_directory(); nullopt when it does not exist.
  /// Hosts without links answer the path itself.
  virtual std::optional<std::string> canonical_path(const std::string& path) {
    return path;
  }

  /// Follows symbolic links. kFileNotFound / kPathNotFound when missing.
  virtual DosError stat(const std::string& path, HostStat& out) = 0;
  /// stat() of a name in a directory that is known to be there: a missing
  /// name is kFileNotFound without a second look at the directory.
  virtual DosError probe(const std::string& path, HostStat& out) {
    return stat(path, out);
  }
  /// Every entry of a directory but "." and "..", in no particular order.
  virtual DosError list_directory(const std::string& path,
                                  std::vector<HostDirEntry>& out) = 0;
  /// The same entries handed to `visit` one at a time, none kept.
  virtual DosError list_directory(const std::string& path,
                                  const DirectoryVisitor& visit) {
    std::vector<HostDirEntry> entries;
    const DosError error = list_directory(path, entries);
    for (const HostDirEntry& entry : entries) {
      visit(entry.name, entry.is_directory);
    }
    return error;
  }

  virtual DosError open(const std::string& path, HostOpen how, int& handle) = 0;
  /// probe() and open(kRead) of a name in a directory that is known to be
  /// there, in one: `out` is the stat of the file opened. kAccessDenied for
  /// a directory (DOS opened none as a file), kFileNotFound when missing.
  virtual DosError open_to_read(const std::string& path, int& handle,
                                HostStat& out) {
    if (const DosError error = probe(path, out); error != DosError::kNone) {
      return error;
    }
    if (out.is_directory) {
      return DosError::kAccessDenied;
    }
    return open(path, HostOpen::kReadFile, handle);
  }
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
  virtual DosError close(int handle) = 0;
  /// Copies everything from the current position of `from` to the end of
  /// the file onto `to`, the cheapest way the host knows. `size_seen` is
  /// the source's size as a lookup has just found it: a short transfer that
  /// has reached it is taken as the end, without one more call to hear
  /// that nothing is left (a file that has grown since is copied at least
  /// as far as it was long then).
  virtual DosError copy_contents(int from, int to,
                                 std::optional<std::uint64_t> size_seen,
                                 std::uint64_t& copied) = 0;

  /// kExists with Replace::kNo when `to` is taken.
  virtual DosError rename(const std::string& from, const std::string& to,
                          Replace replace) = 0;
  virtual DosError remove(const std::string& path) = 0;
  /// remove() of a name in a directory that is known to be there: a
  /// missing name is kFileNotFound without a second look at the directory.
  virtual DosError remove_entry(const std::string& path) {
    return remove(path);
  }
  /// Makes the directory's entries (a rename, a new or removed file)
  /// durable.
  virtual DosError sync_directory(const std::string& path) = 0;

  /// A count that moves with every call this process makes to the host or
  /// to its terminal, or nullopt when the host cannot tell. Two equal
  /// answers mean that nothing but the process's own computing lay
  /// between them: a directory looked at at the first was looked at as
  /// good as at the second.
  virtual std::optional<std::uint64_t> moment() const { return std::nullopt; }
};

/// A host handle closed on every path out.
class HostHandle {
 public:
  explicit HostHandle(HostFs& host) : host_(host) {}
  ~HostHandle() { (void)close(); }
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;

  int& handle() { return handle_; }
  DosError close() {
    if (handle_ < 0) {
      return DosError::kNone;
    }
    const int handle = std::exchange(handle_, -1);
    return host_.close(handle);
  }

 private:
  HostFs& host_;
  int handle_ = -1;
};

}  // namespace spool
