#include "tests/memory_host_fs.h"

#include <algorithm>

namespace spool::testing {
namespace {

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

MemoryHostFs::MemoryHostFs() {
  nodes_["/"] = std::make_shared<Node>(Node{true, "", 0});
}

void MemoryHostFs::add_directory(const std::string& path) {
  if (nodes_.contains(path)) {
    return;
  }
  add_directory(parent_of(path));
  nodes_[path] = std::make_shared<Node>(Node{true, "", clock_});
  touch_parent(path);
}

void MemoryHostFs::add_file(const std::string& path, std::string data) {
  add_directory(parent_of(path));
  nodes_[path] = std::make_shared<Node>(Node{false, std::move(data), clock_});
  touch_parent(path);
}

std::optional<std::string> MemoryHostFs::contents(
    const std::string& path) const {
  const auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second->is_directory) {
    return std::nullopt;
  }
  return it->second->data;
}

std::vector<std::string> MemoryHostFs::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) {
    out.push_back(path);
  }
  return out;
}

std::size_t MemoryHostFs::count(std::string_view prefix) const {
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [prefix](const std::string& e) {
        return std::string_view(e).substr(0, prefix.size()) == prefix;
      }));
}

void MemoryHostFs::fail_next(const std::string& call, DosError error) {
  failures_[call].push_back(error);
}

DosError MemoryHostFs::enter(const std::string& call,
                             const std::string& entry) {
  log_.push_back(call + " " + entry);
  auto& waiting = failures_[call];
  if (waiting.empty()) {
    return DosError::kNone;
  }
  const DosError error = waiting.front();
  waiting.erase(waiting.begin());
  return error;
}

DosError MemoryHostFs::missing(const std::string& path) const {
  const auto parent = nodes_.find(parent_of(path));
  return parent != nodes_.end() && parent->second->is_directory
             ? DosError::kFileNotFound
             : DosError::kPathNotFound;
}

void MemoryHostFs::touch_parent(const std::string& path) {
  ++clock_;
  if (const auto it = nodes_.find(parent_of(path)); it != nodes_.end()) {
    it->second->mtime_ns = clock_;
  }
}

MemoryHostFs::Handle* MemoryHostFs::find_handle(int handle) {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

std::optional<std::string> MemoryHostFs::working_directory() {
  log_.push_back("getcwd");
  return working_directory_;
}

DosError MemoryHostFs::stat(const std::string& path, HostStat& out) {
  if (const DosError error = enter("stat", path); error != DosError::kNone) {
    return error;
  }
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return missing(path);
  }
  out.is_directory = it->second->is_directory;
  out.size = it->second->data.size();
  out.mtime_ns = it->second->mtime_ns;
  return DosError::kNone;
}

DosError MemoryHostFs::list_directory(const std::string& path,
                                      std::vector<HostDirEntry>& out) {
  if (const DosError error = enter("list", path); error != DosError::kNone) {
    return error;
  }
  out.clear();
  const auto it = nodes_.find(path);
  if (it == nodes_.end() || !it->second->is_directory) {
    return DosError::kPathNotFound;
  }
  for (const auto& [other, node] : nodes_) {
    if (other != "/" && parent_of(other) == path) {
      out.push_back({name_of(other), node->is_directory});
    }
  }
  return DosError::kNone;
}

DosError MemoryHostFs::open(const std::string& path, HostOpen how,
                            int& handle) {
  static constexpr const char* kHow[] = {"read", "write", "create", "read"};
  if (const DosError error =
          enter("open", path + " " + kHow[static_cast<int>(how)]);
      error != DosError::kNone) {
    return error;
  }
  auto it = nodes_.find(path);
  if (how == HostOpen::kCreateNew) {
    if (it != nodes_.end()) {
      return DosError::kExists;
    }
    if (const DosError error = missing(path);
        error != DosError::kFileNotFound) {
      return error;
    }
    it = nodes_.emplace(path, std::make_shared<Node>()).first;
    touch_parent(path);
    it->second->mtime_ns = clock_;
  } else if (it == nodes_.end()) {
    return missing(path);
  }
  if (it->second->is_directory) {
    return DosError::kAccessDenied;
  }
  handle = next_handle_++;
  handles_[handle] =
      Handle{path, it->second, 0,
             how != HostOpen::kRead && how != HostOpen::kReadFile};
  return DosError::kNone;
}

DosError MemoryHostFs::read(int handle, char* data, std::size_t size,
                            std::size_t& done) {
  done = 0;
  Handle* h = find_handle(handle);
  const std::string path = h != nullptr ? h->path : "?";
  if (const DosError error = enter("read", path + " " + std::to_string(size));
      error != DosError::kNone) {
    return error;
  }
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

DosError MemoryHostFs::write(int handle, const char* data, std::size_t size,
                             std::size_t& done) {
  done = 0;
  Handle* h = find_handle(handle);
  const std::string path = h != nullptr ? h->path : "?";
  if (const DosError error = enter("write", path + " " + std::to_string(size));
      error != DosError::kNone) {
    return error;
  }
  if (h == nullptr || !h->writable) {
    return DosError::kAccessDenied;
  }
  std::size_t fits = size;
  if (space_left_) {
    fits =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, *space_left_));
    *space_left_ -= fits;
    if (fits == 0 && size > 0) {
      return DosError::kNoSpace;
    }
  }
  std::string& bytes = h->node->data;
  if (bytes.size() < h->position + fits) {
    bytes.resize(h->position + fits);
  }
  std::copy_n(data, fits, bytes.data() + h->position);
  h->position += fits;
  done = fits;
  h->node->mtime_ns = ++clock_;
  return DosError::kNone;
}

DosError MemoryHostFs::truncate(int handle, std::uint64_t size) {
  Handle* h = find_handle(handle);
  const std::string path = h != nullptr ? h->path : "?";
  if (const DosError error =
          enter("truncate", path + " " + std::to_string(size));
      error != DosError::kNone) {
    return error;
  }
  if (h == nullptr || !h->writable) {
    return DosError::kAccessDenied;
  }
  h->node->data.resize(static_cast<std::size_t>(size));
  return DosError::kNone;
}

DosError MemoryHostFs::sync(int handle) {
  Handle* h = find_handle(handle);
  return enter("sync", h != nullptr ? h->path : "?");
}

DosError MemoryHostFs::close(int handle) {
  Handle* h = find_handle(handle);
  const DosError error = enter("close", h != nullptr ? h->path : "?");
  // Like Linux, the handle is gone even when the close reports a failure.
  handles_.erase(handle);
  return h == nullptr && error == DosError::kNone ? DosError::kOther : error;
}

DosError MemoryHostFs::copy_contents(int from, int to,
                                     std::optional<std::uint64_t> /*size_seen*/,
                                     std::uint64_t& copied) {
  copied = 0;
  Handle* source = find_handle(from);
  Handle* target = find_handle(to);
  if (const DosError error =
          enter("copy", (source != nullptr ? source->path : "?") + " " +
                            (target != nullptr ? target->path : "?"));
      error != DosError::kNone) {
    return error;
  }
  if (source == nullptr || target == nullptr) {
    return DosError::kOther;
  }
  const std::string rest = source->position < source->node->data.size()
                               ? source->node->data.substr(
                                     static_cast<std::size_t>(source->position))
                               : std::string();
  source->position += rest.size();
  std::size_t done = 0;
  const DosError error = write(to, rest.data(), rest.size(), done);
  log_.pop_back();  // the copy is one call, not a write as well
  copied = done;
  if (error == DosError::kNone && done < rest.size()) {
    return DosError::kNoSpace;
  }
  return error;
}

DosError MemoryHostFs::rename(const std::string& from, const std::string& to,
                              Replace replace) {
  if (const DosError error = enter("rename", from + " " + to);
      error != DosError::kNone) {
    return error;
  }
  const auto it = nodes_.find(from);
  if (it == nodes_.end()) {
    return missing(from);
  }
  if (const DosError error = missing(to);
      !nodes_.contains(to) && error != DosError::kFileNotFound) {
    return error;
  }
  if (nodes_.contains(to) && replace == Replace::kNo) {
    return DosError::kExists;
  }
  if (from == to) {
    return DosError::kNone;
  }
  auto node = it->second;
  nodes_.erase(it);
  nodes_[to] = std::move(node);
  touch_parent(from);
  touch_parent(to);
  return DosError::kNone;
}

DosError MemoryHostFs::remove(const std::string& path) {
  if (const DosError error = enter("remove", path); error != DosError::kNone) {
    return error;
  }
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return missing(path);
  }
  if (it->second->is_directory) {
    return DosError::kAccessDenied;
  }
  nodes_.erase(it);
  touch_parent(path);
  return DosError::kNone;
}

DosError MemoryHostFs::sync_directory(const std::string& path) {
  return enter("syncdir", path);
}

}  // namespace spool::testing
