// make_tree: builds a complete working tree for one timed run of pushjobs
// or pulljobs, and later checks what such a run left behind.
//
//   make_tree [--seed S] [--jobs N] [--program push|pull|both] DIR
//   make_tree --check [--seed S] [--jobs N] [--program push|pull|both] DIR
//
// DIR/work/convert.ctl, the Waffle spool DIR/waffle/ and the Ufgate spool
// DIR/ufgate/ are made from the seed alone: every job draws its names and
// bytes from its own generator, so --check rebuilds the expected files job by
// job (without keeping them all in memory) and compares them byte for byte
// with what the run left in the destination spool.
//
// Job names are chosen so that every job of a tree moves to names of its own:
// a later job overwriting an earlier one would hide a lost job from --check.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Host names as convert.ctl gives them, and the pieces the programs take.
constexpr std::string_view kWaffleHost6 = "abcdef";   // "abcdef.org"
constexpr std::string_view kUfgateHost7 = "gatexyz";  // "gatexyz" + "S"
constexpr std::string_view kConvertCtl =
    "; spool tree for one timed run\r\n"
    "spool Waffle c:\\waffle\\\r\n"
    "spool Ufgate c:\\ufgate\\\r\n"
    "Waffle UUCPHost abcdef.org\r\n"
    "Ufgate UUCPHost gatexyz\r\n";

constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kCombos3 = 36 * 36 * 36;     // 3 alnum bytes: 46,656 names
constexpr int kCombosPull = 26 * 36 * 36;  // letter + 2 alnum: 33,696 names
constexpr int kMaxJobs = kCombosPull;

// splitmix64: small, fast and the same on every machine.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>((next() >> 32) * n >> 32);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

enum class Program { kPush, kPull };

Rng job_rng(uint64_t seed, Program program, int job) {
  uint64_t tag =
      program == Program::kPush ? 0x5055534800000000ull : 0x50554C4C00000000ull;
  Rng mix(seed ^ tag ^ static_cast<uint64_t>(job) * 0xD1B54A32D192ED03ull);
  mix.next();
  return Rng(mix.next());
}

// A bijection of [0, modulus): job numbers spread over the name space, so
// neighbouring jobs do not get neighbouring names.
int spread(int job, int multiplier, int offset, int modulus) {
  return static_cast<int>((static_cast<int64_t>(job) * multiplier + offset) %
                          modulus);
}

std::string alnum3(int value) {
  std::string s(3, '0');
  s[0] = kAlnum[value / 1296];
  s[1] = kAlnum[value / 36 % 36];
  s[2] = kAlnum[value % 36];
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

constexpr std::string_view kWords[] = {
    "the",  "modem", "line", "board",  "message", "reply", "node",  "gateway",
    "mail", "news",  "poll", "night",  "batch",   "feed",  "user",  "sysop",
    "file", "area",  "echo", "upload", "a",       "of",    "to",    "and",
    "is",   "in",    "it",   "for",    "on",      "with",  "that",  "this",
    "we",   "you",   "they", "was",    "will",    "be",    "have",  "not",
    "but",  "at",    "from", "by",     "or",      "an",    "are",   "so",
    "if",   "when",  "what", "there",  "can",     "all",   "about", "would",
    "just", "out",   "up",   "more",   "time",    "call",  "baud",  "2400",
};
constexpr uint32_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
constexpr std::string_view kUsers[] = {"alice", "bob",  "carol", "dave",
                                       "erin",  "fred", "gina",  "hank"};
constexpr std::string_view kGroups[] = {"comp.os.msdos.misc", "alt.bbs",
                                        "comp.mail.uucp", "misc.test",
                                        "rec.ham-radio"};

// Body text until `out` reaches `target` bytes: lines of words, LF ends.
void append_text(Rng& rng, std::string& out, size_t target) {
  while (out.size() < target) {
    size_t line_start = out.size();
    size_t width = 50 + rng.below(25);
    while (out.size() - line_start < width) {
      if (out.size() > line_start) {
        out += ' ';
      }
      out += kWords[rng.below(kWordCount)];
    }
    out += '\n';
    if (rng.below(8) == 0) {
      out += '\n';
    }
  }
}

void append_mail(Rng& rng, std::string& out, int job, size_t target) {
  std::string_view from = kUsers[rng.below(8)];
  std::string_view to = kUsers[rng.below(8)];
  out += "From ";
  out += from;
  out += " Mon Jan  6 10:";
  out += alnum3(job % 1296).substr(1);
  out += ":00 1992 remote from abcdef\n";
  out += "Received: by gatexyz; Mon, 6 Jan 92 10:00 GMT\n";
  out += "From: ";
  out += from;
  out += "@abcdef.org\nTo: ";
  out += to;
  out += "@example.org\nSubject: ";
  append_text(rng, out, out.size() + 1 + rng.below(30));
  out += "Date: Mon, 6 Jan 92 10:00:00 GMT\nMessage-ID: <";
  out += std::to_string(job);
  out += "@abcdef.org>\n\n";
  append_text(rng, out, target);
}

// An rnews batch: articles, each behind "#! rnews <bytes>".
void append_news(Rng& rng, std::string& out, int job, size_t target) {
  std::string article;
  for (int n = 0; out.size() < target; ++n) {
    article.clear();
    article += "Path: gatexyz!abcdef!";
    article += kUsers[rng.below(8)];
    article += "\nFrom: ";
    article += kUsers[rng.below(8)];
    article += "@abcdef.org\nNewsgroups: ";
    article += kGroups[rng.below(5)];
    article += "\nSubject: ";
    append_text(rng, article, article.size() + 1 + rng.below(30));
    article += "Message-ID: <";
    article += std::to_string(job) + "." + std::to_string(n);
    article += "@abcdef.org>\nDate: Mon, 6 Jan 92 10:00:00 GMT\n\n";
    append_text(rng, article, article.size() + 1000 + rng.below(5000));
    out += "#! rnews " + std::to_string(article.size()) + "\n";
    out += article;
  }
}

// Mail of 1 to 8 KB, or for one job in a hundred a news batch of 100 KB to
// 2 MB (spread evenly on a log scale): about 60% of the bytes are news.
void make_data(Rng& rng, int job, std::string& out) {
  out.clear();
  if (job % 100 == 42) {
    double size = 100.0 * 1024 * std::pow(20.0, rng.unit());
    append_news(rng, out, job, static_cast<size_t>(size));
  } else {
    append_mail(rng, out, job, 1024 + rng.below(7 * 1024 + 1));
  }
}

// One job as files: the names it has on disk before the run, and the names
// and bytes it must have after the run.
struct JobFile {
  std::string name;
  std::string bytes;
};
struct Job {
  std::vector<JobFile> before;  // in the source spool
  std::vector<JobFile> after;   // in the destination spool
};

void make_push_job(uint64_t seed, int job, Job& out) {
  Rng rng = job_rng(seed, Program::kPush, job);
  std::string ext = alnum3(spread(job, 7919, 4099, kCombos3));
  std::string suffix = alnum3(spread(job, 104729, 12345, kCombos3));
  bool lower_case = rng.below(2) == 0;
  bool news = job % 100 == 42;
  std::string data_name =
      "d_" + std::string(kWaffleHost6) + "." + lower(suffix);
  std::string_view user = kUsers[rng.below(8)];

  std::string execute = "U " + std::string(user) + " abcdef\n";
  std::string expected = execute;
  std::string rewritten = "D." + std::string(kUfgateHost7) + ext + "00\n";
  execute += "F " + data_name + "\n";
  expected += "F " + rewritten;
  execute += "I " + data_name + "\n";
  expected += "I " + rewritten;
  std::string command =
      news ? "C rnews\n"
           : "C rmail " + std::string(kUsers[rng.below(8)]) + "@example.org\n";
  execute += command;
  expected += command;

  std::string data;
  make_data(rng, job, data);
  std::string x_name = "x_" + std::string(kWaffleHost6) + "." + lower(ext);
  if (!lower_case) {
    x_name = upper(x_name);
    data_name = upper(data_name);
  }
  out.before = {{x_name, std::move(execute)}, {data_name, data}};
  out.after = {{ext + "00.X", std::move(expected)},
               {ext + "00.D", std::move(data)}};
}

void make_pull_job(uint64_t seed, int job, Job& out) {
  Rng rng = job_rng(seed, Program::kPull, job);
  int key = spread(job, 7919, 4099, kCombosPull);
  // Bytes 1, 4 and 5 of the base name give the Waffle command file's
  // extension, so they carry the unique key; bytes 2 and 3 are free.
  std::string base(5, 'A');
  base[0] = static_cast<char>('A' + key / 1296);
  base[1] = kAlnum[rng.below(36)];
  base[2] = kAlnum[rng.below(36)];
  base[3] = kAlnum[key / 36 % 36];
  base[4] = kAlnum[key % 36];
  std::string waffle_ext = {base[0], base[3], base[4]};
  bool lower_case = rng.below(2) == 0;
  bool news = job % 100 == 42;

  std::string seq = base.substr(1);
  std::string command = "S D." + std::string(kUfgateHost7) + "B" + seq + " D." +
                        std::string(kWaffleHost6) + "B" + seq + " uucp - D." +
                        std::string(kUfgateHost7) + "B" + seq + " 0666\nS D." +
                        std::string(kUfgateHost7) + "X" + seq + " X." +
                        std::string(kWaffleHost6) + "X" + seq + " uucp - D." +
                        std::string(kUfgateHost7) + "X" + seq + " 0666\n";
  std::string execute = "U " + std::string(kUsers[rng.below(8)]) +
                        " gatexyz\nF D." + std::string(kUfgateHost7) + "B" +
                        seq + "\nI D." + std::string(kUfgateHost7) + "B" + seq +
                        "\n";
  execute +=
      news ? "C rnews\n"
           : "C rmail " + std::string(kUsers[rng.below(8)]) + "@abcdef.org\n";
  std::string data;
  make_data(rng, job, data);

  std::string c_name = base + ".C";
  std::string dat_name = base + ".DAT";
  std::string xqt_name = base + ".XQT";
  out.after = {
      {"C_" + upper(std::string(kWaffleHost6)) + "." + waffle_ext, command},
      {dat_name, data},
      {xqt_name, execute}};
  if (lower_case) {
    c_name = lower(c_name);
    dat_name = lower(dat_name);
    xqt_name = lower(xqt_name);
  }
  out.before = {{c_name, std::move(command)},
                {dat_name, std::move(data)},
                {xqt_name, std::move(execute)}};
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(2);
}

void write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    die("create " + path);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      die("write " + path);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool read_file(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    die("open directory " + path);
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    die("mkdir " + path);
  }
}

struct Options {
  uint64_t seed = 1;
  int jobs = 1000;
  bool push = true;
  bool pull = true;
  bool check = false;
  std::string dir;
};

void generate(const Options& opt) {
  make_dir(opt.dir);
  make_dir(opt.dir + "/work");
  make_dir(opt.dir + "/waffle");
  make_dir(opt.dir + "/ufgate");
  write_file(opt.dir + "/work/convert.ctl", kConvertCtl);
  Job job;
  uint64_t bytes = 0;
  for (int i = 0; i < opt.jobs; ++i) {
    if (opt.push) {
      make_push_job(opt.seed, i, job);
      for (const JobFile& f : job.before) {
        write_file(opt.dir + "/waffle/" + f.name, f.bytes);
        bytes += f.bytes.size();
      }
    }
    if (opt.pull) {
      make_pull_job(opt.seed, i, job);
      for (const JobFile& f : job.before) {
        write_file(opt.dir + "/ufgate/" + f.name, f.bytes);
        bytes += f.bytes.size();
      }
    }
  }
  // Leave nothing dirty for the timed run to flush: on a disk file system
  // the first fsync of the run would otherwise write out the whole tree.
  int fd = ::open(opt.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    die("syncfs " + opt.dir);
  }
  ::close(fd);
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
}

int check(const Options& opt) {
  int problems = 0;
  auto problem = [&](const std::string& text) {
    if (++problems <= 20) {
      std::fprintf(stderr, "make_tree --check: %s\n", text.c_str());
    }
  };
  // The source spools must hold no file of any job: a job left behind is a
  // job the run did not move.
  Job job;
  std::map<std::string, Program> expected;  // "spool/NAME" -> program
  // Every job of the tree, made again from the seed, with the spool its
  // results go to.
  auto for_each_job = [&](const auto& visit) {
    for (Program p : {Program::kPush, Program::kPull}) {
      if ((p == Program::kPush && !opt.push) ||
          (p == Program::kPull && !opt.pull)) {
        continue;
      }
      const std::string dest = p == Program::kPush ? "ufgate" : "waffle";
      for (int i = 0; i < opt.jobs; ++i) {
        if (p == Program::kPush) {
          make_push_job(opt.seed, i, job);
        } else {
          make_pull_job(opt.seed, i, job);
        }
        visit(p, i, dest);
      }
    }
  };
  for_each_job([&](Program p, int, const std::string& dest) {
    for (const JobFile& f : job.after) {
      expected.emplace(dest + "/" + f.name, p);
    }
  });
  // Anything in a spool that is not an expected result: a source file left
  // behind, a temporary file, or a file under a wrong name.
  for (std::string_view spool : {"waffle", "ufgate"}) {
    for (const std::string& name :
         list_dir(opt.dir + "/" + std::string(spool))) {
      std::string key = std::string(spool) + "/" + name;
      if (expected.find(key) == expected.end()) {
        problem("unexpected file left in " + key);
      }
    }
  }
  // Every expected file, whole.
  std::string actual;
  uint64_t files = 0;
  for_each_job([&](Program, int i, const std::string& dest) {
    for (const JobFile& f : job.after) {
      std::string path = dest + "/" + f.name;
      ++files;
      if (!read_file(opt.dir + "/" + path, actual)) {
        problem("missing " + path + " (job " + std::to_string(i) + ", from " +
                job.before[&f - job.after.data()].name + ")");
        continue;
      }
      if (actual != f.bytes) {
        size_t at = 0;
        while (at < actual.size() && at < f.bytes.size() &&
               actual[at] == f.bytes[at]) {
          ++at;
        }
        problem(path + ": " + std::to_string(actual.size()) + " bytes, want " +
                std::to_string(f.bytes.size()) + ", first difference at byte " +
                std::to_string(at));
      }
    }
  });
  if (problems > 0) {
    std::fprintf(stderr, "make_tree --check: %d problem(s) in %s\n", problems,
                 opt.dir.c_str());
    return 1;
  }
  std::printf("ok %llu files\n", static_cast<unsigned long long>(files));
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: make_tree [--check] [--seed S] [--jobs N] "
               "[--program push|pull|both] DIR\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        usage();
      }
      return argv[++i];
    };
    if (arg == "--check") {
      opt.check = true;
    } else if (arg == "--seed") {
      opt.seed = std::strtoull(std::string(value()).c_str(), nullptr, 10);
    } else if (arg == "--jobs") {
      opt.jobs = std::atoi(std::string(value()).c_str());
    } else if (arg == "--program") {
      std::string_view p = value();
      opt.push = p == "push" || p == "both";
      opt.pull = p == "pull" || p == "both";
      if (!opt.push && !opt.pull) {
        usage();
      }
    } else if (!arg.empty() && arg[0] != '-' && opt.dir.empty()) {
      opt.dir = arg;
    } else {
      usage();
    }
  }
  if (opt.dir.empty() || opt.jobs < 0 || opt.jobs > kMaxJobs) {
    usage();
  }
  if (opt.check) {
    return check(opt);
  }
  generate(opt);
  return 0;
}
