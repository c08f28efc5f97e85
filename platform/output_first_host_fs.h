#pragma once

// The host seam of a program: every call that changes a file or a
// directory (or flushes one to the disk) first hands standard output what
// the console holds for it (Terminal::flush_before_change: a report of
// what has happened alone may wait), so that a redirected log shows a
// job's lines before anything in a spool changes for the job, while the
// lines printed between two such changes go out in one write. Looking at files,
// reading them and watching directories changes nothing anyone could see, and
// writes nothing out; nor does making and writing a file without a name,
// which nobody sees before it is linked into place.

#include <algorithm>
#include <vector>

#include "console/terminal.h"
#include "dosfs/host_fs.h"

namespace spool {

class OutputFirstHostFs : public HostFs {
 public:
  OutputFirstHostFs(HostFs& host, Terminal& terminal)
      : host_(host), terminal_(terminal) {}

  std::optional<std::string> working_directory() override {
    return host_.working_directory();  // at start-up, before any output
  }
  std::optional<std::string> canonical_path(const std::string& path) override {
    return host_.canonical_path(path);
  }
  DosError stat(const std::string& path, HostStat& out,
                Follow follow) override {
    return host_.stat(path, out, follow);
  }
  DosError list_directory(const std::string& path,
                          const DirectoryVisitor& visit) override {
    return host_.list_directory(path, visit);
  }
  DosError open(const std::string& path, HostOpen how, int& handle,
                HostStat* out, const HostStat* like) override {
    if (how != HostOpen::kRead) {
      terminal_.flush_before_change();
    }
    return host_.open(path, how, handle, out, like);
  }
  DosError stat_open(int handle, HostStat& out) override {
    return host_.stat_open(handle, out);
  }
  DosError may_write(const std::string& path, FileKind kind) override {
    return host_.may_write(path, kind);
  }
  std::string user_name() override { return host_.user_name(); }
  Writers writers(int handle) override { return host_.writers(handle); }
  Writers writers_since(int handle) override {
    return host_.writers_since(handle);
  }
  std::int64_t now_ns() override { return host_.now_ns(); }
  DosError read(int handle, char* data, std::size_t size,
                std::size_t& done) override {
    return host_.read(handle, data, size, done);
  }
  DosError write(int handle, const char* data, std::size_t size,
                 std::size_t& done) override {
    flush_for(handle);
    return host_.write(handle, data, size, done);
  }
  DosError truncate(int handle, std::uint64_t size) override {
    flush_for(handle);
    return host_.truncate(handle, size);
  }
  DosError sync(int handle) override {
    flush_for(handle);
    return host_.sync(handle);
  }
  DosError close(int handle) override {
    std::erase(unnamed_, handle);
    return host_.close(handle);
  }
  DosError copy_contents(int from, int to,
                         std::optional<std::uint64_t> size_seen,
                         std::uint64_t& copied) override {
    flush_for(to);
    return host_.copy_contents(from, to, size_seen, copied);
  }
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override {
    terminal_.flush_before_change();
    return host_.rename(from, to, replace);
  }
  Lock lock_directory(const std::string& path) override {
    return host_.lock_directory(path);
  }
  Lock lock_open(int handle) override { return host_.lock_open(handle); }
  DosError create_unnamed(const std::string& directory, int& handle,
                          const HostStat* like) override {
    const DosError error = host_.create_unnamed(directory, handle, like);
    if (error == DosError::kNone) {
      unnamed_.push_back(handle);
    }
    return error;
  }
  DosError link_unnamed(int handle, const std::string& path) override {
    terminal_.flush_before_change();
    const DosError error = host_.link_unnamed(handle, path);
    if (error == DosError::kNone) {
      std::erase(unnamed_, handle);
    }
    return error;
  }
  DosError remove(const std::string& path) override {
    terminal_.flush_before_change();
    return host_.remove(path);
  }
  DosError sync_directory(const std::string& path) override {
    terminal_.flush_before_change();
    return host_.sync_directory(path);
  }
  DosError watch(const std::string& directory, int& watch,
                 HostStat* identity = nullptr) override {
    return host_.watch(directory, watch, identity);
  }
  DosError read_events(std::vector<WatchEvent>& out) override {
    return host_.read_events(out);
  }
  void unwatch(int watch) override { host_.unwatch(watch); }

 private:
  // Flushes the output before a change of the file `handle`, unless it
  // has no name yet.
  void flush_for(int handle) {
    if (std::find(unnamed_.begin(), unnamed_.end(), handle) == unnamed_.end()) {
      terminal_.flush_before_change();
    }
  }

  HostFs& host_;
  Terminal& terminal_;
  std::vector<int> unnamed_;  // files made without a name, not yet linked
};

}  // namespace spool
