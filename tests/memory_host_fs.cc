/*
 * Keeps a host file system in memory: an ordered map from absolute path to shared node, with
 * handles, watches, queued change reports and a counting clock beside it. Callers' paths go
 * through locate(), which follows links and may fold letter case, and come out as keys of that
 * map. Most host calls first pass enter(), which runs the test's interference, logs the call and
 * hands back an arranged failure, so nodes and handles have to be looked up after it. The set-up
 * methods change the same map without logging. insert(), erase() and move() report changed names
 * to the parent directory's watch.
 */
#include "tests/memory_host_fs.h"

#include <algorithm>

#include "dosfs/dos_name.h"

namespace spool::testing {
namespace {

// A link leads through at most this many others, as the kernel's ELOOP
// limit has it.
constexpr int kMaxLinkDepth = 16;

// The root is its own parent, so ".." at the top stays there. "/spool/DONE" gives "/spool", and
// "/spool" gives "/".
std::string parent_of(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return "/";
  }
  return key.substr(0, slash);
}

// For a key without a slash, npos + 1 wraps round to 0 and the whole key is the name.
std::string name_of(const std::string& key) {
  return key.substr(key.rfind('/') + 1);
}

// The slash is added only where the directory lacks one: the root joined with "spool" is "/spool",
// not "//spool", which would never match a key.
std::string join(const std::string& directory, std::string_view name) {
  std::string out = directory;
  if (out.empty() || out.back() != '/') {
    out += '/';
  }
  out += name;
  return out;
}

// The components of a path, empty ones and "." left out.
std::vector<std::string> components_of(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs until `start` has passed the end, so the piece after the last slash is taken too: for
  // "a/b" the starts are 0 and 2, and 4 ends the loop. An empty path yields one empty piece, which
  // is dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      out.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return out;
}

// Whether `key` is `top` or lies below it.
bool at_or_below(const std::string& key, const std::string& top) {
  // The root needs its own answer: the test below looks for a slash after `top`, and in "/spool"
  // the character after "/" is an "s".
  if (top == "/") {
    return true;
  }
  // The slash after the prefix keeps "/spool2" from counting as lying below "/spool".
  return key == top ||
         (key.size() > top.size() && key.compare(0, top.size(), top) == 0 &&
          key[top.size()] == '/');
}

}  // namespace

// The root goes straight into the map: insert() would report it as a new name in its parent, which
// is the root itself, and would move the clock.
MemoryHostFs::MemoryHostFs() {
  auto root = std::make_shared<Node>();
  root->kind = FileKind::kDirectory;
  nodes_["/"] = std::move(root);
}

// A deep copy of the tree: each node is duplicated, so a later change on either side does not show
// on the other. Open handles, queued events, the log and arranged failures stay behind.
std::unique_ptr<MemoryHostFs> MemoryHostFs::snapshot() const {
  auto copy = std::make_unique<MemoryHostFs>();
  // emplace() keeps an entry that is already there, so the constructor's fresh root must go first
  // or it would hide the copied one.
  copy->nodes_.clear();
  for (const auto& [key, node] : nodes_) {
    auto twin = std::make_shared<Node>(*node);
    // The copy starts with an empty watch table; an id taken over from the original would make
    // changed() queue reports for a watch nobody made there.
    twin->watch = -1;
    copy->nodes_.emplace(key, std::move(twin));
  }
  copy->working_directory_ = working_directory_;
  copy->space_left_ = space_left_;
  copy->clock_ = clock_;
  copy->watchable_ = watchable_;
  copy->refused_ = refused_;
  copy->event_limit_ = event_limit_;
  return copy;
}

// Walks the path component by component, `current` being the key reached so far. Success does not
// mean that the entry exists: a missing last component still gives kNone and the key it would
// have, which is what creating and renaming need, so callers must look the key up themselves. A
// missing or non-directory component on the way gives kPathNotFound. `key` is set only on success.
DosError MemoryHostFs::locate(const std::string& path, Follow follow,
                              std::string& key, int depth) const {
  // A link that leads back to itself arrives here one level deeper each time; without the limit
  // the recursion would never end.
  if (depth > kMaxLinkDepth) {
    return DosError::kPathNotFound;
  }
  const std::vector<std::string> components = components_of(path);
  std::string current = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    // Taken from the resolved key, not from the text of the path: if "/a" is a link to "/x/y",
    // then "/a/../f" is "/x/f", because a link on the way has already been replaced by its target.
    if (components[i] == "..") {
      current = parent_of(current);
      continue;
    }
    std::string next = join(current, components[i]);
    const Node* node = find(next);
    // Folding is tried only when the exact spelling finds nothing, so where "Done" and "DONE" both
    // exist, each is still reached by its own spelling.
    if (node == nullptr && folds_case_) {
      const auto folded = [](std::string_view name) {
        std::string out(name);
        for (char& c : out) {
          c = to_upper_ascii(c);
        }
        return out;
      };
      const std::string want = folded(components[i]);
      const std::string prefix = current == "/" ? "/" : current + "/";
      // The map is ordered, so the keys that share a prefix lie together and the walk can stop at
      // the first one without it.
      for (auto it = nodes_.lower_bound(prefix);
           it != nodes_.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view name =
            std::string_view(it->first).substr(prefix.size());
        // A further slash means an entry deeper down, not one of this directory. The stored key is
        // what is taken, so the result has the spelling on the host; among several that fold
        // alike, the first in map order wins.
        if (name.find('/') == std::string_view::npos && folded(name) == want) {
          next = it->first;
          node = it->second.get();
          break;
        }
      }
    }
    // A link on the way is always followed, a link at the end only on request. That lets removing,
    // renaming and opening act on the link itself.
    if (node != nullptr && node->is_link && (!last || follow == Follow::kYes)) {
      // A relative target counts from the directory that holds the link: "/a/l" pointing to "b/c"
      // leads to "/a/b/c".
      const std::string target =
          !node->data.empty() && node->data.front() == '/'
              ? node->data
              : join(current, node->data);
      std::string reached;
      if (locate(target, Follow::kYes, reached, depth + 1) != DosError::kNone) {
        // A link that leads into nothing: as a directory on the way it
        // breaks the path; as the entry itself it names nothing.
        return last ? DosError::kFileNotFound : DosError::kPathNotFound;
      }
      next = std::move(reached);
      // May be null after a successful locate(), when the target's directory exists but the target
      // does not; the check below then breaks the path if more components follow.
      node = find(next);
    }
    if (!last && (node == nullptr || node->kind != FileKind::kDirectory)) {
      return DosError::kPathNotFound;
    }
    current = std::move(next);
  }
  key = std::move(current);
  return DosError::kNone;
}

const MemoryHostFs::Node* MemoryHostFs::find(const std::string& key) const {
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// Gives the set-up methods the key for an entry they are about to make, creating missing parent
// directories on the way. A link at the end is not followed, so the new entry takes the link's
// place and not its target's.
std::string MemoryHostFs::place_for(const std::string& path) {
  std::string key;
  if (locate(path, Follow::kNo, key) == DosError::kPathNotFound) {
    add_directory(parent_of(path));
    if (locate(path, Follow::kNo, key) != DosError::kNone) {
      key = path;  // a parent made of a link to nothing: taken as written
    }
  }
  return key;
}

void MemoryHostFs::insert(const std::string& key, std::shared_ptr<Node> node) {
  // Must be read before the assignment, which itself creates the key.
  const bool fresh = !nodes_.contains(key);
  // A handle opened on the replaced file holds its own share of the old node and goes on seeing
  // the old bytes, as with a replaced file on a real host.
  nodes_[key] = std::move(node);
  if (fresh) {
    changed(parent_of(key), name_of(key), WatchEvent::Kind::kAppeared);
  } else {
    ++clock_;  // the name stays: only its file is new
  }
}

void MemoryHostFs::erase(const std::string& key) {
  const auto it = nodes_.find(key);
  if (it == nodes_.end()) {
    return;
  }
  // Holds a share of the node, so that it outlives its map entry if no handle has it open.
  const std::shared_ptr<Node> node = it->second;
  if (node->kind == FileKind::kDirectory && !node->is_link) {
    // What is in it goes first, as a recursive removal takes it.
    std::vector<std::string> inside;
    const std::string prefix = key == "/" ? "/" : key + "/";
    // The direct children are collected first and erased afterwards, because erasing inside the
    // loop would pull the iterator from under it. Deeper entries go with their own parent through
    // the recursion.
    for (auto child = nodes_.lower_bound(prefix);
         child != nodes_.end() && child->first.starts_with(prefix); ++child) {
      if (child->first.size() > prefix.size() &&
          child->first.find('/', prefix.size()) == std::string::npos) {
        inside.push_back(child->first);
      }
    }
    for (const std::string& child : inside) {
      erase(child);
    }
    // Comes after the children, so the watch reports each of them gone before it reports its own
    // end.
    if (node->watch >= 0) {
      queue({node->watch, WatchEvent::Kind::kLost, ""});
      watches_.erase(node->watch);
      node->watch = -1;
    }
  }
  nodes_.erase(key);
  changed(parent_of(key), name_of(key), WatchEvent::Kind::kGone);
}

// Carries an entry and everything below it to a new key. Nothing is checked here: the caller must
// have made sure that from_key exists, that to_key is free and that to_key does not lie below
// from_key.
void MemoryHostFs::move(const std::string& from_key,
                        const std::string& to_key) {
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moving;
  for (auto it = nodes_.lower_bound(from_key);
       it != nodes_.end() && it->first.starts_with(from_key);) {
    // The prefix alone also matches siblings, and they can sort in between: "/spool-old" comes
    // after "/spool" but before "/spool/DONE". They are stepped over, and the walk must go on past
    // them or the children would be left behind.
    if (at_or_below(it->first, from_key)) {
      // Only the front of the key changes: moving "/a" to "/b" turns "/a/x" into "/b" plus "/x".
      moving.emplace_back(to_key + it->first.substr(from_key.size()),
                          it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, node] : moving) {
    nodes_[key] = std::move(node);
  }
  // Within one directory its watch gets both reports, the old name gone and then the new one
  // appeared.
  changed(parent_of(from_key), name_of(from_key), WatchEvent::Kind::kGone);
  changed(parent_of(to_key), name_of(to_key), WatchEvent::Kind::kAppeared);
  // A watch follows its directory, as the kernel's does, and tells that
  // the directory moved; watches further down are told nothing.
  if (const int id = nodes_[to_key]->watch; id >= 0) {
    queue({id, WatchEvent::Kind::kLost, ""});
  }
}

void MemoryHostFs::changed(const std::string& directory_key,
                           std::string_view name, WatchEvent::Kind kind) {
  // The clock is a counter, not a time: it moves with each change, so a directory whose names
  // changed twice shows two different mtimes however fast the test runs.
  ++clock_;
  const auto it = nodes_.find(directory_key);
  if (it == nodes_.end()) {
    return;
  }
  it->second->mtime_ns = clock_;
  if (it->second->watch >= 0) {
    queue({it->second->watch, kind, std::string(name)});
  }
}

void MemoryHostFs::queue(WatchEvent event) {
  // Once the limit is hit, a single overflow mark is queued and later events are dropped until
  // read_events() empties the queue. With a limit of 2, the third event becomes the mark and the
  // fourth leaves no trace.
  if (overflowed_) {
    return;
  }
  if (events_.size() >= event_limit_) {
    events_.push_back({-1, WatchEvent::Kind::kOverflow, ""});
    overflowed_ = true;
    return;
  }
  events_.push_back(std::move(event));
}

// An existing directory is left as it is, also when the path reaches it through a link. Otherwise
// the parents are made first, from the root down.
void MemoryHostFs::add_directory(const std::string& path) {
  std::string key;
  if (locate(path, Follow::kYes, key) == DosError::kNone) {
    if (const Node* node = find(key);
        node != nullptr && node->kind == FileKind::kDirectory) {
      return;
    }
  }
  if (path.empty() || path == "/") {
    return;
  }
  add_directory(parent_of(path));
  key = place_for(path);
  auto node = std::make_shared<Node>();
  node->kind = FileKind::kDirectory;
  node->mtime_ns = clock_;
  if (nodes_.contains(key)) {
    erase(key);  // a file in the way
  }
  insert(key, std::move(node));
}

// A regular file already there gets a new node under the same name, so watches are told nothing
// and open handles keep the old bytes. change_file() is the opposite: it alters the node in place,
// and open handles see the new bytes.
void MemoryHostFs::add_file(const std::string& path, std::string data) {
  const std::string key = place_for(path);
  // A directory or link in the way is erased first, a directory with its contents, so here the
  // watch sees the name go and come back.
  if (const Node* old = find(key);
      old != nullptr && old->kind != FileKind::kRegular) {
    erase(key);
  }
  auto node = std::make_shared<Node>();
  node->data = std::move(data);
  node->mtime_ns = ++clock_;
  insert(key, std::move(node));
}

std::shared_ptr<MemoryHostFs::Node> MemoryHostFs::node_at(
    const std::string& path) {
  std::string key;
  if (locate(path, Follow::kNo, key) != DosError::kNone) {
    return nullptr;
  }
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : it->second;
}

// Plays another program writing into the file: the bytes and the mtime change and leases break,
// but no name changes, so no watch event is queued. False means there is no regular file at the
// path.
bool MemoryHostFs::change_file(const std::string& path, std::string data) {
  const std::shared_ptr<Node> node = node_at(path);
  if (node == nullptr || node->kind != FileKind::kRegular) {
    return false;
  }
  node->data = std::move(data);
  node->mtime_ns = ++clock_;
  break_leases(node);
  return true;
}

// Marks the leases on this file as broken; writers_since() reads the mark later. The handles
// themselves stay usable.
void MemoryHostFs::break_leases(const std::shared_ptr<Node>& node) {
  for (auto& [unused, h] : handles_) {
    if (h.node == node && h.leased) {
      h.broken = true;
    }
  }
}

void MemoryHostFs::hold_for_writing(const std::string& path, bool held) {
  if (const std::shared_ptr<Node> node = node_at(path); node != nullptr) {
    // A count, not a flag: two holds need two releases before writers() can answer kNone again.
    node->writers += held ? 1 : -1;
    if (held) {
      break_leases(node);
    }
  }
}

void MemoryHostFs::set_owner(const std::string& path, std::uint32_t mode,
                             std::uint32_t uid, std::uint32_t gid) {
  if (const std::shared_ptr<Node> node = node_at(path); node != nullptr) {
    node->mode = mode;
    node->uid = uid;
    node->gid = gid;
    node->mtime_ns = ++clock_;
  }
}

std::shared_ptr<MemoryHostFs::Node> MemoryHostFs::new_file(
    const HostStat* like) {
  // As the host makes it: the read and write bits of the file it copies
  // (no umask here), and its owner.
  auto node = std::make_shared<Node>();
  // Execute and set-id bits fall away: a model file with mode 0755 gives 0644.
  node->mode = like != nullptr ? like->mode & 0666 : 0666;
  node->uid = like != nullptr ? like->uid : 0;
  node->gid = like != nullptr ? like->gid : 0;
  return node;
}

// One stamp serves as both mtime and ctime, which is why set_owner() moves it: a change of owner
// or mode has to show in ctime.
HostStat MemoryHostFs::stat_of_node(const Node& node) {
  HostStat out;
  out.kind = node.kind;
  out.size = node.kind == FileKind::kDirectory ? 0 : node.data.size();
  out.mtime_ns = node.mtime_ns;
  out.ctime_ns = node.mtime_ns;
  out.mode = node.mode;
  out.uid = node.uid;
  out.gid = node.gid;
  out.device = 1;
  out.inode = node.inode;
  return out;
}

// The test's own look at the tree. It goes round enter(), so it is not logged, uses up no arranged
// failure and sets off no interference.
std::optional<HostStat> MemoryHostFs::stat_of(const std::string& path) const {
  std::string key;
  if (locate(path, Follow::kNo, key) != DosError::kNone) {
    return std::nullopt;
  }
  const Node* node = find(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  return stat_of_node(*node);
}

// The target is stored as text and resolved anew whenever a path leads through the link, so it may
// be missing now and made later.
void MemoryHostFs::add_symlink(const std::string& path, std::string target) {
  const std::string key = place_for(path);
  if (nodes_.contains(key)) {
    erase(key);
  }
  auto node = std::make_shared<Node>();
  node->kind = FileKind::kOther;
  node->is_link = true;
  node->data = std::move(target);
  node->mtime_ns = clock_;
  insert(key, std::move(node));
}

// Has the same kind as a link but without is_link, so locate() never follows it and open() answers
// kNotAFile.
void MemoryHostFs::add_special(const std::string& path) {
  const std::string key = place_for(path);
  if (nodes_.contains(key)) {
    erase(key);
  }
  auto node = std::make_shared<Node>();
  node->kind = FileKind::kOther;
  node->mtime_ns = clock_;
  insert(key, std::move(node));
}

// Takes a directory with all its contents, where the host call remove() refuses directories. The
// root cannot be removed.
bool MemoryHostFs::remove_entry(const std::string& path) {
  std::string key;
  if (locate(path, Follow::kNo, key) != DosError::kNone ||
      !nodes_.contains(key) || key == "/") {
    return false;
  }
  erase(key);
  return true;
}

bool MemoryHostFs::rename_entry(const std::string& from,
                                const std::string& to) {
  std::string from_key;
  std::string to_key;
  // The order matters: each locate() must have filled its key before the tests to the right of it
  // use that key. at_or_below() also turns down a rename onto the same name.
  if (locate(from, Follow::kNo, from_key) != DosError::kNone ||
      !nodes_.contains(from_key) || from_key == "/" ||
      locate(to, Follow::kNo, to_key) != DosError::kNone ||
      at_or_below(to_key, from_key)) {
    return false;
  }
  if (nodes_.contains(to_key)) {
    // Replaced: the kernel reports only the name moved in.
    nodes_.erase(to_key);
  }
  move(from_key, to_key);
  return true;
}

void MemoryHostFs::refuse_watch(const std::string& directory) {
  std::string key;
  // Resolved now, because watch() compares keys: refusing a link refuses the directory it leads
  // to. A path that does not resolve is kept as written.
  if (locate(directory, Follow::kYes, key) != DosError::kNone) {
    key = directory;
  }
  refused_.push_back(std::move(key));
}

// An empty file gives an empty string; nullopt means that no regular file is there, also when the
// name is a link or a directory.
std::optional<std::string> MemoryHostFs::contents(
    const std::string& path) const {
  std::string key;
  if (locate(path, Follow::kNo, key) != DosError::kNone) {
    return std::nullopt;
  }
  const Node* node = find(key);
  if (node == nullptr || node->kind != FileKind::kRegular) {
    return std::nullopt;
  }
  return node->data;
}

std::vector<std::string> MemoryHostFs::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) {
    out.push_back(path);
  }
  return out;
}

std::optional<FileKind> MemoryHostFs::kind_of(const std::string& path) const {
  const std::optional<HostStat> st = stat_of(path);
  return st ? std::optional<FileKind>(st->kind) : std::nullopt;
}

std::vector<std::string> MemoryHostFs::names(const std::string& path) const {
  std::vector<std::string> out;
  std::string key;
  if (locate(path, Follow::kYes, key) != DosError::kNone) {
    return out;
  }
  const std::string prefix = key == "/" ? "/" : key + "/";
  for (auto it = nodes_.lower_bound(prefix);
       it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    // Keeps direct children only: for "/spool", the key "/spool/a/b" has another slash after the
    // prefix and is left out. The size test drops the root's own key when the root is listed.
    if (it->first.size() > prefix.size() &&
        it->first.find('/', prefix.size()) == std::string::npos) {
      out.push_back(it->first.substr(prefix.size()));
    }
  }
  return out;
}

// Log entries are the call's name, a space and the details, and the match is on plain text: "sync"
// also counts "syncdir", while "sync " with the space does not.
std::size_t MemoryHostFs::count(std::string_view prefix) const {
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [prefix](const std::string& e) {
        return std::string_view(e).substr(0, prefix.size()) == prefix;
      }));
}

// Failures queue up per call name and are used in order, one per call. The name must be the one
// the method logs, such as "fstat" for stat_open(); writers() and writers_since() share "writers".
void MemoryHostFs::fail_next(const std::string& call, DosError error) {
  failures_[call].push_back(error);
}

void MemoryHostFs::interfere(std::string_view call, const std::string& path) {
  if (!interference_ || interfering_) {
    return;
  }
  // Host calls made by the interference itself come back here and must not set it off again; this
  // is what lets a test run a whole second program inside one call of the first.
  interfering_ = true;
  // A copy: the interference may replace itself.
  const Interference interference = interference_;
  interference(call, path);
  interfering_ = false;
}

DosError MemoryHostFs::arranged(const std::string& call) {
  const auto it = failures_.find(call);
  if (it == failures_.end() || it->second.empty()) {
    return DosError::kNone;
  }
  const DosError error = it->second.front();
  it->second.erase(it->second.begin());
  return error;
}

// The interference runs first, so its own calls stand in the log before this one, and a failure it
// arranges for this call strikes at once. It may also close handles or move files, so whatever a
// method looked up before enter() has to be looked up again. `path` is for the interference;
// `entry` may add details such as a size.
DosError MemoryHostFs::enter(const std::string& call, const std::string& path,
                             const std::string& entry) {
  interfere(call, path);
  log_.push_back(call + " " + entry);
  return arranged(call);
}

MemoryHostFs::Handle* MemoryHostFs::find_handle(int handle) {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

std::optional<std::string> MemoryHostFs::working_directory() {
  // Goes round enter(), so a failure arranged for "getcwd" has no effect here.
  interfere("getcwd", "");
  log_.push_back("getcwd");
  return working_directory_;
}

std::optional<std::string> MemoryHostFs::canonical_path(
    const std::string& path) {
  interfere("canonical", path);
  std::string key;
  // locate() alone would also accept a missing last component; a canonical path needs an entry
  // that exists.
  if (locate(path, Follow::kYes, key) != DosError::kNone ||
      find(key) == nullptr) {
    return std::nullopt;
  }
  return key;
}

DosError MemoryHostFs::stat(const std::string& path, HostStat& out,
                            Follow follow) {
  if (const DosError error = enter("stat", path, path);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (const DosError error = locate(path, follow, key);
      error != DosError::kNone) {
    return error;
  }
  const Node* node = find(key);
  if (node == nullptr) {
    return DosError::kFileNotFound;
  }
  out = stat_of_node(*node);
  return DosError::kNone;
}

DosError MemoryHostFs::list_directory(const std::string& path,
                                      const DirectoryVisitor& visit) {
  if (const DosError error = enter("list", path, path);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (locate(path, Follow::kYes, key) != DosError::kNone) {
    return DosError::kPathNotFound;
  }
  const Node* node = find(key);
  if (node == nullptr) {
    return DosError::kFileNotFound;
  }
  if (node->kind != FileKind::kDirectory) {
    return DosError::kPathNotFound;
  }
  // Taken whole before the first visit, so that a visitor that changes
  // the directory sees the listing as the call found it.
  std::vector<std::pair<std::string, FileKind>> entries;
  const std::string prefix = key == "/" ? "/" : key + "/";
  for (auto it = nodes_.lower_bound(prefix);
       it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    if (it->first.size() > prefix.size() &&
        it->first.find('/', prefix.size()) == std::string::npos) {
      entries.emplace_back(it->first.substr(prefix.size()), it->second->kind);
    }
  }
  for (const auto& [name, kind] : entries) {
    visit(name, kind);
  }
  return DosError::kNone;
}

DosError MemoryHostFs::open(const std::string& path, HostOpen how, int& handle,
                            HostStat* out, const HostStat* like) {
  // Indexed by the value of HostOpen, so the words must stand in the order of its enumerators.
  static constexpr const char* kHow[] = {"read", "write", "create"};
  if (const DosError error =
          enter("open", path, path + " " + kHow[static_cast<int>(how)]);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (const DosError error = locate(path, Follow::kNo, key);
      error != DosError::kNone) {
    return error;
  }
  auto it = nodes_.find(key);
  if (how == HostOpen::kCreateNew) {
    if (it != nodes_.end()) {
      return DosError::kExists;  // a dangling link too: O_EXCL
    }
    auto node = new_file(like);
    insert(key, node);
    // insert() has moved the clock on, so the stamp is set afterwards and the new file has the
    // same time as the change in its directory.
    node->mtime_ns = clock_;
    it = nodes_.find(key);
  } else if (it == nodes_.end()) {
    return DosError::kFileNotFound;
  } else if (it->second->kind == FileKind::kDirectory) {
    return DosError::kAccessDenied;
  } else if (it->second->kind != FileKind::kRegular) {
    return DosError::kNotAFile;  // O_NOFOLLOW, and a FIFO is never waited on
  }
  // Numbers count up and are not handed out again, so a handle used after close() is found unknown
  // instead of reaching another file.
  handle = next_handle_++;
  // The handle holds the node, not the key: after a rename or removal it still reads and writes
  // the same file. The path is kept for the log and the interference.
  handles_[handle] = Handle{path, it->second, 0, how != HostOpen::kRead};
  if (out != nullptr) {
    *out = stat_of_node(*it->second);
  }
  return DosError::kNone;
}

DosError MemoryHostFs::stat_open(int handle, HostStat& out) {
  // This first look only finds the path to log, with "?" for an unknown handle. The second one,
  // after enter(), is the one that counts, since the interference may have closed the handle.
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  if (const DosError error = enter("fstat", path, path);
      error != DosError::kNone) {
    return error;
  }
  const Handle* h = find_handle(handle);
  if (h == nullptr) {
    return DosError::kOther;
  }
  out = stat_of_node(*h->node);
  return DosError::kNone;
}

Writers MemoryHostFs::writers(int handle) {
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  if (enter("writers", path, path) != DosError::kNone || !leases_) {
    return Writers::kCannotTell;
  }
  Handle* h = find_handle(handle);
  if (h == nullptr || h->writable) {
    return Writers::kCannotTell;  // a lease needs a read-only handle
  }
  // Writers outside this program exist only as the count kept by hold_for_writing().
  if (h->node->writers > 0) {
    return Writers::kSome;
  }
  for (const auto& [unused, other] : handles_) {
    if (other.writable && other.node == h->node) {
      return Writers::kSome;  // this program's own writing counts too
    }
  }
  // A new lease forgets an earlier break, so writers_since() speaks only of the time since the
  // latest kNone from here.
  h->leased = true;
  h->broken = false;
  return Writers::kNone;
}

// Reads the mark left by break_leases() and counts nobody anew. A handle that never got a lease
// gets kCannotTell.
Writers MemoryHostFs::writers_since(int handle) {
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  if (enter("writers", path, path) != DosError::kNone) {
    return Writers::kCannotTell;
  }
  const Handle* h = find_handle(handle);
  if (h == nullptr || !h->leased) {
    return Writers::kCannotTell;
  }
  return h->broken ? Writers::kSome : Writers::kNone;
}

DosError MemoryHostFs::read(int handle, char* data, std::size_t size,
                            std::size_t& done) {
  // Cleared before anything can fail, so an error never leaves an old count. At the end of the
  // file the result is kNone with 0 bytes: a file of 6 bytes read in fours gives 4, 2 and then 0.
  done = 0;
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  if (const DosError error =
          enter("read", path, path + " " + std::to_string(size));
      error != DosError::kNone) {
    return error;
  }
  Handle* h = find_handle(handle);
  if (h == nullptr || h->writable) {
    return DosError::kAccessDenied;
  }
  const std::string& bytes = h->node->data;
  if (h->position < bytes.size()) {
    done = std::min<std::size_t>(size, bytes.size() - h->position);
    std::copy_n(bytes.data() + h->position, done, data);
    h->position += done;
  }
  return DosError::kNone;
}

DosError MemoryHostFs::write_bytes(Handle& h, const char* data,
                                   std::size_t size, std::size_t& done) {
  std::size_t fits = size;
  if (space_left_) {
    // With room for 3 bytes, a write of 5 stores 3 and still returns kNone, so the caller must
    // compare `done` with what it asked for; the next write returns kNoSpace. Overwritten bytes
    // use up room like new ones.
    fits =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, *space_left_));
    *space_left_ -= fits;
    if (fits == 0 && size > 0) {
      return DosError::kNoSpace;
    }
  }
  std::string& bytes = h.node->data;
  // If the file was truncated below the handle's position, the gap is filled with zero bytes, as
  // on a real host.
  if (bytes.size() < h.position + fits) {
    bytes.resize(h.position + fits);
  }
  std::copy_n(data, fits, bytes.data() + h.position);
  h.position += fits;
  done = fits;
  h.node->mtime_ns = ++clock_;
  return DosError::kNone;
}

DosError MemoryHostFs::write(int handle, const char* data, std::size_t size,
                             std::size_t& done) {
  done = 0;
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  if (const DosError error =
          enter("write", path, path + " " + std::to_string(size));
      error != DosError::kNone) {
    return error;
  }
  Handle* h = find_handle(handle);
  if (h == nullptr || !h->writable) {
    return DosError::kAccessDenied;
  }
  return write_bytes(*h, data, size, done);
}

DosError MemoryHostFs::truncate(int handle, std::uint64_t size) {
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  if (const DosError error =
          enter("truncate", path, path + " " + std::to_string(size));
      error != DosError::kNone) {
    return error;
  }
  Handle* h = find_handle(handle);
  if (h == nullptr || !h->writable) {
    return DosError::kAccessDenied;
  }
  // Growing fills with zero bytes. The handle's position stays where it was, and space_left_ is
  // not charged.
  h->node->data.resize(static_cast<std::size_t>(size));
  h->node->mtime_ns = ++clock_;
  return DosError::kNone;
}

// Writes reach the node at once, so there is nothing to flush: the call exists to be logged,
// interfered with or made to fail.
DosError MemoryHostFs::sync(int handle) {
  const Handle* h = find_handle(handle);
  const std::string path = h != nullptr ? h->path : "?";
  return enter("sync", path, path);
}

HostFs::Lock MemoryHostFs::lock_open(int handle) {
  Handle* h = find_handle(handle);
  const std::string path = h != nullptr ? h->path : "?";
  if (enter("lock", path, path) != DosError::kNone || h == nullptr || !locks_) {
    return Lock::kCannot;
  }
  // A lock belongs to one handle and stands against other handles on the same node, whatever path
  // they were opened by, much as flock() has it. Locking again through the same handle gives
  // kHeld. The lock lasts until close() drops the handle.
  for (const auto& [other, held] : handles_) {
    if (other != handle && held.locked && held.node == h->node) {
      return Lock::kTaken;
    }
  }
  h->locked = true;
  return Lock::kHeld;
}

DosError MemoryHostFs::close(int handle) {
  const Handle* known = find_handle(handle);
  const std::string path = known != nullptr ? known->path : "?";
  const DosError error = enter("close", path, path);
  // Like Linux, the handle is gone even when the close reports a failure.
  const bool was_open = handles_.erase(handle) > 0;
  // An arranged failure takes precedence; otherwise closing an unknown handle gives kOther. The
  // lock and the lease go with the handle, and so does an unnamed file that was never linked.
  return !was_open && error == DosError::kNone ? DosError::kOther : error;
}

DosError MemoryHostFs::copy_contents(int from, int to,
                                     std::optional<std::uint64_t> /*size_seen*/,
                                     std::uint64_t& copied) {
  copied = 0;
  const Handle* known_from = find_handle(from);
  const Handle* known_to = find_handle(to);
  const std::string from_path = known_from != nullptr ? known_from->path : "?";
  const std::string to_path = known_to != nullptr ? known_to->path : "?";
  if (const DosError error =
          enter("copy", from_path, from_path + " " + to_path);
      error != DosError::kNone) {
    return error;
  }
  Handle* source = find_handle(from);
  Handle* target = find_handle(to);
  if (source == nullptr || target == nullptr || source->writable ||
      !target->writable) {
    return DosError::kOther;
  }
  // A copy of the bytes: if both handles were on one file, write_bytes() would resize the very
  // string it was reading from.
  const std::string rest = source->position < source->node->data.size()
                               ? source->node->data.substr(
                                     static_cast<std::size_t>(source->position))
                               : std::string();
  source->position += rest.size();
  std::size_t done = 0;
  const DosError error = write_bytes(*target, rest.data(), rest.size(), done);
  copied = done;
  // Unlike write(), a short copy is an error here: 5 bytes into room for 3 give kNoSpace, with
  // `copied` at 3.
  if (error == DosError::kNone && done < rest.size()) {
    return DosError::kNoSpace;
  }
  return error;
}

DosError MemoryHostFs::rename(const std::string& from, const std::string& to,
                              Replace replace) {
  if (const DosError error = enter("rename", from, from + " " + to);
      error != DosError::kNone) {
    return error;
  }
  std::string from_key;
  std::string to_key;
  if (const DosError error = locate(from, Follow::kNo, from_key);
      error != DosError::kNone) {
    return error;
  }
  const auto source = nodes_.find(from_key);
  if (source == nodes_.end()) {
    return DosError::kFileNotFound;
  }
  if (const DosError error = locate(to, Follow::kNo, to_key);
      error != DosError::kNone) {
    return error;
  }
  const auto target = nodes_.find(to_key);
  if (target != nodes_.end() && replace == Replace::kNo) {
    return DosError::kExists;  // RENAME_NOREPLACE, the very same name too
  }
  // Reached only when replacing is allowed. Renaming a file onto itself succeeds and changes
  // nothing; without this, at_or_below(), which is true for equal keys, would turn it into an
  // error.
  if (from_key == to_key) {
    return DosError::kNone;
  }
  // A directory is never replaced, not even an empty one and not by another directory.
  if (target != nodes_.end() && target->second->kind == FileKind::kDirectory) {
    return DosError::kAccessDenied;
  }
  if (at_or_below(to_key, from_key)) {
    return DosError::kOther;  // a directory into itself: EINVAL
  }
  if (target != nodes_.end()) {
    nodes_.erase(target);  // replaced: only the name moved in is reported
  }
  move(from_key, to_key);
  return DosError::kNone;
}

DosError MemoryHostFs::create_unnamed(const std::string& directory, int& handle,
                                      const HostStat* like) {
  // Stands before enter(): a host without nameless files neither logs the call nor uses up a
  // failure arranged for it.
  if (!unnamed_) {
    return DosError::kOther;
  }
  if (const DosError error = enter("unnamed", directory, directory);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (const DosError error = locate(directory, Follow::kYes, key);
      error != DosError::kNone) {
    return error;
  }
  const Node* parent = find(key);
  if (parent == nullptr || parent->kind != FileKind::kDirectory) {
    return DosError::kPathNotFound;
  }
  auto node = new_file(like);
  node->mtime_ns = clock_;
  handle = next_handle_++;
  // The node gets no key, so no path leads to it and the handle alone keeps it alive until
  // link_unnamed() gives it a name.
  handles_[handle] = Handle{directory + "/(unnamed)", std::move(node), 0, true};
  return DosError::kNone;
}

DosError MemoryHostFs::link_unnamed(int handle, const std::string& path) {
  if (const DosError error = enter("link", path, path);
      error != DosError::kNone) {
    return error;
  }
  Handle* h = find_handle(handle);
  if (h == nullptr) {
    return DosError::kOther;
  }
  std::string key;
  if (const DosError error = locate(path, Follow::kNo, key);
      error != DosError::kNone) {
    return error;
  }
  if (nodes_.contains(key)) {
    return DosError::kExists;  // linkat never replaces
  }
  // The map and the handle now share the node, so bytes written through the handle after this
  // still show under the name. The directory's watch sees the name appear.
  insert(key, h->node);
  h->path = path;
  return DosError::kNone;
}

// Mode and owner are not consulted: an entry that exists may be written unless a test arranges a
// failure for "access". `kind` only chooses which error a missing entry gives.
DosError MemoryHostFs::may_write(const std::string& path, FileKind kind) {
  if (const DosError error = enter("access", path, path);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (const DosError error = locate(path, Follow::kYes, key);
      error != DosError::kNone) {
    return error;
  }
  const Node* node = find(key);
  if (node == nullptr) {
    return kind == FileKind::kDirectory ? DosError::kPathNotFound
                                        : DosError::kFileNotFound;
  }
  return DosError::kNone;
}

DosError MemoryHostFs::remove(const std::string& path) {
  if (const DosError error = enter("remove", path, path);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (const DosError error = locate(path, Follow::kNo, key);
      error != DosError::kNone) {
    return error;
  }
  const Node* node = find(key);
  if (node == nullptr) {
    return DosError::kFileNotFound;
  }
  if (node->kind == FileKind::kDirectory) {
    return DosError::kAccessDenied;
  }
  // For a link this removes the link and not its target. Handles open on the file keep its bytes.
  erase(key);
  return DosError::kNone;
}

DosError MemoryHostFs::sync_directory(const std::string& path) {
  return enter("syncdir", path, path);
}

DosError MemoryHostFs::watch(const std::string& directory, int& watch,
                             HostStat* identity) {
  if (const DosError error = enter("watch", directory, directory);
      error != DosError::kNone) {
    return error;
  }
  std::string key;
  if (const DosError error = locate(directory, Follow::kYes, key);
      error != DosError::kNone) {
    return error;
  }
  const auto it = nodes_.find(key);
  if (it == nodes_.end()) {
    return DosError::kFileNotFound;
  }
  if (it->second->kind != FileKind::kDirectory) {
    return DosError::kPathNotFound;
  }
  if (!watchable_ ||
      std::find(refused_.begin(), refused_.end(), key) != refused_.end()) {
    return DosError::kOther;
  }
  // A directory already watched gives the same id again, as inotify does, so a single unwatch()
  // ends it for everyone who asked.
  if (it->second->watch < 0) {
    it->second->watch = next_watch_++;
    watches_[it->second->watch] = it->second;
  }
  watch = it->second->watch;
  if (identity != nullptr) {
    *identity = stat_of_node(*it->second);
  }
  return DosError::kNone;
}

DosError MemoryHostFs::read_events(std::vector<WatchEvent>& out) {
  interfere("events", "");
  if (const DosError error = arranged("events"); error != DosError::kNone) {
    log_.push_back("events 0");
    return error;  // what is queued stays for the next read
  }
  log_.push_back("events " + std::to_string(events_.size()));
  // Appended to `out`, whose earlier contents stay.
  for (WatchEvent& event : events_) {
    out.push_back(std::move(event));
  }
  events_.clear();
  // Lets queue() accept events again; without it nothing would be reported after the first
  // overflow.
  overflowed_ = false;
  return DosError::kNone;
}

void MemoryHostFs::unwatch(int watch) {
  const auto it = watches_.find(watch);
  std::string path = "?";
  if (it != watches_.end()) {
    // A node does not know its own name, so the map is searched for the path to log. "?" is logged
    // for an unknown watch or a directory no longer in the tree.
    for (const auto& [key, node] : nodes_) {
      if (node == it->second) {
        path = key;
        break;
      }
    }
  }
  interfere("unwatch", path);
  log_.push_back("unwatch " + path);
  // Looked up again: the interference may have removed the directory, and
  // its watch with it.
  const auto still = watches_.find(watch);
  if (still == watches_.end()) {
    return;
  }
  // Cleared so that later changes queue nothing for the old id and a new watch() draws a fresh
  // one.
  still->second->watch = -1;
  watches_.erase(still);
  // As the kernel's IN_IGNORED: the watch's end is reported too.
  queue({watch, WatchEvent::Kind::kLost, ""});
}

}  // namespace spool::testing
