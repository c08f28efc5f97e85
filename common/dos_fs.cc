#include "common/dos_fs.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/fatal_error.h"

namespace spool {
namespace {

// DOS BASIC refused a full path longer than this.
constexpr std::size_t kMaxPathLength = 128;
constexpr std::size_t kMaxBaseName = 8;
constexpr std::size_t kMaxExtension = 3;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The bytes a DOS name may never hold (besides those below 32).
constexpr bool is_forbidden(unsigned char c) {
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return c < 32;
  }
}

// KYBD:, COM1: and the like name the BASIC runtime's devices, which these
// programs never open; on Linux there is nothing behind them.
bool is_device_name(std::string_view name) {
  static constexpr std::string_view kDevices[] = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') {
    return false;
  }
  const std::string head = upper_case(name.substr(0, 4));
  return std::find(std::begin(kDevices), std::end(kDevices), head) !=
         std::end(kDevices);
}

// One component of a path being built, with the separator in front of it
// exactly as it was written.
struct Component {
  char separator;
  std::string text;
};

// Applies the 8.3 rules to one component the name itself brought, already
// upper-cased. Throws 64 for a broken rule.
std::string shape_component(std::string_view text, bool is_last,
                            Wildcards wildcards) {
  if (text.size() >= 2 && text[0] == '.' && text[1] != '.') {
    throw FatalError{64};  // ".profile": DOS has no hidden dot names
  }
  std::string base;
  std::string extension;
  bool in_extension = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_forbidden(byte)) {
      throw FatalError{64};
    }
    if ((c == '*' || c == '?') && is_last && wildcards == Wildcards::kRefused) {
      throw FatalError{64};
    }
    if (c == '.') {
      if (in_extension) {
        throw FatalError{64};  // a second dot, or one after a long base name
      }
      in_extension = true;
      continue;
    }
    if (!in_extension && base.size() == kMaxBaseName) {
      in_extension = true;  // the ninth byte starts the extension
    }
    if (in_extension) {
      if (extension.size() < kMaxExtension) {
        extension += c;
      }
    } else {
      base += c;
    }
  }
  return in_extension ? base + "." + extension : base;
}

// Host names stored all in upper or all in lower case, without blanks, are
// found by one stat each; only the others need the directory's listing.
// Keeping just those keeps the memory of a spool of thousands of jobs, all
// written by DOS or by Unix tools, near nothing.
bool needs_scan(std::string_view host_name) {
  bool has_upper = false;
  bool has_lower = false;
  for (const char c : host_name) {
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    if (c == ' ') {
      return true;
    }
  }
  return has_upper && has_lower;
}

// A DOS component without its padding blanks: what a new file is called.
std::string unpadded(std::string_view name) {
  if (name.find(' ') == std::string_view::npos &&
      (name.empty() || name.back() != '.')) {
    return std::string(name);  // nothing pads it, no empty extension
  }
  const std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  while (!extension.empty() && extension.back() == ' ') {
    extension.remove_suffix(1);
  }
  std::string out(base);
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

// The name a FAT directory entry would match: blanks that pad the base
// name or the extension do not count, and case does not either.
std::string folded_key(std::string_view name) {
  if (name.find(' ') != std::string_view::npos) {
    return lower_case(unpadded(name));
  }
  return lower_case(name);  // no blanks to drop: fold the case alone
}

std::string join_host(const std::string& directory, std::string_view name) {
  std::string out = directory;
  if (out.empty() || out.back() != '/') {
    out += '/';
  }
  out += name;
  return out;
}

// Calls `attempt` with the host path of `name` in `directory` under each
// spelling a lookup probes, the upper-case one first, of those `upper` and
// `lower` ask for, until one does not answer kFileNotFound; `done` is told
// the path that worked (and may keep it). kFileNotFound when none did.
template <typename Attempt, typename Done>
DosError for_each_spelling(const std::string& directory, std::string_view name,
                           bool upper, bool lower, Attempt&& attempt,
                           Done&& done) {
  std::string path = join_host(directory, name);
  const std::size_t name_at = path.size() - name.size();
  const bool has_capitals = std::any_of(
      name.begin(), name.end(), [](char c) { return to_lower(c) != c; });
  for (const bool upper_case : {true, false}) {
    if (!upper_case) {
      if (!has_capitals) {
        break;
      }
      std::transform(
          path.begin() + static_cast<std::ptrdiff_t>(name_at), path.end(),
          path.begin() + static_cast<std::ptrdiff_t>(name_at), to_lower);
    }
    if (!(upper_case ? upper : lower)) {
      continue;
    }
    const DosError error = attempt(path);
    if (error == DosError::kNone) {
      done(std::move(path));
    }
    if (error != DosError::kFileNotFound) {
      return error;
    }
  }
  return DosError::kFileNotFound;
}

// A normalised DOS path cut after its last separator: the directory part
// (drive and separators included) and the last component.
std::pair<std::string_view, std::string_view> split_dos_path(
    std::string_view dos_path) {
  std::size_t cut = dos_path.size();
  while (cut > 2 && !is_separator(dos_path[cut - 1])) {
    --cut;
  }
  return {dos_path.substr(0, cut), dos_path.substr(cut)};
}

// A host path cut at its last '/': the directory ("/" for the root) and
// the name, both within `path`.
std::pair<std::string_view, std::string_view> split_host(
    std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::string_view{}, path};
  }
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash),
          path.substr(slash + 1)};
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

// What was read of host directories: a mark for every name (so that a
// name a directory does not hold costs no probe) and the mixed-case and
// padded names in full (so that they cost one directory scan rather than
// one per open). An answer is trusted only while the directory's mtime is
// the one seen at the scan or after this process's last change, which is
// entered as it happens: a stale "not there" would let a new file shadow
// an old one and a stale "there" would lose track of mail.
class DosFs::DirectoryCache {
 public:
  explicit DirectoryCache(HostFs& host) : host_(host) {}

  // Which spellings of the folded key `key` a probe could find in
  // `directory`, as its remembered listing has them: known is false when
  // nothing is remembered of it. A "no" is believed only once current()
  // has confirmed the listing; a "yes" may be stale (a file deleted since),
  // so the probe it asks for is made anyway.
  Spellings spellings(const std::string& directory, const std::string& key) {
    const auto it = locate(directory);
    if (it == directories_.end()) {
      return {};
    }
    const Directory& d = it->second;
    const std::uint64_t h = Directory::key_hash(key);
    return {d.seen(h, kUpperSpelling), d.seen(h, kLowerSpelling), true};
  }

  // Whether the remembered listing of `directory` has names of the folded
  // key `key` that the probes cannot find (mixed case, padding blanks).
  bool has_other_spellings(const std::string& directory,
                           const std::string& key) {
    const auto it = locate(directory);
    return it == directories_.end() || it->second.names.count(key) != 0;
  }

  // Whether the remembered listing of `directory` is the one of the
  // directory's mtime `mtime_ns`, seen a moment ago.
  bool current_at(const std::string& directory, std::int64_t mtime_ns) {
    const auto it = locate(directory);
    return it != directories_.end() && it->second.mtime_ns == mtime_ns;
  }

  // Whether the remembered listing of `directory` still holds, `st` being
  // the directory's stat just taken. False also when none is remembered.
  bool current(const std::string& directory, const HostStat& st) {
    const auto it = locate(directory);
    if (it == directories_.end()) {
      return false;
    }
    return it->second.mtime_ns == st.mtime_ns;
  }

  // The host names in `directory` whose folded key is `key` (sorted) among
  // those the upper- and lower-case probes cannot find; error when the
  // directory cannot be read. `known` is the directory's stat when the
  // caller has just taken it.
  DosError find(const std::string& directory, const std::string& key,
                std::vector<std::string>& names,
                const HostStat* known = nullptr) {
    HostStat st;
    if (known != nullptr) {
      st = *known;
    } else if (const DosError error = host_.stat(directory, st);
               error != DosError::kNone) {
      drop(directory);
      return error;
    }
    if (!current(directory, st)) {
      if (const DosError error = remember(directory, st, nullptr);
          error != DosError::kNone) {
        return error;
      }
    }
    const Directory& d = locate(directory)->second;
    const auto found = d.names.find(key);
    names = found == d.names.end() ? std::vector<std::string>{} : found->second;
    return DosError::kNone;
  }

  // Lists `directory` (whose stat `st` was taken just before) to `visit`,
  // and remembers the listing when nothing current is remembered of it.
  DosError list_and_remember(const std::string& directory, const HostStat& st,
                             const DirectoryVisitor& visit) {
    if (current(directory, st)) {
      return host_.list_directory(directory, visit);
    }
    return remember(directory, st, &visit);
  }

  // Our own change to `path`, entered in the remembered listing, so that a
  // spool filled by this process is not read again after every file.
  // `more_to_come`: another change of the same directory follows at once
  // and takes the mtime for both.
  void note(const std::string& path, bool created, bool more_to_come = false) {
    auto [directory, name] = split_host(path);
    const auto it = locate(directory);
    if (it == directories_.end()) {
      return;
    }
    it->second.enter_change(name, created);
    if (it->second.mtime_ns == kUnseenRemoval) {
      // Confirmed at no mtime since a removal: taking this one would take
      // in whatever else happened meanwhile.
      drop(it);
      return;
    }
    // The mtime our change gave the directory, taken at once: a change of
    // someone else's after it moves the mtime again and is seen at the
    // next lookup. (One between our own lookup and our change is the race
    // every lookup has.)
    if (more_to_come) {
      return;
    }
    HostStat st;
    if (host_.stat(it->first, st) != DosError::kNone) {
      drop(it);
      return;
    }
    it->second.mtime_ns = st.mtime_ns;
  }

  // Before this process changes `directory`, whose mtime was `seen_mtime`
  // a moment ago: a remembered listing older than that is dropped, so that
  // note() afterwards does not paper over someone else's change.
  void refresh(const std::string& directory,
               std::optional<std::int64_t> seen_mtime) {
    const auto it = locate(directory);
    if (it == directories_.end()) {
      return;
    }
    if (!seen_mtime) {
      HostStat st;
      if (host_.stat(directory, st) != DosError::kNone) {
        drop(it);
        return;
      }
      seen_mtime = st.mtime_ns;
    }
    if (it->second.mtime_ns != *seen_mtime) {
      drop(it);
    }
  }

  // Whether a removal in `directory` may leave its remembered listing
  // without the mtime it gives the directory (note_removal()): true until
  // that has once cost a reading of the directory again.
  bool removals_may_go_unseen(const std::string& directory) {
    return locate(directory) != directories_.end() && !removals_seen(directory);
  }

  // Our removal of `path`, entered without a look at the directory. A
  // removal makes no name look missing that is there, so the listing's
  // marks still serve every lookup that finds a file; only a miss needs
  // the listing confirmed, and as the directory's mtime is no longer the
  // one remembered, that reads the directory again. In a spool that
  // happens seldom (its jobs' files are found, not missed), and once it
  // has happened the directory's removals are noted in full from then on.
  void note_removal(const std::string& path) {
    auto [directory, name] = split_host(path);
    const auto it = locate(directory);
    if (it == directories_.end()) {
      return;
    }
    it->second.enter_change(name, false);
    it->second.mtime_ns = kUnseenRemoval;
  }

  void forget(const std::string& directory) { drop(directory); }
  void clear() {
    directories_.clear();
    last_ = directories_.end();
  }

 private:
  // Reads `directory` (whose stat `st` was taken just before) into a fresh
  // listing that replaces what was remembered of it, handing each entry to
  // `visit` too when there is one.
  DosError remember(const std::string& directory, const HostStat& st,
                    const DirectoryVisitor* visit);

  // Every name of a directory leaves its mark in a bit table of fixed size
  // (two bits per name and spelling), so that a name the directory does not
  // hold is told without a probe, also in a spool of tens of thousands of
  // files, in memory that does not grow with it. A mark may be left by a
  // name that has gone or shared by another: it only sends the lookup to
  // the probe it would have made anyway. A name's marks, in both
  // spellings, lie in one word of the table, so that a lookup reads one
  // place of it rather than four.
  static constexpr std::size_t kMarkBits = std::size_t{1} << 20;
  // The mtime of a listing after a removal of ours that was not looked at:
  // no directory has it.
  static constexpr std::int64_t kUnseenRemoval =
      std::numeric_limits<std::int64_t>::min();
  static constexpr std::size_t kMaxDirectories = 8;
  enum Spelling : char { kUpperSpelling = 'U', kLowerSpelling = 'L' };

  struct Directory {
    std::int64_t mtime_ns = 0;
    std::unordered_map<std::string, std::vector<std::string>> names;
    std::vector<std::uint64_t> marks =
        std::vector<std::uint64_t>(kMarkBits / 64);

    void enter(std::string_view name) {
      if (!mark(name)) {
        names[folded_key(name)].emplace_back(name);
      }
    }
    // A name this process made in the directory or took from it since the
    // listing was read.
    void enter_change(std::string_view name, bool appeared) {
      if (appeared ? mark(name) : !needs_scan(name)) {
        return;
      }
      const std::string key = folded_key(name);
      auto& list = names[key];
      const auto at = std::lower_bound(list.begin(), list.end(), name);
      const bool present = at != list.end() && *at == name;
      if (appeared && !present) {
        list.emplace(at, name);
      } else if (!appeared && present) {
        list.erase(at);
      }
      if (list.empty()) {
        names.erase(key);
      }
    }
    // Marks the spelling a probe finds `name` by: upper case (also a name
    // without letters), or lower case. Mixed-case and padded names are
    // kept in `names` instead: false for them, which are not marked. One
    // pass over the name tells its case and hashes its key.
    bool mark(std::string_view name) {
      bool has_upper = false;
      bool has_lower = false;
      std::uint64_t h = kKeyHashStart;
      for (const char c : name) {
        if (c == ' ') {
          return false;
        }
        has_upper = has_upper || (c >= 'A' && c <= 'Z');
        has_lower = has_lower || (c >= 'a' && c <= 'z');
        h = key_hash_step(h, c);
      }
      if (has_upper && has_lower) {
        return false;
      }
      const Spelling spelling = has_lower ? kLowerSpelling : kUpperSpelling;
      const auto [word, bits] = place(key_hash_end(h), spelling);
      marks[word] |= bits;
      return true;
    }
    bool seen(std::uint64_t key_hash, Spelling spelling) const {
      const auto [word, bits] = place(key_hash, spelling);
      return (marks[word] & bits) == bits;
    }
    // The hash of a name's folded key (a name the probes find: no blanks,
    // so folding is lower-casing), taken as it is folded.
    static std::uint64_t key_hash(std::string_view name) {
      std::uint64_t h = kKeyHashStart;
      for (const char c : name) {
        h = key_hash_step(h, c);
      }
      return key_hash_end(h);
    }
    static constexpr std::uint64_t kKeyHashStart = 14695981039346656037ull;
    static std::uint64_t key_hash_step(std::uint64_t h, char c) {  // FNV-1a
      return (h ^ static_cast<unsigned char>(to_lower(c))) * 1099511628211ull;
    }
    static std::uint64_t key_hash_end(std::uint64_t h) { return h ^ (h >> 29); }
    // The word of the table that holds the marks of the key hashed to `h`,
    // and the two bits in it of one spelling.
    static std::pair<std::size_t, std::uint64_t> place(std::uint64_t h,
                                                       Spelling spelling) {
      const std::size_t word = static_cast<std::size_t>(h % (kMarkBits / 64));
      std::uint64_t s =
          (h ^ static_cast<unsigned char>(spelling)) * 1099511628211ull;
      s ^= s >> 32;
      return {word, (std::uint64_t{1} << (s & 63)) |
                        (std::uint64_t{1} << ((s >> 6) & 63))};
    }
  };

  using Directories = std::map<std::string, Directory, std::less<>>;
  // The entry of `directory`, or end(). A job's lookups go to one or two
  // directories in turn: the one found last is tried first.
  Directories::iterator locate(std::string_view directory) {
    if (last_ != directories_.end() && last_->first == directory) {
      return last_;
    }
    const auto it = directories_.find(directory);
    if (it != directories_.end()) {
      last_ = it;
    }
    return it;
  }
  void drop(Directories::iterator it) {
    note_removals_seen(it);
    if (it == last_) {
      last_ = directories_.end();
    }
    directories_.erase(it);
  }
  // A listing left by a removal that went unseen is given up: that
  // directory's removals are looked at from now on.
  void note_removals_seen(Directories::iterator it) {
    if (it->second.mtime_ns == kUnseenRemoval && !removals_seen(it->first)) {
      removals_seen_.push_back(it->first);
    }
  }
  bool removals_seen(const std::string& directory) const {
    return std::find(removals_seen_.begin(), removals_seen_.end(), directory) !=
           removals_seen_.end();
  }
  void drop(const std::string& directory) {
    if (const auto it = directories_.find(directory);
        it != directories_.end()) {
      drop(it);
    }
  }

  HostFs& host_;
  Directories directories_;
  // Directories read again after a removal of ours went unseen.
  std::vector<std::string> removals_seen_;
  Directories::iterator last_ = directories_.end();
};

DosError DosFs::DirectoryCache::remember(const std::string& directory,
                                         const HostStat& st,
                                         const DirectoryVisitor* visit) {
  if (const auto old = locate(directory); old != directories_.end()) {
    note_removals_seen(old);
  }
  Directory fresh;
  fresh.mtime_ns = st.mtime_ns;
  const DosError error = host_.list_directory(
      directory, [&](std::string_view name, bool is_directory) {
        fresh.enter(name);
        if (visit != nullptr) {
          (*visit)(name, is_directory);
        }
      });
  if (error != DosError::kNone) {
    drop(directory);
    return error;
  }
  for (auto& [unused, list] : fresh.names) {
    std::sort(list.begin(), list.end());
  }
  if (!directories_.contains(directory) &&
      directories_.size() >= kMaxDirectories) {
    drop(directories_.begin());
  }
  directories_.insert_or_assign(directory, std::move(fresh));
  return DosError::kNone;
}

DosFs::DosFs(HostFs& host, const std::vector<std::string>& environment)
    : host_(host), cache_(std::make_unique<DirectoryCache>(host)) {
  constexpr std::string_view kPrefix = "DOSDRIVE_";
  bool any_drive = false;
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    if (equals != kPrefix.size() + 1 || !starts_with(entry, kPrefix)) {
      continue;
    }
    const char letter = entry[kPrefix.size()];
    if (letter < 'A' || letter > 'Z' || equals + 1 == entry.size()) {
      continue;
    }
    std::string root = strip_trailing_slashes(entry.substr(equals + 1));
    // Compared with the working directory, which the host reports with
    // its links resolved.
    if (auto canonical = host_.canonical_path(root)) {
      root = strip_trailing_slashes(*canonical);
    }
    drive_roots_[letter - 'A'] = std::move(root);
    any_drive = true;
  }
  if (!any_drive) {
    drive_roots_['C' - 'A'].emplace(1, '/');
  }

  // The current drive is the one whose root holds the working directory;
  // of nested roots, the deepest.
  const std::optional<std::string> working = host_.working_directory();
  std::size_t best_length = 0;
  bool found = false;
  if (working) {
    const std::string wd = strip_trailing_slashes(*working);
    for (int i = 0; i < 26; ++i) {
      const auto& root = drive_roots_[i];
      if (!root) {
        continue;
      }
      const bool inside = *root == "/"
                              ? starts_with(wd, "/")
                              : wd == *root || starts_with(wd, *root + "/");
      if (!inside || (found && root->size() <= best_length)) {
        continue;
      }
      found = true;
      best_length = root->size();
      current_drive_ = static_cast<char>('A' + i);
      std::string rest = wd.substr(*root == "/" ? 1 : root->size());
      while (!rest.empty() && rest.front() == '/') {
        rest.erase(0, 1);
      }
      std::replace(rest.begin(), rest.end(), '/', '\\');
      current_directory_ = upper_case(rest);
    }
  }
  if (!found) {
    current_drive_ = 'C';
    current_directory_.reset();
  }
}

DosFs::~DosFs() = default;

namespace {

// What a byte is to already_normal(): one look at a table per byte.
enum class ByteKind : unsigned char {
  kPlain,  // stays as it is
  kLower,  // a-z: upper-cased
  kDot,
  kSeparator,
  kWildcard,
  kRefused,  // no DOS name holds it
};

constexpr std::array<ByteKind, 256> byte_kinds() {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    ByteKind kind = ByteKind::kPlain;
    if (c >= 'a' && c <= 'z') {
      kind = ByteKind::kLower;
    } else if (c == '.') {
      kind = ByteKind::kDot;
    } else if (c == '\\' || c == '/') {
      kind = ByteKind::kSeparator;
    } else if (c == '*' || c == '?') {
      kind = ByteKind::kWildcard;
    } else if (is_forbidden(static_cast<unsigned char>(c)) || c > 126) {
      kind = ByteKind::kRefused;
    }
    kinds[static_cast<std::size_t>(c)] = kind;
  }
  return kinds;
}

constexpr std::array<ByteKind, 256> kByteKinds = byte_kinds();

// The normalised form of a name with a drive and a full path whose every
// component already keeps the 8.3 rules ("c:\uucp\x_abcdef.123", the
// names the programs build): the name in upper case. nullopt for any other
// name, which takes the general way.
std::optional<Bytes> already_normal(std::string_view name,
                                    Wildcards wildcards) {
  if (name.size() < 3 || name.size() > kMaxPathLength || name[1] != ':' ||
      !is_separator(name[2])) {
    return std::nullopt;
  }
  const char drive = name[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) {
    return std::nullopt;
  }
  Bytes out(name);
  std::size_t start = 3;
  while (true) {
    std::size_t end = start;
    std::size_t dot = std::string_view::npos;
    bool has_wildcards = false;
    for (; end < name.size(); ++end) {
      const auto c = static_cast<unsigned char>(name[end]);
      const ByteKind kind = kByteKinds[c];
      if (kind == ByteKind::kPlain) {
        continue;
      }
      if (kind == ByteKind::kLower) {
        out[end] = static_cast<char>(c - 'a' + 'A');
      } else if (kind == ByteKind::kSeparator) {
        break;
      } else if (kind == ByteKind::kDot) {
        if (dot != std::string_view::npos) {
          return std::nullopt;
        }
        dot = end;
      } else if (kind == ByteKind::kWildcard &&
                 wildcards == Wildcards::kAllowed) {
        has_wildcards = true;
      } else {
        return std::nullopt;
      }
    }
    const bool last = end == name.size();
    const std::size_t base =
        (dot == std::string_view::npos ? end : dot) - start;
    if (base == 0 ? !(last && end == start) : base > kMaxBaseName) {
      return std::nullopt;  // ".x", "..", an empty name inside the path
    }
    if (dot != std::string_view::npos &&
        (end - dot - 1 == 0 || end - dot - 1 > kMaxExtension)) {
      return std::nullopt;
    }
    if (last) {
      break;
    }
    if (has_wildcards) {
      return std::nullopt;  // wildcards only in the last component
    }
    start = end + 1;
  }
  out[0] = to_upper(drive);
  return out;
}

}  // namespace

Bytes DosFs::normalise_file_name(std::string_view name, Wildcards wildcards) {
  if (auto simple = already_normal(name, wildcards)) {
    return std::move(*simple);
  }
  if (is_device_name(name)) {
    throw FatalError{64};
  }
  char drive = current_drive_;
  if (name.size() >= 2 && name[1] == ':') {
    drive = to_upper(name[0]);
    name.remove_prefix(2);
  }

  std::vector<Component> components;
  // What the current directory contributes is taken as the host has it;
  // only the name's own components must obey the DOS rules.
  bool trailing_separator = false;
  if (name.empty() || !is_separator(name.front())) {
    std::string directory;
    if (drive == current_drive_) {
      if (!current_directory_) {
        throw FatalError{68};
      }
      directory = *current_directory_;
    }
    std::size_t start = 0;
    while (start < directory.size()) {
      std::size_t end = directory.find('\\', start);
      if (end == std::string::npos) {
        end = directory.size();
      }
      if (end > start) {
        components.push_back({'\\', directory.substr(start, end - start)});
      }
      start = end + 1;
    }
    trailing_separator = true;  // the backslash after the directory
  }

  // Split the name into components, each with the separator before it.
  std::vector<Component> own;
  {
    char separator = '\\';
    std::size_t i = 0;
    if (!trailing_separator) {
      separator = name[0];
      i = 1;
    }
    std::string text;
    for (; i < name.size(); ++i) {
      if (is_separator(name[i])) {
        own.push_back({separator, std::move(text)});
        text.clear();
        separator = name[i];
      } else {
        text += to_upper(name[i]);
      }
    }
    own.push_back({separator, std::move(text)});
  }

  // "." goes with the separator after it, ".." with the component before
  // it and the separator after it; what follows keeps the separator that
  // came before what was removed.
  std::optional<char> inherited;
  for (std::size_t i = 0; i < own.size(); ++i) {
    Component& c = own[i];
    const bool is_last = i + 1 == own.size();
    if (inherited) {
      c.separator = *inherited;
      inherited.reset();
    }
    if (c.text == "." || c.text == "..") {
      char separator = c.separator;
      if (c.text == "..") {
        if (components.empty()) {
          throw FatalError{64};  // above the root
        }
        separator = components.back().separator;
        components.pop_back();
      }
      if (is_last) {
        components.push_back({separator, ""});  // names the directory
      } else {
        inherited = separator;
      }
      continue;
    }
    if (starts_with(c.text, "...")) {
      throw FatalError{64};
    }
    c.text = shape_component(c.text, is_last, wildcards);
    components.push_back(std::move(c));
  }

  Bytes path;
  path += drive;
  path += ':';
  for (const Component& c : components) {
    path += c.separator;
    path += c.text;
  }
  if (components.empty()) {
    path += '\\';
  }
  if (path.size() > kMaxPathLength) {
    throw FatalError{64};
  }
  return path;
}

Resolved DosFs::resolve(std::string_view dos_path) {
  Resolved out;
  if (dos_path.size() < 2 || dos_path[1] != ':') {
    out.error = DosError::kPathNotFound;
    return out;
  }
  const char drive = to_upper(dos_path[0]);
  if (drive < 'A' || drive > 'Z' || !drive_roots_[drive - 'A']) {
    out.error = DosError::kPathNotFound;  // a drive with nothing behind it
    return out;
  }
  const auto [directory_key, last] = split_dos_path(dos_path);

  // The directory part is looked up once and remembered (as DOS names,
  // upper case). In a remembered directory the file's own stat is the
  // first look: a file found there proves the directory; only a miss has
  // the directory proved (one stat) before it is believed.
  std::string directory;
  HostStat directory_stat;
  bool probed = false;
  if (const auto seen = directories_seen_.find(directory_key);
      seen != directories_seen_.end() && !last.empty()) {
    const std::string& remembered = seen->second;
    const std::string key = folded_key(last);
    const Spellings worth = cache_->spellings(remembered, key);
    std::string found;
    HostStat st;
    DosError error =
        probe_spellings(remembered, last, found, st, worth, &out.host_path);
    if (error == DosError::kNone) {
      out.host_directory = remembered;
      out.is_directory = st.is_directory;
      out.file_stat = st;
      return out;
    }
    directory = remembered;
    if (error == DosError::kAccessDenied) {
      out.error = error;
      return out;
    }
    probed = stat_for_miss(directory, directory_stat) == DosError::kNone &&
             directory_stat.is_directory;
    if (!probed) {
      directories_seen_.erase(seen);
    } else if (worth.known && !cache_->current(directory, directory_stat)) {
      if (!worth.upper || !worth.lower) {
        // The listing that spared a probe is out of date: make them all.
        error = probe_spellings(directory, last, found, st, Spellings{},
                                &out.host_path);
        if (error == DosError::kNone) {
          out.host_directory = directory;
          out.directory_mtime_ns = directory_stat.mtime_ns;
          out.is_directory = st.is_directory;
          out.file_stat = st;
          return out;
        }
        if (error == DosError::kAccessDenied) {
          out.error = error;
          return out;
        }
      }
      // find_entry() below reads the directory again.
    } else if (worth.known && !cache_->has_other_spellings(directory, key)) {
      // The current listing holds the name in no spelling at all.
      out.error = DosError::kFileNotFound;
      out.host_directory = directory;
      out.directory_mtime_ns = directory_stat.mtime_ns;
      out.host_path = join_host(directory, unpadded(last));
      return out;
    }
  }
  if (!probed) {
    directory = *drive_roots_[drive - 'A'];
    // The directories of the path, each looked up in the one before.
    std::vector<std::string_view> parts;
    {
      std::string_view rest = directory_key.substr(2);
      if (!rest.empty() && is_separator(rest.front())) {
        rest.remove_prefix(1);
      }
      std::size_t start = 0;
      while (start < rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end])) {
          ++end;
        }
        parts.push_back(rest.substr(start, end - start));
        start = end + 1;
      }
      parts.push_back(last);
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      std::string found;
      bool is_directory = false;
      const DosError error =
          find_entry(directory, parts[i], found, is_directory);
      if (error == DosError::kAccessDenied) {
        out.error = error;
        return out;
      }
      if (error != DosError::kNone || !is_directory) {
        out.error = DosError::kPathNotFound;
        return out;
      }
      directory = join_host(directory, found);
    }
    // Every directory below the root was found on the way; the root itself
    // is a setting that may name nothing.
    const DosError error = host_.stat(directory, directory_stat);
    if (error == DosError::kAccessDenied) {
      out.error = error;
      return out;
    }
    if (error != DosError::kNone || !directory_stat.is_directory) {
      out.error = DosError::kPathNotFound;
      return out;
    }
    directories_seen_.insert_or_assign(std::string(directory_key), directory);
  }

  out.host_directory = directory;
  out.directory_mtime_ns = directory_stat.mtime_ns;
  if (last.empty()) {
    out.host_path = directory;  // the path names the directory itself
    out.is_directory = true;
    out.file_stat = directory_stat;
    return out;
  }
  std::string found;
  bool is_directory = false;
  const DosError error =
      find_entry(directory, last, found, is_directory, &directory_stat,
                 &out.file_stat, probed ? Probes::kDone : Probes::kToDo);
  switch (error) {
    case DosError::kNone:
      out.host_path = join_host(directory, found);
      out.is_directory = is_directory;
      break;
    case DosError::kFileNotFound:
      out.error = error;
      out.host_path = join_host(directory, unpadded(last));
      break;
    case DosError::kAccessDenied:
      out.error = error;
      break;
    default:
      out.error = DosError::kPathNotFound;
      break;
  }
  return out;
}

std::optional<DosFs::SpelledName> DosFs::spelled_name(
    std::string_view dos_path) {
  const auto [directory_key, last] = split_dos_path(dos_path);
  const auto seen = directories_seen_.find(directory_key);
  if (last.empty() || seen == directories_seen_.end()) {
    return std::nullopt;
  }
  std::string name = unpadded(last);
  if (name.empty()) {
    return std::nullopt;
  }
  return SpelledName{&seen->second, std::move(name), folded_key(last)};
}

Resolved DosFs::resolve_for_reading(std::string_view dos_path, int& handle) {
  handle = -1;
  // In a directory looked up before, the spellings a lookup would probe
  // are opened instead, in the same order: the first that opens is the
  // file the lookup would have found. Anything else (a miss, a directory,
  // a refusal) is left to resolve(), which tells it as before.
  const std::optional<SpelledName> spelled = spelled_name(dos_path);
  if (!spelled) {
    return resolve(dos_path);
  }
  const std::string& directory = *spelled->directory;
  const Spellings worth = cache_->spellings(directory, spelled->key);
  Resolved out;
  int opened = -1;
  const DosError error = for_each_spelling(
      directory, spelled->name, worth.upper, worth.lower,
      [&](const std::string& path) {
        return host_.open_to_read(path, opened, out.file_stat);
      },
      [&](std::string path) { out.host_path = std::move(path); });
  if (error != DosError::kNone) {
    return resolve(dos_path);
  }
  out.host_directory = directory;
  handle = opened;
  return out;
}

std::vector<Resolved> DosFs::resolve_at_once(
    const std::vector<std::string_view>& dos_paths) {
  std::vector<std::pair<std::string, HostStat>> looked_at;
  looked_at_ = &looked_at;
  std::vector<Resolved> out;
  out.reserve(dos_paths.size());
  try {
    for (const std::string_view path : dos_paths) {
      out.push_back(resolve(path));
    }
  } catch (...) {
    looked_at_ = nullptr;
    throw;
  }
  looked_at_ = nullptr;
  return out;
}

DosError DosFs::stat_for_miss(const std::string& directory, HostStat& st) {
  if (looked_at_ != nullptr) {
    for (const auto& [seen, seen_stat] : *looked_at_) {
      if (seen == directory) {
        st = seen_stat;
        return DosError::kNone;
      }
    }
  }
  // A look that nothing but computing has followed is as good as one
  // taken now: the next miss in a directory right after one (a job's
  // lookups, then a command's) costs no second stat.
  const std::optional<std::uint64_t> now = host_.moment();
  if (now && last_look_ && last_look_->moment == *now &&
      last_look_->directory == directory) {
    st = last_look_->stat;
  } else {
    const DosError error = host_.stat(directory, st);
    if (error != DosError::kNone) {
      return error;
    }
    if (const std::optional<std::uint64_t> after = host_.moment()) {
      if (last_look_) {
        last_look_->directory.assign(directory);  // its storage kept
        last_look_->stat = st;
        last_look_->moment = *after;
      } else {
        last_look_ = Look{directory, st, *after};
      }
    }
  }
  if (looked_at_ != nullptr) {
    looked_at_->emplace_back(directory, st);
  }
  return DosError::kNone;
}

DosError DosFs::probe_spellings(const std::string& directory,
                                std::string_view dos_name, std::string& found,
                                HostStat& found_stat, Spellings worth,
                                std::string* found_path) {
  // Spool files are stored in upper case (DOS wrote them) or in lower case
  // (Unix tools did): one stat each, whatever the directory holds, the
  // exact (upper-case) spelling first.
  if (!worth.upper && !worth.lower) {
    return DosError::kFileNotFound;  // the remembered listing has neither
  }
  const std::string name = unpadded(dos_name);
  if (name.empty()) {
    return DosError::kFileNotFound;
  }
  return for_each_spelling(
      directory, name, worth.upper, worth.lower,
      [&](const std::string& path) { return host_.probe(path, found_stat); },
      [&](std::string path) {
        found.assign(path, path.size() - name.size());
        if (found_path != nullptr) {
          *found_path = std::move(path);
        }
      });
}

DosError DosFs::find_entry(const std::string& directory,
                           std::string_view dos_name, std::string& found,
                           bool& is_directory, const HostStat* directory_stat,
                           HostStat* found_stat, Probes probes) {
  const std::string name = unpadded(dos_name);
  if (name.empty()) {
    return DosError::kFileNotFound;
  }
  HostStat st;
  if (probes == Probes::kToDo) {
    const DosError error =
        probe_spellings(directory, name, found, st, Spellings{});
    if (error == DosError::kNone) {
      is_directory = st.is_directory;
      if (found_stat != nullptr) {
        *found_stat = st;
      }
    }
    if (error != DosError::kFileNotFound) {
      return error;
    }
  }
  const bool asks_dos_name = is_dos_name(name);
  std::vector<std::string> names;
  const DosError error =
      cache_->find(directory, folded_key(name), names, directory_stat);
  if (error != DosError::kNone) {
    return error == DosError::kFileNotFound ? DosError::kPathNotFound : error;
  }
  for (const std::string& candidate : names) {
    // A host name no DOS entry can hold ("A0000 .dat" next to A0000.dat)
    // is no file a DOS name means: matching it would hand a job someone
    // else's bytes and leave its own behind. Only a name that is no DOS
    // name itself (a long directory of the working directory's path) may
    // find one.
    if (asks_dos_name && !is_dos_name(candidate)) {
      continue;
    }
    if (host_.stat(join_host(directory, candidate), st) == DosError::kNone) {
      found = candidate;
      is_directory = st.is_directory;
      if (found_stat != nullptr) {
        *found_stat = st;
      }
      return DosError::kNone;
    }
  }
  if (!names.empty()) {
    cache_->forget(directory);  // it named a file that has gone
  }
  return DosError::kFileNotFound;
}

DosError DosFs::open(std::string_view dos_path, HostOpen how, int& handle) {
  return open(resolve(dos_path), how, handle);
}

DosError DosFs::open(const Resolved& where, HostOpen how, int& handle) {
  if (how == HostOpen::kCreateNew) {
    if (where.error == DosError::kNone) {
      return DosError::kExists;
    }
    if (where.error != DosError::kFileNotFound) {
      return where.error;
    }
    cache_->refresh(where.host_directory, where.directory_mtime_ns);
    const DosError error = host_.open(where.host_path, how, handle);
    if (error == DosError::kNone) {
      cache_->note(where.host_path, true);
    } else {
      cache_->forget(where.host_directory);
    }
    return error;
  }
  if (where.error != DosError::kNone) {
    return where.error;
  }
  if (how == HostOpen::kRead || how == HostOpen::kReadFile) {
    if (where.is_directory) {
      return DosError::kAccessDenied;  // DOS opened no directory as a file
    }
    how = HostOpen::kReadFile;  // resolve() has just seen it
  }
  const DosError error = host_.open(where.host_path, how, handle);
  if (error == DosError::kFileNotFound || error == DosError::kPathNotFound) {
    cache_->forget(where.host_directory);
  }
  return error;
}

DosError DosFs::remove(std::string_view dos_path) {
  if (const auto removed = remove_by_spelling(dos_path)) {
    return *removed;
  }
  return remove(resolve(dos_path));
}

std::optional<DosError> DosFs::remove_by_spelling(std::string_view dos_path) {
  // In a directory looked up before, the file is removed under each
  // spelling a lookup would probe, in the same order (upper case first):
  // the first that goes is the one the lookup would have found, and the
  // lookup's own stat is spared. A directory refuses the removal as it
  // would refuse DEL. Names only a listing can find (mixed case, padding)
  // take the general way.
  const std::optional<SpelledName> spelled = spelled_name(dos_path);
  if (!spelled) {
    return std::nullopt;
  }
  const std::string& directory = *spelled->directory;
  const std::string& name = spelled->name;
  const std::string& key = spelled->key;
  // Either the removal is entered without a look at the directory, the
  // spellings the listing has being tried as a lookup that finds the file
  // would probe them; or the listing is believed only as it stands now (one
  // older than that is dropped before the change, and every spelling is
  // tried) and the removal is noted with the mtime it gives the directory.
  const bool unseen = cache_->removals_may_go_unseen(directory);
  Spellings worth;
  if (unseen) {
    worth = cache_->spellings(directory, key);
  } else {
    HostStat directory_stat;
    if (host_.stat(directory, directory_stat) != DosError::kNone ||
        !directory_stat.is_directory) {
      return std::nullopt;
    }
    if (cache_->current(directory, directory_stat)) {
      worth = cache_->spellings(directory, key);
    } else {
      cache_->forget(directory);
    }
  }
  const DosError error = for_each_spelling(
      directory, name, worth.upper, worth.lower,
      [&](const std::string& path) { return host_.remove_entry(path); },
      [&](const std::string& path) {
        if (unseen) {
          cache_->note_removal(path);
        } else {
          cache_->note(path, false);
        }
      });
  if (error == DosError::kFileNotFound &&
      (unseen || !worth.known || cache_->has_other_spellings(directory, key))) {
    return std::nullopt;
  }
  if (error != DosError::kNone && error != DosError::kFileNotFound) {
    cache_->forget(directory);
  }
  return error;
}

DosError DosFs::remove(const Resolved& where) {
  if (where.error != DosError::kNone) {
    return where.error;
  }
  if (where.is_directory) {
    return DosError::kAccessDenied;  // DEL empties no directory unasked
  }
  cache_->refresh(where.host_directory, where.directory_mtime_ns);
  const DosError error = host_.remove(where.host_path);
  if (error == DosError::kNone) {
    cache_->note(where.host_path, false);
  } else {
    cache_->forget(where.host_directory);
  }
  return error;
}

DosError DosFs::rename(std::string_view from_dos, std::string_view to_dos,
                       Replace replace, Durable durable) {
  // Within one directory, when the new name is free by a listing just
  // confirmed, the file is renamed under each spelling a lookup would probe
  // (as remove() does): the lookup of the old name is spared.
  std::optional<Resolved> to_first;
  const auto [from_directory, from_name] = split_dos_path(from_dos);
  if (!from_name.empty() && split_dos_path(to_dos).first == from_directory &&
      directories_seen_.contains(from_directory)) {
    to_first = resolve(to_dos);
    const Resolved& to = *to_first;
    const std::string name = unpadded(from_name);
    if (to.error == DosError::kFileNotFound && to.directory_mtime_ns &&
        !name.empty() &&
        cache_->current_at(to.host_directory, *to.directory_mtime_ns)) {
      const Spellings worth =
          cache_->spellings(to.host_directory, folded_key(from_name));
      std::string renamed;
      const DosError error = for_each_spelling(
          to.host_directory, name, worth.upper, worth.lower,
          [&](const std::string& path) {
            return host_.rename(path, to.host_path, replace);
          },
          [&](std::string path) { renamed = std::move(path); });
      if (error == DosError::kNone) {
        cache_->note(renamed, false, /*more_to_come=*/true);
        cache_->note(to.host_path, true);
        if (durable == Durable::kYes) {
          (void)host_.sync_directory(to.host_directory);
        }
        return error;
      }
      if (error != DosError::kFileNotFound) {
        cache_->forget(to.host_directory);
        return error;
      }
    }
  }
  const Resolved from = resolve(from_dos);
  if (from.error != DosError::kNone) {
    return from.error;
  }
  const Resolved to = to_first ? std::move(*to_first) : resolve(to_dos);
  if (to.error == DosError::kNone) {
    if (replace == Replace::kNo) {
      return DosError::kExists;
    }
    // Onto the existing entry, so that no second spelling of the name is
    // left behind beside it.
  } else if (to.error != DosError::kFileNotFound) {
    return to.error;
  }
  if (from.host_directory == to.host_directory) {
    cache_->refresh(to.host_directory, to.directory_mtime_ns
                                           ? to.directory_mtime_ns
                                           : from.directory_mtime_ns);
  } else {
    cache_->refresh(from.host_directory, from.directory_mtime_ns);
    cache_->refresh(to.host_directory, to.directory_mtime_ns);
  }
  const DosError error = host_.rename(from.host_path, to.host_path, replace);
  if (error != DosError::kNone) {
    cache_->forget(from.host_directory);
    cache_->forget(to.host_directory);
    return error;
  }
  // One rename is one change: a directory it stays within is looked at
  // once afterwards.
  cache_->note(from.host_path, false,
               /*more_to_come=*/from.host_directory == to.host_directory);
  cache_->note(to.host_path, true);
  if (durable == Durable::kYes) {
    // The rename has happened; a directory the host cannot flush is no
    // reason to report it undone.
    (void)host_.sync_directory(to.host_directory);
  }
  return DosError::kNone;
}

DosError DosFs::list_directory(std::string_view dos_directory,
                               std::vector<HostDirEntry>& out) {
  const Resolved where = resolve(dos_directory);
  if (where.error != DosError::kNone) {
    return DosError::kPathNotFound;
  }
  return host_.list_directory(where.host_path, out);
}

DosError DosFs::list_directory(std::string_view dos_directory,
                               const DirectoryVisitor& visit) {
  const Resolved where = resolve(dos_directory);
  if (where.error != DosError::kNone) {
    return DosError::kPathNotFound;
  }
  // A listing of a directory nothing is remembered of is remembered on the
  // way: the lookups that follow a DIR then probe only the spelling each
  // name is stored under.
  return cache_->list_and_remember(where.host_path, where.file_stat, visit);
}

void DosFs::forget_directories() {
  cache_->clear();
  directories_seen_.clear();
  last_look_.reset();
}

void DosFs::before_change(const Resolved& where) {
  cache_->refresh(where.host_directory, where.directory_mtime_ns);
}

void DosFs::note_created(const std::string& host_path) {
  cache_->note(host_path, true);
}

bool is_dos_name(std::string_view host_name) {
  const std::size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  if (base.empty() || base.size() > kMaxBaseName) {
    return false;
  }
  if (dot != std::string_view::npos) {
    const std::string_view extension = host_name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtension ||
        extension.find('.') != std::string_view::npos) {
      return false;
    }
  }
  for (const char c : host_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '.') {
      continue;
    }
    if (byte < 33 || byte > 126 || is_forbidden(byte) || c == '*' || c == '?' ||
        c == '/' || c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace spool
