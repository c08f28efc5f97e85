// Runs of the built programs while another process still writes a job's
// file, as when the BBS or the gateway is in the middle of queueing it (and
// a systemd .path unit has started the run at the file's creation): the job
// waits untouched in its source spool, the others move, and once its writer
// is done the next run moves it whole. With the kernel's word on writers
// (a read lease), for every file of a job and both interpreters; without
// it (run as a user who does not own the files), by the files' change
// times. And the files a run makes are no more readable than their
// sources, and a root run leaves them to the sources' owner.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/job_run.h"

namespace spool::testing {
namespace {

// A job: its files in the source spool (complete), what it becomes in the
// destination spool, and which of its files a writer still holds, the
// last `unwritten` bytes of it not yet written.
struct Job {
  FileMap source;
  FileMap destination;
  std::string held;  // "" for a job nobody writes
};
constexpr std::size_t kUnwritten = 6;

struct Program {
  const char* name;
  const char* binary;
  std::string (JobTree::*source)() const;
  std::string (JobTree::*destination)() const;
  std::vector<Job> jobs;
};

const std::string kMail = "From someone\nSubject: hello\n\nbody\n";

std::vector<Program> programs() {
  const auto push_job = [](const std::string& n, const std::string& held) {
    const std::string execute =
        "U user host\nF d_abcdef.2" + n + "\nC rmail someone" + n + "\n";
    const std::string rewritten =
        "U user host\nF D.gatexyz1" + n + "00\nC rmail someone" + n + "\n";
    Job job{{{"x_abcdef.1" + n, execute}, {"d_abcdef.2" + n, kMail + n}},
            {{"1" + n + "00.X", rewritten}, {"1" + n + "00.D", kMail + n}},
            held};
    return job;
  };
  const auto pull_job = [](const std::string& n, const std::string& held) {
    Job job{{{"A01" + n + ".C", "S a b " + n + " rmail\n"},
             {"A01" + n + ".dat", kMail + n},
             {"A01" + n + ".xqt", "C rmail someone" + n + "\n"}},
            {{"C_ABCDEF.A" + n, "S a b " + n + " rmail\n"},
             {"A01" + n + ".DAT", kMail + n},
             {"A01" + n + ".XQT", "C rmail someone" + n + "\n"}},
            held};
    return job;
  };
  return {
      {"pushjobs",
       PUSHJOBS_BIN,
       &JobTree::waffle,
       &JobTree::ufgate,
       {push_job("01", "x_abcdef.101"), push_job("02", "d_abcdef.202"),
        push_job("03", "")}},
      {"pulljobs",
       PULLJOBS_BIN,
       &JobTree::ufgate,
       &JobTree::waffle,
       {pull_job("01", "A0101.C"), pull_job("02", "A0102.dat"),
        pull_job("03", "A0103.xqt"), pull_job("04", "")}},
  };
}

// The other program: each held file written but for its last bytes, and
// kept open for writing until finish().
class Writers {
 public:
  Writers(const std::string& directory, const std::vector<Job>& jobs) {
    for (const Job& job : jobs) {
      for (const auto& [name, bytes] : job.source) {
        const std::string path = directory + "/" + name;
        if (name != job.held) {
          write_file(path, bytes);
          continue;
        }
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const std::string first = bytes.substr(0, bytes.size() - kUnwritten);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(static_cast<ssize_t>(first.size()),
                  ::write(fd, first.data(), first.size()));
        held_.push_back({fd, bytes.substr(first.size())});
      }
    }
  }
  ~Writers() { finish(); }
  void finish() {
    for (const Held& h : held_) {
      EXPECT_EQ(static_cast<ssize_t>(h.rest.size()),
                ::write(h.fd, h.rest.data(), h.rest.size()));
      ::close(h.fd);
    }
    held_.clear();
  }

 private:
  struct Held {
    int fd;
    std::string rest;
  };
  std::vector<Held> held_;
};

// What the source spool holds of the jobs that waited, as far as their
// writers had got, and what the destination holds of those that moved.
void expect_first_run(const Program& p, const JobTree& tree,
                      const ProgramRun& run) {
  FileMap source;
  FileMap destination;
  int waiting = 0;
  for (const Job& job : p.jobs) {
    if (job.held.empty()) {
      destination.insert(job.destination.begin(), job.destination.end());
      continue;
    }
    ++waiting;
    for (const auto& [name, bytes] : job.source) {
      source[name] =
          name == job.held ? bytes.substr(0, bytes.size() - kUnwritten) : bytes;
    }
  }
  EXPECT_EQ(source, tree.contents((tree.*p.source)()));
  EXPECT_EQ(destination, tree.contents((tree.*p.destination)()));
  std::size_t shown = 0;
  for (std::size_t at = 0;
       (at = run.output.find(": in use by another program\r\n", at)) !=
       std::string::npos;
       ++at) {
    ++shown;
  }
  EXPECT_EQ(static_cast<std::size_t>(waiting), shown) << run.output;
}

// Every job moved whole, nothing left behind.
void expect_all_moved(const Program& p, const JobTree& tree) {
  FileMap destination;
  for (const Job& job : p.jobs) {
    destination.insert(job.destination.begin(), job.destination.end());
  }
  EXPECT_EQ(FileMap{}, tree.contents((tree.*p.source)()));
  EXPECT_EQ(destination, tree.contents((tree.*p.destination)()));
}

TEST(OpenWriter, JobWaitsUntouchedAndMovesWholeOnTheNextRun) {
  for (const Program& p : programs()) {
    for (const bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(p.name) +
                   (comspec ? ", COMSPEC" : ", built-in"));
      JobTree tree;
      Writers writers((tree.*p.source)(), p.jobs);
      const ProgramRun first = tree.run(p.binary, comspec_entry(comspec));
      // Waiting is no failure: the writer's close starts the next run.
      EXPECT_EQ(0, first.exit_status) << first.output;
      EXPECT_EQ("", first.errors);
      expect_first_run(p, tree, first);

      writers.finish();
      const ProgramRun next = tree.run(p.binary, comspec_entry(comspec));
      EXPECT_EQ(0, next.exit_status) << next.output;
      expect_all_moved(p, tree);
    }
  }
}

// Without a lease to be had (the files are root's, the run nobody's), a
// file changed in the last two seconds counts as being written: every job
// of a spool just written waits, and moves once its files have rested.
TEST(OpenWriter, WithoutLeasesAFreshChangeTimeMakesTheJobWait) {
  if (::geteuid() != 0 || !file_exists(kSetpriv)) {
    GTEST_SKIP() << "needs root and " << kSetpriv << " to run as nobody";
  }
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    JobTree tree;
    ASSERT_TRUE(give_tree_to_nobody(tree));
    Writers writers((tree.*p.source)(), p.jobs);
    const ProgramRun first = run_as_nobody(tree, p.binary, false);
    EXPECT_EQ(0, first.exit_status) << first.output;
    EXPECT_NE(std::string::npos, first.output.find("in use by another program"))
        << first.output;
    EXPECT_EQ(FileMap{}, tree.contents((tree.*p.destination)()));

    writers.finish();
    // The change times must grow older than the run's two seconds: a wait
    // for the clock, not for another process.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const ProgramRun next = run_as_nobody(tree, p.binary, false);
    EXPECT_EQ(0, next.exit_status) << next.output;
    expect_all_moved(p, tree);
  }
}

// Private mail stays private: under umask 002, sources of mode 0600 arrive
// 0600, the rewritten execute file and the Waffle command file too; a root
// run gives every new file its source's owner.
TEST(NewFiles, TakeTheirSourcesPermissionsAndOwner) {
  const bool root = ::geteuid() == 0;
  const mode_t old_umask = ::umask(002);
  for (const Program& p : programs()) {
    for (const bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(p.name) +
                   (comspec ? ", COMSPEC" : ", built-in"));
      JobTree tree;
      for (const Job& job : p.jobs) {
        tree.add((tree.*p.source)(), job.source);
        for (const auto& [name, unused] : job.source) {
          const std::string path = (tree.*p.source)() + "/" + name;
          ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
          if (root) {
            ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody));
          }
        }
      }
      const ProgramRun run = tree.run(p.binary, comspec_entry(comspec));
      EXPECT_EQ(0, run.exit_status) << run.output;
      expect_all_moved(p, tree);
      for (const auto& [name, unused] :
           tree.contents((tree.*p.destination)())) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(0,
                  ::stat(((tree.*p.destination)() + "/" + name).c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        if (root) {
          EXPECT_EQ(kNobody, st.st_uid);
          EXPECT_EQ(kNobody, st.st_gid);
        }
      }
    }
  }
  ::umask(old_umask);
}

}  // namespace
}  // namespace spool::testing
