#pragma once

// The host seam on Linux: plain POSIX calls, EINTR retried, errno turned
// into the DOS failure kinds in one place.

#include "common/host_fs.h"

namespace spool {

/// The DOS failure kind of a refused call. `directory_present` tells
/// ENOENT for a missing file (DOS 2) from one for a missing directory of
/// its path (DOS 3).
DosError dos_error_from_errno(int error_number, bool directory_present = true);

class PosixHostFs : public HostFs {
 public:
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
  DosError read(int handle, char* data, std::size_t size,
                std::size_t& done) override;
  /// Retries partial writes; a full disk part way gives kNone with
  /// `done` < `size`.
  DosError write(int handle, const char* data, std::size_t size,
                 std::size_t& done) override;
  DosError truncate(int handle, std::uint64_t size) override;
  DosError sync(int handle) override;
  DosError close(int handle) override;
  DosError copy_contents(int from, int to, std::uint64_t& copied) override;

  /// Replace::kNo never replaces, even against a racing creator.
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override;
  DosError remove(const std::string& path) override;
  DosError sync_directory(const std::string& path) override;
};

}  // namespace spool
