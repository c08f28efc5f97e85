#include "common/dos_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"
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

// Full names that keep the 8.3 rules already take a shortcut; a "." after
// the root sends the same name the general way. Both must agree, also at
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
  }
  EXPECT_EQ("C:/UUCP/BBSGATE/04500.$$$",
            fs.normalise_file_name("c:/uucp/bbsgate/04500.$$$"));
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
  host.add_file("/spool/Sub/x_1.dat", "");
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
      {"exact case first", "C:\\SPOOL\\DUP", DosError::kNone, "/spool/DUP"},
      {"mixed-case directory", "C:/SPOOL/SUB\\X_1.DAT", DosError::kNone,
       "/spool/Sub/x_1.dat"},
      {"new file, padding dropped", "C:\\SPOOL\\NEW.X  ",
       DosError::kFileNotFound, "/spool/NEW.X"},
      {"missing directory", "C:\\NOPE\\X", DosError::kPathNotFound, ""},
      {"file used as directory", "C:\\SPOOL\\README\\X",
       DosError::kPathNotFound, ""},
      {"directory itself", "C:\\SPOOL\\SUB\\", DosError::kNone, "/spool/Sub"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Resolved r = fs.resolve(c.dos_path);
    EXPECT_EQ(c.error, r.error);
    if (!c.host_path.empty()) {
      EXPECT_EQ(c.host_path, r.host_path);
    }
  }
}

TEST(DosFsResolve, ScansADirectoryOnlyForMixedCaseNames) {
  MemoryHostFs host;
  for (int i = 0; i < 50; ++i) {
    host.add_file("/spool/D_" + std::to_string(i), "");
    host.add_file("/spool/x_" + std::to_string(i), "");
  }
  host.add_file("/spool/Odd.Txt", "");
  DosFs fs(host, {});

  host.clear_log();
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\D_7").error);
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\X_7").error);
  EXPECT_EQ(0u, host.count("list "));

  EXPECT_EQ("/spool/Odd.Txt", found_path(fs, "C:\\SPOOL\\ODD.TXT"));
  EXPECT_EQ("/spool/Odd.Txt", found_path(fs, "C:\\SPOOL\\ODD.TXT"));
  EXPECT_EQ(1u, host.count("list /spool"));

  // Someone else's change shows in the directory's mtime.
  host.add_file("/spool/Late.Txt", "");
  EXPECT_EQ("/spool/Late.Txt", found_path(fs, "C:\\SPOOL\\LATE.TXT"));
  EXPECT_EQ(2u, host.count("list /spool"));

  fs.forget_directories();
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\ODD.TXT").error);
  EXPECT_EQ(3u, host.count("list /spool"));
}

TEST(DosFsResolve, OwnChangesKeepTheCacheTrue) {
  MemoryHostFs host;
  host.add_file("/spool/Odd.Txt", "");
  host.add_file("/spool/GONE", "");
  DosFs fs(host, {});
  ASSERT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\ODD.TXT").error);

  ASSERT_EQ(DosError::kNone, fs.rename("C:\\SPOOL\\ODD.TXT",
                                       "C:\\SPOOL\\NEW.TXT", Replace::kNo));
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\ODD.TXT").error);
  EXPECT_EQ("/spool/NEW.TXT", found_path(fs, "C:\\SPOOL\\NEW.TXT"));

  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            fs.open("C:\\SPOOL\\MADE.X", HostOpen::kCreateNew, handle));
  EXPECT_EQ(DosError::kExists,
            fs.open("C:\\SPOOL\\MADE.X", HostOpen::kCreateNew, handle));
  // One scan served the whole sequence so far.
  EXPECT_EQ(1u, host.count("list /spool"));

  // A removal is entered without a look at the directory: files are still
  // found at once, but the first miss after it reads the directory again,
  // and from then on the directory's removals are looked at.
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\MADE.X"));
  EXPECT_EQ("/spool/NEW.TXT", found_path(fs, "C:\\SPOOL\\NEW.TXT"));
  EXPECT_EQ(1u, host.count("list /spool"));
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\MADE.X").error);
  EXPECT_EQ(2u, host.count("list /spool"));
  ASSERT_EQ(DosError::kNone,
            fs.open("C:\\SPOOL\\MADE.Y", HostOpen::kCreateNew, handle));
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\MADE.Y"));
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\MADE.Y").error);
  EXPECT_EQ(2u, host.count("list /spool"));

  // A change of someone else's just before one of ours is not covered up.
  host.add_file("/spool/Late.Txt", "");
  ASSERT_EQ(DosError::kNone, fs.remove("C:\\SPOOL\\GONE"));
  EXPECT_EQ("/spool/Late.Txt", found_path(fs, "C:\\SPOOL\\LATE.TXT"));
}

// Once a miss has had the directory read, a name it does not hold costs
// one look at the directory and no probe; a spelling it does hold is
// probed alone; files made by this process and by others are still found.
TEST(DosFsResolve, ARememberedListingSparesTheProbesOfAMiss) {
  MemoryHostFs host;
  host.add_file("/spool/x_abcdef.123", "");
  host.add_file("/spool/X_ABCDEF.124", "");
  DosFs fs(host, {});
  ASSERT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE.1").error);
  ASSERT_EQ(1u, host.count("list /spool"));

  host.clear_log();
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE.2").error);
  EXPECT_EQ(std::vector<std::string>{"stat /spool"}, host.log());

  host.clear_log();
  EXPECT_EQ("/spool/x_abcdef.123", found_path(fs, "C:\\SPOOL\\X_ABCDEF.123"));
  EXPECT_EQ(std::vector<std::string>{"stat /spool/x_abcdef.123"}, host.log());

  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            fs.open("C:\\SPOOL\\MADE.X", HostOpen::kCreateNew, handle));
  EXPECT_EQ("/spool/MADE.X", found_path(fs, "C:\\SPOOL\\MADE.X"));
  EXPECT_EQ(DosError::kExists,
            fs.open("C:\\SPOOL\\MADE.X", HostOpen::kCreateNew, handle));

  // Someone else's new file moves the directory's mtime: read again.
  host.add_file("/spool/late.x", "");
  EXPECT_EQ("/spool/late.x", found_path(fs, "C:\\SPOOL\\LATE.X"));
  host.add_file("/spool/LATER.X", "");
  EXPECT_EQ("/spool/LATER.X", found_path(fs, "C:\\SPOOL\\LATER.X"));
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE.3").error);
}

// Several lookups at one moment look at a directory once to believe its
// misses, and still see a file someone else made before them.
TEST(DosFsResolve, SeveralPathsAtOnceLookAtADirectoryOnce) {
  MemoryHostFs host;
  host.add_file("/spool/A.1", "");
  host.add_directory("/out");
  DosFs fs(host, {});
  ASSERT_EQ(DosError::kFileNotFound, fs.resolve("C:\\OUT\\NONE").error);
  ASSERT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE").error);
  host.add_file("/out/x.2", "");
  host.clear_log();
  const std::vector<Resolved> found = fs.resolve_at_once(
      {"C:\\OUT\\X.1", "C:\\SPOOL\\A.1", "C:\\OUT\\X.2", "C:\\OUT\\X.3"});
  ASSERT_EQ(4u, found.size());
  EXPECT_EQ(DosError::kFileNotFound, found[0].error);
  EXPECT_EQ(DosError::kNone, found[1].error);
  EXPECT_EQ("/spool/A.1", found[1].host_path);
  EXPECT_EQ("/out/x.2", found[2].host_path);
  EXPECT_EQ(DosError::kFileNotFound, found[3].error);
  const auto looks_at_out = [&host] {
    return std::count(host.log().begin(), host.log().end(), "stat /out");
  };
  EXPECT_EQ(1, looks_at_out());
  EXPECT_EQ(1u, host.count("list /out"));  // x.2 moved the mtime once
  // Outside a batch every miss looks again.
  host.clear_log();
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\OUT\\X.4").error);
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\OUT\\X.5").error);
  EXPECT_EQ(2, looks_at_out());
}

// A directory just listed is remembered: a name stored in lower case is
// then found by its one probe, and a name it does not hold by none.
TEST(DosFsResolve, AListedDirectoryIsRemembered) {
  MemoryHostFs host;
  host.add_file("/spool/x_abcdef.123", "");
  DosFs fs(host, {});
  std::size_t entries = 0;
  ASSERT_EQ(DosError::kNone,
            fs.list_directory("C:\\SPOOL\\",
                              [&](std::string_view, bool) { ++entries; }));
  EXPECT_EQ(1u, entries);
  host.clear_log();
  EXPECT_EQ("/spool/x_abcdef.123", found_path(fs, "C:\\SPOOL\\X_ABCDEF.123"));
  EXPECT_EQ(std::vector<std::string>{"stat /spool/x_abcdef.123"}, host.log());
  host.clear_log();
  EXPECT_EQ(DosError::kFileNotFound,
            fs.resolve("C:\\SPOOL\\X_ABCDEF.124").error);
  EXPECT_EQ(std::vector<std::string>{"stat /spool"}, host.log());
}

// A directory /spool holding `files`, remembered by a first miss, and then
// `made_since` made in it by someone else; the log starts after that.
struct RememberedSpool {
  RememberedSpool(const std::vector<std::string>& files,
                  const std::string& made_since) {
    host.add_directory("/spool");
    for (const std::string& file : files) {
      host.add_file(file, "");
    }
    EXPECT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE.1").error);
    if (!made_since.empty()) {
      host.add_file(made_since, "");
    }
    host.clear_log();
  }
  // What is in /spool now.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const std::string& path : host.paths()) {
      if (path.starts_with("/spool/")) {
        out.push_back(path);
      }
    }
    return out;
  }
  MemoryHostFs host;
  DosFs fs{host, {}};
};

// A removal in a directory looked up before goes by spelling, without a
// lookup of its own, and takes what a lookup would have found: upper case
// before lower case, mixed case only through the listing, never a
// directory, also for a file the remembered listing has not seen.
TEST(DosFsRemove, RemovesWhatTheLookupWouldFind) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files;  // before the directory is remembered
    std::string made_since;          // by someone else afterwards
    std::string target;
    DosError want;
    std::vector<std::string> left;
  };
  const Case kCases[] = {
      {"upper", {"/spool/D.1"}, "", "C:\\SPOOL\\D.1", DosError::kNone, {}},
      {"lower", {"/spool/d.1"}, "", "C:\\SPOOL\\D.1", DosError::kNone, {}},
      {"upper goes first",
       {"/spool/D.1", "/spool/d.1"},
       "",
       "C:\\SPOOL\\D.1",
       DosError::kNone,
       {"/spool/d.1"}},
      {"mixed",
       {"/spool/D.1", "/spool/dAta.1"},
       "",
       "C:\\SPOOL\\DATA.1",
       DosError::kNone,
       {"/spool/D.1"}},
      {"none",
       {"/spool/D.1"},
       "",
       "C:\\SPOOL\\E.1",
       DosError::kFileNotFound,
       {"/spool/D.1"}},
      {"new upper",
       {},
       "/spool/DATA.1",
       "C:\\SPOOL\\DATA.1",
       DosError::kNone,
       {}},
      {"new lower",
       {},
       "/spool/data.1",
       "C:\\SPOOL\\DATA.1",
       DosError::kNone,
       {}},
      {"directory",
       {"/spool/data.1/x"},
       "",
       "C:\\SPOOL\\DATA.1",
       DosError::kAccessDenied,
       {"/spool/data.1", "/spool/data.1/x"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RememberedSpool spool(c.files, c.made_since);
    MemoryHostFs& host = spool.host;
    DosFs& fs = spool.fs;
    EXPECT_EQ(c.want, fs.remove(c.target));
    EXPECT_EQ(c.left, spool.left());
    if (c.name != "mixed" && c.made_since.empty()) {
      EXPECT_EQ(0u, host.count("stat /spool/"));  // no lookup of the file
    }
  }
}

// A rename within a directory looked up before goes by the spellings of
// the old name, without a lookup of it, once the new name is known free;
// what it renames is what a lookup would have found.
TEST(DosFsRename, WithinADirectoryRenamesWhatTheLookupWouldFind) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files;  // before the directory is remembered
    std::string made_since;          // by someone else afterwards
    DosError want;
    std::vector<std::string> left;
  };
  const Case kCases[] = {
      {"upper", {"/spool/AB.$$$"}, "", DosError::kNone, {"/spool/AB.X"}},
      {"lower", {"/spool/ab.$$$"}, "", DosError::kNone, {"/spool/AB.X"}},
      {"upper goes first",
       {"/spool/AB.$$$", "/spool/ab.$$$"},
       "",
       DosError::kNone,
       {"/spool/AB.X", "/spool/ab.$$$"}},
      {"mixed", {"/spool/aB.$$$"}, "", DosError::kNone, {"/spool/AB.X"}},
      {"missing",
       {"/spool/B.$$$"},
       "",
       DosError::kFileNotFound,
       {"/spool/B.$$$"}},
      {"taken in lower case",
       {"/spool/AB.$$$", "/spool/ab.x"},
       "",
       DosError::kExists,
       {"/spool/AB.$$$", "/spool/ab.x"}},
      {"new since the listing",
       {},
       "/spool/ab.$$$",
       DosError::kNone,
       {"/spool/AB.X"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RememberedSpool spool(c.files, c.made_since);
    MemoryHostFs& host = spool.host;
    DosFs& fs = spool.fs;
    EXPECT_EQ(c.want,
              fs.rename("C:\\SPOOL\\AB.$$$", "C:\\SPOOL\\AB.X", Replace::kNo));
    EXPECT_EQ(c.left, spool.left());
    if (c.want == DosError::kNone && c.files.size() == 1 && c.name != "mixed") {
      EXPECT_EQ(0u, host.count("stat /spool/"));  // no lookup of AB.$$$
    }
  }
}

// A lookup for reading in a directory looked up before opens the file it
// finds; what it finds, and what it answers when it opens nothing, is what
// resolve() would have.
TEST(DosFsResolveForReading, OpensWhatTheLookupWouldFind) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files;  // before the directory is remembered
    std::string made_since;          // by someone else afterwards
    DosError want;
    std::string found;  // the file opened, or none
  };
  const Case kCases[] = {
      {"upper", {"/spool/DA.1"}, "", DosError::kNone, "/spool/DA.1"},
      {"lower", {"/spool/da.1"}, "", DosError::kNone, "/spool/da.1"},
      {"upper goes first",
       {"/spool/DA.1", "/spool/da.1"},
       "",
       DosError::kNone,
       "/spool/DA.1"},
      // Found only through the listing, or only once the listing is read
      // again: resolve() finds them, and the caller opens them.
      {"mixed", {"/spool/dA.1"}, "", DosError::kNone, ""},
      {"made since", {"/spool/OTHER"}, "/spool/da.1", DosError::kNone, ""},
      {"missing", {"/spool/OTHER"}, "", DosError::kFileNotFound, ""},
      {"directory", {"/spool/DA.1/inside"}, "", DosError::kNone, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RememberedSpool spool(c.files, c.made_since);
    MemoryHostFs& host = spool.host;
    for (const std::string& path : host.paths()) {
      if (host.contents(path)) {
        host.add_file(path, path);  // each file holds its own name
      }
    }
    DosFs& fs = spool.fs;
    int handle = -1;
    const Resolved got = fs.resolve_for_reading("C:\\SPOOL\\DA.1", handle);
    const Resolved want = fs.resolve("C:\\SPOOL\\DA.1");
    EXPECT_EQ(c.want, got.error);
    EXPECT_EQ(want.error, got.error);
    EXPECT_EQ(want.host_path, got.host_path);
    EXPECT_EQ(want.is_directory, got.is_directory);
    EXPECT_EQ(want.file_stat.size, got.file_stat.size);
    if (c.found.empty()) {
      EXPECT_EQ(-1, handle);
      continue;
    }
    ASSERT_GE(handle, 0);
    EXPECT_EQ(c.found, got.host_path);
    char bytes[64];
    std::size_t done = 0;
    EXPECT_EQ(DosError::kNone, host.read(handle, bytes, sizeof bytes, done));
    EXPECT_EQ(c.found, std::string(bytes, done));
    EXPECT_EQ(DosError::kNone, host.close(handle));
  }
}

TEST(DosFsRename, RefusesAnExistingNameInAnyCase) {
  MemoryHostFs host;
  host.add_file("/spool/a", "new");
  host.add_file("/spool/Target", "old");
  DosFs fs(host, {});
  EXPECT_EQ(DosError::kExists,
            fs.rename("C:\\SPOOL\\A", "C:\\SPOOL\\TARGET", Replace::kNo));
  EXPECT_EQ("old", host.contents("/spool/Target"));

  EXPECT_EQ(DosError::kNone,
            fs.rename("C:\\SPOOL\\A", "C:\\SPOOL\\TARGET", Replace::kYes));
  EXPECT_EQ("new", host.contents("/spool/Target"));
  EXPECT_FALSE(host.contents("/spool/TARGET"));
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
