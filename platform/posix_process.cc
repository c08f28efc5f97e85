/*
 * Runs a program as a child process, waits for it to end and turns the result into a ChildOutcome.
 * The argument and environment arrays are built before the fork, so the child only has to change
 * directory and exec. A close-on-exec pipe tells a program that never started from one that ran
 * and failed. The parent drains that pipe first, then reaps the child, and lets the pipe's answer
 * win over the exit status.
 */
#include "platform/posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/fd.h"

extern char** environ;

namespace spool {

std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

// Serves failures of pipe2 and fork in the parent as well as the errno the child sends back from
// chdir or execve.
StartError start_error(int error) {
  return error == ENOMEM || error == EAGAIN ? StartError::kNoMemory
                                            : StartError::kCannotRun;
}

// Pointers into the strings for execve; the strings outlive the call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  // The result points into the strings' own buffers, so adding, removing or changing a string
  // afterwards can leave it dangling. The closing null is the end mark execve needs.
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec: the child writes
// exec's errno into the pipe, which is closed on a successful exec, so the
// parent reads either nothing or the reason the program did not start.
[[noreturn]] void exec_child(int report_fd, const char* path, char** argv,
                             char** envp, const char* working_directory) {
  int error = 0;
  // The directory changes before the exec, so a relative program path is resolved against the new
  // directory.
  if (working_directory != nullptr && ::chdir(working_directory) != 0) {
    error = errno;
  } else {
    ::execve(path, argv, envp);
    error = errno;
  }
  write_all(report_fd, std::string_view(reinterpret_cast<const char*>(&error),
                                        sizeof error));
  ::_exit(127);
}

}  // namespace

PosixProcessStarter::PosixProcessStarter(
    std::vector<std::string> environment,
    std::optional<std::string> working_directory)
    : environment_(std::move(environment)),
      working_directory_(std::move(working_directory)) {}

ChildOutcome PosixProcessStarter::run(
    const std::string& path, const std::vector<std::string>& arguments) {
  return run_with(path, arguments, {});
}

ChildOutcome PosixProcessStarter::run_with(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::vector<std::string>& extra_environment) {
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env = environ;
  if (environment_ || !extra_environment.empty()) {
    env_strings = environment_ ? *environment_ : process_environment();
    // An entry added replaces one of the same name.
    for (const std::string& entry : extra_environment) {
      // The name keeps its '=', so "TZ=UTC" displaces "TZ=CET" but leaves "TZDIR=/x" alone.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env_strings, [&](const std::string& each) {
        return each.starts_with(name);
      });
      env_strings.push_back(entry);
    }
    // Taken only once the list is final, since the edits above may move the strings.
    envp = pointers(env_strings);
    env = envp.data();
  }
  const char* directory =
      working_directory_ ? working_directory_->c_str() : nullptr;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return {start_error(errno), 0};
  }
  HostHandle read_end(own_descriptors(), report[0]);
  HostHandle write_end(own_descriptors(), report[1]);

  const pid_t pid = ::fork();
  if (pid < 0) {
    return {start_error(errno), 0};
  }
  if (pid == 0) {
    exec_child(write_end.handle(), path.c_str(), argv.data(), env, directory);
  }
  (void)write_end.close();

  int child_error = 0;
  ssize_t got;
  do {
    // End of file comes only when no write end is left open, which is why the parent closed its
    // own copy first; otherwise this read would block forever.
    got = ::read(read_end.handle(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);

  int status = 0;
  pid_t waited;
  do {
    // Also done when the exec failed, so that the child does not stay a zombie.
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);

  // Tested before the status, because a child that could not start exits with 127, which a program
  // may also return itself.
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    return {start_error(child_error), 0};
  }
  if (waited < 0) {
    return {StartError::kNone, 1};
  }
  if (WIFEXITED(status)) {
    return {StartError::kNone, WEXITSTATUS(status)};
  }
  if (WIFSIGNALED(status)) {
    // The shell's convention: a child killed by SIGKILL (9) gives 137.
    return {StartError::kNone, 128 + WTERMSIG(status)};
  }
  return {StartError::kNone, 1};
}

}  // namespace spool
