// Named temporaries on a host without nameless files: one that another run
// holds locked (it is writing it) is never removed nor renamed into place;
// one that nobody holds, left by a run that was cut off, is made anew. Two
// runs pushing from two Waffle spools into one Ufgate spool leave every
// job whole in exactly one place.

#include <gtest/gtest.h>

#include <string>

#include "base/fatal_error.h"
#include "dosfs/dos_fs.h"
#include "pushjobs/convert.h"
#include "tests/in_memory_run.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using testing::InMemory;
using testing::MemoryHostFs;

// Another run's hold on a file: its own open handle, locked.
void hold_locked(MemoryHostFs& host, const std::string& path) {
  int handle = -1;
  ASSERT_EQ(DosError::kNone, host.open(path, HostOpen::kRead, handle));
  ASSERT_EQ(HostFs::Lock::kHeld, host.lock_open(handle));
}

// Both ways the file layer makes a temporary: under a DOS name (pushjobs'
// NNN00.$$$) and under a host name by PendingFile (COPY's .copy-NAME).
// Each makes it, writes `bytes` and puts it in place as DONE.
struct Route {
  const char* name;
  const char* temporary;  // host path
  DosError (*make)(DosFs& fs, const std::string& bytes);
};

DosError write_all(HostFs& host, int handle, const std::string& bytes) {
  std::size_t done = 0;
  return host.write(handle, bytes.data(), bytes.size(), done);
}

const Route kRoutes[] = {
    {"create_temporary", "/spool/10100.$$$",
     [](DosFs& fs, const std::string& bytes) {
       HostHandle handle(fs.host());
       if (const DosError made =
               fs.create_temporary("C:\\SPOOL\\10100.$$$", handle.handle());
           made != DosError::kNone) {
         return made;
       }
       (void)write_all(fs.host(), handle.handle(), bytes);
       const DosError renamed =
           fs.rename("C:\\SPOOL\\10100.$$$", "C:\\SPOOL\\DONE");
       if (renamed != DosError::kNone) {
         (void)fs.remove("C:\\SPOOL\\10100.$$$");  // while still locked
       }
       return renamed;
     }},
    {"PendingFile", "/spool/.copy-DONE",
     [](DosFs& fs, const std::string& bytes) {
       PendingFile file(fs);
       if (const DosError made = file.create(
               "C:\\SPOOL\\DONE", fs.resolve("C:\\SPOOL\\DONE"), Replace::kNo);
           made != DosError::kNone) {
         return made;
       }
       (void)write_all(fs.host(), file.handle(), bytes);
       return file.commit();
     }},
};

// What is at the temporary's name before a run makes it, and what the run
// must make of it.
TEST(LiveTemporary, StaysWhileAnotherRunHoldsItALeftoverIsMadeAnew) {
  struct Case {
    const char* name;
    bool held;   // another run holds the file there locked
    bool locks;  // the file system has locks
    DosError want;
    const char* want_temporary;  // left at the name; nullptr: nothing
    const char* want_done;       // put in place; nullptr: nothing
  };
  const Case kCases[] = {
      {"another run's live temporary", true, true, DosError::kExists, "theirs",
       nullptr},
      {"a cut-off run's leftover", false, true, DosError::kNone, nullptr,
       "ours"},
      {"no locks on this file system: every file is a leftover", false, false,
       DosError::kNone, nullptr, "ours"},
  };
  for (const Route& route : kRoutes) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(route.name) + ": " + c.name);
      MemoryHostFs host;
      host.set_unnamed(false);
      host.set_locks(c.locks);
      host.add_file(route.temporary, "theirs");
      if (c.held) {
        hold_locked(host, route.temporary);
      }
      DosFs fs(host, {});
      EXPECT_EQ(c.want, route.make(fs, "ours"));
      EXPECT_EQ(c.want_temporary == nullptr
                    ? std::nullopt
                    : std::optional<std::string>(c.want_temporary),
                host.contents(route.temporary));
      EXPECT_EQ(c.want_done == nullptr
                    ? std::nullopt
                    : std::optional<std::string>(c.want_done),
                host.contents("/spool/DONE"));
    }
  }
}

// Another run looks at the name at each moment of this run's making: after
// the create, before the lock, while the file is written, before the
// rename. Once this run holds its lock, the other run takes nothing and
// this run's file is what is put in place. A look between the create and
// the lock takes the empty file for a leftover: this run then writes
// nothing to it, makes a fresh one, and finds the final name taken by the
// other run's file, which stays.
TEST(LiveTemporary, AnotherRunsLookAtAnyMomentTakesNothing) {
  for (const Route& route : kRoutes) {
    for (const char* call : {"lock", "write", "rename"}) {
      SCOPED_TRACE(std::string(route.name) + " before " + call);
      MemoryHostFs host;
      host.set_unnamed(false);
      // Each run's layer asks the host every time: one host in memory has
      // one queue of change reports, where each real run has its own.
      host.set_watchable(false);
      host.add_directory("/spool");
      DosFs ours(host, {});
      DosFs theirs(host, {});
      DosError their_make = DosError::kOther;
      bool looked = false;
      host.set_interference([&](std::string_view now, const std::string&) {
        if (now == call && !looked) {
          looked = true;
          their_make = route.make(theirs, "theirs");
        }
      });
      const DosError our_make = route.make(ours, "ours");
      ASSERT_TRUE(looked);
      if (std::string_view(call) == "lock") {
        EXPECT_EQ(DosError::kNone, their_make);
        EXPECT_EQ(DosError::kExists, our_make);
        EXPECT_EQ("theirs", host.contents("/spool/DONE"));
      } else {
        EXPECT_EQ(DosError::kExists, their_make);
        EXPECT_EQ(DosError::kNone, our_make);
        EXPECT_EQ("ours", host.contents("/spool/DONE"));
      }
      EXPECT_FALSE(host.contents(route.temporary).has_value());
    }
  }
}

constexpr const char* kMail = "From someone\n\nbody\n";

std::string settings_for(const char* waffle_spool) {
  return std::string("spool Waffle ") + waffle_spool +
         "\r\nspool Ufgate c:\\ufgate\\\r\n"
         "Waffle UUCPHost abcdef.org\r\nUfgate UUCPHost gatexyz\r\n";
}

// pushjobs finding its job's NNN00.$$$ taken: another run's, held locked,
// stays and the job waits whole in the Waffle spool (no status 2: the
// other run's end lets it move); a leftover is made anew and the job moves.
TEST(LiveTemporary, PushjobsWaitsForAnotherRunsExecuteFile) {
  struct Case {
    const char* name;
    bool held;
    int want_status;
    bool want_moved;
  };
  const Case kCases[] = {
      {"another run is writing it", true, 0, false},
      {"a cut-off run's leftover", false, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    MemoryHostFs& host = spool.host;
    host.set_unnamed(false);
    host.add_file("/WORK/CONVERT.CTL", settings_for("c:\\waffle\\"));
    host.add_file("/WAFFLE/X_ABCDEF.045", "U a\nF d_abcdef.123\n");
    host.add_file("/WAFFLE/D_ABCDEF.123", kMail);
    host.add_file("/UFGATE/04500.$$$", "theirs");
    if (c.held) {
      hold_locked(host, "/UFGATE/04500.$$$");
    }
    const testing::Outcome outcome = spool.run().run(run_pushjobs);
    EXPECT_EQ(c.want_status, outcome.status);
    EXPECT_EQ("", outcome.notes);
    EXPECT_EQ(c.want_moved, !host.contents("/WAFFLE/X_ABCDEF.045"));
    EXPECT_EQ(c.want_moved, host.contents("/UFGATE/04500.D") == kMail);
    EXPECT_EQ(c.want_moved,
              host.contents("/UFGATE/04500.X") == "U a\nF D.gatexyz04500\n");
    if (c.held) {
      EXPECT_EQ("theirs", host.contents("/UFGATE/04500.$$$"));
      EXPECT_NE(std::string::npos,
                outcome.output.find("04500.$$$: another run is writing it"))
          << outcome.output;
    } else {
      EXPECT_FALSE(host.contents("/UFGATE/04500.$$$").has_value());
    }
  }
}

// Two nodes, each with its own Waffle spool, push into one Ufgate spool
// at once: both jobs are 045 and carry the same mail. The second run is
// run whole at each host call of the first in turn. Whatever the moment,
// each job ends whole in exactly one place, and never an execute file of
// one node beside the data of the other.
TEST(LiveTemporary, TwoRunsIntoOneUfgateSpoolLoseNoJob) {
  struct Node {
    const char* work;
    const char* waffle;
    const char* waffle_dos;
    std::string execute;
    std::string rewritten;
  };
  const Node kNodes[] = {
      {"/WORK", "/WAFFLE", "c:\\waffle\\", "U a\nF d_abcdef.123\nC one\n",
       "U a\nF D.gatexyz04500\nC one\n"},
      {"/WORKB", "/WAFFLEB", "c:\\waffleb\\", "U b\nF d_abcdef.123\nC two\n",
       "U b\nF D.gatexyz04500\nC two\n"},
  };
  for (std::size_t moment = 0;; ++moment) {
    SCOPED_TRACE("the second run at call " + std::to_string(moment));
    InMemory spool;
    MemoryHostFs& host = spool.host;
    host.set_unnamed(false);
    host.set_watchable(false);  // one queue of change reports, two runs
    host.add_directory("/UFGATE");
    for (const Node& node : kNodes) {
      host.add_file(std::string(node.work) + "/CONVERT.CTL",
                    settings_for(node.waffle_dos));
      host.add_file(std::string(node.waffle) + "/X_ABCDEF.045", node.execute);
      host.add_file(std::string(node.waffle) + "/D_ABCDEF.123", kMail);
    }
    InMemory::Run& first = spool.run();
    std::size_t calls = 0;
    bool second_ran = false;
    host.set_interference([&](std::string_view, const std::string&) {
      if (calls++ != moment) {
        return;
      }
      second_ran = true;
      host.set_working_directory(kNodes[1].work);
      InMemory::Run second(host, -1);
      host.set_working_directory(kNodes[0].work);
      (void)second.run(run_pushjobs);
    });
    try {
      (void)first.run(run_pushjobs);
    } catch (const FatalError& e) {
      FAIL() << e.error_number() << " " << e.subject();
    }
    host.set_interference(nullptr);
    if (!second_ran) {
      break;  // every moment of the first run has been tried
    }
    int delivered = 0;
    for (const Node& node : kNodes) {
      SCOPED_TRACE(node.waffle);
      const std::string waffle(node.waffle);
      const bool at_home =
          host.contents(waffle + "/X_ABCDEF.045") == node.execute &&
          host.contents(waffle + "/D_ABCDEF.123") == kMail;
      const bool gone = !host.contents(waffle + "/X_ABCDEF.045") &&
                        !host.contents(waffle + "/D_ABCDEF.123");
      const bool arrived = host.contents("/UFGATE/04500.X") == node.rewritten &&
                           host.contents("/UFGATE/04500.D") == kMail;
      EXPECT_TRUE((at_home && !arrived) || (gone && arrived))
          << "at home " << at_home << ", gone " << gone << ", arrived "
          << arrived;
      delivered += arrived ? 1 : 0;
    }
    // A data file in the Ufgate spool belongs to the execute file there.
    EXPECT_EQ(host.contents("/UFGATE/04500.X").has_value(),
              host.contents("/UFGATE/04500.D").has_value());
    EXPECT_LE(delivered, 1);
    for (const std::string& name : host.names("/UFGATE")) {
      EXPECT_TRUE(name == "04500.X" || name == "04500.D") << name;
    }
  }
}

}  // namespace
}  // namespace spool
