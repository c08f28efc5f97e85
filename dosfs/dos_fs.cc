#include "dosfs/dos_fs.h"

#include <algorithm>

#include "base/fatal_error.h"
#include "dosfs/dos_name.h"

namespace spool {

DosFs::DosFs(HostFs& host, const std::vector<std::string>& environment)
    : host_(host), drives_(host, environment), cache_(host) {}

namespace {

// What a lookup of a new name says for making a file under it: kNone when
// it is free, kExists when anything answers to it, else the lookup's error.
DosError new_name_state(const Resolved& to) {
  switch (to.error) {
    case DosError::kFileNotFound:
      return DosError::kNone;
    case DosError::kNone:
    case DosError::kNotAFile:
    case DosError::kAmbiguous:
      return DosError::kExists;
    default:
      return to.error;
  }
}

}  // namespace

bool DosFs::looks_again(DosError error, int look) {
  return error == DosError::kFileNotFound && look < kLooksAgain;
}

void DosFs::own_change(const std::string& host_path, WatchEvent::Kind kind) {
  const auto [directory, name] = split_host_path(host_path);
  cache_.own_change(directory, name, kind);
}

DosError DosFs::remove_own(const std::string& host_path) {
  const DosError removed = host_.remove(host_path);
  if (removed == DosError::kNone) {
    own_change(host_path, WatchEvent::Kind::kGone);
  }
  return removed;
}

Bytes DosFs::normalise_file_name(std::string_view name, Wildcards wildcards) {
  return spool::normalise_file_name(drives_, name, wildcards);
}

Normalised DosFs::try_normalise(std::string_view name, Wildcards wildcards) {
  return spool::try_normalise(drives_, name, wildcards);
}

namespace {

// What a try of one spelling found.
enum class Tried {
  kNothing,    // nothing answers under it: the search goes on
  kSomething,  // an entry does: the search goes on, but reads no directory
  kEnough,     // the search ends: found what it sought, or refused
};
// Which spelling a try is of.
enum class Spelled { kUpper, kLower, kOther };

// The one search of the host spellings of the unpadded DOS name `name` in
// `directory`, for files and directories on the way alike: the upper-case
// spelling (DOS wrote it), the lower-case one (Unix tools did), then every
// other host name with the name's folded key `key` (which is its lower-case
// spelling, the name being unpadded). `known` (a remembered
// listing, or the step's reading of a directory that cannot be watched)
// tells which of them can be there at all; without it both spellings are
// tried, and the directory is read for the others when neither answers.
// `attempt(path, spelling, which)` tries one. `path` is the buffer each
// spelling's path is made in; `upper_path`, when given, is the upper-case
// spelling's path, made already (the attempt may take either over). kNone,
// or the failure of the reading, which ends the search.
template <typename Attempt>
DosError search_spellings(HostFs& host, const std::string& directory,
                          std::string_view name, const std::string& key,
                          const Spellings* known, Attempt&& attempt,
                          std::string& path,
                          std::string* upper_path = nullptr) {
  bool found = false;
  // False when the search ends with this try.
  const auto goes_on = [&](std::string_view spelling, Spelled which) {
    std::string* tried_path = &path;
    if (which == Spelled::kUpper && upper_path != nullptr) {
      tried_path = upper_path;
    } else {
      join_host_into(path, directory, spelling);
    }
    const Tried tried = attempt(*tried_path, spelling, which);
    found = found || tried == Tried::kSomething;
    return tried != Tried::kEnough;
  };
  if ((known == nullptr || known->upper) && !goes_on(name, Spelled::kUpper)) {
    return DosError::kNone;
  }
  if (key != name && (known == nullptr || known->lower) &&
      !goes_on(key, Spelled::kLower)) {
    return DosError::kNone;
  }
  std::vector<std::string> read;
  if (known == nullptr && !found) {
    const DosError error =
        host.list_directory(directory, [&](std::string_view entry, FileKind) {
          // The two spellings tried a moment ago too: one of them there
          // now was made (or renamed to) since, and is looked at again.
          if (folded_key(entry) == key) {
            read.emplace_back(entry);
          }
        });
    if (error != DosError::kNone) {
      return error;
    }
  }
  for (const std::string& other :
       known != nullptr ? known->others : std::span<const std::string>(read)) {
    if (!goes_on(other, Spelled::kOther)) {
      break;
    }
  }
  return DosError::kNone;
}

}  // namespace

DosFs::Look DosFs::find_in(const std::string& host_directory,
                           std::string_view dos_name, Probe probe, int* handle,
                           Resolved& out, const std::string* known,
                           DirectoryCache::Directory* remembered) {
  std::string padded;  // the name unpadded, where blanks pad it
  const std::string_view name = unpadded(dos_name, padded);
  // The name to create the file under, unless another spelling is found.
  join_host_into(out.host_path, host_directory, name);
  if (name.empty()) {
    out.error = DosError::kFileNotFound;
    return Look::kSure;
  }
  std::string& key = key_;
  lower_spelling_into(key, name);  // folded: it is unpadded
  // A remembered listing tells which of the spellings can be there at all.
  std::optional<Spellings> spellings =
      cache_.spellings(host_directory, key, remembered);
  if (!spellings && looking_up_free_) {
    // The caller found no spelling of it: only the two a look can find
    // are looked at again, and no reading looks for the others.
    spellings = Spellings{true, true, {}, true, DosError::kNone};
  }
  if (spellings && spellings->error != DosError::kNone) {
    out.error = spellings->error == DosError::kFileNotFound
                    ? DosError::kPathNotFound
                    : spellings->error;
    return Look::kSure;
  }
  // Asked only where another host name is tried.
  int asks_dos_name = -1;
  Finds& finds = finds_;
  finds.reset();
  const DosError unread = search_spellings(
      host_, host_directory, name, key, spellings ? &*spellings : nullptr,
      [&](std::string& path, std::string_view spelling, Spelled which) {
        if (which == Spelled::kOther) {
          // A host name no DOS entry can hold ("A0000 .dat" next to
          // A0000.dat) is no file a DOS name means: matching it would hand
          // a job someone else's bytes. Only a name that is no DOS name
          // itself (a long directory of the working directory's path) may
          // find one.
          if (asks_dos_name < 0) {
            asks_dos_name = is_dos_name(name) ? 1 : 0;
          }
          if (asks_dos_name == 1 && !is_dos_name(spelling)) {
            return Tried::kNothing;
          }
          ++finds.listed;
        }
        const int before = finds.count;
        if (!look_at(path, probe, known, finds)) {
          return Tried::kEnough;
        }
        if (finds.count == before) {
          return Tried::kNothing;
        }
        // On a disk shown to answer every spelling of a name with its one
        // file, the upper-case spelling found it: the others would find it
        // again.
        return which == Spelled::kUpper && folds_spellings(finds.stat[0].device)
                   ? Tried::kEnough
                   : Tried::kSomething;
      },
      spelling_path_, &out.host_path);
  if (unread != DosError::kNone) {
    finds.refused =
        unread == DosError::kFileNotFound ? DosError::kPathNotFound : unread;
  }
  if (finds.refused != DosError::kNone && out.host_path.empty()) {
    join_host_into(out.host_path, host_directory, name);  // taken by a find
  }
  return judge(host_directory, key, spellings && !spellings->from_reading,
               finds, handle, out);
}

bool DosFs::look_at(std::string& path, Probe probe, const std::string* known,
                    Finds& finds) {
  HostStat st;
  ++finds.tried;
  if (known != nullptr && path == *known) {
    finds.add(path, st);
    return true;
  }
  if (probe == Probe::kOpenToRead && finds.opened < 0) {
    int fd = -1;
    const DosError error = host_.open(path, HostOpen::kRead, fd, &st);
    if (error == DosError::kNone) {
      finds.opened = fd;
      finds.add(path, st);
      return true;
    }
    if (error == DosError::kFileNotFound) {
      return true;
    }
    if (error != DosError::kNotAFile && error != DosError::kAccessDenied) {
      finds.refused = error;
      return false;
    }
    // Something but a readable file: what it is, a look tells.
  }
  const DosError error = host_.stat(path, st, Follow::kNo);
  if (error == DosError::kFileNotFound) {
    return true;
  }
  if (error != DosError::kNone) {
    finds.refused = error;
    return false;
  }
  if (st.kind == FileKind::kOther) {
    // A link to a directory is a directory (a spool may be one); a link
    // to anything else, or a FIFO, is no DOS file.
    HostStat target;
    if (host_.stat(path, target, Follow::kYes) == DosError::kNone &&
        target.is_directory()) {
      st = target;
    }
  }
  if (probe == Probe::kOpenToRead && finds.opened < 0 && st.is_regular()) {
    // Refused to this user: the open says so below.
    finds.refused = DosError::kAccessDenied;
    return false;
  }
  finds.add(path, st);
  return true;
}

DosFs::Look DosFs::judge(const std::string& host_directory,
                         const std::string& key, bool remembered, Finds& finds,
                         int* handle, Resolved& out) {
  const auto close_opened = [&] {
    if (finds.opened >= 0) {
      (void)host_.close(finds.opened);
    }
  };
  if (finds.refused != DosError::kNone) {
    close_opened();
    out.error = finds.refused;
    return Look::kSure;
  }
  if (finds.count == 0) {
    out.error = DosError::kFileNotFound;
    if (remembered && finds.tried > 0) {
      return Look::kStale;
    }
    return finds.listed > 0 ? Look::kVanished : Look::kSure;
  }
  if (finds.count > 1 && one_file_under_spellings(host_directory, key, finds)) {
    finds.count = 1;
  }
  // The upper-case spelling is tried first: a find under any other
  // spelling takes the place of the name to create in out.host_path (the
  // buffers swapped, to be used again).
  out.host_path.swap(finds.path[0]);
  out.stat = finds.stat[0];
  if (finds.count > 1) {
    // Two host files answer to one DOS name (x_hub_ex.301 beside
    // X_HUB_EX.301, made by a Linux tool): taking either would be a guess.
    close_opened();
    out.error = DosError::kAmbiguous;
    out.twin_path.swap(finds.path[1]);
    return Look::kSure;
  }
  out.error =
      out.stat.kind == FileKind::kOther ? DosError::kNotAFile : DosError::kNone;
  if (handle != nullptr) {
    *handle = finds.opened;
  } else {
    close_opened();
  }
  return Look::kSure;
}

bool DosFs::folds_spellings(std::uint64_t device) const {
  return device != 0 &&
         std::find(folding_devices_.begin(), folding_devices_.end(), device) !=
             folding_devices_.end();
}

bool DosFs::one_file_under_spellings(const std::string& host_directory,
                                     const std::string& key, Finds& finds) {
  // A spelling taken as known was not looked at: its identity is.
  for (int i = 0; i < 2; ++i) {
    if (finds.stat[i].inode != 0) {
      continue;
    }
    if (host_.stat(finds.path[i], finds.stat[i], Follow::kNo) ==
            DosError::kFileNotFound &&
        finds.count == 2) {
      // The caller's own file, gone from its name since it was put there
      // (another program renamed it to the other spelling, or removed it):
      // the other spelling is the one file that answers, no twin of ours.
      if (i == 0) {
        finds.path[0].swap(finds.path[1]);
        finds.stat[0] = finds.stat[1];
      }
      return true;
    }
  }
  // A case-insensitive file system (vfat, a casefolded ext4 directory, a
  // CIFS share) answers every spelling with the one file it holds.
  if (finds.count == 2 && finds.stat[0].same_file(finds.stat[1])) {
    return true;
  }
  // Some (exFAT through FUSE) give each spelling an inode number of its
  // own: the directory's reading holds a name once, whatever spellings
  // answer to it. Two entries with the name's key are two files.
  // The key is the name lower-cased, which is a DOS name when the name is.
  const bool asks_dos_name = is_dos_name(key);
  int entries = 0;
  std::string entry_name;
  const DosError read = host_.list_directory(
      host_directory, [&](std::string_view entry, FileKind) {
        if (folded_key(entry) == key &&
            (!asks_dos_name || is_dos_name(entry))) {
          ++entries;
          entry_name = entry;
        }
      });
  if (read != DosError::kNone || entries != 1) {
    return false;
  }
  // Every spelling found that the reading does not hold must answer
  // still, after it: one removed or renamed by another program between
  // the looks and the reading proves nothing (and may be the one taken),
  // so no guess is made then.
  for (const std::string& path : finds.path) {
    HostStat again;
    if (split_host_path(path).second != entry_name &&
        host_.stat(path, again, Follow::kNo) != DosError::kNone) {
      return false;
    }
  }
  if (finds.stat[0].device != 0 && !folds_spellings(finds.stat[0].device)) {
    folding_devices_.push_back(finds.stat[0].device);
  }
  return true;
}

DosError DosFs::find_directory(
    std::string_view dos_directory,
    std::shared_ptr<const std::string>& host_directory, bool& mapped,
    DirectoryCache::Directory*& remembered) {
  if (dos_directory.size() < 3 || dos_directory[1] != ':') {
    return DosError::kPathNotFound;
  }
  const std::string* root = drives_.root(to_upper_ascii(dos_directory[0]));
  if (root == nullptr) {
    return DosError::kPathNotFound;  // a drive with nothing behind it
  }
  if (const std::size_t i = find_from(
          directories_, last_mapped_,
          [&](const Mapped& m) { return m.dos_directory == dos_directory; });
      i < directories_.size()) {
    const Mapped& seen = directories_[i];
    if (cache_.knows(*seen.host_directory, &remembered)) {
      if (host_directory != seen.host_directory) {
        host_directory = seen.host_directory;  // kept room may share it
      }
      mapped = true;
      last_mapped_ = i;
      return DosError::kNone;
    }
    directories_.erase(directories_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // The directories of the path, each looked up in the one before.
  // Nothing of the directories on the way is remembered; the directory
  // found is known by its identity from then on (DirectoryCache::knows).
  std::string directory = *root;
  HostStat identity;
  for (std::string_view rest = dos_directory.substr(3); !rest.empty();) {
    const std::string_view component = take_dos_component(rest);
    if (component.empty()) {
      continue;
    }
    std::optional<std::string> next;
    if (const DosError error =
            find_subdirectory(directory, component, next, identity);
        error != DosError::kNone) {
      return error;
    }
    if (!next) {
      return DosError::kPathNotFound;
    }
    directory = std::move(*next);
  }
  if (directory == *root) {
    // The root itself is a setting that may name nothing.
    const DosError error = host_.stat(directory, identity, Follow::kYes);
    if (error == DosError::kAccessDenied) {
      return error;
    }
    if (error != DosError::kNone || !identity.is_directory()) {
      return DosError::kPathNotFound;
    }
  }
  cache_.know(directory, identity);
  host_directory = std::make_shared<const std::string>(std::move(directory));
  return DosError::kNone;
}

DosError DosFs::find_subdirectory(const std::string& directory,
                                  std::string_view component,
                                  std::optional<std::string>& next,
                                  HostStat& identity) {
  // The one difference from a file's look: the first spelling that is a
  // directory (links followed) ends the search, and an entry of another
  // kind, or a look the host fails, is passed over. No twin is looked for:
  // nothing of the directories on the way is remembered, and a second look
  // at each would cost every lookup one more call per directory. The
  // directory a path names is looked up as a file is (list_directory(),
  // lock_directory()).
  const std::string name = unpadded(component);
  DosError refused = DosError::kNone;
  const DosError unread = search_spellings(
      host_, directory, name, folded_key(name), nullptr,
      [&](const std::string& path, std::string_view, Spelled) {
        HostStat st;
        const DosError error = host_.stat(path, st, Follow::kYes);
        if (error == DosError::kAccessDenied) {
          refused = error;
          return Tried::kEnough;
        }
        if (error == DosError::kNone && st.is_directory()) {
          next = path;
          identity = st;
          return Tried::kEnough;
        }
        return Tried::kNothing;
      },
      spelling_path_);
  if (refused != DosError::kNone) {
    return refused;
  }
  return unread == DosError::kAccessDenied ? unread : DosError::kNone;
}

void DosFs::lookup(std::string_view dos_path, Probe probe, int* handle,
                   const std::string* known, Resolved& out) {
  out.error = DosError::kNone;
  out.twin_path.clear();
  out.stat = HostStat{};
  // Every remembered answer below is given with the kernel's reports of
  // changes applied up to now (within one AtOnce: up to its first lookup).
  if (!caught_up_) {
    cache_.catch_up();
    caught_up_ = at_once_ > 0;
  }
  const auto [directory_part, last] = split_dos_path(dos_path);
  bool mapped = false;
  DirectoryCache::Directory* remembered = nullptr;
  if (const DosError error =
          find_directory(directory_part, out.directory, mapped, remembered);
      error != DosError::kNone) {
    out.directory.reset();
    out.host_path.clear();
    out.error = error;
    return;
  }
  const std::string& directory = *out.directory;
  if (last.empty()) {
    out.host_path = directory;  // the path names the directory itself
    out.error = host_.stat(directory, out.stat, Follow::kYes);
    if (out.error == DosError::kFileNotFound) {
      out.error = DosError::kPathNotFound;
    }
    return;
  }
  // A spelling the remembered listing holds but the host no longer has
  // was renamed or removed after the reports were read: with the reports
  // read again, the name is looked for again (a few times at most).
  // Likewise a name the directory's reading held but the host no longer
  // has when it is looked at.
  looking_up_free_ = trusting_ && !caller_free_.empty() &&
                     dos_path == std::string_view(caller_free_);
  for (int look = 0;; ++look) {
    const Look seen =
        find_in(directory, last, probe, handle, out, known, remembered);
    if (seen == Look::kSure || look == kLooksAgain ||
        (seen == Look::kStale && !cache_.catch_up())) {
      break;
    }
    remembered = nullptr;  // searched for again after what may drop it
    out.error = DosError::kNone;
    out.twin_path.clear();
    out.stat = HostStat{};
  }
  // The directory's host name is kept as long as the directory is known
  // to be the one it named.
  if (!mapped && cache_.knows(directory)) {
    directories_.push_back({std::string(directory_part), out.directory});
  }
  if (out.error == DosError::kPathNotFound) {
    out.directory.reset();
  }
}

const std::string& Resolved::no_directory() {
  static const std::string kNone;
  return kNone;
}

Resolved DosFs::resolve(std::string_view dos_path) {
  Resolved out;
  resolve(dos_path, out);
  return out;
}

void DosFs::resolve(std::string_view dos_path, Resolved& out) {
  lookup(dos_path, Probe::kStat, nullptr, nullptr, out);
}

bool DosFs::take_back_beside_twin(std::string_view dos_path) {
  contradicted();  // every report up to now, the command's own included
  const Resolved& where = looked_;
  lookup(dos_path, Probe::kStat, nullptr, nullptr, looked_);
  if (where.error != DosError::kAmbiguous) {
    return false;
  }
  const auto [directory, name] = split_dos_path(dos_path);
  const std::string ours = join_host(where.host_directory(), unpadded(name));
  if (where.host_path == ours || where.twin_path == ours) {
    (void)remove_own(ours);
  }
  return true;
}

bool DosFs::has_twin(std::string_view dos_path, const std::string& ours) {
  // A twin made by another program a moment ago must be found: the look
  // sees every report up to now, whatever AtOnce lives.
  contradicted();
  lookup(dos_path, Probe::kStat, nullptr, &ours, looked_);
  return looked_.error == DosError::kAmbiguous;
}

DosError DosFs::open_to_read(std::string_view dos_path, int& handle,
                             Resolved& where) {
  handle = -1;
  lookup(dos_path, Probe::kOpenToRead, &handle, nullptr, where);
  if (where.error != DosError::kNone) {
    return where.error;
  }
  if (where.stat.is_directory()) {
    return DosError::kAccessDenied;  // DOS opened no directory as a file
  }
  return handle >= 0 ? DosError::kNone : DosError::kAccessDenied;
}

DosError DosFs::open_to_write(const Resolved& where, int& handle) {
  if (where.error != DosError::kNone) {
    return where.error;
  }
  if (where.stat.is_directory()) {
    return DosError::kAccessDenied;
  }
  return host_.open(where.host_path, HostOpen::kWrite, handle);
}

namespace {

// To a caller that makes, moves or names a file, another spelling of the
// name made meanwhile is the name taken.
DosError taken_if_twin(DosError error) {
  return error == DosError::kAmbiguous ? DosError::kExists : error;
}

}  // namespace

DosError DosFs::put_in_place(Placing& placing) {
  const std::string& to = placing.to.host_path;
  DosError error = DosError::kNone;
  switch (placing.put) {
    case Put::kCreate:
      error = host_.open(to, HostOpen::kCreateNew, placing.file->handle(),
                         nullptr, placing.like);
      break;
    case Put::kLink:
      error = host_.link_unnamed(placing.file->handle(), to);
      break;
    case Put::kRename:
    case Put::kMove:
      error = host_.rename(*placing.from, to, placing.replace);
      break;
  }
  if (error != DosError::kNone) {
    if (error == DosError::kExists) {
      contradicted();  // the name its lookup found free is taken
    }
    return error;
  }
  placing.named = true;
  own_change(to, WatchEvent::Kind::kAppeared);
  if (placing.from != nullptr) {
    own_change(*placing.from, WatchEvent::Kind::kGone);
  }
  // A file taken back must not be there: a copy reported failed would be
  // delivered again from its source, a rename reported failed would leave
  // its job in two places. A file that replaced another (COPY /Y) has
  // nothing to go back to.
  const auto take_back = [&](DosError why) {
    if (placing.replace == Replace::kNo) {
      if (placing.put == Put::kMove) {
        if (host_.rename(to, *placing.from, Replace::kNo) == DosError::kNone) {
          own_change(to, WatchEvent::Kind::kGone);
          own_change(*placing.from, WatchEvent::Kind::kAppeared);
        }
      } else {
        (void)remove_own(to);
      }
    }
    return why;
  };
  // The kernel refuses only the very same host name: another spelling
  // made meanwhile leaves two files under one DOS name.
  if (placing.replace == Replace::kNo && has_twin(placing.to_dos, to)) {
    return take_back(DosError::kAmbiguous);
  }
  // A name the disk may not keep is no name: the file goes back, and the
  // caller's job waits where it was rather than being in two places.
  if (placing.durable == Durable::kYes) {
    if (shared_flush_ != nullptr) {
      std::vector<std::string>& owed = shared_flush_->owed_;
      if (std::find(owed.begin(), owed.end(), placing.to.host_directory()) ==
          owed.end()) {
        owed.push_back(placing.to.host_directory());
      }
    } else if (error = host_.sync_directory(placing.to.host_directory());
               error != DosError::kNone) {
      return take_back(error);
    }
  }
  // The handle, and a temporary's lock on it, is kept until the file is
  // in place: another run must not take the temporary for a leftover.
  if (placing.closes) {
    if (error = placing.file->close(); error != DosError::kNone) {
      return take_back(error);
    }
  }
  return DosError::kNone;
}

DosError DosFs::create(std::string_view dos_path, int& handle,
                       const HostStat* like) {
  const Resolved& where = placed_;
  lookup(dos_path, Probe::kStat, nullptr, nullptr, placed_);
  if (const DosError taken = new_name_state(where); taken != DosError::kNone) {
    return taken;
  }
  HostHandle made(*this);
  Placing placing{.put = Put::kCreate,
                  .to_dos = dos_path,
                  .to = where,
                  .file = &made,
                  .like = like};
  if (const DosError error = put_in_place(placing); error != DosError::kNone) {
    return taken_if_twin(error);
  }
  handle = made.handle();
  made.release();
  return DosError::kNone;
}

namespace {

// Whether the file open as `handle` is the one at `host_path` now.
bool still_at(HostFs& host, int handle, const std::string& host_path) {
  HostStat opened;
  HostStat named;
  return host.stat_open(handle, opened) == DosError::kNone &&
         host.stat(host_path, named, Follow::kNo) == DosError::kNone &&
         opened.same_file(named);
}

}  // namespace

DosError DosFs::create_locked(const std::string& host_path, int& handle,
                              const HostStat* like) {
  HostHandle fresh(host_);
  if (const DosError made = host_.open(host_path, HostOpen::kCreateNew,
                                       fresh.handle(), nullptr, like);
      made != DosError::kNone) {
    return made;
  }
  own_change(host_path, WatchEvent::Kind::kAppeared);
  // The lock says "a live run writes this" to every other run that finds
  // the name taken; it is taken before a byte is written.
  switch (host_.lock_open(fresh.handle())) {
    case HostFs::Lock::kHeld:
      // Another run may have found the file before the lock, taken it for
      // a leftover, removed it and made its own: the name must still be
      // this file, or it is that run's now.
      if (!still_at(host_, fresh.handle(), host_path)) {
        return DosError::kExists;
      }
      break;
    case HostFs::Lock::kTaken:
      // Another run found it first and took it for a leftover: that run
      // removes it. Nothing is written to it, nothing removed.
      return DosError::kExists;
    case HostFs::Lock::kCannot:
      break;  // no locks on this file system: no run can tell
  }
  handle = fresh.handle();
  fresh.release();
  return DosError::kNone;
}

DosError DosFs::clear_leftover(const std::string& host_path) {
  // Opened as a regular file only, never through a link, never waiting;
  // for writing where it may be (a byte-range lock, which stands in for
  // flock on a network mount, is exclusive only on a writable handle),
  // else for reading. Nothing is written to it.
  HostHandle found(host_);
  DosError opened = host_.open(host_path, HostOpen::kWrite, found.handle());
  if (opened == DosError::kAccessDenied) {
    opened = host_.open(host_path, HostOpen::kRead, found.handle());
  }
  if (opened != DosError::kNone) {
    return opened;  // kFileNotFound: gone meanwhile, the name is free
  }
  switch (host_.lock_open(found.handle())) {
    case HostFs::Lock::kTaken:
      // Another run holds it open, writing it: it is no leftover.
      return DosError::kExists;
    case HostFs::Lock::kHeld:
      // A dead run's. Removed while the lock is held, so that no other run
      // takes it at the same time, and only if it is still the file at the
      // name: renamed away, or another made there since, the name is
      // looked at again.
      if (!still_at(host_, found.handle(), host_path)) {
        return DosError::kFileNotFound;
      }
      break;
    case HostFs::Lock::kCannot:
      // Where no file can be locked, no run can tell a live temporary
      // from a dead one: it is taken for a leftover, as the names are
      // this program's own, or a run cut off would hold the name forever.
      break;
  }
  return remove_own(host_path);
}

DosError DosFs::create_temporary(std::string_view dos_path, int& handle,
                                 const HostStat* like) {
  const auto [unused, last] = split_dos_path(dos_path);
  const Resolved& where = looked_;
  for (int look = 0;; ++look) {
    lookup(dos_path, Probe::kStat, nullptr, nullptr, looked_);
    if (where.error == DosError::kNone) {
      if (!where.stat.is_regular()) {
        return DosError::kNotAFile;  // a directory of that name
      }
      // A leftover of a run that was cut off is removed; the live file of
      // another run stays (kExists). Gone under that spelling before it
      // was cleared (renamed), it is looked for again.
      const DosError cleared = clear_leftover(where.host_path);
      if (cleared == DosError::kFileNotFound && look < kLooksAgain) {
        contradicted();
        continue;
      }
      if (cleared != DosError::kNone) {
        return cleared == DosError::kFileNotFound ? DosError::kExists : cleared;
      }
    } else if (where.error != DosError::kFileNotFound) {
      return where.error;
    }
    const DosError made = create_locked(
        join_host(where.host_directory(), unpadded(last)), handle, like);
    // Made by another run between the look and the create: looked at
    // again, its lock telling whether it is live.
    if (made != DosError::kExists || look == kLooksAgain) {
      return made;
    }
    contradicted();
  }
}

DosError DosFs::create_temporary_at(const std::string& host_directory,
                                    std::string_view host_name, int& handle,
                                    std::string& host_path,
                                    const HostStat* like) {
  host_path = join_host(host_directory, host_name);
  for (int look = 0;; ++look) {
    const DosError made = create_locked(host_path, handle, like);
    if (made != DosError::kExists || look == kLooksAgain) {
      return made;
    }
    // Taken: by the leftover of a copy that was cut off, which is made
    // anew; by a live copy of another run, or by anything else (a link
    // planted there, a FIFO), which stays.
    if (const DosError cleared = clear_leftover(host_path);
        cleared != DosError::kNone && cleared != DosError::kFileNotFound) {
      return cleared;
    }
  }
}

void DosFs::LoanName::assign(std::string_view dos_path) {
  const auto [directory, last_part] = split_dos_path(dos_path);
  directory_size = directory.size();
  std::string padded;
  last.assign(unpadded(last_part, padded));
  plain = is_unpadded(dos_path);
}

DosFs::LoanQuery::LoanQuery(std::string_view path)
    : dos_path(path), plain(is_unpadded(path)) {}

bool DosFs::LoanName::names(std::string_view own_path, LoanQuery& query) const {
  if (plain && query.plain) {
    return own_path == query.dos_path;  // no blank pads either
  }
  if (!query.name) {
    query.name.emplace(query.dos_path);
  }
  const LoanName& name = *query.name;
  return directory_size == name.directory_size && last == name.last &&
         own_path.substr(0, directory_size) ==
             query.dos_path.substr(0, directory_size);
}

DosError DosFs::remove(std::string_view dos_path) {
  // A spelling found may be renamed to another by someone else before the
  // removal comes: the name is then looked up again, a few times at most.
  // A file this program holds is at the spelling its open found: the
  // first look takes that as known (the other spellings are looked for
  // as ever), and a removal that finds it gone looks again in full.
  const std::string* known = nullptr;
  LoanQuery query(dos_path);
  for (const Held& held : held_) {
    if (held.name.names(held.dos_path, query)) {
      known = held.host_path;
    }
  }
  const Resolved& where = looked_;
  for (int look = 0;; ++look) {
    lookup(dos_path, Probe::kStat, nullptr, look == 0 ? known : nullptr,
           looked_);
    if (where.error != DosError::kNone) {
      return where.error;
    }
    if (where.stat.is_directory()) {
      return DosError::kAccessDenied;  // DEL empties no directory unasked
    }
    const DosError error = remove_own(where.host_path);
    if (!looks_again(error, look)) {
      return error;
    }
    contradicted();
  }
}

DosError DosFs::rename(std::string_view from_dos, std::string_view to_dos,
                       Durable durable) {
  // As for a removal: a source spelling renamed away by someone else
  // before the rename comes is looked up again.
  for (int look = 0;; ++look) {
    Resolved from;
    Resolved to;
    {
      const AtOnce at_once(*this);
      from = resolve(from_dos);
      to = resolve(to_dos);
    }
    if (from.error != DosError::kNone) {
      return from.error;
    }
    if (from.stat.is_directory()) {
      return DosError::kAccessDenied;
    }
    if (const DosError taken = new_name_state(to); taken != DosError::kNone) {
      return taken;
    }
    Placing placing{.put = Put::kMove,
                    .to_dos = to_dos,
                    .to = to,
                    .from = &from.host_path,
                    .durable = durable};
    const DosError error = put_in_place(placing);
    if (placing.named || !looks_again(error, look)) {
      return taken_if_twin(error);
    }
    contradicted();
  }
}

DosError DosFs::SharedFlush::flush() {
  DosError first = DosError::kNone;
  for (const std::string& directory : std::exchange(owed_, {})) {
    if (const DosError error = fs_.host_.sync_directory(directory);
        first == DosError::kNone) {
      first = error;
    }
  }
  return first;
}

std::string DosFs::host_path_of(std::string_view dos_name) {
  Normalised normal = try_normalise(dos_name);
  if (!normal) {
    return {};
  }
  std::string& path = normal.path;
  while (path.size() > 3 && path.back() == '\\') {
    path.pop_back();
  }
  if (const Resolved where = resolve(path); !where.host_path.empty()) {
    return where.host_path;
  }
  const std::string* root = drives_.root(path[0]);
  if (root == nullptr) {
    return {};
  }
  std::string host = *root;
  for (std::string_view rest = std::string_view(path).substr(3);
       !rest.empty();) {
    host = join_host(host, take_dos_component(rest));
  }
  return host;
}

HostFs::Lock DosFs::lock_directory(std::string_view dos_directory,
                                   std::string& host_path) {
  const Resolved where = resolve(dos_directory);
  host_path = where.is_directory() ? where.host_path : std::string();
  if (host_path.empty()) {
    return HostFs::Lock::kCannot;
  }
  return host_.lock_directory(host_path);
}

DosError DosFs::create_unnamed(std::string_view dos_path, int& handle,
                               const HostStat* like) {
  const Resolved& where = looked_;
  lookup(dos_path, Probe::kStat, nullptr, nullptr, looked_);
  if (where.error == DosError::kPathNotFound ||
      where.host_directory().empty()) {
    return where.error == DosError::kNone ? DosError::kPathNotFound
                                          : where.error;
  }
  return host_.create_unnamed(where.host_directory(), handle, like);
}

DosError DosFs::link_into_place(int& handle, std::string_view to_dos,
                                Durable durable) {
  const Resolved& to = placed_;
  lookup(to_dos, Probe::kStat, nullptr, nullptr, placed_);
  if (const DosError taken = new_name_state(to); taken != DosError::kNone) {
    return taken;
  }
  HostHandle file(*this, handle);
  Placing placing{.put = Put::kLink,
                  .to_dos = to_dos,
                  .to = to,
                  .file = &file,
                  .durable = durable,
                  .closes = true};
  const DosError error = put_in_place(placing);
  handle = file.handle();  // -1 once closed; else still the caller's
  file.release();
  return taken_if_twin(error);
}

DosError DosFs::list_directory(std::string_view dos_directory,
                               const DirectoryVisitor& visit) {
  const Resolved where = resolve(dos_directory);
  if (where.error == DosError::kAccessDenied ||
      where.error == DosError::kAmbiguous) {
    return where.error;  // refused, or two entries answer to the name
  }
  if (!where.is_directory()) {
    return DosError::kPathNotFound;
  }
  const DosError error = cache_.list(where.host_path, visit);
  // The entries read are newer than the reports read before them: the
  // lookups of the names handed on (DIR's look at each file, COPY's
  // sources) read the reports again, so that a name listed is found.
  contradicted();
  return error;
}

void DosFs::lend(std::string_view dos_path, int handle, const Resolved& where) {
  // Made in the room of a loan ended, its strings' too.
  auto free = std::find_if(loans_.begin(), loans_.end(),
                           [](const Loan& loan) { return loan.lent == 0; });
  if (free == loans_.end()) {
    free = loans_.emplace(loans_.end());
  }
  free->dos_path.assign(dos_path);
  free->name.assign(dos_path);
  free->handle = handle;
  free->lent = ++loans_made_;
  free->where = where;
}

void DosFs::hold(std::string_view dos_path, int handle,
                 const std::string& host_path) {
  held_.push_back({dos_path, LoanName(dos_path), handle, &host_path});
}

void DosFs::end_loans_of(int handle) {
  for (Loan& loan : loans_) {
    if (loan.handle == handle) {
      loan.lent = 0;
    }
  }
  std::erase_if(held_, [&](const Held& held) { return held.handle == handle; });
}

bool DosFs::borrow(std::string_view dos_path, int& handle, Resolved& where) {
  LoanQuery query(dos_path);
  Loan* first = nullptr;  // of the loans of that name, the one made first
  for (Loan& loan : loans_) {
    if (loan.lent != 0 && (first == nullptr || loan.lent < first->lent) &&
        loan.name.names(loan.dos_path, query)) {
      first = &loan;
    }
  }
  if (first == nullptr) {
    return false;
  }
  handle = first->handle;
  where = first->where;
  first->lent = 0;
  return true;
}

PendingFile::~PendingFile() {
  // Removed before its handle (and the lock on it) is let go: once the
  // lock is gone, another run may take the name for a leftover and make
  // its own file there, which must not be removed in its stead.
  if (created_ && !committed_ && !unnamed_) {
    (void)fs_.host_.remove(temporary_);
  }
  (void)handle_.close();
}

DosError PendingFile::create(std::string_view dos_path, Resolved there,
                             Replace replace, const HostStat* like) {
  dos_path_ = dos_path;
  there_ = std::move(there);
  replace_ = replace;
  if (replace == Replace::kNo) {
    const DosError made = fs_.host_.create_unnamed(there_.host_directory(),
                                                   handle_.handle(), like);
    if (made != DosError::kOther) {
      unnamed_ = made == DosError::kNone;
      created_ = unnamed_;
      return made;
    }
  }
  // Named after the file's host name, it begins with "." so that no DOS
  // name can match it and no listing shows it.
  const std::string name =
      ".copy-" + std::string(split_host_path(there_.host_path).second);
  const DosError error = fs_.create_temporary_at(
      there_.host_directory(), name, handle_.handle(), temporary_, like);
  created_ = error == DosError::kNone;
  return error;
}

DosError PendingFile::copy_from(int source, std::uint64_t size_seen) {
  std::uint64_t copied = 0;
  return fs_.host_.copy_contents(source, handle_.handle(), size_seen, copied);
}

DosError PendingFile::commit() {
  if (const DosError error = fs_.host_.sync(handle_.handle());
      error != DosError::kNone) {
    return error;
  }
  DosFs::Placing placing{
      .put = unnamed_ ? DosFs::Put::kLink : DosFs::Put::kRename,
      .to_dos = dos_path_,
      .to = there_,
      .file = &handle_,
      .from = unnamed_ ? nullptr : &temporary_,
      .replace = replace_,
      .durable = DosFs::Durable::kYes,
      .closes = true};
  const DosError error = fs_.put_in_place(placing);
  committed_ = placing.named;
  return error;
}

}  // namespace spool
