// reference: the yardstick for pushjobs and pulljobs. It leaves exactly the
// file effects one of the programs leaves in a tree from make_tree (the same
// destination names and bytes, the same deletions, the same flushes to disk:
// every new file written under a temporary name, fsync'ed, renamed, and its
// directory fsync'ed), with as few system calls as Linux allows, so its time
// is what the file system itself costs.
//
//   reference push|pull      (cwd DIR/work, DOSDRIVE_C=DIR, as the programs)
//
// Per pushjobs job: open/read/close the execute file; open/write/fsync/close
// the new one, renameat, fsync the directory; open both ends of the data
// copy, copy_file_range until it returns 0, fsync, close both, renameat,
// fsync the directory; unlinkat twice. The directory is read once with
// getdents64, and names are found in it, never by further lookups.
//
// Nothing is checked beyond what the calls return: the tree is known. Any
// failed call ends the run with exit status 1.
//
//   reference push|pull --guarded
//
// The same effects, plus the checks the programs make so that a live spool
// is safe, each as one direct call: both spools watched (inotify) before
// they are read and the reports read at the start of each job and after
// each file put in place (the look for a twin made meanwhile); each spool
// confirmed by a stat of its path once a job; each source opened without
// following a link or blocking, looked at (fstat) and held by a read lease
// (the writer check); what the job is about to do written out before its
// first change. Its time is what the file system costs a program that
// keeps those guarantees: the programs' distance from it is their own.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

[[noreturn]] void die(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "reference: %.*s %.*s: %s\n",
               static_cast<int>(what.size()), what.data(),
               static_cast<int>(name.size()), name.data(),
               std::strerror(errno));
  std::exit(1);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// Standard output goes to a file: collect it and write it in large pieces.
class Output {
 public:
  ~Output() { flush(); }
  void add(std::string_view s) {
    buf_ += s;
    if (buf_.size() >= 60000) {
      flush();
    }
  }
  void flush() {
    size_t done = 0;
    while (done < buf_.size()) {
      ssize_t n = ::write(1, buf_.data() + done, buf_.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    buf_.clear();
  }

 private:
  std::string buf_;
};

// The guarded mode's checks; every one a no-op when it is off.
class Guard {
 public:
  void start(const std::string& waffle, const std::string& ufgate) {
    on_ = true;
    paths_[0] = waffle;
    paths_[1] = ufgate;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      die("inotify_init1", "");
    }
    for (const std::string& path : paths_) {
      if (::inotify_add_watch(fd_, path.c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR) < 0) {
        die("inotify_add_watch", path);
      }
    }
  }
  bool on() const { return on_; }
  // At the start of a job: the reports since, and each spool's path.
  void begin_job() {
    if (!on_) {
      return;
    }
    reports();
    for (const std::string& path : paths_) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) {
        die("stat", path);
      }
    }
  }
  // After a file is put in place: the reports of a twin made meanwhile.
  void reports() {
    if (on_ && ::read(fd_, events_, sizeof events_) < 0 && errno != EAGAIN) {
      die("read", "change reports");
    }
  }
  // A source just opened: a regular file no one is writing.
  void source(int fd, std::string_view name) {
    if (!on_) {
      return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      die("fstat", name);
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
      die("read lease on", name);
    }
  }
  int source_flags() const {
    return on_ ? O_NOFOLLOW | O_NONBLOCK | O_NOCTTY : 0;
  }

 private:
  bool on_ = false;
  int fd_ = -1;
  std::string paths_[2];
  alignas(inotify_event) char events_[65536];
};

Guard guard;

struct Settings {
  std::string waffle_dir, ufgate_dir;  // host paths, ending in '/'
  std::string waffle_host6, ufgate_host7;
};

// DOS path "c:\waffle\" to the host directory under DOSDRIVE_C. The trees
// from make_tree name their directories in lower case.
std::string host_dir(std::string_view dos, std::string_view drive_c) {
  if (dos.size() >= 2 && dos[1] == ':') {
    dos.remove_prefix(2);
  }
  std::string path(drive_c);
  for (char c : dos) {
    path += c == '\\'
                ? '/'
                : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return path;
}

Settings read_settings() {
  const char* drive_c = std::getenv("DOSDRIVE_C");
  if (drive_c == nullptr) {
    drive_c = "";
  }
  int fd = ::open("convert.ctl", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    die("open", "convert.ctl");
  }
  char buf[8192];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) {
    die("read", "convert.ctl");
  }
  std::string_view text(buf, static_cast<size_t>(n));
  Settings s;
  s.waffle_dir = host_dir("c:\\uucp\\", drive_c);
  s.ufgate_dir = host_dir("c:\\uucp\\", drive_c);
  while (!text.empty()) {
    size_t end = text.find('\r');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!text.empty() && text[0] == '\n') {
      text.remove_prefix(1);
    }
    if (line.substr(0, 12) == "spool Waffle" && line.size() > 12) {
      s.waffle_dir = host_dir(line.substr(13), drive_c);
    } else if (line.substr(0, 12) == "spool Ufgate" && line.size() > 12) {
      s.ufgate_dir = host_dir(line.substr(13), drive_c);
    } else if (line.substr(0, 15) == "Waffle UUCPHost" && line.size() > 15) {
      std::string host(line.substr(16));
      for (char& c : host) {
        c = c == '.' ? '_' : c;
      }
      s.waffle_host6 = host.substr(0, 6);
    } else if (line.substr(0, 15) == "Ufgate UUCPHost" && line.size() > 15) {
      std::string host(line.substr(16, 8));
      host.resize(8, 'S');
      s.ufgate_host7 = host.substr(0, 7);
    }
  }
  return s;
}

int open_dir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    die("open directory", path);
  }
  return fd;
}

// Every name in a directory, in directory order, read in large pieces.
std::vector<std::string> read_names(int dir) {
  std::vector<std::string> names;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::getdents64(dir, buf.data(), buf.size());
    if (n < 0) {
      die("getdents64", "spool");
    }
    if (n == 0) {
      break;
    }
    for (ssize_t at = 0; at < n;) {
      auto* entry = reinterpret_cast<dirent64*>(buf.data() + at);
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        names.emplace_back(name);
      }
      at += entry->d_reclen;
    }
  }
  return names;
}

// The listing file the programs leave in the working directory: one DIR line
// of 39 bytes and CR LF per listed file, written in one call.
void write_listing(const char* file,
                   const std::vector<std::string_view>& jobs) {
  std::string text =
      " Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n";
  for (std::string_view name : jobs) {
    std::string line = upper(name);
    size_t dot = line.find('.');
    std::string base = line.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : line.substr(dot + 1);
    base.resize(9, ' ');
    ext.resize(3, ' ');
    text += base + ext + "      1234 01-06-92  10:00a\r\n";
  }
  text += "        " + std::to_string(jobs.size()) + " file(s)\r\n";
  int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) !=
                    static_cast<ssize_t>(text.size())) {
    die("write", file);
  }
  ::close(fd);
}

const std::string kCopyTemp = "COPY.$$$";

// A new file's bytes on disk under a temporary name, then the name.
void commit(int fd, int dir, const std::string& temp, const std::string& name) {
  if (::fsync(fd) != 0) {
    die("fsync", temp);
  }
  ::close(fd);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    die("rename", name);
  }
  guard.reports();
  if (::fsync(dir) != 0) {
    die("fsync directory of", name);
  }
}

void copy_file(int from_dir, const std::string& from, int to_dir,
               const std::string& to) {
  int in = ::openat(from_dir, from.c_str(),
                    O_RDONLY | O_CLOEXEC | guard.source_flags());
  if (in < 0) {
    die("open", from);
  }
  guard.source(in, from);
  int out = ::openat(to_dir, kCopyTemp.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    die("create", kCopyTemp);
  }
  for (;;) {
    ssize_t n =
        ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n < 0) {
      die("copy_file_range", from);
    }
    if (n == 0) {
      break;
    }
  }
  ::close(in);
  commit(out, to_dir, kCopyTemp, to);
}

std::unordered_map<std::string, std::string_view> by_upper_name(
    const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::string_view> map;
  map.reserve(names.size() * 2);
  for (const std::string& name : names) {
    map.emplace(upper(name), name);
  }
  return map;
}

void push(const Settings& s, Output& out, bool guarded) {
  int waffle = open_dir(s.waffle_dir);
  int ufgate = open_dir(s.ufgate_dir);
  if (guarded) {
    guard.start(s.waffle_dir, s.ufgate_dir);
  }
  std::vector<std::string> names = read_names(waffle);
  auto found = by_upper_name(names);
  std::vector<std::string_view> jobs;
  for (const std::string& name : names) {
    if (name.size() > 2 && (name[0] == 'x' || name[0] == 'X') &&
        name[1] == '_') {
      jobs.push_back(name);
    }
  }
  write_listing("X", jobs);

  std::string remembered;  // the last F or I line, over the whole run
  std::string execute(65536, '\0');
  std::string rewritten;
  for (std::string_view x_name : jobs) {
    std::string up = upper(x_name);
    size_t dot = up.find('.');
    std::string ext = dot == std::string::npos ? "" : up.substr(dot + 1, 3);
    ext.resize(3, ' ');
    out.add("Get " + up + "\r\n");

    guard.begin_job();
    int fd = ::openat(waffle, std::string(x_name).c_str(),
                      O_RDONLY | O_CLOEXEC | guard.source_flags());
    if (fd < 0) {
      die("open", x_name);
    }
    guard.source(fd, x_name);
    size_t size = 0;
    for (;;) {
      ssize_t n = ::read(fd, execute.data() + size, execute.size() - size);
      if (n < 0) {
        die("read", x_name);
      }
      size += static_cast<size_t>(n);
      if (size < execute.size()) {
        break;  // a short read of a regular file is its end
      }
      execute.resize(execute.size() * 2);
    }
    if (!guard.on()) {
      ::close(fd);  // else held, its lease with it, until it is removed
    }
    std::string_view text(execute.data(), size);
    text = text.substr(0, text.find('\x1a'));
    rewritten.clear();
    while (!text.empty()) {
      size_t end = text.find('\n');
      size_t len = end == std::string_view::npos ? text.size() : end + 1;
      std::string_view line = text.substr(0, len);
      text.remove_prefix(len);
      if (line[0] == 'F' || line[0] == 'I') {
        rewritten += line.substr(0, 2);
        rewritten += "D." + s.ufgate_host7 + ext + "00\n";
        remembered = line;
      } else {
        rewritten += line;
      }
    }
    std::string new_x = ext + "00.X";
    out.add("New " + new_x + "\r\n");
    if (guard.on()) {
      out.flush();  // what the job is about to do, before it does it
    }
    int x_fd = fd;
    std::string temp = ext + "00.$$$";
    fd = ::openat(ufgate, temp.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, rewritten.data(), rewritten.size()) !=
                      static_cast<ssize_t>(rewritten.size())) {
      die("write", new_x);
    }
    commit(fd, ufgate, temp, new_x);

    if (remembered.size() < 4) {
      std::fprintf(stderr, "reference: no F or I line before %s\n", up.c_str());
      std::exit(1);
    }
    std::string suffix = remembered.substr(remembered.size() - 4, 3);
    std::string data = upper("D_" + s.waffle_host6 + "." + suffix);
    auto it = found.find(data);
    if (it != found.end()) {
      std::string data_name(it->second);
      copy_file(waffle, data_name, ufgate, ext + "00.D");
      if (::unlinkat(waffle, data_name.c_str(), 0) != 0) {
        die("unlink", data_name);
      }
    }
    if (::unlinkat(waffle, std::string(x_name).c_str(), 0) != 0) {
      die("unlink", x_name);
    }
    if (guard.on()) {
      ::close(x_fd);
    }
    out.add("\r\n\r\n");
  }
}

void pull(const Settings& s, Output& out, bool guarded) {
  int waffle = open_dir(s.waffle_dir);
  int ufgate = open_dir(s.ufgate_dir);
  if (guarded) {
    guard.start(s.waffle_dir, s.ufgate_dir);
  }
  std::vector<std::string> names = read_names(ufgate);
  auto found = by_upper_name(names);
  std::vector<std::string_view> jobs;
  for (const std::string& name : names) {
    size_t n = name.size();
    if (n > 2 && name[n - 2] == '.' &&
        (name[n - 1] == 'c' || name[n - 1] == 'C')) {
      jobs.push_back(name);
    }
  }
  write_listing("C", jobs);

  std::string host6 = upper(s.waffle_host6);
  for (std::string_view c_name : jobs) {
    std::string up = upper(c_name);
    std::string field = up.substr(0, up.size() - 2);
    field.resize(8, ' ');
    std::string new_c = "C_" + host6 + "." + field[0] + field[3] + field[4];
    out.add("Get " + up + "\r\nNew " + new_c + "\r\n");
    guard.begin_job();
    if (guard.on()) {
      out.flush();  // what the job is about to do, before it does it
    }
    std::string from(c_name);
    copy_file(ufgate, from, waffle, new_c);
    if (::unlinkat(ufgate, from.c_str(), 0) != 0) {
      die("unlink", from);
    }
    std::string stem = up.substr(0, 6);
    for (const char* ext : {"DAT", "XQT"}) {
      auto it = found.find(stem + ext);
      if (it == found.end()) {
        continue;
      }
      std::string companion(it->second);
      copy_file(ufgate, companion, waffle, stem + ext);
      if (::unlinkat(ufgate, companion.c_str(), 0) != 0) {
        die("unlink", companion);
      }
    }
    out.add("\r\n\r\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view which = argc >= 2 ? argv[1] : "";
  const bool guarded = argc == 3 && std::string_view(argv[2]) == "--guarded";
  if ((which != "push" && which != "pull") || argc > 3 ||
      (argc == 3 && !guarded)) {
    std::fprintf(stderr, "usage: reference push|pull [--guarded]\n");
    return 2;
  }
  Settings s = read_settings();
  Output out;
  out.add(which == "push" ? "Waffle v1.61 to Ufgate v1.03\r\n"
                          : "Ufgate 1.03 to Waffle v1.61\r\n");
  if (which == "push") {
    push(s, out, guarded);
  } else {
    pull(s, out, guarded);
  }
  return 0;
}
