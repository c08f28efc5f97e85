#pragma once

// What the file layer remembers of host directories, and the one rule that
// keeps it true: a directory is remembered only while the kernel reports
// every change of its names (a watch, added before the directory is
// read), and every reported change, this program's own and everyone
// else's, is applied in order before a remembered answer is given. A
// report that changes were lost, or that the directory itself went,
// drops what is remembered of it. Where the host cannot watch a directory
// (a network mount, no watches left), no listing of it is remembered and
// the caller asks the host every time; only the directory's identity is
// kept (knows()), which one look at its path confirms.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dosfs/host_fs.h"

namespace spool {

/// Which host spellings of one DOS name a directory may hold.
struct Spellings {
  /// The name in upper case (also a name without letters) may be there: a
  /// look under that spelling tells. False means it is certainly not.
  bool upper = false;
  /// The same in lower case.
  bool lower = false;
  /// Every other host name with the name's folded key (mixed case, padding
  /// blanks), exactly: what the cache holds, valid until its next change
  /// (a catch-up, an own change, another spellings()).
  std::span<const std::string> others;
  /// Not remembered: `others` is from the step's one reading of a
  /// directory that cannot be watched, and the two spellings above must
  /// be looked at.
  bool from_reading = false;
  /// The reading's failure, which is the lookup's.
  DosError error = DosError::kNone;
};

/// The index of the first of `entries` that `matches`, looked at from
/// `start` on and round (the entry used last, where a step's lookups go
/// from one directory to another); entries.size() for none.
template <typename Entry, typename Matches>
std::size_t find_from(const std::vector<Entry>& entries, std::size_t start,
                      Matches&& matches) {
  const std::size_t n = entries.size();
  std::size_t i = start < n ? start : 0;
  for (std::size_t tried = 0; tried < n; ++tried) {
    if (matches(entries[i])) {
      return i;
    }
    i = i + 1 == n ? 0 : i + 1;
  }
  return n;
}

class DirectoryCache {
 public:
  /// A remembered directory, as knows() found it for the spellings() that
  /// follows (valid until the cache next changes).
  struct Directory;

  /// How many directories are remembered at once (a run works two spools
  /// and its working directory).
  static constexpr std::size_t kMaxDirectories = 8;

  explicit DirectoryCache(HostFs& host);
  ~DirectoryCache();
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;

  /// Applies every change the kernel has reported since the last call, in
  /// order, this program's own and everyone else's: call it before the
  /// answers of one lookup. True when there was any report to apply.
  /// Outside a step it also makes every remembered directory due to be
  /// confirmed at its next use.
  bool catch_up();

  /// A change of a name in `directory` that this program made and the
  /// kernel confirmed (a file made, linked, renamed or removed), applied
  /// at once: lookups that share one catch-up see it before its report is
  /// read. The report, applied in its turn, changes nothing more, as
  /// every report is applied in order over it.
  void own_change(std::string_view directory, std::string_view name,
                  WatchEvent::Kind kind);

  /// While a step lasts (begin_step() to end_step(), nested as scopes),
  /// a remembered directory is confirmed once, at its first use in the
  /// step, rather than after every catch-up: a directory is confirmed by
  /// one look at its path (links on the way followed), and one that is
  /// another directory now, or none, is dropped.
  void begin_step();
  void end_step();
  /// Within a step too: the step's readings are taken again at their next
  /// use, and each remembered directory is confirmed again at its next
  /// use.
  void new_epoch() { ++epoch_; }
  /// From now on nothing is remembered or read for spellings(): a program
  /// that runs one command for a caller that has looked its names up.
  void stop_remembering() {
    clear();
    known_.clear();
    remembering_ = false;
  }

  /// The spellings under which the folded key `key` may be in `directory`,
  /// from its remembered listing as catch_up() left it; the directory is
  /// watched and read first (and the changes made meanwhile applied) when
  /// it is not remembered yet. A directory that cannot be remembered is
  /// read once a step, its lookups in the step sharing the reading
  /// (from_reading). nullopt outside a step, or when the reading fails:
  /// the caller must ask the host. `remembered`: the directory as knows()
  /// just found it, not searched for again.
  std::optional<Spellings> spellings(const std::string& directory,
                                     std::string_view key,
                                     Directory* remembered = nullptr);

  /// Whether `directory` is remembered, as catch_up() left it.
  bool remembers(const std::string& directory);

  /// Takes note of the directory at `directory`, just found as `identity`
  /// (its look, links followed), so that its path need not be looked up
  /// component by component again while knows() confirms it.
  void know(const std::string& directory, const HostStat& identity);
  /// Whether the path `directory` is known to name the directory it named
  /// when it was looked up: it is remembered, or know() took note of it
  /// and one look at its path this epoch found the same directory (one
  /// replaced, moved or reached by a link pointed elsewhere is forgotten).
  /// Also where a directory cannot be watched: its identity is the kernel's
  /// answer, not a remembered listing. `remembered`, when given, gets the
  /// remembered directory (nullptr for one known by its identity alone).
  bool knows(const std::string& directory, Directory** remembered = nullptr);

  /// Hands every entry of `directory` to `visit`, read from the host, and
  /// remembers the listing on the way when it is not remembered yet.
  DosError list(const std::string& directory, const DirectoryVisitor& visit);

  /// Drops what is remembered of every directory.
  void clear();

 private:
  // The remembered directory `path`, or nullptr.
  Directory* find(std::string_view path);
  // Whether `path` still names the directory `identity` is of: one look at
  // it once an epoch (`confirmed`, the epoch it was last confirmed in).
  bool confirm(const std::string& path, const HostStat& identity,
               std::uint64_t& confirmed);
  // Watches and reads `path` (handing entries to `visit` when given);
  // nullptr when it cannot be remembered.
  Directory* remember(const std::string& path, const DirectoryVisitor* visit,
                      DosError& error);
  void drop(std::size_t index);

  // The step's reading of a directory that cannot be remembered: the
  // names a look under the upper- or lower-case spelling does not find.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  // Folded key -> the host names kept in full under it.
  using Others = std::unordered_map<std::string, std::vector<std::string>,
                                    KeyHash, std::equal_to<>>;
  struct Reading {
    std::string path;
    std::uint64_t epoch = 0;
    Others others;
  };
  // nullptr outside a step; `error` when the reading fails.
  Reading* reading_of(const std::string& path, DosError& error);

  // A directory found by its path, known by its identity.
  struct Known {
    std::string path;
    HostStat identity;
    std::uint64_t confirmed = 0;  // the epoch it was last confirmed in
    std::uint64_t last_used = 0;
  };

  HostFs& host_;
  std::vector<Directory> directories_;
  std::vector<Known> known_;       // at most kMaxDirectories
  std::vector<Reading> readings_;  // a step's few directories
  // Directories the host refused to watch: asked every time.
  std::vector<std::string> refused_;
  std::uint64_t clock_ = 0;
  // Where find() found a directory last: looked at first.
  std::size_t last_found_ = 0;
  std::vector<WatchEvent> events_;
  // A directory confirmed in the current epoch is known to be what its
  // path names; a new epoch begins with each catch-up outside a step and
  // with each step.
  std::uint64_t epoch_ = 1;
  int steps_ = 0;
  bool remembering_ = true;
};

}  // namespace spool
