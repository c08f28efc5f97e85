#pragma once

// The host seam on Linux: plain POSIX calls, EINTR retried, errno turned
// into the DOS failure kinds in one place.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host_fs.h"

namespace spool {

/// The DOS failure kind of a refused call. `directory_present` tells
/// ENOENT for a missing file (DOS 2) from one for a missing directory of
/// its path (DOS 3).
DosError dos_error_from_errno(int error_number, bool directory_present = true);

class PosixHostFs : public HostFs {
 public:
  PosixHostFs() = default;
  ~PosixHostFs() override;
  PosixHostFs(const PosixHostFs&) = delete;
  PosixHostFs& operator=(const PosixHostFs&) = delete;

  std::optional<std::string> working_directory() override;
  std::optional<std::string> canonical_path(const std::string& path) override;

  DosError stat(const std::string& path, HostStat& out) override;
  DosError probe(const std::string& path, HostStat& out) override;
  DosError list_directory(const std::string& path,
                          std::vector<HostDirEntry>& out) override;
  DosError list_directory(const std::string& path,
                          const DirectoryVisitor& visit) override;

  /// Files are created with mode 0666, less the umask, as DOS programs'
  /// files are meant for every user of the spool.
  DosError open(const std::string& path, HostOpen how, int& handle) override;
  DosError open_to_read(const std::string& path, int& handle,
                        HostStat& out) override;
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

  /// Replace::kNo never replaces, even against a racing creator.
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override;
  DosError remove(const std::string& path) override;
  DosError remove_entry(const std::string& path) override;
  DosError sync_directory(const std::string& path) override;

 private:
  // A name in a directory this keeps open, so that a call walks one
  // component instead of the whole path (and a directory is flushed
  // without opening it again). The directory of a spool stays where it
  // is while a program runs; one that cannot be opened is named by its
  // whole path every time.
  struct At {
    int directory;     // AT_FDCWD with the whole path as `name`
    const char* name;  // within the path at() was given
  };
  At at(const std::string& path);
  // The open descriptor of `directory`, or -1.
  int directory_fd(std::string_view directory);
  // The descriptor of `path` when it is a directory kept open, or -1.
  int kept_directory(std::string_view path) const;

  static constexpr std::size_t kMaxDirectories = 16;
  std::vector<std::pair<std::string, int>> directories_;
  mutable std::size_t last_kept_ = 0;
};

}  // namespace spool
