#pragma once

// The host seam of a program: every call that changes a file or a
// directory (or flushes one to the disk) first hands standard output what
// the console holds for it, so that a redirected log shows a job's lines
// before anything in a spool changes for the job, while the lines printed
// between two such changes go out in one write. Looking at files and
// reading them changes nothing anyone could see, and writes nothing out.

#include "common/host_fs.h"
#include "common/terminal.h"

namespace spool {

class OutputFirstHostFs : public HostFs {
 public:
  OutputFirstHostFs(HostFs& host, Terminal& terminal)
      : host_(host), terminal_(terminal) {}

  /// Every call passes here, and the terminal is the program's own.
  std::optional<std::uint64_t> moment() const override {
    return calls_ + terminal_.activity();
  }

  std::optional<std::string> working_directory() override {
    return host().working_directory();  // at start-up, before any output
  }
  std::optional<std::string> canonical_path(const std::string& path) override {
    return host().canonical_path(path);
  }
  DosError stat(const std::string& path, HostStat& out) override {
    return host().stat(path, out);
  }
  DosError probe(const std::string& path, HostStat& out) override {
    return host().probe(path, out);
  }
  DosError list_directory(const std::string& path,
                          std::vector<HostDirEntry>& out) override {
    return host().list_directory(path, out);
  }
  DosError list_directory(const std::string& path,
                          const DirectoryVisitor& visit) override {
    return host().list_directory(path, visit);
  }
  DosError open(const std::string& path, HostOpen how, int& handle) override {
    if (how != HostOpen::kRead && how != HostOpen::kReadFile) {
      terminal_.flush_output();
    }
    return host().open(path, how, handle);
  }
  DosError open_to_read(const std::string& path, int& handle,
                        HostStat& out) override {
    return host().open_to_read(path, handle, out);
  }
  DosError read(int handle, char* data, std::size_t size,
                std::size_t& done) override {
    return host().read(handle, data, size, done);
  }
  DosError write(int handle, const char* data, std::size_t size,
                 std::size_t& done) override {
    terminal_.flush_output();
    return host().write(handle, data, size, done);
  }
  DosError truncate(int handle, std::uint64_t size) override {
    terminal_.flush_output();
    return host().truncate(handle, size);
  }
  DosError sync(int handle) override {
    terminal_.flush_output();
    return host().sync(handle);
  }
  DosError close(int handle) override { return host().close(handle); }
  DosError copy_contents(int from, int to,
                         std::optional<std::uint64_t> size_seen,
                         std::uint64_t& copied) override {
    terminal_.flush_output();
    return host().copy_contents(from, to, size_seen, copied);
  }
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override {
    terminal_.flush_output();
    return host().rename(from, to, replace);
  }
  DosError remove(const std::string& path) override {
    terminal_.flush_output();
    return host().remove(path);
  }
  DosError remove_entry(const std::string& path) override {
    terminal_.flush_output();
    return host().remove_entry(path);
  }
  DosError sync_directory(const std::string& path) override {
    terminal_.flush_output();
    return host().sync_directory(path);
  }

 private:
  // The host, for one more call.
  HostFs& host() {
    ++calls_;
    return host_;
  }

  HostFs& host_;
  Terminal& terminal_;
  std::uint64_t calls_ = 0;
};

}  // namespace spool
