#include "dosfs/directory_cache.h"

#include <algorithm>
#include <array>

#include "dosfs/dos_name.h"

namespace spool {
namespace {

// Every name of a directory whose spelling a look can find (all upper or
// all lower case, no blanks) leaves its mark in a bit table of fixed size,
// two bits per name and spelling, so that a name the directory does not
// hold is told without a look, also in a spool of tens of thousands of
// files, in memory that does not grow with it. A mark may be left by a
// name that has gone or be shared by another: it only sends the lookup to
// the look it would have made anyway.
constexpr std::size_t kMarkBits = std::size_t{1} << 20;
constexpr std::size_t kMarkWords = kMarkBits / 64;

enum class Spelling : char { kUpper = 'U', kLower = 'L' };

constexpr std::uint64_t kHashStart = 14695981039346656037ull;
std::uint64_t hash_byte(std::uint64_t h, char c) {  // FNV-1a
  return (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}
std::uint64_t hash_end(std::uint64_t h) {
  return h ^ (h >> 29);
}
// The hash of a folded key (lower case already: the fold is left out).
std::uint64_t key_hash(std::string_view key) {
  std::uint64_t h = kHashStart;
  for (const char c : key) {
    h = hash_byte(h, c);
  }
  return hash_end(h);
}

// The word of the table that holds the marks of the key hashed to `h` (both
// spellings in one word, so that a lookup reads one place), and the two
// bits in it of one spelling.
std::pair<std::size_t, std::uint64_t> place(std::uint64_t h,
                                            Spelling spelling) {
  const auto word = static_cast<std::size_t>(h % kMarkWords);
  std::uint64_t s =
      (h ^ static_cast<unsigned char>(spelling)) * 1099511628211ull;
  s ^= s >> 32;
  return {word, (std::uint64_t{1} << (s & 63)) |
                    (std::uint64_t{1} << ((s >> 6) & 63))};
}

// What each byte tells of a host name's spelling, and the byte it folds
// to, read from one table in one look per byte: a directory's every name
// passes through here as it is read and as its changes are reported.
constexpr std::uint8_t kHasUpper = 1;
constexpr std::uint8_t kHasLower = 2;
constexpr std::uint8_t kHasBlank = 4;
struct SpellingByte {
  std::uint8_t folded;
  std::uint8_t facts;
};
constexpr std::array<SpellingByte, 256> spelling_byte_table() {
  std::array<SpellingByte, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    std::uint8_t facts = 0;
    if (to_lower_ascii(c) != c) {
      facts = kHasUpper;
    } else if (to_upper_ascii(c) != c) {
      facts = kHasLower;
    } else if (c == ' ') {
      facts = kHasBlank;
    }
    table[static_cast<std::size_t>(i)] = {
        static_cast<std::uint8_t>(to_lower_ascii(c)), facts};
  }
  return table;
}
constexpr std::array<SpellingByte, 256> kSpellingBytes = spelling_byte_table();

// The spelling a look finds `name` by, or nullopt for a name that must be
// kept in full (mixed case, blanks). `h` is its key's hash.
std::optional<Spelling> plain_spelling(std::string_view name,
                                       std::uint64_t& h) {
  std::uint8_t facts = 0;
  h = kHashStart;
  for (const char c : name) {
    const SpellingByte& byte = kSpellingBytes[static_cast<unsigned char>(c)];
    facts |= byte.facts;
    h = hash_byte(h, static_cast<char>(byte.folded));
  }
  h = hash_end(h);
  if ((facts & kHasBlank) != 0 ||
      (facts & (kHasUpper | kHasLower)) == (kHasUpper | kHasLower)) {
    return std::nullopt;
  }
  return (facts & kHasLower) != 0 ? Spelling::kLower : Spelling::kUpper;
}

// The entry of `entries` (each with its `last_used`) used longest ago.
template <typename Entry>
typename std::vector<Entry>::iterator least_recently_used(
    std::vector<Entry>& entries) {
  return std::min_element(
      entries.begin(), entries.end(),
      [](const Entry& a, const Entry& b) { return a.last_used < b.last_used; });
}

}  // namespace

struct DirectoryCache::Directory {
  std::string path;
  int watch = -1;
  HostStat identity;        // the directory's, as its watch found it
  std::uint64_t confirmed;  // the epoch it was last confirmed in
  std::uint64_t last_used = 0;
  std::vector<std::uint64_t> marks = std::vector<std::uint64_t>(kMarkWords);
  Others others;

  // A name that begins with a dot answers no DOS name (DOS names never
  // do): the programs' own temporaries come and go unremembered.
  static bool answers_dos_names(std::string_view name) {
    return !name.empty() && name.front() != '.';
  }

  void appeared(std::string_view name) {
    if (!answers_dos_names(name)) {
      return;
    }
    std::uint64_t h = 0;
    if (const auto spelling = plain_spelling(name, h)) {
      const auto [word, bits] = place(h, *spelling);
      marks[word] |= bits;
      return;
    }
    auto& list = others[folded_key(name)];
    if (std::find(list.begin(), list.end(), name) == list.end()) {
      list.emplace_back(name);
    }
  }
  void gone(std::string_view name) {
    if (!answers_dos_names(name) || others.empty()) {
      return;  // a mark stays anyway
    }
    std::uint64_t h = 0;
    if (plain_spelling(name, h)) {
      return;  // its mark stays; the look it leads to finds nothing
    }
    const auto it = others.find(folded_key(name));
    if (it == others.end()) {
      return;
    }
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
    if (list.empty()) {
      others.erase(it);
    }
  }
  bool marked(std::uint64_t h, Spelling spelling) const {
    const auto [word, bits] = place(h, spelling);
    return (marks[word] & bits) == bits;
  }
};

DirectoryCache::DirectoryCache(HostFs& host) : host_(host) {}

DirectoryCache::~DirectoryCache() {
  for (const Directory& d : directories_) {
    host_.unwatch(d.watch);
  }
}

void DirectoryCache::begin_step() {
  if (steps_++ == 0) {
    ++epoch_;
  }
}

void DirectoryCache::end_step() {
  --steps_;
}

bool DirectoryCache::catch_up() {
  if (steps_ == 0) {
    ++epoch_;
  }
  if (directories_.empty()) {
    return false;
  }
  events_.clear();
  if (host_.read_events(events_) != DosError::kNone) {
    clear();  // the reports cannot be had: nothing remembered is sure
    return true;
  }
  for (const WatchEvent& event : events_) {
    if (event.kind == WatchEvent::Kind::kOverflow) {
      clear();
      continue;
    }
    const auto it = std::find_if(
        directories_.begin(), directories_.end(),
        [&](const Directory& d) { return d.watch == event.watch; });
    if (it == directories_.end()) {
      continue;  // a watch given up before
    }
    switch (event.kind) {
      case WatchEvent::Kind::kAppeared:
        it->appeared(event.name);
        break;
      case WatchEvent::Kind::kGone:
        it->gone(event.name);
        break;
      case WatchEvent::Kind::kLost:
      case WatchEvent::Kind::kOverflow:
        drop(static_cast<std::size_t>(it - directories_.begin()));
        break;
    }
  }
  return !events_.empty();
}

void DirectoryCache::own_change(std::string_view directory,
                                std::string_view name, WatchEvent::Kind kind) {
  // Not confirmed again: the change went through the directory's kept
  // descriptor, as the lookup before it did, so it is a change of the
  // directory remembered.
  for (Directory& d : directories_) {
    if (d.path == directory) {
      if (kind == WatchEvent::Kind::kAppeared) {
        d.appeared(name);
      } else if (kind == WatchEvent::Kind::kGone) {
        d.gone(name);
      }
      return;
    }
  }
}

bool DirectoryCache::confirm(const std::string& path, const HostStat& identity,
                             std::uint64_t& confirmed) {
  if (confirmed == epoch_) {
    return true;
  }
  // One look at the path tells.
  HostStat now;
  if (host_.stat(path, now, Follow::kYes) != DosError::kNone ||
      !now.is_directory() || !now.same_file(identity)) {
    return false;
  }
  confirmed = epoch_;
  return true;
}

DirectoryCache::Directory* DirectoryCache::find(std::string_view path) {
  const std::size_t i =
      find_from(directories_, last_found_,
                [&](const Directory& d) { return d.path == path; });
  if (i == directories_.size()) {
    return nullptr;
  }
  Directory& d = directories_[i];
  // The reports speak of the directory watched, the answers of the
  // directory the path names: a directory renamed over it, a link on the
  // way pointed elsewhere, a directory above renamed make them two.
  if (!confirm(d.path, d.identity, d.confirmed)) {
    drop(i);
    return nullptr;
  }
  d.last_used = ++clock_;
  last_found_ = i;
  return &d;
}

void DirectoryCache::drop(std::size_t index) {
  host_.unwatch(directories_[index].watch);
  directories_.erase(directories_.begin() + static_cast<std::ptrdiff_t>(index));
}

void DirectoryCache::clear() {
  while (!directories_.empty()) {
    drop(directories_.size() - 1);
  }
}

DirectoryCache::Directory* DirectoryCache::remember(
    const std::string& path, const DirectoryVisitor* visit, DosError& error) {
  error = DosError::kNone;
  if (!remembering_ ||
      std::find(refused_.begin(), refused_.end(), path) != refused_.end()) {
    return nullptr;
  }
  int watch = -1;
  HostStat identity;
  if (host_.watch(path, watch, &identity) != DosError::kNone) {
    if (refused_.size() < 4 * kMaxDirectories) {
      refused_.push_back(path);
    }
    return nullptr;
  }
  // Another path to a directory already watched: the reports come under
  // the watch of the first, so this one is asked every time.
  for (const Directory& d : directories_) {
    if (d.watch == watch) {
      return nullptr;
    }
  }
  if (directories_.size() == kMaxDirectories) {
    const auto oldest = least_recently_used(directories_);
    drop(static_cast<std::size_t>(oldest - directories_.begin()));
  }
  Directory fresh;
  fresh.path = path;
  fresh.watch = watch;
  fresh.identity = identity;
  fresh.confirmed = epoch_;
  fresh.last_used = ++clock_;
  // The watch came first: whatever changes while the directory is read is
  // reported too, and applied on top of what the reading saw.
  error = host_.list_directory(path, [&](std::string_view name, FileKind kind) {
    fresh.appeared(name);
    if (visit != nullptr) {
      (*visit)(name, kind);
    }
  });
  if (error != DosError::kNone) {
    host_.unwatch(watch);
    return nullptr;
  }
  directories_.push_back(std::move(fresh));
  return &directories_.back();
}

DirectoryCache::Reading* DirectoryCache::reading_of(const std::string& path,
                                                    DosError& error) {
  error = DosError::kNone;
  if (steps_ == 0) {
    return nullptr;
  }
  Reading* reading = nullptr;
  for (Reading& r : readings_) {
    if (r.path == path) {
      if (r.epoch == epoch_) {
        return &r;
      }
      reading = &r;
      break;
    }
    if (r.epoch != epoch_ && reading == nullptr) {
      reading = &r;  // of an earlier step: its place is free
    }
  }
  if (reading == nullptr) {
    reading = &readings_.emplace_back();
  }
  reading->path = path;
  reading->epoch = 0;
  reading->others.clear();
  error = host_.list_directory(path, [&](std::string_view name, FileKind) {
    std::uint64_t h = 0;
    if (!plain_spelling(name, h)) {
      reading->others[folded_key(name)].emplace_back(name);
    }
  });
  if (error != DosError::kNone) {
    return nullptr;
  }
  reading->epoch = epoch_;
  return reading;
}

std::optional<Spellings> DirectoryCache::spellings(const std::string& directory,
                                                   std::string_view key,
                                                   Directory* remembered) {
  if (!remembering_) {
    return std::nullopt;
  }
  Directory* d = remembered != nullptr ? remembered : find(directory);
  if (d == nullptr) {
    DosError error;
    if (remember(directory, nullptr, error) == nullptr) {
      if (error != DosError::kNone) {
        return std::nullopt;
      }
      const Reading* reading = reading_of(directory, error);
      if (error != DosError::kNone) {
        return Spellings{false, false, {}, true, error};
      }
      if (reading == nullptr) {
        return std::nullopt;
      }
      Spellings out{true, true, {}, true};
      if (const auto it = reading->others.find(key);
          it != reading->others.end()) {
        out.others = it->second;
      }
      return out;
    }
    catch_up();  // the changes made while it was read
    d = find(directory);
    if (d == nullptr) {
      return std::nullopt;  // lost again at once
    }
  }
  const std::uint64_t h = key_hash(key);
  Spellings out;
  out.upper = d->marked(h, Spelling::kUpper);
  out.lower = d->marked(h, Spelling::kLower);
  if (!d->others.empty()) {
    if (const auto it = d->others.find(key); it != d->others.end()) {
      out.others = it->second;
    }
  }
  return out;
}

bool DirectoryCache::remembers(const std::string& directory) {
  return find(directory) != nullptr;
}

void DirectoryCache::know(const std::string& directory,
                          const HostStat& identity) {
  if (!remembering_) {
    return;
  }
  auto it = std::find_if(known_.begin(), known_.end(),
                         [&](const Known& k) { return k.path == directory; });
  if (it == known_.end()) {
    if (known_.size() == kMaxDirectories) {
      it = least_recently_used(known_);
    } else {
      it = known_.emplace(known_.end());
    }
    it->path = directory;
  }
  it->identity = identity;
  it->confirmed = epoch_;
  it->last_used = ++clock_;
}

bool DirectoryCache::knows(const std::string& directory,
                           Directory** remembered) {
  Directory* d = find(directory);
  if (remembered != nullptr) {
    *remembered = d;
  }
  if (d != nullptr) {
    return true;
  }
  const auto it =
      std::find_if(known_.begin(), known_.end(),
                   [&](const Known& k) { return k.path == directory; });
  if (it == known_.end()) {
    return false;
  }
  if (!confirm(it->path, it->identity, it->confirmed)) {
    known_.erase(it);
    return false;
  }
  it->last_used = ++clock_;
  return true;
}

DosError DirectoryCache::list(const std::string& directory,
                              const DirectoryVisitor& visit) {
  if (find(directory) == nullptr) {
    DosError error;
    if (remember(directory, &visit, error) != nullptr) {
      catch_up();  // the changes made while it was read
      return DosError::kNone;
    }
    if (error != DosError::kNone) {
      return error;
    }
  }
  return host_.list_directory(directory, visit);
}

}  // namespace spool
