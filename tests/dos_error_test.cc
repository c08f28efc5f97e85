#include "base/dos_error.h"

#include <gtest/gtest.h>

namespace spool {
namespace {

// A COMSPEC interpreter's fault comes back from its exit status alone: every
// fault has a status of its own, and a status no fault has says nothing
// more than a failure.
TEST(DosErrorTable, ExitStatusesComeBackAsTheirFaults) {
  struct Case {
    CommandFault fault;
    int status;
  };
  const Case kCases[] = {
      {CommandFault::kNone, 0},         {CommandFault::kUnknown, 1},
      {CommandFault::kPathNotFound, 3}, {CommandFault::kAccessDenied, 5},
      {CommandFault::kReadOnly, 19},    {CommandFault::kOutputRefused, 29},
      {CommandFault::kDeviceIo, 30},    {CommandFault::kNoSpace, 39},
      {CommandFault::kBadWords, 87},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(c.status, exit_status_of(c.fault));
    EXPECT_EQ(c.fault, fault_of_exit_status(c.status));
  }
  for (const int status : {2, 4, 255}) {
    EXPECT_EQ(CommandFault::kUnknown, fault_of_exit_status(status));
  }
}

}  // namespace
}  // namespace spool
