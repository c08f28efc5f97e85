#pragma once

// A host file system in memory for the tests: files, directories, links
// and FIFOs in a map, every call logged in order, failures that can be
// arranged, watches that report every change of a watched directory's
// names, and a hook that lets a test make a foreign change at the start of
// any call, so that a test can check what reached the host and when, and
// what the layer above makes of a spool that changes under it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/host_fs.h"

namespace spool::testing {

class MemoryHostFs : public HostFs {
 public:
  /// Called at the start of every host call with the call's log name
  /// ("stat", "open", "events", ...) and the path it names (the source of
  /// a rename, the handle's path for a call on a handle, "" when none).
  using Interference =
      std::function<void(std::string_view call, const std::string& path)>;

  MemoryHostFs();

  /// A new host holding copies of this one's files, directories, links and
  /// FIFOs, its working directory, space left and watchable switches, and
  /// nothing else: no handles, watches, events, log, arranged failures or
  /// interference.
  std::unique_ptr<MemoryHostFs> snapshot() const;

  /// nullopt: the host cannot tell its working directory.
  void set_working_directory(std::optional<std::string> path) {
    working_directory_ = std::move(path);
  }

  // The helpers below are a foreign program's changes: they are not
  // logged, arranged failures and the interference do not touch them, and
  // directories on the way may be links. Each change of a name in a
  // watched directory is reported like the calls' own.

  /// Creates the directory and any missing parents.
  void add_directory(const std::string& path);
  /// Creates or replaces a file, with any missing parent directories.
  void add_file(const std::string& path, std::string data);
  /// Creates a symbolic link to `target` (absolute, or relative to the
  /// link's directory), with any missing parent directories. It need not
  /// lead anywhere.
  void add_symlink(const std::string& path, std::string target);
  /// Creates an entry that is neither file, directory nor link (a FIFO or
  /// a socket stand-in): it opens for nothing and never blocks.
  void add_special(const std::string& path);
  /// Removes the entry `path` names (a link itself; a directory with
  /// everything in it). False when nothing is there.
  bool remove_entry(const std::string& path);
  /// Moves the entry `from` to `to`, replacing what `to` named. False when
  /// `from` is missing or `to`'s directory is.
  bool rename_entry(const std::string& from, const std::string& to);
  /// A writer's change of the file that is there (the same file, as open
  /// handles see it): its bytes become `data`. False when no regular file
  /// is at `path`.
  bool change_file(const std::string& path, std::string data);
  /// Another program opens the file for writing (true) or closes it again.
  void hold_for_writing(const std::string& path, bool held);
  /// The permission bits, owner and group of the entry at `path`.
  void set_owner(const std::string& path, std::uint32_t mode,
                 std::uint32_t uid = 0, std::uint32_t gid = 0);
  /// The stat of the entry `path` names, links not followed, unlogged.
  std::optional<HostStat> stat_of(const std::string& path) const;
  /// With false, writers() cannot tell from now on (a file of another
  /// owner, a file system without leases).
  void set_leases(bool leases) { leases_ = leases; }
  /// What now_ns() answers; the files' times are the host's clock, which
  /// counts one a change from 1.
  void set_now(std::int64_t now) { now_ = now; }
  /// With true, the host has nameless files (create_unnamed(),
  /// link_unnamed(), logged "unnamed DIR" and "link PATH"); without, the
  /// callers write under temporary names.
  void set_unnamed(bool unnamed) { unnamed_ = unnamed; }
  /// With true, a name is found under any spelling (letter case folded),
  /// as on vfat or a casefolded ext4 directory: the entry stored keeps its
  /// spelling, and every spelling of it is that one file.
  void set_case_insensitive(bool folds) { folds_case_ = folds; }
  /// With false, lock_open() cannot lock anything (a file system without
  /// flock); logged "lock PATH" either way.
  void set_locks(bool locks) { locks_ = locks; }

  /// The bytes of a file, or nullopt when there is no regular file at
  /// `path` (a link is not followed).
  std::optional<std::string> contents(const std::string& path) const;
  /// Every entry's path (files, directories, links, FIFOs), sorted, as
  /// stored: no link on the way.
  std::vector<std::string> paths() const;
  /// What is at `path` (a link is not followed: kOther), or nullopt.
  std::optional<FileKind> kind_of(const std::string& path) const;
  /// The names in the directory `path` names, sorted; none when it is no
  /// directory.
  std::vector<std::string> names(const std::string& path) const;

  /// Calls in order, such as "open /A/X read", "open /A/X create",
  /// "read /A/X 512", "write /A/X 10", "truncate /A/X 0", "close /A/X",
  /// "stat /A/X", "list /A", "rename /A/X /A/Y", "remove /A/X",
  /// "sync /A/X", "syncdir /A", "copy /A/X /B/X", "getcwd", "watch /A",
  /// "events N" (N events handed over), "unwatch /A", "fstat /A/X" and
  /// "writers /A/X", "access /A".
  const std::vector<std::string>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  /// How many logged calls begin with `prefix` ("read ", "write /A/X").
  std::size_t count(std::string_view prefix) const;

  /// The next call named `call` ("open", "read", "write", "truncate",
  /// "close", "rename", "remove", "stat", "list", "sync", "syncdir",
  /// "copy", "watch", "events", "access") fails with `error`, doing
  /// nothing else.
  void fail_next(const std::string& call, DosError error);
  /// From now on at most `bytes` more bytes fit on the disk; a write that
  /// does not fit falls short.
  void set_space_left(std::uint64_t bytes) { space_left_ = bytes; }

  /// With false, watch() refuses every directory from now on (a network
  /// mount, no watches left); watches already given go on.
  void set_watchable(bool watchable) { watchable_ = watchable; }
  /// watch() refuses this one directory (by whatever path it is reached).
  void refuse_watch(const std::string& directory);
  /// At most `events` reports wait to be read; past that one kOverflow is
  /// queued and nothing more until read_events() has taken them.
  void set_event_limit(std::size_t events) { event_limit_ = events; }
  /// How many watches are on.
  std::size_t watches() const { return watches_.size(); }

  /// Called at the start of every host call from now on (nullptr: none).
  /// A change it makes through the helpers is the foreign change a live
  /// spool sees between two calls; host calls it makes itself are not
  /// interfered with again.
  void set_interference(Interference interference) {
    interference_ = std::move(interference);
  }

  std::optional<std::string> working_directory() override;
  std::optional<std::string> canonical_path(const std::string& path) override;
  DosError stat(const std::string& path, HostStat& out,
                Follow follow = Follow::kNo) override;
  DosError list_directory(const std::string& path,
                          const DirectoryVisitor& visit) override;
  DosError open(const std::string& path, HostOpen how, int& handle,
                HostStat* out = nullptr,
                const HostStat* like = nullptr) override;
  DosError stat_open(int handle, HostStat& out) override;
  Writers writers(int handle) override;
  Writers writers_since(int handle) override;
  std::int64_t now_ns() override { return now_; }
  DosError read(int handle, char* data, std::size_t size,
                std::size_t& done) override;
  DosError write(int handle, const char* data, std::size_t size,
                 std::size_t& done) override;
  DosError truncate(int handle, std::uint64_t size) override;
  DosError sync(int handle) override;
  /// Locks are per handle: another handle of the same file is refused
  /// (kTaken) until the holder is closed.
  Lock lock_open(int handle) override;
  DosError close(int handle) override;
  DosError copy_contents(int from, int to,
                         std::optional<std::uint64_t> size_seen,
                         std::uint64_t& copied) override;
  DosError rename(const std::string& from, const std::string& to,
                  Replace replace) override;
  DosError create_unnamed(const std::string& directory, int& handle,
                          const HostStat* like = nullptr) override;
  DosError link_unnamed(int handle, const std::string& path) override;
  /// Permissions are not modelled: what is there may be written, unless
  /// fail_next("access") says otherwise.
  DosError may_write(const std::string& path, FileKind kind) override;
  DosError remove(const std::string& path) override;
  DosError sync_directory(const std::string& path) override;
  DosError watch(const std::string& directory, int& watch,
                 HostStat* identity = nullptr) override;
  DosError read_events(std::vector<WatchEvent>& out) override;
  void unwatch(int watch) override;

 private:
  struct Node {
    FileKind kind = FileKind::kRegular;
    bool is_link = false;       // kind is then kOther
    std::string data;           // a file's bytes, a link's target
    std::int64_t mtime_ns = 0;  // the change time too
    std::uint32_t mode = 0644;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    int writers = 0;  // other programs holding the file open for writing
    int watch = -1;   // a directory's watch, or -1
    // Which file it is, as the kernel's inode number tells.
    std::uint64_t inode = next_inode();
  };
  static std::uint64_t next_inode() {
    static std::uint64_t last = 0;
    return ++last;
  }
  static HostStat stat_of_node(const Node& node);
  // A new regular file, made like `like` (see HostFs::open).
  static std::shared_ptr<Node> new_file(const HostStat* like);
  struct Handle {
    std::string path;  // as opened, for the log
    std::shared_ptr<Node> node;
    std::uint64_t position = 0;
    bool writable = false;
    // A read lease is held on it; broken by a writer's open since.
    bool leased = false;
    bool broken = false;
    bool locked = false;  // lock_open() holds the file's lock on it
  };
  // The entry `path` names, links not followed, or nullptr.
  std::shared_ptr<Node> node_at(const std::string& path);
  // A writer has opened the file: every lease on it is broken.
  void break_leases(const std::shared_ptr<Node>& node);

  // Runs the interference, once and never from within itself.
  void interfere(std::string_view call, const std::string& path);
  // The failure arranged for the next `call`, taken, or kNone.
  DosError arranged(const std::string& call);
  // Runs the interference, then logs the call and answers an arranged
  // failure for it, if any.
  DosError enter(const std::string& call, const std::string& path,
                 const std::string& entry);
  // The map key of the entry `path` names, directories on the way (and
  // with Follow::kYes the entry itself) followed through links.
  // kPathNotFound when a directory on the way is missing or no directory.
  DosError locate(const std::string& path, Follow follow, std::string& key,
                  int depth = 0) const;
  const Node* find(const std::string& key) const;
  // The key of `path` for a helper's new entry, its directories made.
  std::string place_for(const std::string& path);
  void insert(const std::string& key, std::shared_ptr<Node> node);
  // Removes an entry (a directory with everything in it), each name's
  // removal reported, and a watched directory's loss.
  void erase(const std::string& key);
  // Renames an entry and everything below it.
  void move(const std::string& from_key, const std::string& to_key);
  // Reports a change of `name` in the directory `directory_key`, when
  // watched, and moves the directory's clock.
  void changed(const std::string& directory_key, std::string_view name,
               WatchEvent::Kind kind);
  void queue(WatchEvent event);
  Handle* find_handle(int handle);
  // A write on an open handle, the disk's space counted.
  DosError write_bytes(Handle& h, const char* data, std::size_t size,
                       std::size_t& done);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, Handle> handles_;
  std::map<std::string, std::vector<DosError>> failures_;
  std::vector<std::string> log_;
  std::optional<std::string> working_directory_ = "/";
  std::optional<std::uint64_t> space_left_;
  std::int64_t clock_ = 1;
  int next_handle_ = 3;

  bool watchable_ = true;
  std::vector<std::string> refused_;  // keys of directories refused
  std::map<int, std::shared_ptr<Node>> watches_;
  int next_watch_ = 1;
  std::vector<WatchEvent> events_;
  std::size_t event_limit_ = 16384;
  bool overflowed_ = false;

  bool leases_ = true;
  bool unnamed_ = false;
  bool folds_case_ = false;
  bool locks_ = true;
  // Long after every file's times, unless a test sets it.
  std::int64_t now_ = std::int64_t{1} << 62;

  Interference interference_;
  bool interfering_ = false;
};

}  // namespace spool::testing
