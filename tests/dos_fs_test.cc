#include "dosfs/dos_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_error.h"
#include "dosfs/dos_name.h"
#include "tests/memory_host_fs.h"
#include "tests/test_support.h"

namespace spool {
namespace {

// The host path a lookup found, or "(not found)": a miss names the host
// path a new file would get, which may look the same.
std::string found_path(DosFs& fs, std::string_view dos_path) {
  const Resolved where = fs.resolve(dos_path);
  return where.error == DosError::kNone ? where.host_path : "(not found)";
}

using testing::MemoryHostFs;

using testing::error_of;

TEST(NormaliseFileName, FollowsTheDosNamingRules) {
  MemoryHostFs host;
  host.set_working_directory("/uucp/spool");
  DosFs fs(host, {});

  struct Case {
    std::string_view name, in, want;  // want "" when the name fails with 64
  };
  const std::string long_ok = "c:\\" + [] {
    std::string s;
    for (int i = 0; i < 13; ++i) {
      s += "aaaaaaaa\\";
    }
    return s;
  }() + "abcdefgh";
  const std::string long_ok_want = [&] {
    std::string s = long_ok;
    for (char& c : s) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
  }();
  const std::string long_bad = long_ok + ".";
  const Case kCases[] = {
      {"relative", "convert.ctl", "C:\\UUCP\\SPOOL\\CONVERT.CTL"},
      {"one byte", "x", "C:\\UUCP\\SPOOL\\X"},
      {"absolute with drive", "c:\\uucp\\x_abcdef.012",
       "C:\\UUCP\\X_ABCDEF.012"},
      {"parent, ninth byte", "..\\abcdefghij", "C:\\UUCP\\ABCDEFGH.IJ"},
      {"long base then a dot", "abcdefghij.txt", ""},
      {"dot component", ".\\x", "C:\\UUCP\\SPOOL\\X"},
      {"dot alone", ".", "C:\\UUCP\\SPOOL\\"},
      {"to the root", "..\\..\\x", "C:\\X"},
      {"above the root", "..\\..\\..\\x", ""},
      {"dot dot at the end", "a\\..", "C:\\UUCP\\SPOOL\\"},
      {"hidden-style name", ".abc", ""},
      {"three dots", "...", ""},
      {"two dots", "a.b.c", ""},
      {"dot dot then a name", "..x", ""},
      {"long base, no dot", "abcdefghijkl", "C:\\UUCP\\SPOOL\\ABCDEFGH.IJK"},
      {"long extension cut", "abc.defg", "C:\\UUCP\\SPOOL\\ABC.DEF"},
      {"drive only", "c:", "C:\\UUCP\\SPOOL\\"},
      {"root", "\\", "C:\\"},
      {"other drive at its root", "d:x", "D:\\X"},
      {"slashes kept as written", "c:/uucp/x", "C:/UUCP/X"},
      {"mixed separators", "/uucp\\x", "C:/UUCP\\X"},
      {"parent keeps separators", "/a/b/..\\c", "C:/A/C"},
      {"blanks kept", " ab .t  ", "C:\\UUCP\\SPOOL\\ AB .T  "},
      {"high bytes kept", "\x81x.\xe9", "C:\\UUCP\\SPOOL\\\x81X.\xe9"},
      {"wildcard in last component", "*.x", ""},
      {"wildcard in earlier component", "a*\\x", "C:\\UUCP\\SPOOL\\A*\\X"},
      {"colon after the drive", "c:a:b", ""},
      {"device name", "COM1:", ""},
      {"device name in lower case", "lpt2:x", ""},
      {"128 bytes", long_ok, long_ok_want},
      {"129 bytes", long_bad, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.want.empty()) {
      EXPECT_EQ(64, error_of([&] { (void)fs.normalise_file_name(c.in); }));
    } else {
      EXPECT_EQ(c.want, fs.normalise_file_name(c.in));
    }
  }
}

TEST(NormaliseFileName, RefusesEveryForbiddenByte) {
  MemoryHostFs host;
  DosFs fs(host, {});
  std::string forbidden = "\"+,;<=>[]|";
  for (int c = 1; c < 32; ++c) {
    forbidden += static_cast<char>(c);
  }
  forbidden += '\0';
  for (const char c : forbidden) {
    SCOPED_TRACE(static_cast<int>(c));
    const std::string name = std::string("a") + c + "b";
    EXPECT_EQ(64, error_of([&] { (void)fs.normalise_file_name(name); }));
  }
}

TEST(NormaliseFileName, WildcardsPassWhenAllowed) {
  MemoryHostFs host;
  DosFs fs(host, {});
  EXPECT_EQ("C:\\SPOOL\\X_*.*",
            fs.normalise_file_name("\\spool\\x_*.*", Wildcards::kAllowed));
  EXPECT_EQ("C:\\????????.???",
            fs.normalise_file_name("\\????????.???", Wildcards::kAllowed));
}

// Full names that keep the 8.3 rules already take a shortcut, with their
// drive or from the root of the current one; a "." after the root sends
// the same name the general way. Both must agree, also at
// the edges of the shortcut (a long or empty part, a second dot, blanks,
// wildcards in a directory, a trailing separator).
TEST(NormaliseFileName, FullNamesAgreeWithTheGeneralRules) {
  MemoryHostFs host;
  DosFs fs(host, {});
  const auto outcome = [&](const std::string& name, Wildcards w) {
    try {
      return fs.normalise_file_name(name, w);
    } catch (const FatalError& e) {
      return "error " + std::to_string(e.error_number());
    }
  };
  for (const std::string& name :
       std::vector<std::string>{"c:\\uucp\\x_abcdef.123",
                                "c:/uucp/bbsgate/04500.$$$",
                                "C:\\",
                                "d:\\spool\\",
                                "c:\\abcdefgh.ijk",
                                "c:\\abcdefghi.jk",
                                "c:\\a.bcde",
                                "c:\\a.b.c",
                                "c:\\abc.",
                                "c:\\.x",
                                "c:\\a\\\\b",
                                "c:\\a b.c",
                                "c:\\uucp\\rdgy4.c  ",
                                "c:\\   .  ",
                                "c:\\a.b   c",
                                "c:\\x_*.*",
                                "c:\\*\\x",
                                "c:\\a\\..\\b",
                                "c:\\a\\.",
                                "c:\\\xe9t\xe9.txt",
                                "c:\\a>b",
                                "c:\\com1:",
                                "c:\\" + std::string(130, 'a')}) {
    SCOPED_TRACE(name);
    const std::string dotted =
        name.substr(0, 3) + "." + name[2] + name.substr(3);
    for (const Wildcards w : {Wildcards::kRefused, Wildcards::kAllowed}) {
      EXPECT_EQ(outcome(dotted, w), outcome(name, w));
    }
    // The same name without its drive, from the root of the current drive
    // (C): a spool value written as "\waffle\".
    if (name[0] == 'c' || name[0] == 'C') {
      const std::string rootless = name.substr(2);
      const std::string rootless_dotted =
          rootless.substr(0, 1) + "." + rootless[0] + rootless.substr(1);
      for (const Wildcards w : {Wildcards::kRefused, Wildcards::kAllowed}) {
        EXPECT_EQ(outcome(rootless_dotted, w), outcome(rootless, w));
        EXPECT_EQ(outcome(name, w), outcome(rootless, w));
      }
    }
  }
  EXPECT_EQ("C:/UUCP/BBSGATE/04500.$$$",
            fs.normalise_file_name("c:/uucp/bbsgate/04500.$$$"));
}

// Whether a name is one is asked without a failure thrown: the refusal
// comes back with its number, and normalise_file_name() throws exactly that
// failure, located where the name was refused.
TEST(NormaliseFileName, TryNormaliseReturnsTheRefusal) {
  MemoryHostFs host;
  host.set_working_directory("/home/sysop");
  DosFs fs(host, {"DOSDRIVE_C=/srv/dos"});
  struct Case {
    std::string_view name, in;
    int want_refusal;
    std::string_view want_path;
  };
  const Case kCases[] = {
      {"a full name", "c:\\uucp\\x_ab.1", 0, "C:\\UUCP\\X_AB.1"},
      {"the general way", "c:\\uucp\\..\\x", 0, "C:\\X"},
      {"a refused byte", "c:\\a;b", 64, ""},
      {"above the root", "c:\\..\\x", 64, ""},
      {"a device", "COM1:", 64, ""},
      {"a wildcard", "c:\\x_*.*", 64, ""},
      {"no current directory", "x", 68, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Normalised got = fs.try_normalise(c.in);
    EXPECT_EQ(c.want_refusal, got.refusal);
    EXPECT_EQ(c.want_refusal == 0, static_cast<bool>(got));
    if (got) {
      EXPECT_EQ(c.want_path, got.path);
      EXPECT_EQ(got.path, fs.normalise_file_name(c.in));
      continue;
    }
    try {
      (void)fs.normalise_file_name(c.in);
      ADD_FAILURE() << "no failure thrown";
    } catch (const FatalError& thrown) {
      EXPECT_EQ(c.want_refusal, thrown.error_number());
      EXPECT_EQ(got.failure().location().segment, thrown.location().segment);
      EXPECT_EQ(got.failure().location().offset, thrown.location().offset);
    }
  }
  EXPECT_EQ("C:\\X_*.*",
            fs.try_normalise("c:\\x_*.*", Wildcards::kAllowed).path);
}

TEST(DosFsDrives, TakeTheDeepestRootHoldingTheWorkingDirectory) {
  MemoryHostFs host;
  host.set_working_directory("/srv/dos/d/Mail/Long_Directory_Name");
  DosFs fs(host, {"DOSDRIVE_C=/srv/dos/", "DOSDRIVE_D=/srv/dos/d", "PATH=/x"});
  // The host's own long component is kept: only the name's own components
  // obey the naming rules.
  EXPECT_EQ("D:\\MAIL\\LONG_DIRECTORY_NAME\\X.Y",
            fs.normalise_file_name("x.y"));
  EXPECT_EQ("C:\\X", fs.normalise_file_name("c:x"));
  EXPECT_EQ("D:\\MAIL\\X", fs.normalise_file_name("..\\x"));

  host.add_file("/srv/dos/d/Mail/Long_Directory_Name/X.Y", "");
  EXPECT_EQ("/srv/dos/d/Mail/Long_Directory_Name/X.Y",
            found_path(fs, "D:\\MAIL\\LONG_DIRECTORY_NAME\\X.Y"));
}

TEST(DosFsDrives, WorkingDirectoryOutsideEveryDrive) {
  MemoryHostFs host;
  host.set_working_directory("/home/sysop");
  DosFs fs(host, {"DOSDRIVE_C=/srv/dos"});
  EXPECT_EQ(68, error_of([&] { (void)fs.normalise_file_name("x"); }));
  EXPECT_EQ(68, error_of([&] { (void)fs.normalise_file_name("c:x"); }));
  EXPECT_EQ("C:\\X", fs.normalise_file_name("\\x"));
  // Another drive's current directory is its root, mapped or not; an
  // unmapped drive is a missing directory.
  EXPECT_EQ("E:\\X", fs.normalise_file_name("e:x"));
  EXPECT_EQ(DosError::kPathNotFound, fs.resolve("E:\\X").error);
}

TEST(DosFsDrives, ARootThatIsNotThereIsAMissingDirectory) {
  MemoryHostFs host;
  host.set_working_directory("/");
  DosFs fs(host, {"DOSDRIVE_D=/no/such/root"});
  EXPECT_EQ(DosError::kPathNotFound, fs.resolve("D:\\").error);
  EXPECT_EQ(DosError::kPathNotFound, fs.resolve("D:\\X").error);
  EXPECT_EQ(DosError::kPathNotFound, fs.resolve("D:\\  ").error);
}

TEST(DosFsDrives, UnknownWorkingDirectoryGives68) {
  MemoryHostFs host;
  host.set_working_directory(std::nullopt);
  DosFs fs(host, {});
  EXPECT_EQ(68, error_of([&] { (void)fs.normalise_file_name("x"); }));
  EXPECT_EQ("C:\\X", fs.normalise_file_name("c:\\x"));
}

TEST(DosFsResolve, FindsHostNamesLikeAFatDisk) {
  MemoryHostFs host;
  host.add_file("/spool/abcde.c", "");
  host.add_file("/spool/Mixed.Txt", "");
  host.add_file("/spool/README", "");
  host.add_file("/spool/DUP", "upper");
  host.add_file("/spool/dup", "lower");
  host.add_file("/spool/x_hub_ex.301", "lower");
  host.add_file("/spool/X_Hub_Ex.301", "mixed");
  host.add_file("/spool/A0000 .dat", "not a DOS name");
  host.add_file("/spool/Sub/x_1.dat", "");
  host.add_symlink("/spool/LINK.D", "/etc/passwd");
  host.add_special("/spool/FIFO.X");
  host.add_directory("/elsewhere/spool");
  host.add_symlink("/linked", "/elsewhere/spool");
  for (const bool watchable : {true, false}) {
    host.set_watchable(watchable);
    DosFs fs(host, {});
    struct Case {
      std::string_view name, dos_path;
      DosError error;
      std::string_view host_path;
    };
    const Case kCases[] = {
        {"lower case", "C:\\SPOOL\\ABCDE.C", DosError::kNone, "/spool/abcde.c"},
        {"extension padding", "C:\\SPOOL\\ABCDE.C  ", DosError::kNone,
         "/spool/abcde.c"},
        {"base and extension padding", "C:\\SPOOL\\ABCDE   .C", DosError::kNone,
         "/spool/abcde.c"},
        {"blank extension", "C:\\SPOOL\\README.   ", DosError::kNone,
         "/spool/README"},
        {"empty extension", "C:\\SPOOL\\README.", DosError::kNone,
         "/spool/README"},
        {"new file, empty extension dropped", "C:\\SPOOL\\NEW.",
         DosError::kFileNotFound, "/spool/NEW"},
        {"mixed case", "C:\\SPOOL\\MIXED.TXT", DosError::kNone,
         "/spool/Mixed.Txt"},
        // Two host files answer to one DOS name: neither is guessed.
        {"upper and lower twins", "C:\\SPOOL\\DUP", DosError::kAmbiguous, ""},
        // Asked every time, a directory is read only for a miss: a
        // mixed-case twin beside a spelling a look finds goes unseen.
        {"lower and mixed twins", "C:\\SPOOL\\X_HUB_EX.301",
         watchable ? DosError::kAmbiguous : DosError::kNone, ""},
        {"a name no DOS entry holds answers to none", "C:\\SPOOL\\A0000.DAT",
         DosError::kFileNotFound, "/spool/A0000.DAT"},
        {"mixed-case directory", "C:/SPOOL/SUB\\X_1.DAT", DosError::kNone,
         "/spool/Sub/x_1.dat"},
        {"new file, padding dropped", "C:\\SPOOL\\NEW.X  ",
         DosError::kFileNotFound, "/spool/NEW.X"},
        {"a link is no file", "C:\\SPOOL\\LINK.D", DosError::kNotAFile,
         "/spool/LINK.D"},
        {"a FIFO is no file", "C:\\SPOOL\\FIFO.X", DosError::kNotAFile,
         "/spool/FIFO.X"},
        {"a spool that is a link", "C:\\LINKED\\NEW", DosError::kFileNotFound,
         "/linked/NEW"},
        {"missing directory", "C:\\NOPE\\X", DosError::kPathNotFound, ""},
        {"file used as directory", "C:\\SPOOL\\README\\X",
         DosError::kPathNotFound, ""},
        {"a link used as directory", "C:\\SPOOL\\LINK.D\\X",
         DosError::kPathNotFound, ""},
        {"directory itself", "C:\\SPOOL\\SUB\\", DosError::kNone, "/spool/Sub"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (watchable ? ", watched" : ""));
      const Resolved r = fs.resolve(c.dos_path);
      EXPECT_EQ(c.error, r.error);
      if (!c.host_path.empty()) {
        EXPECT_EQ(c.host_path, r.host_path);
      }
    }
    if (!watchable) {
      continue;
    }
    const Resolved twins = fs.resolve("C:\\SPOOL\\X_HUB_EX.301");
    std::vector<std::string> both{twins.host_path, twins.twin_path};
    std::sort(both.begin(), both.end());
    const std::vector<std::string> want{"/spool/X_Hub_Ex.301",
                                        "/spool/x_hub_ex.301"};
    EXPECT_EQ(want, both);
  }
}

// A lookup made in a Resolved kept from the one before (DIR's look at each
// entry) keeps nothing of it: whatever the order of outcomes, it gives what
// a fresh lookup gives.
TEST(DosFsResolve, IntoKeptRoomGivesWhatAFreshLookupGives) {
  MemoryHostFs host;
  host.add_file("/spool/a_long_n.c", "12345");
  host.add_file("/spool/DUP", "upper");
  host.add_file("/spool/dup", "lower");
  host.add_file("/spool/Sub/x_1.dat", "");
  host.add_file("/other/B.X", "b");
  host.add_special("/spool/FIFO.X");
  const std::string_view kPaths[] = {
      "C:\\SPOOL\\A_LONG_N.C", "C:\\SPOOL\\DUP",         "C:\\NOPE\\X",
      "C:\\SPOOL\\SUB\\",      "C:\\OTHER\\B.X",         "C:\\SPOOL\\NEW.X  ",
      "C:\\SPOOL\\FIFO.X",     "C:\\SPOOL\\SUB\\X_1.DAT"};
  for (const bool watchable : {true, false}) {
    host.set_watchable(watchable);
    DosFs fs(host, {});
    Resolved kept;
    for (const bool backwards : {false, true}) {
      for (std::size_t i = 0; i < std::size(kPaths); ++i) {
        const std::string_view path =
            kPaths[backwards ? std::size(kPaths) - 1 - i : i];
        SCOPED_TRACE(std::string(path) + (watchable ? ", watched" : ""));
        fs.resolve(path, kept);
        const Resolved fresh = fs.resolve(path);
        EXPECT_EQ(fresh.error, kept.error);
        EXPECT_EQ(fresh.host_path, kept.host_path);
        EXPECT_EQ(fresh.twin_path, kept.twin_path);
        EXPECT_EQ(fresh.host_directory(), kept.host_directory());
        EXPECT_EQ(fresh.stat.kind, kept.stat.kind);
        EXPECT_EQ(fresh.stat.size, kept.stat.size);
        EXPECT_EQ(fresh.stat.inode, kept.stat.inode);
      }
    }
  }
}

// Every way in goes by the same lookup: what reading, creating, removing
// and renaming do with a name is what resolve() found for it.
TEST(DosFsOperations, TakeWhatTheLookupFinds) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files;  // host names in /spool
    DosError read, create, temporary, remove, rename_onto;
  };
  const Case kCases[] = {
      {"missing",
       {},
       DosError::kFileNotFound,
       DosError::kNone,
       DosError::kNone,
       DosError::kFileNotFound,
       DosError::kNone},
      {"upper case",
       {"JOB.X"},
       DosError::kNone,
       DosError::kExists,
       DosError::kNone,
       DosError::kNone,
       DosError::kExists},
      {"lower case",
       {"job.x"},
       DosError::kNone,
       DosError::kExists,
       DosError::kNone,
       DosError::kNone,
       DosError::kExists},
      {"mixed case",
       {"Job.X"},
       DosError::kNone,
       DosError::kExists,
       DosError::kNone,
       DosError::kNone,
       DosError::kExists},
      {"twins",
       {"JOB.X", "job.x"},
       DosError::kAmbiguous,
       DosError::kExists,
       DosError::kAmbiguous,
       DosError::kAmbiguous,
       DosError::kExists},
      {"link",
       {"@JOB.X"},
       DosError::kNotAFile,
       DosError::kExists,
       DosError::kNotAFile,
       DosError::kNotAFile,
       DosError::kExists},
      {"FIFO",
       {"|JOB.X"},
       DosError::kNotAFile,
       DosError::kExists,
       DosError::kNotAFile,
       DosError::kNotAFile,
       DosError::kExists},
      {"directory",
       {"/JOB.X"},
       DosError::kAccessDenied,
       DosError::kExists,
       DosError::kNotAFile,
       DosError::kAccessDenied,
       DosError::kExists},
  };
  constexpr std::string_view kName = "C:\\SPOOL\\JOB.X";
  for (const auto& c : kCases) {
    for (const bool watchable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (watchable ? ", watched" : ""));
      const auto fresh_host = [&](MemoryHostFs& host) {
        host.set_watchable(watchable);
        host.add_file("/outside", "secret");
        host.add_file("/spool/OTHER.X", "other");
        for (const std::string& file : c.files) {
          if (file[0] == '@') {
            host.add_symlink("/spool/" + file.substr(1), "/outside");
          } else if (file[0] == '|') {
            host.add_special("/spool/" + file.substr(1));
          } else if (file[0] == '/') {
            host.add_directory("/spool" + file);
          } else {
            host.add_file("/spool/" + file, "job");
          }
        }
      };
      // Each operation on a layer and host of its own; whatever happened,
      // the file outside the spool is as it was.
      const auto on_fresh_layer =
          [&](const std::function<void(MemoryHostFs&, DosFs&)>& act) {
            MemoryHostFs host;
            fresh_host(host);
            DosFs fs(host, {});
            act(host, fs);
            EXPECT_EQ("secret", host.contents("/outside"));
          };
      const auto closed = [](MemoryHostFs& host, int handle) {
        if (handle >= 0) {
          EXPECT_EQ(DosError::kNone, host.close(handle));
        }
      };
      on_fresh_layer([&](MemoryHostFs& host, DosFs& fs) {
        int handle = -1;
        Resolved where;
        EXPECT_EQ(c.read, fs.open_to_read(kName, handle, where));
        EXPECT_EQ(c.read == DosError::kNone, handle >= 0);
        closed(host, handle);
      });
      on_fresh_layer([&](MemoryHostFs& host, DosFs& fs) {
        int handle = -1;
        EXPECT_EQ(c.create, fs.create(kName, handle));
        closed(host, handle);
      });
      on_fresh_layer([&](MemoryHostFs& host, DosFs& fs) {
        int handle = -1;
        EXPECT_EQ(c.temporary, fs.create_temporary(kName, handle));
        if (handle >= 0) {
          closed(host, handle);
          EXPECT_EQ("", host.contents("/spool/JOB.X"));  // made anew
        }
      });
      on_fresh_layer([&](MemoryHostFs&, DosFs& fs) {
        EXPECT_EQ(c.remove, fs.remove(kName));
      });
      on_fresh_layer([&](MemoryHostFs& host, DosFs& fs) {
        EXPECT_EQ(c.rename_onto, fs.rename("C:\\SPOOL\\OTHER.X", kName));
        if (c.rename_onto != DosError::kNone) {
          EXPECT_EQ("other", host.contents("/spool/OTHER.X"));
        }
      });
    }
  }
}

// A rename never replaces a file, also not one made under another spelling
// while the rename went on: the file then goes back where it came from.
TEST(DosFsRename, NeverLeavesTwoFilesUnderOneName) {
  for (const bool watchable : {true, false}) {
    SCOPED_TRACE(watchable ? "watched" : "asked every time");
    MemoryHostFs host;
    host.set_watchable(watchable);
    host.add_file("/spool/10100.$$$", "ours");
    host.add_file("/spool/TARGET", "old");
    DosFs fs(host, {});
    EXPECT_EQ(DosError::kExists,
              fs.rename("C:\\SPOOL\\10100.$$$", "C:\\SPOOL\\TARGET"));
    EXPECT_EQ("old", host.contents("/spool/TARGET"));

    // Another program makes "10100.x" while the rename to 10100.X runs.
    host.add_file("/spool/10100.$$$", "ours");
    host.set_interference([&](std::string_view call, const std::string&) {
      if (call == "rename") {
        host.add_file("/spool/10100.x", "theirs");
      }
    });
    EXPECT_EQ(DosError::kExists,
              fs.rename("C:\\SPOOL\\10100.$$$", "C:\\SPOOL\\10100.X"));
    host.set_interference(nullptr);
    EXPECT_EQ("theirs", host.contents("/spool/10100.x"));
    EXPECT_EQ("ours", host.contents("/spool/10100.$$$"));
    EXPECT_FALSE(host.contents("/spool/10100.X"));
  }
}

// Another program renames a file the layer has just made to the name's
// other spelling while the layer looks for a twin of it: that file is the
// one the name answers with, no twin, and the create did what it said.
TEST(DosFsCreate, AFileRenamedAtOnceToAnotherSpellingIsNoTwin) {
  MemoryHostFs host;
  host.set_watchable(false);  // every spelling is looked at
  host.add_directory("/spool");
  DosFs fs(host, {});
  bool renamed = false;
  host.set_interference([&](std::string_view call, const std::string& path) {
    if (call == "stat" && path == "/spool/d_ab.123" && !renamed) {
      renamed = host.rename_entry("/spool/D_AB.123", "/spool/d_ab.123");
    }
  });
  int handle = -1;
  EXPECT_EQ(DosError::kNone, fs.create("C:\\SPOOL\\D_AB.123", handle));
  host.set_interference(nullptr);
  ASSERT_TRUE(renamed);
  ASSERT_GE(handle, 0);
  std::size_t done = 0;
  EXPECT_EQ(DosError::kNone, host.write(handle, "ours", 4, done));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ("ours", host.contents("/spool/d_ab.123"));
  EXPECT_FALSE(host.contents("/spool/D_AB.123"));
}

// Another program renames the file to another spelling just before the
// layer's look at it, or just before its removal or rename: the layer looks
// again and finds it under its new spelling, as if it had acted a moment
// later. It never reports "not found" for a file that was there throughout.
TEST(DosFsLookup, FindsAFileRenamedToAnotherSpellingMidway) {
  struct Case {
    std::string_view name;
    std::string_view call;  // the host call the rename comes before
    std::string_view operation;
  };
  const Case kCases[] = {
      {"look", "stat", "resolve"},
      {"open for reading", "open", "open"},
      {"removal", "remove", "remove"},
      {"rename", "rename", "rename"},
  };
  for (const bool watchable : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) +
                   (watchable ? ", watched" : ", asked every time"));
      MemoryHostFs host;
      host.set_watchable(watchable);
      host.add_file("/spool/X_A.1", "job");
      DosFs fs(host, {});
      ASSERT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE").error);
      bool renamed = false;
      host.set_interference(
          [&](std::string_view call, const std::string& path) {
            if (!renamed && call == c.call && path == "/spool/X_A.1") {
              renamed = true;
              ASSERT_TRUE(host.rename_entry("/spool/X_A.1", "/spool/x_a.1"));
            }
          });
      DosError error = DosError::kNone;
      if (c.operation == "resolve") {
        const Resolved where = fs.resolve("C:\\SPOOL\\X_A.1");
        error = where.error;
        EXPECT_EQ("/spool/x_a.1", where.host_path);
      } else if (c.operation == "open") {
        int handle = -1;
        Resolved where;
        error = fs.open_to_read("C:\\SPOOL\\X_A.1", handle, where);
        EXPECT_EQ("/spool/x_a.1", where.host_path);
        if (handle >= 0) {
          EXPECT_EQ(DosError::kNone, host.close(handle));
        }
      } else if (c.operation == "remove") {
        error = fs.remove("C:\\SPOOL\\X_A.1");
        EXPECT_FALSE(host.contents("/spool/x_a.1"));
      } else {
        error = fs.rename("C:\\SPOOL\\X_A.1", "C:\\SPOOL\\X_A.2",
                          DosFs::Durable::kNo);
        EXPECT_EQ("job", host.contents("/spool/X_A.2"));
      }
      host.set_interference(nullptr);
      EXPECT_TRUE(renamed);
      EXPECT_EQ(DosError::kNone, error);
    }
  }
}

// A temporary name taken by a regular file (the leftover of a run that was
// cut off) is made anew; taken by a link, it stays and nothing is written
// through it.
TEST(DosFsCreateTemporary, RemovesALeftoverButNeverWritesThroughALink) {
  MemoryHostFs host;
  host.add_file("/outside", "secret");
  host.add_file("/spool/.copy-A", "leftover");
  host.add_symlink("/spool/.copy-B", "/outside");
  DosFs fs(host, {});
  {
    PendingFile copy(fs);
    ASSERT_EQ(
        DosError::kNone,
        copy.create("C:\\SPOOL\\A", fs.resolve("C:\\SPOOL\\A"), Replace::kNo));
    EXPECT_EQ("", host.contents("/spool/.copy-A"));
    // The file made there is the one the handle writes.
    std::size_t done = 0;
    ASSERT_EQ(DosError::kNone, host.write(copy.handle(), "new", 3, done));
    EXPECT_EQ("new", host.contents("/spool/.copy-A"));
  }
  PendingFile copy(fs);
  EXPECT_EQ(
      DosError::kNotAFile,
      copy.create("C:\\SPOOL\\B", fs.resolve("C:\\SPOOL\\B"), Replace::kNo));
  EXPECT_EQ("secret", host.contents("/outside"));
}

TEST(IsDosName, AcceptsOnlyWhatADirectoryEntryHolds) {
  struct Case {
    std::string_view name;
    bool want;
  };
  const Case kCases[] = {
      {"X_ABCDEF.012", true}, {"d_1", true},     {"ABCDEFGH.IJK", true},
      {"ABCDEFGHI", false},   {"A.BCDE", false}, {"A.B.C", false},
      {".profile", false},    {"A.", false},     {"", false},
      {"a b", false},         {"a+b", false},    {"caf\xe9", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, is_dos_name(c.name));
  }
}

}  // namespace
}  // namespace spool

namespace spool {
namespace {

// A file lent to the next COPY of it answers to its name as a lookup does,
// padding blanks not counting, once; a loan ended is no more.
TEST(DosFsLoans, AnswerToTheNameOnceAndEndWithTheirHandle) {
  testing::MemoryHostFs host;
  host.add_file("/SPOOL/A0045.C", "S a b\n");
  DosFs fs(host, {});
  Resolved where;
  where.host_path = "/SPOOL/A0045.C";
  fs.lend(fs.normalise_file_name("c:\\spool\\A0045.C  "), 7, where);
  int handle = -1;
  Resolved found;
  EXPECT_FALSE(
      fs.borrow(fs.normalise_file_name("c:\\spool\\A0046.C"), handle, found));
  ASSERT_TRUE(
      fs.borrow(fs.normalise_file_name("c:\\spool\\a0045.c"), handle, found));
  EXPECT_EQ(7, handle);
  EXPECT_EQ("/SPOOL/A0045.C", found.host_path);
  EXPECT_FALSE(
      fs.borrow(fs.normalise_file_name("c:\\spool\\A0045.C"), handle, found));

  fs.lend(fs.normalise_file_name("c:\\spool\\A0045.C"), 8, where);
  fs.end_loans_of(8);
  EXPECT_FALSE(
      fs.borrow(fs.normalise_file_name("c:\\spool\\A0045.C"), handle, found));
}

}  // namespace
}  // namespace spool
