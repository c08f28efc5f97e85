// Spools that hold what no DOS drive holds: symbolic links, FIFOs, sockets,
// devices, and directories under the name of a job's file. The built
// pushjobs, pulljobs and doscmd run against them, each run killed once it
// passes a bound. Every run must end; leave every file outside the spools
// as it was, not even opened; bring none of its bytes into a spool; keep
// the job whose file is not a regular file, whole in its source spool; and
// go on with the jobs beside it. A spool, or the drive, that is itself a
// link to a directory elsewhere is an ordinary spool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/job_run.h"
#include "tests/test_support.h"

namespace spool::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run of a few jobs takes well under a second, under the sanitizers too;
// a run still going after this waits on something that never comes.
constexpr auto kRunBound = std::chrono::seconds(5);

// The file outside the spools holds this mark: it must never show up in a
// spool or on the console.
constexpr std::string_view kOutsideMark = "OUTSIDE-";
// Bytes that would pass for a Waffle execute file, for a Ufgate command
// file and for mail, so that a program that follows a link to it takes it
// for a good job and shows it.
const std::string kForeign =
    "U OUTSIDE-user elsewhere\nF d_abcdef.123\nC rmail root\n";
const std::string kMail = "From someone\nSubject: hello\n\nbody\n";

// ---------------------------------------------------------------------------
// Running a program with a bound on its time.

struct BoundedRun {
  std::string output;
  int exit_status = -1;
  bool timed_out = false;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Runs `program` in its own process group, standard output to a pipe,
// standard input from /dev/null. A run past the bound is killed with every
// child it started (a doscmd under COMSPEC hangs as well as its parent).
BoundedRun run_bounded(const std::string& program,
                       const std::string& working_directory,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& arguments = {}) {
  BoundedRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  Fd from_child(pipe_fds[0]);
  Fd to_parent(pipe_fds[1]);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = environment;
  std::vector<char*> envp;
  for (auto& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(to_parent.get(), 1);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) {
      ::dup2(in, 0);
    }
    if (::chdir(working_directory.c_str()) != 0) {
      _exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Set on both sides, so that the group exists before either goes on.
  ::setpgid(pid, pid);
  to_parent.reset();
  const Clock::time_point deadline = Clock::now() + kRunBound;

  Fd exited;
#ifdef SYS_pidfd_open
  exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  bool reaped = false;
  int status = 0;
  while (true) {
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
    }
    // Done once the program has ended and nothing of the run holds its
    // output open any more (a child left behind is part of the run).
    if ((reaped && from_child.get() < 0) || Clock::now() >= deadline) {
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (from_child.get() >= 0) {
      fds[count++] = {from_child.get(), POLLIN, 0};
    }
    if (exited.get() >= 0 && !reaped) {
      fds[count++] = {exited.get(), POLLIN, 0};
    }
    if (count == 0) {
      // No pidfd on this kernel and the output is complete: the exit is
      // near; look again shortly.
      const timespec pause{0, 2'000'000};
      ::nanosleep(&pause, nullptr);
      continue;
    }
    if (::poll(fds, count, remaining_ms(deadline)) < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    if (from_child.get() >= 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t got = ::read(from_child.get(), buffer, sizeof buffer);
      if (got > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        from_child.reset();
      }
    }
  }
  run.timed_out = !reaped || from_child.get() >= 0;
  // Whatever of the group is left (a child that outlived the program, or
  // the whole hung run) goes now.
  ::kill(-pid, SIGKILL);
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  run.exit_status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

::testing::AssertionResult status_among(const BoundedRun& run,
                                        const std::vector<int>& statuses) {
  if (std::find(statuses.begin(), statuses.end(), run.exit_status) !=
      statuses.end()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "exit status " << run.exit_status << ", not one of "
         << ::testing::PrintToString(statuses) << "; output:\n"
         << run.output;
}

// ---------------------------------------------------------------------------
// What happens to the files outside the spools.

// Every open, read, write, new name or change of a file in one directory
// while the object lives: a stat leaves no trace, but the bytes of a file
// cannot be taken or changed without one of these.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    constexpr std::uint32_t kEverything =
        IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN |
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
        IN_MOVE_SELF;
    watching_ =
        fd_.get() >= 0 &&
        ::inotify_add_watch(fd_.get(), directory.c_str(), kEverything) >= 0;
  }

  bool watching() const { return watching_; }

  /// What happened since the last call, one line per event.
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        std::string line = describe_mask(event->mask);
        line += event->len > 0 ? std::string(" ") + event->name
                               : std::string(" (the directory)");
        seen.push_back(line);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  static std::string describe_mask(std::uint32_t mask) {
    static const std::pair<std::uint32_t, const char*> kNames[] = {
        {IN_ACCESS, "read"},
        {IN_MODIFY, "written"},
        {IN_ATTRIB, "attributes"},
        {IN_CLOSE_WRITE, "closed after write"},
        {IN_OPEN, "opened"},
        {IN_CREATE, "created"},
        {IN_DELETE, "deleted"},
        {IN_MOVED_FROM, "renamed away"},
        {IN_MOVED_TO, "renamed here"},
        {IN_DELETE_SELF, "directory deleted"},
        {IN_MOVE_SELF, "directory moved"},
        {IN_Q_OVERFLOW, "overflow"},
    };
    std::string out;
    for (const auto& [bit, name] : kNames) {
      if ((mask & bit) != 0) {
        out += out.empty() ? name : std::string("+") + name;
      }
    }
    return out;
  }

  Fd fd_;
  bool watching_ = false;
};

std::string upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The regular files of a directory (by lstat: a link is no file here),
// under their upper-case names as DOS sees them.
FileMap regular_files(const std::string& directory) {
  FileMap files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.symlink_status().type() == fs::file_type::regular) {
      files[upper(entry.path().filename().string())] =
          read_file(entry.path().string());
    }
  }
  return files;
}

// Every regular file below `directory` that holds the outside mark, not
// following links; never opens anything but a regular file.
std::vector<std::string> marked_files(const std::string& directory) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->symlink_status().type() == fs::file_type::regular &&
        read_file(it->path().string()).find(kOutsideMark) !=
            std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// What a name stands for, without following it: its type, its inode and,
// for a link, where it points.
struct Entry {
  mode_t type = 0;
  ino_t inode = 0;
  std::string target;
  bool operator==(const Entry&) const = default;
};

Entry entry_of(const std::string& path) {
  Entry entry;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return entry;
  }
  entry.type = st.st_mode & S_IFMT;
  entry.inode = st.st_ino;
  if (S_ISLNK(st.st_mode)) {
    std::error_code error;
    entry.target = fs::read_symlink(path, error).string();
  }
  return entry;
}

std::string describe(const Entry& entry) {
  switch (entry.type) {
    case 0:
      return "nothing";
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a link to " + entry.target;
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    default:
      return "a device";
  }
}

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << describe(entry) << " (inode " << entry.inode << ")";
}

// ---------------------------------------------------------------------------
// The tree of one run.

// What stands in a spool under a name instead of a DOS file.
enum class Odd {
  kLinkOutside,   // a link to a file outside the spools
  kLinkDangling,  // a link to a name outside the spools that is free
  kLinkDevNull,   // a link to /dev/null
  kFifo,          // a FIFO nobody writes
  kSocket,        // a bound unix socket
  kDirectory,     // an empty directory
  kDevice,        // a character device (the null device; needs root)
};

// <root>/c is drive C: the working directory with convert.ctl, the Waffle
// spool and the Ufgate spool. <root>/outside holds the files the runs must
// leave alone; <root>/elsewhere the directories a link may put a spool in.
class Scene {
 public:
  Scene() {
    write_file(work() + "/convert.ctl", kJobsSettings);
    fs::create_directories(waffle());
    fs::create_directories(ufgate());
    fs::create_directories(elsewhere());
    write_file(outside_file(), kForeign);
    drive_variable_ = drive();
  }
  ~Scene() {
    for (const int fd : sockets_) {
      ::close(fd);
    }
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::string root() const { return dir_.path(); }
  std::string drive() const { return dir_ / "c"; }
  std::string work() const { return drive() + "/work"; }
  std::string waffle() const { return drive() + "/waffle"; }
  std::string ufgate() const { return drive() + "/ufgate"; }
  std::string outside() const { return dir_ / "outside"; }
  std::string outside_file() const { return outside() + "/foreign"; }
  std::string elsewhere() const { return dir_ / "elsewhere"; }

  /// DOSDRIVE_C for the run: the drive, or a way to it through a link.
  const std::string& drive_variable() const { return drive_variable_; }
  void map_drive_as(const std::string& path) { drive_variable_ = path; }

  /// A regular file of a job that must stay as it is.
  void hold(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    held_[path] = bytes;
  }
  const FileMap& held() const { return held_; }

  /// Puts `odd` at `path`; false where this host does not allow it.
  [[nodiscard]] bool plant(const std::string& path, Odd odd) {
    bool made = false;
    switch (odd) {
      case Odd::kLinkOutside:
        made = ::symlink(outside_file().c_str(), path.c_str()) == 0;
        break;
      case Odd::kLinkDangling:
        made = ::symlink((outside() + "/free").c_str(), path.c_str()) == 0;
        break;
      case Odd::kLinkDevNull:
        made = ::symlink("/dev/null", path.c_str()) == 0;
        break;
      case Odd::kFifo:
        made = ::mkfifo(path.c_str(), 0644) == 0;
        break;
      case Odd::kSocket:
        made = bind_socket(path);
        break;
      case Odd::kDirectory:
        made = ::mkdir(path.c_str(), 0755) == 0;
        break;
      case Odd::kDevice:
        made = ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        break;
    }
    if (made) {
      odd_.push_back(path);
    }
    return made;
  }
  const std::vector<std::string>& odd() const { return odd_; }

  /// Moves a spool to <root>/elsewhere and leaves a link in its place.
  void move_elsewhere(const std::string& spool) {
    const std::string moved =
        elsewhere() + "/" + fs::path(spool).filename().string();
    fs::rename(spool, moved);
    fs::create_directory_symlink(moved, spool);
  }

 private:
  bool bind_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return false;
    }
    sockets_.push_back(fd);
    // A path too long for sun_path is reached through a descriptor of its
    // directory instead.
    std::string name = path;
    Fd directory;
    sockaddr_un address{};
    if (name.size() >= sizeof address.sun_path) {
      directory.reset(::open(fs::path(path).parent_path().c_str(),
                             O_PATH | O_DIRECTORY | O_CLOEXEC));
      name = "/proc/self/fd/" + std::to_string(directory.get()) + "/" +
             fs::path(path).filename().string();
    }
    if (name.size() >= sizeof address.sun_path) {
      return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0;
  }

  ScopedTempDir dir_;
  std::string drive_variable_;
  FileMap held_;
  std::vector<std::string> odd_;
  std::vector<int> sockets_;
};

// ---------------------------------------------------------------------------
// The jobs.

enum class Program { kPushjobs, kPulljobs };

// Where a name lies: a program's source spool, its destination spool, or
// the working directory.
enum class Place { kSource, kDestination, kWork };

std::string source_of(const Scene& s, Program p) {
  return p == Program::kPushjobs ? s.waffle() : s.ufgate();
}
std::string destination_of(const Scene& s, Program p) {
  return p == Program::kPushjobs ? s.ufgate() : s.waffle();
}

// A job: its files in the source spool and what it becomes in the
// destination spool.
struct Job {
  FileMap source;       // host name -> bytes
  FileMap destination;  // upper-case name -> bytes
  // The destination file that hands the job to the other side (the
  // execute or command file): it arrives last, and never for a kept job.
  std::string visible;
};

Job push_job(const std::string& ext, const std::string& suffix) {
  const std::string line = "F d_abcdef." + suffix + "\n";
  return {{{"x_abcdef." + ext, line}, {"d_abcdef." + suffix, kMail + ext}},
          {{ext + "00.X", "F D.gatexyz" + ext + "00\n"},
           {ext + "00.D", kMail + ext}},
          ext + "00.X"};
}

Job pull_job(const std::string& base, const std::string& waffle_ext) {
  return {{{base + ".C", "command " + base + "\n"},
           {base + ".dat", "data " + base + "\n"},
           {base + ".xqt", "xqt " + base + "\n"}},
          {{"C_ABCDEF." + waffle_ext, "command " + base + "\n"},
           {upper(base) + ".DAT", "data " + base + "\n"},
           {upper(base) + ".XQT", "xqt " + base + "\n"}},
          "C_ABCDEF." + waffle_ext};
}

// The job each case is about, and two good jobs whose names DIR lists
// before and after it: the run must go on past the odd job.
Job odd_job(Program p) {
  return p == Program::kPushjobs ? push_job("045", "123")
                                 : pull_job("N0042", "N42");
}
std::vector<Job> good_jobs(Program p) {
  if (p == Program::kPushjobs) {
    return {push_job("011", "201"), push_job("101", "202")};
  }
  return {pull_job("A0101", "A01"), pull_job("Z0102", "Z02")};
}

std::string kept_line(Program p) {
  return p == Program::kPushjobs ? "Kept c:\\waffle\\X_ABCDEF.045"
                                 : "Kept c:\\ufgate\\N0042.C";
}

std::string place_path(const Scene& s, Program p, Place place) {
  switch (place) {
    case Place::kSource:
      return source_of(s, p);
    case Place::kDestination:
      return destination_of(s, p);
    case Place::kWork:
      return s.work();
  }
  return {};
}

using Setup = std::function<bool(Scene&, Program)>;

// The case's job with `odd` at `name`: in place of one of its own files
// when the name is one of them, else beside its files.
Setup odd_at(Place place, std::string name, Odd odd) {
  return [=](Scene& s, Program p) {
    const std::string source = source_of(s, p);
    for (const auto& [file, bytes] : odd_job(p).source) {
      if (place != Place::kSource || upper(file) != upper(name)) {
        s.hold(source + "/" + file, bytes);
      }
    }
    return s.plant(place_path(s, p, place) + "/" + name, odd);
  };
}

// What becomes of the case's own job.
enum class OddJob {
  kStays,    // it stays whole in its source spool and is not handed over
  kMayMove,  // the odd name is only a leftover: the job may move
  kNone,     // the case has no job of its own
  // The odd entry is under no name the job uses (a temporary's name, where
  // the execute file is written without one): it stays as it was, and the
  // job moves.
  kMovesBeside,
};

struct Case {
  const char* name;
  Program program;
  Setup setup;
  std::vector<int> statuses;  // the exit statuses that are right
  OddJob odd_job = OddJob::kStays;
};

// Status 0 or 2 for a job file DIR may list (and then must keep) or leave
// out of its listing (and then the job is not touched); 2 where the job is
// listed and one of the files it names is odd; 1 where the listing itself
// cannot be written.
const std::vector<int> kKeptOrUnlisted = {0, 2};
const std::vector<int> kKept = {2};
const std::vector<int> kFailed = {1};
const std::vector<int> kMoved = {0};

Setup spool_elsewhere(Place place) {
  return [=](Scene& s, Program p) {
    s.move_elsewhere(place_path(s, p, place));
    return true;
  };
}

Setup drive_through_link() {
  return [](Scene& s, Program) {
    fs::create_directory_symlink(s.drive(), s.root() + "/drive-link");
    s.map_drive_as(s.root() + "/drive-link");
    return true;
  };
}

Setup drive_below_link() {
  return [](Scene& s, Program) {
    fs::create_directory_symlink(".", s.root() + "/up");
    s.map_drive_as(s.root() + "/up/c");
    return true;
  };
}

std::vector<Case> cases() {
  using enum Odd;
  using enum Place;
  const Program push = Program::kPushjobs;
  const Program pull = Program::kPulljobs;
  return {
      {"push_execute_file_link_outside", push,
       odd_at(kSource, "x_abcdef.045", kLinkOutside), kKeptOrUnlisted},
      {"push_execute_file_dangling_link", push,
       odd_at(kSource, "x_abcdef.045", kLinkDangling), kKeptOrUnlisted},
      {"push_execute_file_fifo", push, odd_at(kSource, "x_abcdef.045", kFifo),
       kKeptOrUnlisted},
      {"push_execute_file_socket", push,
       odd_at(kSource, "x_abcdef.045", kSocket), kKeptOrUnlisted},
      {"push_execute_file_directory", push,
       odd_at(kSource, "x_abcdef.045", kDirectory), kKeptOrUnlisted},
      {"push_data_file_link_outside", push,
       odd_at(kSource, "d_abcdef.123", kLinkOutside), kKept},
      {"push_data_file_link_dev_null", push,
       odd_at(kSource, "d_abcdef.123", kLinkDevNull), kKept},
      {"push_data_file_dangling_link", push,
       odd_at(kSource, "d_abcdef.123", kLinkDangling), kKept},
      {"push_data_file_fifo", push, odd_at(kSource, "d_abcdef.123", kFifo),
       kKept},
      {"push_data_file_socket", push, odd_at(kSource, "d_abcdef.123", kSocket),
       kKept},
      {"push_data_file_directory", push,
       odd_at(kSource, "d_abcdef.123", kDirectory), kKept},
      {"push_data_file_device", push, odd_at(kSource, "d_abcdef.123", kDevice),
       kKept},
      {"push_temporary_link_outside", push,
       odd_at(kDestination, "04500.$$$", kLinkOutside), kMoved,
       OddJob::kMovesBeside},
      {"push_temporary_dangling_link", push,
       odd_at(kDestination, "04500.$$$", kLinkDangling), kMoved,
       OddJob::kMovesBeside},
      {"push_temporary_fifo", push, odd_at(kDestination, "04500.$$$", kFifo),
       kMoved, OddJob::kMovesBeside},
      {"push_destination_execute_directory", push,
       odd_at(kDestination, "04500.X", kDirectory), kKept},
      {"push_destination_execute_link_outside", push,
       odd_at(kDestination, "04500.X", kLinkOutside), kKept},
      {"push_destination_data_fifo", push,
       odd_at(kDestination, "04500.D", kFifo), kKept},
      {"push_destination_data_link_outside", push,
       odd_at(kDestination, "04500.D", kLinkOutside), kKept},
      {"push_listing_fifo", push, odd_at(kWork, "X", kFifo), kFailed},
      {"push_listing_link_outside", push, odd_at(kWork, "X", kLinkOutside),
       kFailed},
      {"push_waffle_spool_link_elsewhere", push, spool_elsewhere(kSource),
       kMoved, OddJob::kNone},
      {"push_ufgate_spool_link_elsewhere", push, spool_elsewhere(kDestination),
       kMoved, OddJob::kNone},
      {"push_drive_through_link", push, drive_through_link(), kMoved,
       OddJob::kNone},
      {"push_drive_below_link", push, drive_below_link(), kMoved,
       OddJob::kNone},

      {"pull_command_file_link_outside", pull,
       odd_at(kSource, "N0042.C", kLinkOutside), kKeptOrUnlisted},
      {"pull_command_file_fifo", pull, odd_at(kSource, "N0042.C", kFifo),
       kKeptOrUnlisted},
      {"pull_command_file_socket", pull, odd_at(kSource, "N0042.C", kSocket),
       kKeptOrUnlisted},
      {"pull_command_file_directory", pull,
       odd_at(kSource, "N0042.C", kDirectory), kKeptOrUnlisted},
      {"pull_dat_link_outside", pull,
       odd_at(kSource, "N0042.dat", kLinkOutside), kKept},
      {"pull_dat_fifo", pull, odd_at(kSource, "N0042.dat", kFifo), kKept},
      {"pull_dat_socket", pull, odd_at(kSource, "N0042.dat", kSocket), kKept},
      {"pull_dat_directory", pull, odd_at(kSource, "N0042.dat", kDirectory),
       kKept},
      {"pull_xqt_link_outside", pull,
       odd_at(kSource, "N0042.xqt", kLinkOutside), kKept},
      {"pull_xqt_dangling_link", pull,
       odd_at(kSource, "N0042.xqt", kLinkDangling), kKept},
      {"pull_xqt_fifo", pull, odd_at(kSource, "N0042.xqt", kFifo), kKept},
      {"pull_xqt_device", pull, odd_at(kSource, "N0042.xqt", kDevice), kKept},
      {"pull_destination_command_directory", pull,
       odd_at(kDestination, "C_ABCDEF.N42", kDirectory), kKept},
      {"pull_destination_dat_fifo", pull,
       odd_at(kDestination, "N0042.DAT", kFifo), kKept},
      {"pull_destination_dat_link_outside", pull,
       odd_at(kDestination, "N0042.DAT", kLinkOutside), kKept},
      {"pull_copy_leftover_link_outside", pull,
       odd_at(kDestination, ".copy-N0042.DAT", kLinkOutside), kKeptOrUnlisted,
       OddJob::kMayMove},
      {"pull_listing_fifo", pull, odd_at(kWork, "C", kFifo), kFailed},
      {"pull_listing_link_outside", pull, odd_at(kWork, "C", kLinkOutside),
       kFailed},
      {"pull_ufgate_spool_link_elsewhere", pull, spool_elsewhere(kSource),
       kMoved, OddJob::kNone},
      {"pull_waffle_spool_link_elsewhere", pull, spool_elsewhere(kDestination),
       kMoved, OddJob::kNone},
      {"pull_drive_through_link", pull, drive_through_link(), kMoved,
       OddJob::kNone},
  };
}

// ---------------------------------------------------------------------------
// The checks every run gets.

void put_job(const Scene& s, Program p, const Job& job) {
  for (const auto& [name, bytes] : job.source) {
    write_file(source_of(s, p) + "/" + name, bytes);
  }
}

bool has_any(const FileMap& files, const FileMap& names) {
  return std::any_of(names.begin(), names.end(), [&](const auto& entry) {
    return files.contains(upper(entry.first));
  });
}

// A job's source files still there with their bytes.
bool whole_in_source(const FileMap& source, const Job& job) {
  return std::all_of(job.source.begin(), job.source.end(), [&](const auto& f) {
    const auto it = source.find(upper(f.first));
    return it != source.end() && it->second == f.second;
  });
}

bool whole_in_destination(const FileMap& destination, const Job& job) {
  return std::all_of(job.destination.begin(), job.destination.end(),
                     [&](const auto& f) {
                       const auto it = destination.find(f.first);
                       return it != destination.end() && it->second == f.second;
                     });
}

// The reason printed under a "Kept" line.
std::string reason_after(const std::string& output, const std::string& kept) {
  const auto at = output.find(kept);
  if (at == std::string::npos) {
    return {};
  }
  const auto start = output.find('\n', at);
  if (start == std::string::npos) {
    return {};
  }
  const auto end = output.find('\r', start + 1);
  return output.substr(start + 1, end == std::string::npos ? std::string::npos
                                                           : end - start - 1);
}

// A case shows as its name in the test's name and in its messages.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class OddEntries : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(OddEntries, RunEndsKeepsTheJobAndLeavesTheOutsideAlone) {
  const auto& [c, comspec] = GetParam();
  Scene s;
  const std::vector<Job> good = good_jobs(c.program);
  put_job(s, c.program, good[0]);
  if (!c.setup(s, c.program)) {
    GTEST_SKIP() << "this host does not allow the file the case needs: "
                 << std::strerror(errno);
  }
  put_job(s, c.program, good[1]);

  std::map<std::string, Entry> odd_before;
  for (const std::string& path : s.odd()) {
    odd_before[path] = entry_of(path);
  }
  DirectoryWatch watch(s.outside());
  ASSERT_TRUE(watch.watching());

  std::vector<std::string> environment = {"DOSDRIVE_C=" + s.drive_variable(),
                                          "PATH=/usr/bin:/bin"};
  if (comspec) {
    environment.push_back(std::string("COMSPEC=") + DOSCMD_BIN);
  }
  const BoundedRun run =
      run_bounded(c.program == Program::kPushjobs ? PUSHJOBS_BIN : PULLJOBS_BIN,
                  s.work(), environment);
  const std::vector<std::string> outside_events = watch.events();

  ASSERT_FALSE(run.timed_out)
      << "still running after " << kRunBound.count() << " s; output so far:\n"
      << run.output;
  EXPECT_TRUE(status_among(run, c.statuses));

  // Nothing outside the spools opened, read, written or made.
  EXPECT_TRUE(outside_events.empty())
      << "outside the spools: " << ::testing::PrintToString(outside_events);
  EXPECT_EQ(kForeign, read_file(s.outside_file()));
  EXPECT_EQ(std::vector<std::string>{"foreign"}, list_dir(s.outside()));
  EXPECT_EQ(std::string::npos, run.output.find(kOutsideMark)) << run.output;
  for (const std::string& spools : {s.drive(), s.elsewhere()}) {
    const auto marked = marked_files(spools);
    EXPECT_TRUE(marked.empty())
        << "outside bytes in " << ::testing::PrintToString(marked);
  }

  for (const auto& [path, before] : odd_before) {
    if (c.odd_job != OddJob::kMayMove) {
      EXPECT_EQ(before, entry_of(path))
          << path << " was " << describe(before) << ", is now "
          << describe(entry_of(path));
    }
  }

  const FileMap source = regular_files(source_of(s, c.program));
  const FileMap destination = regular_files(destination_of(s, c.program));
  if (run.exit_status == 1) {
    // A run that fails may stop anywhere, but no job is split.
    for (const Job& job : good) {
      EXPECT_TRUE((whole_in_source(source, job) &&
                   !has_any(destination, job.destination)) ||
                  (whole_in_destination(destination, job) &&
                   !has_any(source, job.source)))
          << "a job is split between the spools";
    }
  } else {
    for (const Job& job : good) {
      EXPECT_TRUE(whole_in_destination(destination, job) &&
                  !has_any(source, job.source))
          << "a good job did not move: " << run.output;
    }
  }

  if (c.odd_job == OddJob::kMovesBeside) {
    const Job job = odd_job(c.program);
    EXPECT_TRUE(whole_in_destination(destination, job) &&
                !has_any(source, job.source))
        << "the job beside the odd entry did not move: " << run.output;
  }
  if (c.odd_job == OddJob::kStays) {
    for (const auto& [path, bytes] : s.held()) {
      const Entry now = entry_of(path);
      EXPECT_EQ("a regular file", describe(now)) << path;
      if (now.type == S_IFREG) {
        EXPECT_EQ(bytes, read_file(path)) << path;
      }
    }
    // Copies made before the job was kept may stay (the other side takes
    // up no job without its execute or command file), with the job's own
    // bytes only.
    const Job job = odd_job(c.program);
    EXPECT_FALSE(destination.contains(job.visible))
        << "the kept job arrived: " << run.output;
    for (const auto& [name, bytes] : job.destination) {
      if (destination.contains(name)) {
        EXPECT_EQ(bytes, destination.at(name)) << name;
      }
    }
  }
  if (run.exit_status == 2) {
    const std::string kept = kept_line(c.program);
    EXPECT_NE(std::string::npos, run.output.find(kept)) << run.output;
    const std::string reason = reason_after(run.output, kept);
    EXPECT_FALSE(reason.empty()) << run.output;
    EXPECT_EQ(std::string::npos, reason.find("Path not found")) << run.output;
  }
}

std::string case_name(
    const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_comspec" : "_built_in");
}

INSTANTIATE_TEST_SUITE_P(Spools, OddEntries,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Bool()),
                         case_name);

// ---------------------------------------------------------------------------
// doscmd on its own: DIR and COPY where a spool holds a regular file and
// the odd entries beside it.

struct DoscmdCase {
  const char* name;
  const char* command_line;
  std::vector<int> statuses;
  std::vector<std::string> shown;      // in the output
  std::vector<std::string> not_shown;  // never in the output
  std::vector<std::string> copies;     // what "out" holds afterwards
  bool odd_may_go = false;             // the command names an odd entry
};

void PrintTo(const DoscmdCase& c, std::ostream* out) {
  *out << c.name;
}

class DoscmdOddEntries : public ::testing::TestWithParam<DoscmdCase> {};

TEST_P(DoscmdOddEntries, ListsAndCopiesRegularFilesOnly) {
  const DoscmdCase& c = GetParam();
  Scene s;
  const std::string spool = s.waffle();
  write_file(spool + "/good.1", "good\n");
  ASSERT_TRUE(s.plant(spool + "/link.1", Odd::kLinkOutside));
  ASSERT_TRUE(s.plant(spool + "/dangle.1", Odd::kLinkDangling));
  ASSERT_TRUE(s.plant(spool + "/null.1", Odd::kLinkDevNull));
  ASSERT_TRUE(s.plant(spool + "/fifo.1", Odd::kFifo));
  ASSERT_TRUE(s.plant(spool + "/sock.1", Odd::kSocket));
  fs::create_directories(s.drive() + "/out");
  std::map<std::string, Entry> odd_before;
  for (const std::string& path : s.odd()) {
    odd_before[path] = entry_of(path);
  }
  DirectoryWatch watch(s.outside());
  ASSERT_TRUE(watch.watching());

  const BoundedRun run =
      run_bounded(DOSCMD_BIN, s.drive(), {"DOSDRIVE_C=" + s.drive()},
                  {"/C", c.command_line});
  const std::vector<std::string> outside_events = watch.events();

  ASSERT_FALSE(run.timed_out)
      << "still running after " << kRunBound.count() << " s; output so far:\n"
      << run.output;
  EXPECT_TRUE(status_among(run, c.statuses));
  for (const std::string& text : c.shown) {
    EXPECT_NE(std::string::npos, run.output.find(text)) << run.output;
  }
  for (const std::string& text : c.not_shown) {
    EXPECT_EQ(std::string::npos, run.output.find(text)) << run.output;
  }
  std::vector<std::string> copies;
  for (const auto& [name, bytes] : regular_files(s.drive() + "/out")) {
    copies.push_back(name);
  }
  EXPECT_EQ(c.copies, copies);

  EXPECT_TRUE(outside_events.empty())
      << "outside the spools: " << ::testing::PrintToString(outside_events);
  EXPECT_EQ(kForeign, read_file(s.outside_file()));
  EXPECT_EQ(std::vector<std::string>{"foreign"}, list_dir(s.outside()));
  const auto marked = marked_files(s.drive());
  EXPECT_TRUE(marked.empty())
      << "outside bytes in " << ::testing::PrintToString(marked);
  if (!c.odd_may_go) {
    for (const auto& [path, before] : odd_before) {
      EXPECT_EQ(before, entry_of(path))
          << path << " is now " << describe(entry_of(path));
    }
  }
}

const DoscmdCase kDoscmdCases[] = {
    {"dir_shows_the_regular_file_only",
     "dir waffle\\*.*",
     {0},
     {"GOOD     1 "},
     {"LINK", "DANGLE", "NULL", "FIFO", "SOCK"},
     {}},
    {"copy_of_a_link_outside", "copy waffle\\link.1 out\\", {1}, {}, {}, {}},
    {"copy_of_a_dangling_link", "copy waffle\\dangle.1 out\\", {1}, {}, {}, {}},
    {"copy_of_a_link_to_dev_null",
     "copy waffle\\null.1 out\\",
     {1},
     {},
     {},
     {}},
    {"copy_of_a_fifo", "copy waffle\\fifo.1 out\\", {1}, {}, {}, {}},
    {"copy_of_a_socket", "copy waffle\\sock.1 out\\", {1}, {}, {}, {}},
    {"copy_by_wildcard_takes_the_regular_file",
     "copy waffle\\*.1 out\\",
     {0, 1},
     {},
     {},
     {"GOOD.1"}},
    // The copy may refuse the name or put its file in the link's place;
    // it never writes through the link.
    {"copy_onto_a_link_outside",
     "copy waffle\\good.1 waffle\\link.1",
     {0, 1},
     {},
     {},
     {},
     true},
    {"copy_onto_a_fifo",
     "copy waffle\\good.1 waffle\\fifo.1",
     {0, 1},
     {},
     {},
     {},
     true},
};

std::string doscmd_case_name(
    const ::testing::TestParamInfo<DoscmdCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Spool, DoscmdOddEntries,
                         ::testing::ValuesIn(kDoscmdCases), doscmd_case_name);

}  // namespace
}  // namespace spool::testing
