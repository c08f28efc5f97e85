// Runs killed at a random moment, many times over: after the killed run
// every job is whole in one spool at least, and a second run to the end
// delivers every job whole, exactly once, leaving in the source spool only
// files no peer takes up. The kill takes the whole process group, so a
// child interpreter (COMSPEC) dies with the program, as on a power cut.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/spool_jobs.h"

namespace spool::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSeed = 1961;
constexpr int kJobsPerTrial = 50;
constexpr int kWorkers = 4;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTrials = 40;  // the sanitised build runs several times slower
#else
constexpr int kTrials = 200;
#endif

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::vector<std::string> environment_of(const JobTree& tree, bool comspec) {
  std::vector<std::string> env{"DOSDRIVE_C=" + tree.root(),
                               "PATH=/usr/bin:/bin"};
  if (comspec) {
    env.push_back(std::string("COMSPEC=") + DOSCMD_BIN);
  }
  return env;
}

// Starts the program in a process group of its own; -1 when it cannot.
pid_t start(const char* program, const JobTree& tree, bool comspec) {
  std::vector<std::string> env_strings = environment_of(tree, comspec);
  std::vector<char*> envp;
  for (auto& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string program_path = program;
  char* argv[] = {program_path.data(), nullptr};
  const std::string work = tree.work();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(work.c_str()) != 0) {
      _exit(126);
    }
    execve(program_path.c_str(), argv, envp.data());
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // either side may get there first
  }
  return pid;
}

// Kills the group after `delay` (unless the program has ended), reaps the
// program and, this process being their subreaper, any child interpreter
// it left. True when the run was cut short.
bool kill_after(pid_t pid, Clock::duration delay) {
  const auto deadline = Clock::now() + delay;
  int status = 0;
  bool ended = false;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  kill(-pid, SIGKILL);
  if (!ended) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  while (waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
  }
  return WIFSIGNALED(status);
}

struct Trial {
  bool killed = false;
  std::string failure;  // empty: all well
};

// How long an unkilled run of one direction takes, built-in interpreter
// and COMSPEC, measured with as many runs side by side as the trials use.
struct RunLength {
  Clock::duration builtin{}, comspec{};
};

Trial run_trial(const Direction& direction, unsigned seed,
                const RunLength& length) {
  std::mt19937 random(seed);
  const std::vector<SpoolJob> jobs =
      direction.make_jobs(random, {.count = kJobsPerTrial});
  const bool comspec = random() % 2 == 0;
  const Clock::duration whole = comspec ? length.comspec : length.builtin;
  const Clock::duration delay{
      std::uniform_int_distribution<Clock::rep>(0, whole.count())(random)};
  JobTree tree;
  put_sources(jobs, (tree.*direction.source)());

  Trial trial;
  const pid_t pid = start(direction.program, tree, comspec);
  if (pid < 0) {
    trial.failure = "fork failed";
    return trial;
  }
  trial.killed = kill_after(pid, delay);
  const auto where = [&](const std::string& when) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    return std::string(direction.program) + " seed " + std::to_string(seed) +
           (comspec ? " COMSPEC=doscmd" : " built-in") + ", killed after " +
           std::to_string(us) + "us (" +
           (trial.killed ? "cut short" : "had ended") + "), " + when + ":\n";
  };
  std::vector<std::string> problems = spool_problems(
      jobs, spool_files((tree.*direction.source)()),
      spool_files((tree.*direction.destination)()), Finished::kNo);
  if (!problems.empty()) {
    trial.failure = where("after the killed run") + describe(problems);
    return trial;
  }
  const ProgramRun rerun = tree.run(direction.program, comspec_entry(comspec));
  problems = spool_problems(jobs, spool_files((tree.*direction.source)()),
                            spool_files((tree.*direction.destination)()),
                            Finished::kYes);
  if (rerun.exit_status != 0) {
    problems.insert(problems.begin(), "second run: exit " +
                                          std::to_string(rerun.exit_status) +
                                          "\n" + rerun.output + rerun.errors);
  }
  if (!problems.empty()) {
    trial.failure = where("after the second run") + describe(problems);
  }
  return trial;
}

// Runs `body(i)` for i in [0, count) on kWorkers threads.
void side_by_side(int count, const std::function<void(int)>& body) {
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        body(i);
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
}

Clock::duration measure(const Direction& direction, bool comspec,
                        unsigned seed) {
  std::mutex lock;
  Clock::duration total{};
  side_by_side(kWorkers, [&](int i) {
    std::mt19937 random(seed + static_cast<unsigned>(i));
    const auto jobs = direction.make_jobs(random, {.count = kJobsPerTrial});
    JobTree tree;
    put_sources(jobs, (tree.*direction.source)());
    const auto began = Clock::now();
    const ProgramRun run = tree.run(direction.program, comspec_entry(comspec));
    const auto took = Clock::now() - began;
    EXPECT_EQ(0, run.exit_status) << run.output;
    const auto problems = spool_problems(
        jobs, spool_files((tree.*direction.source)()),
        spool_files((tree.*direction.destination)()), Finished::kYes);
    EXPECT_TRUE(problems.empty()) << describe(problems);
    const std::lock_guard<std::mutex> hold(lock);
    total += took;
  });
  return total / kWorkers;
}

void kill_trials(const Direction& direction, const char* name) {
  // Orphaned child interpreters come to this process, which reaps them
  // before the next run looks at the spools.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  const unsigned seed =
      static_cast<unsigned>(env_number("SPOOLBRIDGE_KILL_SEED", kSeed));
  const int trials = env_number("SPOOLBRIDGE_KILL_TRIALS", kTrials);
  const RunLength length{measure(direction, false, seed),
                         measure(direction, true, seed)};

  std::mutex lock;
  std::vector<std::string> failures;
  std::atomic<int> killed{0};
  side_by_side(trials, [&](int i) {
    const Trial trial =
        run_trial(direction, seed + static_cast<unsigned>(i), length);
    killed += trial.killed ? 1 : 0;
    if (!trial.failure.empty()) {
      const std::lock_guard<std::mutex> hold(lock);
      failures.push_back(trial.failure);
    }
  });
  for (const auto& failure : failures) {
    ADD_FAILURE() << failure;
  }
  std::printf(
      "%s: %d trials of %d jobs, %d runs cut short, %zu trials with "
      "lost or split jobs (seed %u)\n",
      name, trials, kJobsPerTrial, killed.load(), failures.size(), seed);
}

TEST(KilledRun, PushjobsLosesNoJob) {
  kill_trials(kPush, "pushjobs");
}

TEST(KilledRun, PulljobsLosesNoJob) {
  kill_trials(kPull, "pulljobs");
}

}  // namespace
}  // namespace spool::testing
