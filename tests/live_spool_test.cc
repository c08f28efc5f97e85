// Runs of pushjobs and pulljobs over spools that other processes write
// while the run goes on, as on a live system: one peer queues new jobs into
// the source spool, the other side takes delivered jobs out of the
// destination spool, and a third process creates files under the very
// names the run is about to use, a few jobs ahead of it and in the job it
// has in hand, in either letter case. Afterwards no one's mail is lost: every
// job is whole in its source spool or delivered (in the destination spool or
// taken from it), every file the others made is there with its bytes or was
// taken, and no two files of a spool share a DOS name. A name someone else has
// taken makes the program keep that job (exit status 2), never replace the file
// or put a second one of that DOS name beside it.
//
// The peers are processes of their own (forked from the test), and they
// follow the run by its "Get" lines and by the order of the listing its DIR
// left in the working directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "base/bytes.h"
#include "run/listing.h"
#include "tests/spool_jobs.h"

namespace spool::testing {
namespace {

constexpr unsigned kSeed = 1989;
#if defined(__SANITIZE_ADDRESS__)
// The sanitised build runs several times slower.
constexpr int kBuiltinJobs = 500;
constexpr int kComspecJobs = 200;
#else
constexpr int kBuiltinJobs = 2000;
// A process for every DIR, COPY and DEL, each reading the destination.
constexpr int kComspecJobs = 400;
#endif
constexpr std::size_t kMaxDataBytes = 4096;
// Job i is named by letter i / 100 and digits i % 100 (A00 to Z99). The
// queued jobs come from U00 on, so that any the listing catches are the
// last of the run.
constexpr int kFirstQueued = 2000;
constexpr int kMostQueued = 600;
constexpr std::size_t kQueuedAtStart = 8;
constexpr int kJobsPerQueued = 6;
// The files of other programs are made from this many jobs ahead of the
// run to kFarthest, for one job in kAheadEvery, in either case; and at one
// in kInHandEvery of the run's writes, under a name of the job in hand, in
// lower case one time in kInHandLowerEvery.
constexpr int kNearest = 3;
constexpr int kFarthest = 10;
constexpr unsigned kAheadEvery = 4;
constexpr unsigned kInHandEvery = 8;
constexpr unsigned kInHandLowerEvery = 4;
// Delivered jobs are taken this many jobs behind the run, one in two.
constexpr int kTakeBehind = 4;
constexpr std::size_t kMostLinesShown = 100;

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

std::string random_bytes(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(0, kMaxDataBytes);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length(random), '\0');
  for (char& c : bytes) {
    c = static_cast<char>(byte(random));
  }
  return bytes;
}

// Waffle jobs x_abcdef.a07 (extension: the letter and the digits of the
// job), some with a data file d_abcdef.07a named by an F or I line, with
// what pushjobs makes of them: A0700.X and A0700.D.
std::vector<SpoolJob> waffle_live_jobs(std::mt19937& random, int count) {
  std::vector<SpoolJob> jobs;
  std::uniform_int_distribution<int> variant(0, 3);
  for (int i = 0; i < count; ++i) {
    const std::string letter(1, static_cast<char>('A' + i / 100));
    const std::string ext = letter + two_digits(i);
    const std::string data_name =
        "d_abcdef." + two_digits(i) + lower_case(letter);
    const std::string gateway_name = "D.gatexyz" + ext + "00";
    std::string execute, rewritten;
    bool has_data = true;
    switch (variant(random)) {
      case 0:
        execute = "U user host\nC rmail user" + ext + "\n";
        rewritten = execute;
        has_data = false;
        break;
      case 1:
        execute = "U user host\nI " + data_name + "\nC rnews\n";
        rewritten = "U user host\nI " + gateway_name + "\nC rnews\n";
        break;
      case 2:
        // The F line's CR goes with the rewrite; the others' stay.
        execute = "U user host\r\nF " + data_name + "\r\nC rmail x\r\n";
        rewritten = "U user host\r\nF " + gateway_name + "\nC rmail x\r\n";
        break;
      default:
        execute = "U user host\nF " + data_name + "\nC rmail u" + ext + "\n";
        rewritten =
            "U user host\nF " + gateway_name + "\nC rmail u" + ext + "\n";
        break;
    }
    SpoolJob job;
    job.source_key = "X_ABCDEF." + ext;
    job.destination_key = ext + "00.X";
    job.source["x_abcdef." + lower_case(ext)] = execute;
    job.destination[job.destination_key] = rewritten;
    if (has_data) {
      const std::string data = random_bytes(random);
      job.source[data_name] = data;
      job.destination[ext + "00.D"] = data;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::vector<SpoolJob> ufgate_live_jobs(std::mt19937& random, int count) {
  return ufgate_jobs(random, {.count = count, .max_data_bytes = kMaxDataBytes});
}

struct Program {
  const Direction* direction;
  std::vector<SpoolJob> (*make_jobs)(std::mt19937&, int count);
  /// The DOS name of the listing its DIR leaves in the working directory.
  const char* listing;
};

const Program kPushProgram{&kPush, &waffle_live_jobs, "X"};
const Program kPullProgram{&kPull, &ufgate_live_jobs, "C"};

// The lines of a text, without their CR LF or LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A source key as the run's lines and listing give it: upper case, without
// the blanks that pad a short extension.
std::string key_of(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) {
    name.remove_suffix(1);
  }
  return upper_case(name);
}

// What the peer that makes files under the run's names writes into one.
std::string peer_bytes(const std::string& name, int serial) {
  return "peer file " + name + " #" + std::to_string(serial) +
         ", no job of the run\r\n";
}

// Creates `path` exclusively with `bytes`; false when the name is taken.
bool create_exclusively(const std::string& path, const std::string& bytes) {
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      return false;
    }
    throw std::runtime_error("create " + path + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno != EINTR) {
      ::close(fd);
      throw std::runtime_error("write " + path + ": " + std::strerror(errno));
    }
    done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
  ::close(fd);
  return true;
}

// Renames `from` to `to` without replacing anything at `to`; false when
// `from` is not there (the run has not made it, or it is gone).
bool move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the flag: a link cannot replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  if (errno == ENOENT) {
    return false;
  }
  throw std::runtime_error("move " + from + ": " + std::strerror(errno));
}

// Where the peers work and what they know of the jobs.
struct Peers {
  std::string root;  // records of the peers go here
  std::string source, destination, taken;
  std::string output;   // the run's standard output
  std::string work;     // the run's working directory
  std::string listing;  // the DOS name of its DIR listing there
  int ended_fd = -1;    // hangs up when the run has ended
  unsigned seed = 0;
  std::vector<SpoolJob> queued;
  std::map<std::string, const SpoolJob*> by_key;  // every job, listed or not

  const SpoolJob* job(const std::string& key) const {
    const auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : it->second;
  }
};

// What a peer sees of the run: the order of the jobs from the DIR's
// listing, and how far the run has got from the "Get" lines of its output.
// The output of a job is written out before the job changes a spool, so a
// job whose "Get" line is not there yet has made no file yet.
class RunWatch {
 public:
  explicit RunWatch(const Peers& peers)
      : work_(peers.work), listing_(peers.listing), ended_fd_(peers.ended_fd) {
    output_fd_ = ::open(peers.output.c_str(), O_RDONLY | O_CLOEXEC);
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (output_fd_ < 0 || inotify_fd_ < 0 ||
        ::inotify_add_watch(inotify_fd_, peers.output.c_str(), IN_MODIFY) < 0) {
      throw std::runtime_error("cannot watch " + peers.output);
    }
  }
  ~RunWatch() {
    ::close(output_fd_);
    ::close(inotify_fd_);
  }
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  /// Waits until the run has written more (each job writes its lines out
  /// before each change it makes and before each command); false once the
  /// run has ended and its output is read to the end.
  bool next() {
    for (;;) {
      if (catch_up()) {
        return true;
      }
      if (ended_) {
        return false;
      }
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {ended_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        throw std::runtime_error("poll failed");
      }
      if ((fds[0].revents & POLLIN) != 0) {
        char events[4096];
        while (::read(inotify_fd_, events, sizeof events) > 0) {
        }
      }
      if ((fds[1].revents & (POLLHUP | POLLIN)) != 0) {
        ended_ = true;
      }
    }
  }

  /// Reads what the output holds now; true when it has grown.
  bool catch_up() {
    char buffer[65536];
    ssize_t got;
    bool grown = false;
    while ((got = ::read(output_fd_, buffer, sizeof buffer)) > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      grown = true;
    }
    std::size_t start = 0;
    for (std::size_t end;
         (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string_view line(pending_.data() + start, end - start);
      if (!line.starts_with("Get ")) {
        continue;
      }
      if (order_.empty()) {
        read_listing();
      }
      const auto it = position_.find(key_of(line.substr(line.rfind('\\') + 1)));
      if (it != position_.end() && it->second > reached_) {
        reached_ = it->second;
      }
    }
    pending_.erase(0, start);
    return grown;
  }

  /// The listing position of the job the run is on (-1 before the first).
  int reached() const { return reached_; }
  /// The source keys of the listed jobs, in the order of the run.
  const std::vector<std::string>& order() const { return order_; }

 private:
  // The listing is complete before the run takes its first job.
  void read_listing() {
    std::string text;
    for (const std::string& name : list_dir(work_)) {
      if (upper_case(name) == listing_) {
        text = read_file(work_ + "/" + name);
      }
    }
    for (const std::string& line : lines_of(text)) {
      if (is_file_line(line)) {
        const std::string key = key_of(make_listing_entry(line).name);
        position_[key] = static_cast<int>(order_.size());
        order_.push_back(key);
      }
    }
  }

  std::string work_, listing_;
  int ended_fd_;
  int output_fd_ = -1, inotify_fd_ = -1;
  bool ended_ = false;
  std::string pending_;
  std::vector<std::string> order_;
  std::map<std::string, int> position_;
  int reached_ = -1;
};

// The peer that queues new jobs into the source spool as the run goes on,
// as Waffle or Ufgate does: each file under a dot-name no one takes up,
// then renamed into place, the execute or command file last.
void queue_jobs(const Peers& peers) {
  RunWatch watch(peers);
  std::size_t queued = 0;
  const auto queue_up_to = [&](std::size_t count) {
    for (; queued < std::min(count, peers.queued.size()); ++queued) {
      const SpoolJob& job = peers.queued[queued];
      std::vector<std::string> names;
      for (const auto& [name, bytes] : job.source) {
        if (upper_case(name) != job.source_key) {
          names.push_back(name);
        }
      }
      for (const auto& [name, bytes] : job.source) {
        if (upper_case(name) == job.source_key) {
          names.push_back(name);
        }
      }
      for (const std::string& name : names) {
        const std::string temporary = peers.source + "/.q-" + name;
        if (!create_exclusively(temporary, job.source.at(name)) ||
            !move_without_replacing(temporary, peers.source + "/" + name)) {
          throw std::runtime_error("cannot queue " + name);
        }
      }
    }
  };
  queue_up_to(kQueuedAtStart);
  while (watch.next()) {
    queue_up_to(kQueuedAtStart +
                static_cast<std::size_t>(watch.reached() / kJobsPerQueued));
  }
  write_file(peers.root + "/queued", std::to_string(queued));
}

// The other side, taking up delivered jobs some way behind the run: every
// file of a job's names in the destination spool, in either case, the
// execute or command file first, moved to the taken directory under the
// job's listing position (so that files taken at once stay together).
void take_jobs(const Peers& peers) {
  std::mt19937 random(peers.seed + 2);
  RunWatch watch(peers);
  int next = 0;
  while (watch.next()) {
    for (; next + kTakeBehind <= watch.reached(); ++next) {
      const SpoolJob* job = peers.job(watch.order()[next]);
      if (job == nullptr || random() % 2 != 0) {
        continue;
      }
      std::vector<std::string> names{job->destination_key};
      for (const auto& [name, bytes] : job->destination) {
        if (name != job->destination_key) {
          names.push_back(name);
        }
      }
      char visit[16];
      std::snprintf(visit, sizeof visit, "%05d-", next);
      for (const std::string& name : names) {
        for (const std::string& spelling : {name, lower_case(name)}) {
          (void)move_without_replacing(peers.destination + "/" + spelling,
                                       peers.taken + "/" + visit + spelling);
        }
      }
    }
  }
}

// The peer that makes files of its own under the names the run will use:
// a few jobs ahead of it, in upper or lower case, and now and then under a
// name of the job in hand, just as it writes out its lines before a change
// or a command (a copy into that very name may be under way). Each file is
// recorded with whether the run had already reached its job when the file
// was there: then the run may have looked before the file came, and a
// second file of the DOS name beside it is a race no program can win on a
// host that tells names apart by case. Losing or replacing the file is
// never excused. No DOS name gets two files from this peer.
void make_peer_files(const Peers& peers) {
  std::mt19937 random(peers.seed + 1);
  std::uniform_int_distribution<int> ahead(kNearest, kFarthest);
  RunWatch watch(peers);
  std::string record;
  std::set<std::string> made;  // DOS names
  int serial = 0;
  // A file under one of the destination names of the job at `position`,
  // in lower case one time in `lower_every`, else in the run's own
  // spelling.
  const auto make = [&](int position, unsigned lower_every) {
    const SpoolJob* job = peers.job(watch.order()[position]);
    if (job == nullptr) {
      return;
    }
    auto pick = job->destination.begin();
    std::advance(pick, random() % job->destination.size());
    const std::string name =
        random() % lower_every == 0 ? lower_case(pick->first) : pick->first;
    const int ahead_by = position - watch.reached();
    if (!made.insert(pick->first).second ||
        !create_exclusively(peers.destination + "/" + name,
                            peer_bytes(name, serial))) {
      return;
    }
    watch.catch_up();
    const bool reached = watch.reached() >= position;
    record += std::to_string(serial) + " " + (reached ? "1" : "0") + " " +
              std::to_string(ahead_by) + " " + name + "\n";
    ++serial;
  };
  int next = 0;
  while (watch.next()) {
    if (watch.reached() < 0) {
      continue;
    }
    if (random() % kInHandEvery == 0) {
      make(watch.reached(), kInHandLowerEvery);
    }
    const int order_size = static_cast<int>(watch.order().size());
    next = std::max(next, watch.reached() + kNearest);
    for (const int farthest = watch.reached() + ahead(random);
         next <= farthest && next < order_size; ++next) {
      if (random() % kAheadEvery == 0) {
        make(next, 2);
      }
    }
  }
  write_file(peers.root + "/peer-files", record);
}

// Runs `body` in a child process that exits 0 when it returns.
pid_t start_peer(int ended_write_fd, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ended_write_fd);
    int status = 0;
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "peer: %s\n", e.what());
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the program in the working directory, standard output to
// `output`; -1 when it cannot.
pid_t start_program(const Program& program, const JobTree& tree,
                    const std::string& output, bool comspec) {
  std::vector<std::string> env{"DOSDRIVE_C=" + tree.root(),
                               "PATH=/usr/bin:/bin"};
  if (comspec) {
    env.push_back(std::string("COMSPEC=") + DOSCMD_BIN);
  }
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string path = program.direction->program;
  char* argv[] = {path.data(), nullptr};
  const std::string work = tree.work();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_APPEND);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::chdir(work.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

struct PeerFile {
  int serial = 0;
  bool reached = false;  // the run had reached its job when it was there
  int ahead_by = 0;      // jobs ahead of the run when it was made
  std::string name;
  std::string bytes() const { return peer_bytes(name, serial); }
};

// Everything a run left, for the checks.
struct Outcome {
  int exit_status = -1;
  std::string output;
  std::vector<SpoolJob> jobs;  // listed, then the queued ones
  std::vector<PeerFile> peer_files;
  FileMap source, destination, taken;  // host names
};

// The record the peer that makes files leaves.
std::vector<PeerFile> read_peer_files(const std::string& path) {
  std::vector<PeerFile> files;
  for (const std::string& line : lines_of(read_file(path))) {
    PeerFile file;
    char name[64] = {};
    int reached = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %63s", &file.serial, &reached,
                    &file.ahead_by, name) == 4) {
      file.reached = reached != 0;
      file.name = name;
      files.push_back(std::move(file));
    }
  }
  return files;
}

// The jobs whose lines begin with `word` ("Get ", "Kept ").
std::multiset<std::string> jobs_named(const std::string& output,
                                      std::string_view word) {
  std::multiset<std::string> keys;
  for (const std::string& line : lines_of(output)) {
    if (line.starts_with(word)) {
      keys.insert(key_of(std::string_view(line).substr(line.rfind('\\') + 1)));
    }
  }
  return keys;
}

// The name a file had in the destination spool before it was taken.
std::string untaken(const std::string& taken_name) {
  return taken_name.substr(taken_name.find('-') + 1);
}

// DOS name -> the bytes of each file under it.
using Holdings = std::multimap<std::string, std::string>;

bool holds(const Holdings& where, const std::string& name,
           const std::string& bytes) {
  const auto [first, last] = where.equal_range(upper_case(name));
  return std::any_of(first, last,
                     [&](const auto& entry) { return entry.second == bytes; });
}

// A job with a Kept line, or one the listing did not catch, is whole in its
// source spool and not delivered; every other listed job is delivered whole
// (in the destination spool or taken from it) and gone from its source.
void check_jobs(const Outcome& run, std::vector<std::string>& problems) {
  const std::multiset<std::string> got = jobs_named(run.output, "Get ");
  const std::multiset<std::string> kept = jobs_named(run.output, "Kept ");
  Holdings at_source, delivered;
  for (const auto& [name, bytes] : run.source) {
    at_source.emplace(upper_case(name), bytes);
  }
  for (const auto& [name, bytes] : run.destination) {
    delivered.emplace(upper_case(name), bytes);
  }
  for (const auto& [name, bytes] : run.taken) {
    delivered.emplace(upper_case(untaken(name)), bytes);
  }
  for (const SpoolJob& job : run.jobs) {
    const std::string& key = job.source_key;
    const bool listed = got.contains(key);
    bool whole_at_source = true;
    bool some_at_source = false;
    for (const auto& [name, bytes] : job.source) {
      whole_at_source = whole_at_source && holds(at_source, name, bytes);
      some_at_source = some_at_source || at_source.contains(upper_case(name));
    }
    if (!listed || kept.contains(key)) {
      const std::string what = listed ? "kept" : "not listed";
      if (!whole_at_source) {
        problems.push_back(key + ": " + what +
                           ", but not whole in the source spool");
      }
      if (holds(delivered, job.destination_key,
                job.destination.at(job.destination_key))) {
        problems.push_back(key + ": " + what + ", but " + job.destination_key +
                           " was delivered too");
      }
      continue;
    }
    if (some_at_source) {
      problems.push_back(key + ": moved, but files of it are still in the " +
                         "source spool");
    }
    for (const auto& [name, bytes] : job.destination) {
      if (!holds(delivered, name, bytes)) {
        problems.push_back(key + ": moved, but " + name +
                           (delivered.contains(name)
                                ? " holds other bytes"
                                : " is in neither the destination spool "
                                  "nor taken"));
      }
    }
  }
}

// Every file a peer made is in the destination spool with its bytes, or
// was taken with them.
void check_peer_files(const Outcome& run, std::vector<std::string>& problems) {
  for (const PeerFile& file : run.peer_files) {
    const auto in_destination = run.destination.find(file.name);
    if (in_destination != run.destination.end() &&
        in_destination->second == file.bytes()) {
      continue;
    }
    const bool taken =
        std::any_of(run.taken.begin(), run.taken.end(), [&](const auto& entry) {
          return untaken(entry.first) == file.name &&
                 entry.second == file.bytes();
        });
    if (!taken) {
      problems.push_back(
          "peer file " + file.name + " #" + std::to_string(file.serial) +
          " (made " +
          (file.ahead_by == 0
               ? std::string("in the job in hand")
               : std::to_string(file.ahead_by) + " jobs ahead of the run") +
          ")" +
          (in_destination != run.destination.end()
               ? ": lost, its name holds " +
                     std::to_string(in_destination->second.size()) +
                     " other bytes"
               : ": lost, neither in the destination spool nor taken"));
    }
  }
}

// No two files of `files` that were in a spool together share a DOS name;
// `group` gives the DOS name, and for taken files also the visit of the
// taker that found them together. A name a peer made as the run reached
// its job is the race every host that tells cases apart has.
void check_names(const char* side, const FileMap& files,
                 const std::function<std::string(const std::string&)>& group,
                 const std::set<std::string>& raced,
                 std::vector<std::string>& problems) {
  std::map<std::string, std::vector<std::string>> spellings;
  for (const auto& [name, bytes] : files) {
    spellings[group(name)].push_back(name);
  }
  for (const auto& [dos_name, names] : spellings) {
    const bool excused =
        std::any_of(names.begin(), names.end(), [&](const std::string& n) {
          return raced.contains(n) || raced.contains(untaken(n));
        });
    if (names.size() > 1 && !excused) {
      std::string list;
      for (const std::string& n : names) {
        list += (list.empty() ? "" : " and ") + n;
      }
      problems.push_back(std::string(side) + ": " + list +
                         " share one DOS name");
    }
  }
}

// Every file of `files` is a job's under its DOS name (`job_files`) or a
// peer's under its own name; `original` gives the name it had in a spool.
void check_strays(
    const char* side, const FileMap& files, const FileMap& job_files,
    const FileMap& peer_files,
    const std::function<std::string(const std::string&)>& original,
    std::vector<std::string>& problems) {
  for (const auto& [host_name, bytes] : files) {
    const std::string name = original(host_name);
    const auto job_file = job_files.find(upper_case(name));
    const auto peer_file = peer_files.find(name);
    if ((job_file != job_files.end() && job_file->second == bytes) ||
        (peer_file != peer_files.end() && peer_file->second == bytes)) {
      continue;
    }
    problems.push_back(std::string(side) + ": " + host_name + " (" +
                       std::to_string(bytes.size()) + " bytes) is " +
                       (job_file != job_files.end()
                            ? "its job's name with other bytes"
                            : "no job's and no peer's file"));
  }
}

// What is wrong after a run, one line per problem, the lost mail first.
std::vector<std::string> live_problems(const Outcome& run) {
  std::vector<std::string> problems;
  const std::size_t kept_lines = jobs_named(run.output, "Kept ").size();
  if (run.exit_status != 0 && run.exit_status != 2) {
    std::string last;
    for (const std::string& line : lines_of(run.output)) {
      last = line.empty() ? last : line;
    }
    problems.push_back("exit status " + std::to_string(run.exit_status) +
                       ", the run's last line: " + last);
  } else if ((run.exit_status == 2) != (kept_lines > 0)) {
    problems.push_back("exit status " + std::to_string(run.exit_status) +
                       " with " + std::to_string(kept_lines) + " Kept lines");
  }
  check_jobs(run, problems);
  check_peer_files(run, problems);

  std::set<std::string> raced;
  FileMap peer_files;
  for (const PeerFile& file : run.peer_files) {
    peer_files[file.name] = file.bytes();
    if (file.reached) {
      raced.insert(file.name);
    }
  }
  const auto dos_name = [](const std::string& n) { return upper_case(n); };
  check_names("source", run.source, dos_name, raced, problems);
  check_names("destination", run.destination, dos_name, raced, problems);
  check_names(
      "destination (taken together)", run.taken,
      [](const std::string& n) {
        return n.substr(0, n.find('-')) + upper_case(untaken(n));
      },
      raced, problems);

  FileMap source_files, destination_files;  // DOS name -> a job's bytes
  for (const SpoolJob& job : run.jobs) {
    for (const auto& [name, bytes] : job.source) {
      source_files[upper_case(name)] = bytes;
    }
    for (const auto& [name, bytes] : job.destination) {
      destination_files[name] = bytes;
    }
  }
  const auto as_is = [](const std::string& n) { return n; };
  check_strays("source", run.source, source_files, peer_files, as_is, problems);
  check_strays("destination", run.destination, destination_files, peer_files,
               as_is, problems);
  check_strays("taken", run.taken, destination_files, peer_files, untaken,
               problems);
  return problems;
}

std::string shown(const std::vector<std::string>& problems) {
  if (problems.size() <= kMostLinesShown) {
    return describe(problems);
  }
  return describe({problems.begin(), problems.begin() + kMostLinesShown}) +
         "... and " + std::to_string(problems.size() - kMostLinesShown) +
         " more\n";
}

// One run of `program` over `count` jobs with the three peers at work.
void live_run(const Program& program, bool comspec, int count, unsigned seed) {
  const std::string where = std::string(program.direction->program) +
                            (comspec ? " COMSPEC=doscmd" : " built-in") + ", " +
                            std::to_string(count) + " jobs, seed " +
                            std::to_string(seed);
  SCOPED_TRACE(where);
  std::mt19937 random(seed);
  std::vector<SpoolJob> jobs =
      program.make_jobs(random, kFirstQueued + kMostQueued);
  JobTree tree;
  Peers peers;
  peers.root = tree.root();
  peers.source = (tree.*program.direction->source)();
  peers.destination = (tree.*program.direction->destination)();
  peers.taken = tree.root() + "/taken";
  peers.output = tree.root() + "/output";
  peers.work = tree.work();
  peers.listing = program.listing;
  peers.seed = seed;
  peers.queued.assign(jobs.begin() + kFirstQueued, jobs.end());
  jobs.resize(count);
  for (const SpoolJob& job : jobs) {
    peers.by_key[job.source_key] = &job;
  }
  for (const SpoolJob& job : peers.queued) {
    peers.by_key[job.source_key] = &job;
  }
  put_sources(jobs, peers.source);
  std::filesystem::create_directories(peers.taken);
  write_file(peers.output, "");

  int ended[2];
  ASSERT_EQ(0, ::pipe2(ended, O_CLOEXEC));
  peers.ended_fd = ended[0];
  const pid_t peer_pids[] = {
      start_peer(ended[1], [&] { queue_jobs(peers); }),
      start_peer(ended[1], [&] { take_jobs(peers); }),
      start_peer(ended[1], [&] { make_peer_files(peers); }),
  };
  const pid_t pid = start_program(program, tree, peers.output, comspec);
  Outcome run;
  run.exit_status = pid < 0 ? -1 : wait_for(pid);
  ::close(ended[1]);
  bool peers_ok = true;
  for (const pid_t peer : peer_pids) {
    const int status = peer < 0 ? -1 : wait_for(peer);
    EXPECT_EQ(0, status) << "a peer process failed";
    peers_ok = peers_ok && status == 0;
  }
  ::close(ended[0]);
  ASSERT_TRUE(peers_ok);

  run.output = read_file(peers.output);
  const std::size_t queued = std::stoul(read_file(tree.root() + "/queued"));
  run.jobs = jobs;
  run.jobs.insert(run.jobs.end(), peers.queued.begin(),
                  peers.queued.begin() + static_cast<long>(queued));
  run.peer_files = read_peer_files(tree.root() + "/peer-files");
  run.source = tree.contents(peers.source);
  run.destination = tree.contents(peers.destination);
  run.taken = tree.contents(peers.taken);

  const std::vector<std::string> problems = live_problems(run);
  const auto reached =
      std::count_if(run.peer_files.begin(), run.peer_files.end(),
                    [](const PeerFile& f) { return f.reached; });
  const std::string summary =
      "exit " + std::to_string(run.exit_status) + ", " +
      std::to_string(jobs_named(run.output, "Kept ").size()) + " Kept lines, " +
      std::to_string(queued) + " jobs queued by a peer, " +
      std::to_string(run.peer_files.size()) + " peer files (" +
      std::to_string(reached) + " made as the run had their job), " +
      std::to_string(run.taken.size()) + " files taken";
  EXPECT_TRUE(problems.empty())
      << summary << "; " << problems.size() << " problems:\n"
      << shown(problems);
  // A run the peers did not meet has shown nothing.
  EXPECT_GE(queued, kQueuedAtStart);
  EXPECT_FALSE(run.peer_files.empty());
  EXPECT_FALSE(run.taken.empty());
}

void live_runs(const Program& program) {
  const unsigned seed =
      static_cast<unsigned>(env_number("SPOOLBRIDGE_LIVE_SEED", kSeed));
  const int rounds = env_number("SPOOLBRIDGE_LIVE_ROUNDS", 1);
  struct Interpreter {
    bool comspec;
    int jobs;
  };
  const Interpreter kInterpreters[] = {{false, kBuiltinJobs},
                                       {true, kComspecJobs}};
  for (int round = 0; round < rounds; ++round) {
    for (const Interpreter& interpreter : kInterpreters) {
      live_run(program, interpreter.comspec, interpreter.jobs,
               seed + static_cast<unsigned>(round));
    }
  }
}

TEST(LiveSpool, PushjobsLosesNoOnesFile) {
  live_runs(kPushProgram);
}

TEST(LiveSpool, PulljobsLosesNoOnesFile) {
  live_runs(kPullProgram);
}

}  // namespace
}  // namespace spool::testing
