// What the file layer remembers of a directory never hides a change made by
// anyone: every answer of a layer that remembers agrees with a fresh layer
// that remembers nothing, asked at the same moment.

#include "dosfs/directory_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/dos_fs.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using testing::MemoryHostFs;

// What a lookup answers, in a form two layers can be compared by.
std::string answer(DosFs& fs, std::string_view dos_path) {
  const Resolved r = fs.resolve(dos_path);
  return std::to_string(static_cast<int>(r.error)) + " " + r.host_path;
}

const std::vector<std::string_view> kNames = {
    "C:\\SPOOL\\00300.D", "C:\\SPOOL\\C_HUB_EX.003", "C:\\SPOOL\\10100.X",
    "C:\\SPOOL\\MIXED.TXT", "C:\\SPOOL\\NEW"};

// Each change another program makes between two lookups of a remembered
// directory, and the remembered answers afterwards.
TEST(DirectoryCache, SeesEveryChangeOfAnotherProgram) {
  struct Case {
    std::string_view name;
    std::function<void(MemoryHostFs&)> change;
  };
  const Case kCases[] = {
      {"made in upper case",
       [](MemoryHostFs& h) { h.add_file("/spool/00300.D", "theirs"); }},
      {"made in lower case",
       [](MemoryHostFs& h) { h.add_file("/spool/c_hub_ex.003", "theirs"); }},
      {"made in mixed case",
       [](MemoryHostFs& h) { h.add_file("/spool/Mixed.Txt", "theirs"); }},
      {"a lower-case twin made",
       [](MemoryHostFs& h) { h.add_file("/spool/10100.x", "theirs"); }},
      {"removed", [](MemoryHostFs& h) { h.remove_entry("/spool/10100.X"); }},
      {"moved in",
       [](MemoryHostFs& h) { h.rename_entry("/other/new", "/spool/new"); }},
      {"moved out",
       [](MemoryHostFs& h) { h.rename_entry("/spool/10100.X", "/other/x"); }},
      {"the directory moved away and another put in its place",
       [](MemoryHostFs& h) {
         h.rename_entry("/spool", "/old-spool");
         h.add_file("/spool/00300.D", "theirs");
       }},
  };
  for (const auto& c : kCases) {
    for (const bool watchable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (watchable ? ", watched" : ""));
      MemoryHostFs host;
      host.set_watchable(watchable);
      host.add_file("/spool/10100.X", "ours");
      host.add_file("/other/new", "theirs");
      DosFs fs(host, {});
      for (const std::string_view name : kNames) {
        (void)fs.resolve(name);  // remembers what it can
      }
      c.change(host);
      DosFs fresh(host, {});
      for (const std::string_view name : kNames) {
        SCOPED_TRACE(name);
        // The remembering layer asks first: the host's reports of changes
        // are one queue, which the fresh layer's watches must not drain.
        const std::string remembered = answer(fs, name);
        EXPECT_EQ(answer(fresh, name), remembered);
      }
    }
  }
}

// The fault the cache had when it trusted a directory's mtime: a file
// another program made within the same call as one of ours (the same clock
// tick) stayed hidden, and a later copy went over it.
TEST(DirectoryCache, AChangeInsideOneOfOurCallsIsSeen) {
  MemoryHostFs host;
  host.add_file("/spool/00100.$$$", "ours");
  DosFs fs(host, {});
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\00300.D").error);
  host.set_interference([&](std::string_view call, const std::string&) {
    if (call == "rename") {
      host.add_file("/spool/00300.D", "theirs");
    }
  });
  ASSERT_EQ(DosError::kNone,
            fs.rename("C:\\SPOOL\\00100.$$$", "C:\\SPOOL\\00100.X"));
  host.set_interference(nullptr);
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\00300.D").error);
  int handle = -1;
  EXPECT_EQ(DosError::kExists, fs.create("C:\\SPOOL\\00300.D", handle));
  EXPECT_EQ("theirs", host.contents("/spool/00300.D"));
}

// Reports lost to an overflowing queue, or a watch the kernel ends, leave
// nothing remembered that could be stale.
TEST(DirectoryCache, LostReportsDropTheListing) {
  MemoryHostFs host;
  host.set_event_limit(2);
  host.add_file("/spool/KEEP", "");
  DosFs fs(host, {});
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\D").error);
  host.add_file("/spool/a", "");
  host.add_file("/spool/b", "");
  host.add_file("/spool/d", "theirs");  // past the limit: not reported
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\D").error);
  EXPECT_EQ("/spool/d", fs.resolve("C:\\SPOOL\\D").host_path);
}

// The cache earns its place: in a remembered directory a name it does not
// hold is answered without a look at the host, where a directory that
// cannot be watched is read again for every miss.
TEST(DirectoryCache, ARememberedMissCostsNoLook) {
  for (const bool watchable : {true, false}) {
    SCOPED_TRACE(watchable ? "watched" : "asked every time");
    MemoryHostFs host;
    host.set_watchable(watchable);
    host.add_file("/spool/10100.X", "");
    DosFs fs(host, {});
    // Within one step the directory is confirmed once, when first used.
    const DosFs::Step step(fs);
    EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\10200.X").error);
    host.clear_log();
    EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\10300.X").error);
    EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\10100.X").error);
    if (watchable) {
      EXPECT_EQ(1u, host.count("stat "));  // the file found
      EXPECT_EQ(0u, host.count("list "));
    } else {
      EXPECT_LT(1u, host.count("stat "));
      // The miss is told by the step's one reading, made at its first
      // lookup.
      EXPECT_EQ(0u, host.count("list "));
    }
  }
}

// Where a directory cannot be watched, the directories on a path are still
// not looked up afresh for every name: the directory found is known by its
// identity, confirmed by one look at its path once a step (links on the way
// followed). One replaced by another directory is looked up again.
TEST(DirectoryCache, AnUnwatchedDirectoryIsKnownByItsIdentity) {
  MemoryHostFs host;
  host.set_watchable(false);
  host.add_file("/SPOOL/IN/10100.X", "old");
  DosFs fs(host, {});
  const auto looks_at = [&](const std::string& path) {
    return std::count(host.log().begin(), host.log().end(), "stat " + path);
  };
  {
    const DosFs::Step step(fs);
    EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\IN\\10100.X").error);
    host.clear_log();
    EXPECT_EQ(DosError::kFileNotFound,
              fs.resolve("C:\\SPOOL\\IN\\10200.X").error);
    EXPECT_EQ(0, looks_at("/SPOOL"));
    EXPECT_EQ(0, looks_at("/SPOOL/IN"));
    EXPECT_EQ(0, looks_at("/spool"));
  }
  // The next step confirms it once, by its path alone.
  {
    const DosFs::Step step(fs);
    host.clear_log();
    EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\IN\\10100.X").error);
    EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\IN\\10100.X").error);
    EXPECT_EQ(0, looks_at("/SPOOL"));
    EXPECT_EQ(1, looks_at("/SPOOL/IN"));
  }
  // Replaced meanwhile: the new directory's files are the answers.
  ASSERT_TRUE(host.rename_entry("/SPOOL/IN", "/SPOOL/OLD"));
  host.add_file("/SPOOL/IN/10200.X", "new");
  const DosFs::Step step(fs);
  EXPECT_EQ(DosError::kFileNotFound,
            fs.resolve("C:\\SPOOL\\IN\\10100.X").error);
  const Resolved now = fs.resolve("C:\\SPOOL\\IN\\10200.X");
  EXPECT_EQ(DosError::kNone, now.error);
  EXPECT_EQ("/SPOOL/IN/10200.X", now.host_path);
}

// Within one step the reports are read once, and this program's own
// changes are applied as it makes them; yet the look for a twin of a file
// just put in place sees every report up to that moment, and so do the
// looks at the names a listing gave.
TEST(DirectoryCache, AStepReadsTheReportsOnceButATwinIsStillFound) {
  MemoryHostFs host;
  host.add_file("/spool/10100.X", "ours");
  DosFs fs(host, {});
  const auto listed = [&](std::string_view wanted) {
    bool found = false;
    EXPECT_EQ(
        DosError::kNone,
        fs.list_directory("C:\\SPOOL", [&](std::string_view name, FileKind) {
          found = found || name == wanted;
        }));
    return found;
  };
  EXPECT_TRUE(listed("10100.X"));  // the spool and the drive remembered
  const DosFs::Step step(fs);
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\10200.X").error);
  host.clear_log();
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\10300.X").error);
  EXPECT_EQ(0u, host.count("events"));
  // Our own file is seen at once, and one removed is gone (its mark, which
  // stays, costs a look).
  int handle = -1;
  ASSERT_EQ(DosError::kNone, fs.create("C:\\SPOOL\\10200.X", handle));
  ASSERT_EQ(DosError::kNone, fs.close(handle));
  host.clear_log();
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\10200.X").error);
  EXPECT_EQ(0u, host.count("events"));
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\10100.X"));
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\10100.X").error);
  // Another program's twin, made after the step's reading, keeps a new
  // file of ours from standing beside it.
  host.add_file("/spool/10300.x", "theirs");
  EXPECT_EQ(DosError::kExists, fs.create("C:\\SPOOL\\10300.X", handle));
  EXPECT_FALSE(host.contents("/spool/10300.X").has_value());
  EXPECT_EQ("theirs", host.contents("/spool/10300.x"));
  // A file another program made that a listing shows is found after it.
  host.add_file("/spool/10500.X", "theirs");
  EXPECT_TRUE(listed("10500.X"));
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\10500.X").error);
}

}  // namespace
}  // namespace spool
