#pragma once

// A host file system in memory for the tests: files and directories in a
// map, every call logged in order, and failures that can be arranged, so
// that a test can check what reached the host and when.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_fs.h"

namespace spool::testing {

class MemoryHostFs : public HostFs {
 public:
  MemoryHostFs();

  /// nullopt: the host cannot tell its working directory.
  void set_working_directory(std::optional<std::string> path) {
    working_directory_ = std::move(path);
  }
  /// Creates the directory and any missing parents.
  void add_directory(const std::string& path);
  /// Creates or replaces a file, with any missing parent directories.
  void add_file(const std::string& path, std::string data);
  /// The bytes of a file, or nullopt when there is none at `path`.
  std::optional<std::string> contents(const std::string& path) const;
  /// Every file and directory path, sorted.
  std::vector<std::string> paths() const;

  /// Calls in order, such as "open /A/X read", "read /A/X 512",
  /// "write /A/X 10", "truncate /A/X 0", "close /A/X", "stat /A/X".
  const std::vector<std::string>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  /// How many logged calls begin with `prefix` ("read ", "write /A/X").
  std::size_t count(std::string_view prefix) const;

  /// The next call named `call` ("open", "read", "write", "truncate",
  /// "close", "rename", "remove", "stat", "list") fails with `error`.
  void fail_next(const std::string& call, DosError error);
  /// From now on at most `bytes` more bytes fit on the disk; a write that
  /// does not fit falls short.
  void set_space_left(std::uint64_t bytes) { space_left_ = bytes; }

  std::optional<std::string> working_directory() override;
  DosError stat(const std::string& path, HostStat& out) override;
  using HostFs::list_directory;
  DosError list_directory(const std::string& path,
                          std::vector<HostDirEntry>& out) override;
  DosError open(const std::string& path, HostOpen how, int& handle) override;
  DosError read(int handle, char* data, std::size_t size,
                std::size_t& done) override;
  DosError write(int handle, const char* data, std::size_t size,
                 std::size_t& done) override;
  DosError truncate(int handle, std::uint64_t size) override;
  DosError sync(int handle) override;
  DosError close(int handle) override;
  DosError copy_contents(int from, int to,
                         std::optional<std::uint64_t> size_seen,
                         std::uint64_t& copied) override;
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override;
  DosError remove(const std::string& path) override;
  DosError sync_directory(const std::string& path) override;

 private:
  struct Node {
    bool is_directory = false;
    std::string data;
    std::int64_t mtime_ns = 0;
  };
  struct Handle {
    std::string path;  // as opened, for the log
    std::shared_ptr<Node> node;
    std::uint64_t position = 0;
    bool writable = false;
  };

  // Logs the call and answers an arranged failure for it, if any.
  DosError enter(const std::string& call, const std::string& entry);
  DosError missing(const std::string& path) const;
  void touch_parent(const std::string& path);
  Handle* find_handle(int handle);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, Handle> handles_;
  std::map<std::string, std::vector<DosError>> failures_;
  std::vector<std::string> log_;
  std::optional<std::string> working_directory_ = "/";
  std::optional<std::uint64_t> space_left_;
  std::int64_t clock_ = 1;
  int next_handle_ = 3;
};

}  // namespace spool::testing
