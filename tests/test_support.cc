/*
 * Wraps POSIX calls and std::filesystem so that a test sets up files, runs a program and collects
 * what it left behind. Setup steps that fail throw std::runtime_error, which stops the test where
 * the trouble is, while a child that fails is reported through its exit status and error text.
 * Cleanup of the temporary directory swallows its errors, since it runs in a destructor. Reading
 * from an open channel goes through TextFiles instead, piece by piece, until enough bytes are in
 * hand.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run/text_file.h"

namespace spool::testing {

// A piece ends at LF, so one call may bring less than asked: five bytes of "a\r\n\0b" take two,
// three bytes and then two. A call that adds nothing means the end and stops the loop, which would
// otherwise spin. The error code is dropped here; a test that needs it calls read_piece itself.
Bytes read_raw(TextFiles& files, int channel, std::size_t count) {
  Bytes out;
  while (out.size() < count) {
    const std::size_t before = out.size();
    if (files.read_piece(channel, '\n', count - out.size(), out) !=
            DosError::kNone ||
        out.size() == before) {
      break;
    }
  }
  return out;
}

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so it needs a writable string and `pattern` holds the
  // real name afterwards. An empty TMPDIR counts as unset.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/spoolbridge-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; give write access back.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

std::string ScopedTempDir::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a link's
// target is never overwritten.
void write_file(const std::string& path, const std::string& bytes) {
  const fs::path p(path);
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path());
  }
  // Close-on-exec: a program another thread of the test starts meanwhile
  // must not hold the file open for writing, or its run would take the
  // job for one still being written and leave it for later.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + path);
  }
  std::size_t done = 0;
  // write may take only part of the bytes or be interrupted by a signal; `done` marks where the
  // next attempt starts.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<std::size_t>(put);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The link itself is looked at, not its target, so a dangling symbolic link exists.
bool file_exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Only standard output goes through a pipe. With standard error in a file, the child can't block
// on a second full pipe while the parent drains the first.
ProgramRun run_program(const std::string& program,
                       const ProgramOptions& options) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), options.arguments.begin(),
                      options.arguments.end());
  // These pointers lead into the strings above, which must stay unchanged until execve. The null
  // at the end of each array is required by it.
  std::vector<char*> argv;
  for (auto& a : argv_strings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = options.environment;
  std::vector<char*> envp;
  for (auto& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  FILE* errors = std::tmpfile();
  if (errors == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[1]);
    dup2(fileno(errors), 2);
    const int in = open(options.input_file.c_str(), O_RDONLY);
    if (in >= 0) {
      dup2(in, 0);
      close(in);
    }
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0) {
      // _exit leaves the stdio buffers copied from the parent unflushed, so nothing is printed
      // twice.
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Said on the child's standard error, so that a run that never started
    // tells why (ETXTBSY, ENOMEM) in the test's failure.
    const char* why = std::strerror(errno);
    (void)!write(2, "execve: ", 8);
    (void)!write(2, why, std::strlen(why));
    _exit(127);
  }
  // The parent's write end must go first, or the read loop below would never see the end of the
  // pipe.
  close(pipe_fds[1]);
  ProgramRun run;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
  run.exit_status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Parent and child share one file offset, which the child's writes have moved to the end.
  std::rewind(errors);
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, errors)) {
    run.errors.append(buffer, n);
  }
  std::fclose(errors);
  return run;
}

}  // namespace spool::testing
