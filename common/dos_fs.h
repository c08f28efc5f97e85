#pragma once

// DOS file services over the host: drives mapped to host directories, the
// current drive and directory, DOS name normalisation, and finding the
// host file behind a DOS path (case-insensitively, FAT padding blanks not
// counting). Every operation that names a file takes a normalised DOS path
// (drive, colon, backslash, upper-case 8.3 components).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "common/host_fs.h"

namespace spool {

enum class Wildcards { kRefused, kAllowed };

/// Where a normalised DOS path lives on the host.
struct Resolved {
  /// kNone: the file exists at `host_path`. kFileNotFound: its directory
  /// exists and `host_path` is the name to create it under (upper case,
  /// padding blanks dropped). kPathNotFound: a directory is missing.
  DosError error = DosError::kNone;
  std::string host_path;
  /// With kNone: the path names a directory; its size and mtime.
  bool is_directory = false;
  HostStat file_stat;
  /// The host directory that holds (or would hold) the file, and its mtime
  /// when it was looked at.
  std::string host_directory;
  /// Unknown when the file was found at once in a remembered directory.
  std::optional<std::int64_t> directory_mtime_ns;
};

class DosFs {
 public:
  /// Drive roots come from DOSDRIVE_A .. DOSDRIVE_Z in `environment`
  /// ("NAME=value" entries); with none set, drive C is the host root.
  DosFs(HostFs& host, const std::vector<std::string>& environment);
  ~DosFs();
  DosFs(const DosFs&) = delete;
  DosFs& operator=(const DosFs&) = delete;

  HostFs& host() { return host_; }

  /// The full DOS path of `name`: drive, current directory, upper case,
  /// 8.3 components, "." and ".." applied. FatalError 64 for a name that
  /// breaks a naming rule (with Wildcards::kAllowed, "*" and "?" pass in
  /// the last component), 68 when the drive's current directory cannot be
  /// told.
  Bytes normalise_file_name(std::string_view name,
                            Wildcards wildcards = Wildcards::kRefused);

  /// Finds the host file of a normalised DOS path: each component is looked
  /// up case-insensitively (exact spelling first), blanks that pad a base
  /// name or an extension not counting. error is kAccessDenied when the
  /// host refused the lookup.
  Resolved resolve(std::string_view dos_path);
  /// resolve() of several paths at one moment: a directory that must be
  /// looked at before a missing name is believed is looked at once for
  /// all of them.
  std::vector<Resolved> resolve_at_once(
      const std::vector<std::string_view>& dos_paths);

  /// resolve() of a file about to be read, opened on the way where that
  /// spares a lookup: when `handle` is set on return the lookup found a
  /// regular file and it is open for reading (file_stat is the open
  /// file's); otherwise `handle` is -1 and the answer is resolve()'s.
  Resolved resolve_for_reading(std::string_view dos_path, int& handle);
  /// resolve() and open. kCreateNew creates the file under its normalised
  /// name; kExists if the name (in any case) is taken.
  DosError open(std::string_view dos_path, HostOpen how, int& handle);
  /// open() of a path resolve() has just found, without looking it up again.
  DosError open(const Resolved& where, HostOpen how, int& handle);
  /// Removes the file a normalised DOS path names, found as resolve()
  /// finds it: kAccessDenied for a directory, kFileNotFound when there is
  /// none.
  DosError remove(std::string_view dos_path);
  /// remove() of a path resolve() has just found.
  DosError remove(const Resolved& where);
  enum class Durable { kNo, kYes };
  /// Renames within the host; `to` is created under its normalised name
  /// unless it exists already (then kExists, or replaced with kYes). With
  /// Durable::kYes the directory's new entry is flushed to the disk too.
  DosError rename(std::string_view from_dos, std::string_view to_dos,
                  Replace replace, Durable durable = Durable::kNo);

  /// The host entries of the directory a normalised DOS path names (its
  /// last component is a directory, or the root).
  DosError list_directory(std::string_view dos_directory,
                          std::vector<HostDirEntry>& out);
  DosError list_directory(std::string_view dos_directory,
                          const DirectoryVisitor& visit);

  /// A program other than this one may have changed the host directories
  /// (a command run in a child process): drop what is remembered of them.
  void forget_directories();

  /// Tells this layer that `host_path` was created behind its
  /// back by code of this process that went to the host directly. Call it
  /// right after the change: the remembered directory takes the mtime the
  /// change gave it, trusting that no other program wrote it meanwhile.
  void note_created(const std::string& host_path);
  /// Tells this layer that code of this process is about to change the
  /// directory of `where` (a path resolve() has just looked up) behind its
  /// back: a remembered listing no longer current is dropped, so that
  /// note_created() afterwards does not cover up someone else's change.
  void before_change(const Resolved& where);

 private:
  class DirectoryCache;

  // The host name in `directory` that DOS name `dos_name` matches.
  // kFileNotFound when there is none.
  // `directory_stat` is the directory's stat when the caller has just
  // taken it.
  enum class Probes { kToDo, kDone };
  DosError find_entry(const std::string& directory, std::string_view dos_name,
                      std::string& found, bool& is_directory,
                      const HostStat* directory_stat = nullptr,
                      HostStat* found_stat = nullptr,
                      Probes probes = Probes::kToDo);
  // Which spellings of a name are worth a probe (see DirectoryCache).
  struct Spellings {
    bool upper = true;
    bool lower = true;
    bool known = false;  // from a remembered listing
  };
  // A name in a directory looked up before, as the ways that go by its
  // spellings take it: the host directory, the name without its padding
  // and its folded key. nullopt for any other name.
  struct SpelledName {
    const std::string* directory;
    std::string name;
    std::string key;
  };
  std::optional<SpelledName> spelled_name(std::string_view dos_path);
  // remove() of a name in a directory looked up before, without a lookup
  // of its own; nullopt when only the general way can tell.
  std::optional<DosError> remove_by_spelling(std::string_view dos_path);
  // Probes the upper- and lower-case spellings of `dos_name` in
  // `directory`, of those `worth` asks for.
  DosError probe_spellings(const std::string& directory,
                           std::string_view dos_name, std::string& found,
                           HostStat& found_stat, Spellings worth,
                           std::string* found_path = nullptr);

  // The directory's stat that lets a miss be believed; during
  // resolve_at_once() each directory is looked at once.
  DosError stat_for_miss(const std::string& directory, HostStat& st);

  HostFs& host_;
  std::vector<std::pair<std::string, HostStat>>* looked_at_ = nullptr;
  // The last directory stat_for_miss() looked at, and the host's moment
  // right after.
  struct Look {
    std::string directory;
    HostStat stat;
    std::uint64_t moment = 0;
  };
  std::optional<Look> last_look_;
  std::array<std::optional<std::string>, 26> drive_roots_;
  char current_drive_ = 'C';
  std::optional<Bytes> current_directory_;  // nullopt: cannot be told
  std::unique_ptr<DirectoryCache> cache_;
  // Host directory of each DOS directory path looked up so far.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const {
      return std::hash<std::string_view>{}(path);
    }
  };
  std::unordered_map<std::string, std::string, PathHash, std::equal_to<>>
      directories_seen_;
};

/// True when `host_name` is a name a DOS directory entry can hold: a base
/// name of 1 to 8 bytes and an optional extension of 1 to 3, no byte below
/// 33 or above 126 and none of the characters DOS names refuse.
bool is_dos_name(std::string_view host_name);

}  // namespace spool
