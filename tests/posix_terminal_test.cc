// A redirected standard output holds a command's report of what it did
// until the next news; a run that a signal ends from outside (Ctrl-C, a
// stop, a hang-up) still writes it, so the log says every copy made.

#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/test_support.h"

namespace spool {
namespace {

using testing::ScopedTempDir;

TEST(PosixTerminal, ASignalThatEndsTheRunWritesTheHeldReport) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScopedTempDir dir;
    const std::string log = dir / "log";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        ::_exit(100);
      }
      ::signal(signal_number, SIG_DFL);
      {
        PosixTerminal terminal;
        terminal.write_output("Get C:\\SPOOL\\A\r\n");
        terminal.flush_before_change();
        terminal.write_report("        1 file(s) copied\r\n");
        terminal.flush_before_change();  // a report of the past waits
        ::raise(signal_number);
      }
      ::_exit(101);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(signal_number, WTERMSIG(status));
    EXPECT_EQ("Get C:\\SPOOL\\A\r\n        1 file(s) copied\r\n",
              testing::read_file(log));
  }
}

}  // namespace
}  // namespace spool
