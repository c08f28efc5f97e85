// time_run: runs one program the way the benchmark runs pushjobs, pulljobs
// and the reference, and prints what it cost.
//
//   time_run --cwd DIR --out FILE [--env NAME=VALUE]... -- PROGRAM [ARG]...
//
// The program gets DIR as its working directory, /dev/null as standard
// input, FILE as standard output and only the environment given (plus a
// PATH), so no COMSPEC leaks in from the caller. Prints one line:
//   wall_s=<seconds> maxrss_kb=<peak resident set, with its children>
//   status=<exit status>
// The peak comes from wait4's resource usage of that child, which takes in
// the children it waited for (a command interpreter run as a process).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  std::string cwd = ".";
  std::string out = "/dev/null";
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--" || i + 1 >= argc) {
      break;
    }
    if (arg == "--cwd") {
      cwd = argv[++i];
    } else if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--env") {
      env.emplace_back(argv[++i]);
    } else {
      break;
    }
  }
  if (i >= argc || std::string_view(argv[i]) != "--" || i + 1 >= argc) {
    std::fprintf(stderr,
                 "usage: time_run --cwd DIR --out FILE [--env N=V]... -- "
                 "PROGRAM [ARG]...\n");
    return 2;
  }
  char** program = argv + i + 1;
  std::vector<char*> envp;
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("time_run: fork");
    return 2;
  }
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 ||
        chdir(cwd.c_str()) != 0) {
      std::perror("time_run: set-up");
      _exit(127);
    }
    close(in);
    close(fd);
    execve(program[0], program, envp.data());
    std::perror("time_run: execve");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("time_run: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("wall_s=%.6f maxrss_kb=%ld status=%d\n", wall, usage.ru_maxrss,
              code);
  return 0;
}
