#include "interpreter/interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "interpreter/command_line.h"
#include "interpreter/wildcard.h"
#include "platform/posix_host_fs.h"
#include "tests/memory_host_fs.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::file_exists;
using testing::list_dir;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

class StringSink : public ByteSink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  std::string bytes_;
};

// 2026-12-22 17:19 UTC: a listing shows it as 12-22-26  5:19p.
constexpr std::int64_t kMtime = 1797959940;

void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                              {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// Drive C is a fresh temporary directory; names in commands are absolute,
// since the test's working directory lies outside the drive.
struct Drive {
  ScopedTempDir dir;
  PosixHostFs host;
  DosFs fs{host, {"DOSDRIVE_C=" + dir.path()}};
  StringSink out;
  Interpreter interpreter{fs, out, universal_time};

  void file(const std::string& relative, const std::string& bytes) {
    write_file(dir / relative, bytes);
    set_mtime(dir / relative, kMtime);
  }
  [[nodiscard]] bool run(std::string_view line) {
    return interpreter.run(line);
  }
};

// Every line of a listing but a file line must be empty or begin with a
// blank: the job scans take any other line for a job.
std::vector<std::string> file_lines(const std::string& listing) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find("\r\n", start);
    EXPECT_NE(std::string::npos, end) << "line without CR LF";
    if (end == std::string::npos) {
      end = listing.size();
    }
    const std::string line = listing.substr(start, end - start);
    if (!line.empty() && line[0] != ' ') {
      lines.push_back(line.substr(0, 12));
    }
    start = end + 2;
  }
  return lines;
}

TEST(WildcardTest, MatchesOverEightThreeNames) {
  struct Case {
    std::string_view pattern, name;
    bool want;
  };
  constexpr Case kCases[] = {
      {"*.*", "README", true},
      {"*.*", "X_A.1", true},
      {"*.C", "CMD.C", true},
      {"*.C", "CMD.CC", false},
      {"*.C", "CMD", false},
      {"X_*.*", "X_ABCDEF.123", true},
      {"X_*.*", "X_", true},
      {"X_*.*", "XA.1", false},
      {"X_*.*", "D_ABC.1", false},
      {"A?.C", "A.C", true},
      {"A?.C", "AB.C", true},
      {"A?.C", "ABC.C", false},
      {"X_*", "X_A", true},
      {"X_*", "X_A.1", false},
      {"X_A*.1", "X_ABCDEFG.1", true},
      {"CMD.C", "CMD.C", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.name));
    EXPECT_EQ(c.want, wildcard_match(c.pattern, c.name));
  }
}

// has_wildcards() looks at eight bytes at a time: a "*" or "?" counts
// wherever it stands, and the bytes one away from theirs never do.
TEST(WildcardTest, AWildcardCountsWhereverItStands) {
  for (const char near : {')', '+', '>', '@', '\xaa', '\xbf'}) {
    for (std::size_t length = 0; length <= 19; ++length) {
      const std::string plain(length, near);
      EXPECT_FALSE(has_wildcards(plain)) << plain;
      for (std::size_t at = 0; at < length; ++at) {
        for (const char wildcard : {'*', '?'}) {
          std::string name = plain;
          name[at] = wildcard;
          EXPECT_TRUE(has_wildcards(name)) << name;
        }
      }
    }
  }
}

TEST(WildcardTest, DestinationNameTakesSourceBytesAtWildcards) {
  struct Case {
    std::string_view pattern, source, want;
  };
  constexpr Case kCases[] = {
      {"*.*", "README", "README"},    {"*.D", "X_AB.123", "X_AB.D"},
      {"NEW.*", "CMD.C", "NEW.C"},    {"*.*", "X_A.1", "X_A.1"},
      {"??_*.X", "ABCD.1", "AB_D.X"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.want, destination_name(c.pattern, c.source));
  }
}

TEST(CommandLineTest, SplitsWordsAndRedirection) {
  struct Case {
    std::string_view name, line;
    std::vector<std::string> words;
    Redirect redirect;
    std::string target;
    bool missing_target;
  };
  const Case kCases[] = {
      {"runs of blanks",
       "copy   a    b",
       {"copy", "a", "b"},
       Redirect::kNone,
       "",
       false},
      {"leading and trailing blanks",
       "  del x_a.1   ",
       {"del", "x_a.1"},
       Redirect::kNone,
       "",
       false},
      {"blank-padded names",
       "copy C:\\U\\ABCDE.C   C:\\W\\C_1.C  ",
       {"copy", "C:\\U\\ABCDE.C", "C:\\W\\C_1.C"},
       Redirect::kNone,
       "",
       false},
      {"target as own word",
       "dir x_*.* > x",
       {"dir", "x_*.*"},
       Redirect::kReplace,
       "x",
       false},
      {"target attached",
       "dir x_*.* >x",
       {"dir", "x_*.*"},
       Redirect::kReplace,
       "x",
       false},
      {"no blank before",
       "dir *.c>c",
       {"dir", "*.c"},
       Redirect::kReplace,
       "c",
       false},
      {"append", "dir >> log", {"dir"}, Redirect::kAppend, "log", false},
      {"append attached",
       "dir>>log x",
       {"dir", "x"},
       Redirect::kAppend,
       "log",
       false},
      {"last redirect counts",
       "dir > a > b",
       {"dir"},
       Redirect::kReplace,
       "b",
       false},
      {"no target", "dir >  ", {"dir"}, Redirect::kReplace, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParsedCommand got = parse_command(c.line);
    EXPECT_EQ(c.words, got.words);
    EXPECT_EQ(c.redirect, got.redirect);
    EXPECT_EQ(c.target, got.target);
    EXPECT_EQ(c.missing_target, got.missing_target);
  }
}

TEST(InterpreterDirTest, ListsOnlyDosNamesUpperCasedAndSorted) {
  Drive d;
  d.file("spool/x_abcdef.123", "abc");
  d.file("spool/X_QQ", "hello");
  d.file("spool/X_Mix.Ab", std::string(1234, 'm'));
  d.file("spool/x_ b.1", "blank inside");
  d.file("spool/x_>a.1", "greater-than");
  d.file("spool/x_toolongname.1", "too long");
  d.file("spool/x_\xe9.1", "byte above 127");
  d.file("spool/x_a.1234", "extension too long");
  d.file("spool/d_abcdef.123", "not an execute file");
  std::filesystem::create_directory(d.dir / "spool/x_dir");

  EXPECT_TRUE(d.run("dir C:\\SPOOL\\x_*.* > C:\\X"));
  EXPECT_EQ("", d.out.bytes_);
  EXPECT_EQ(
      "\r\n"
      " Volume in drive C has no label\r\n"
      " Directory of C:\\SPOOL\r\n"
      "\r\n"
      "X_ABCDEF 123         3 12-22-26  5:19p\r\n"
      "X_MIX    AB       1234 12-22-26  5:19p\r\n"
      "X_QQ                 5 12-22-26  5:19p\r\n"
      "        3 file(s)       1242 bytes\r\n",
      read_file(d.dir / "X"));
}

// Files changed in one second share one conversion of it: each line still
// shows its own file's time, whatever the line before it showed.
TEST(InterpreterDirTest, EachFileShowsItsOwnTime) {
  Drive d;
  const std::pair<const char*, std::int64_t> files[] = {
      {"spool/x_a.1", kMtime},
      {"spool/x_b.1", kMtime},
      {"spool/x_c.1", kMtime + 60},
      {"spool/x_d.1", kMtime},
      {"spool/x_e.1", kMtime + 12 * 3600 + 59},
      {"spool/x_f.1", kMtime + 12 * 3600 + 60}};
  for (const auto& [name, seconds] : files) {
    d.file(name, "x");
    set_mtime(d.dir / name, seconds);
  }

  EXPECT_TRUE(d.run("dir C:\\SPOOL\\x_*.* > C:\\X"));
  EXPECT_EQ(
      "\r\n"
      " Volume in drive C has no label\r\n"
      " Directory of C:\\SPOOL\r\n"
      "\r\n"
      "X_A      1           1 12-22-26  5:19p\r\n"
      "X_B      1           1 12-22-26  5:19p\r\n"
      "X_C      1           1 12-22-26  5:20p\r\n"
      "X_D      1           1 12-22-26  5:19p\r\n"
      "X_E      1           1 12-23-26  5:19a\r\n"
      "X_F      1           1 12-23-26  5:20a\r\n"
      "        6 file(s)          6 bytes\r\n",
      read_file(d.dir / "X"));
}

TEST(InterpreterDirTest, PatternsPickTheirFiles) {
  struct Case {
    std::string_view command;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"dir C:\\SPOOL\\*.c", {"CMD      C  ", "LOWER    C  "}},
      {"DIR c:\\spool\\X_*.*", {"X_A      1  ", "X_B         "}},
      {"Dir C:\\SPOOL\\x_*", {"X_A      1  ", "X_B         "}},
      {"dir C:\\SPOOL",
       {"CMD      C  ", "CMD      CC ", "LOWER    C  ", "X_A      1  ",
        "X_B         "}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    Drive d;
    for (const char* name : {"CMD.C", "lower.c", "cmd.cc", "x_a.1", "X_B"}) {
      d.file(std::string("spool/") + name, "1");
    }
    EXPECT_TRUE(d.run(c.command));
    EXPECT_EQ(c.want, file_lines(d.out.bytes_));
  }
}

// A directory of more names than DIR holds at once is listed in passes:
// still sorted, every name once, none lost at a pass's edge, also when a
// name has two spellings there.
TEST(InterpreterDirTest, AHugeDirectoryIsListedWholeInOrder) {
  Drive d;
  Interpreter in_passes{d.fs, d.out, universal_time, 2048};
  std::filesystem::create_directory(d.dir / "spool");
  constexpr int kFiles = 4101;  // two full passes and a short one
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.X", i);
    std::string host = name;
    if (i % 3 == 1) {
      std::transform(host.begin(), host.end(), host.begin(), ::tolower);
    }
    std::ofstream(d.dir / ("spool/" + host)) << "x";
    want.push_back(std::string(name, 5) + "    X  ");
  }
  // Second spellings, at the edges of the first two passes and at the end.
  for (const char* twin : {"f2047.x", "F2048.x", "f4095.x", "f4100.x"}) {
    std::ofstream(d.dir / ("spool/" + std::string(twin))) << "x";
  }
  EXPECT_TRUE(in_passes.run("dir C:\\SPOOL\\F*.X"));
  EXPECT_EQ(want, file_lines(d.out.bytes_));
}

// However few names a pass holds, the listing is the same: twins that
// fill a pass's last places, or that a pass ends between, are one name.
TEST(InterpreterDirTest, PassesOfAnySizeListTheSameNames) {
  Drive d;
  for (const char* name : {"A.X", "a.x", "B.X", "C.X", "c.x", "D.X", "e.x",
                           "E.X", "F.X", "NOMATCH.Y"}) {
    d.file(std::string("spool/") + name, "1");
  }
  const std::vector<std::string> want{"A        X  ", "B        X  ",
                                      "C        X  ", "D        X  ",
                                      "E        X  ", "F        X  "};
  for (const std::size_t at_once : {1, 2, 3, 4, 5, 6, 7, 100}) {
    SCOPED_TRACE(at_once);
    StringSink out;
    Interpreter in_passes{d.fs, out, universal_time, at_once};
    EXPECT_TRUE(in_passes.run("dir C:\\SPOOL\\*.X"));
    EXPECT_EQ(want, file_lines(out.bytes_));
  }
}

// Whatever DIR answers into a listing, every line of it but a file line
// is empty or begins with a blank: a scan of the listing never takes a
// message for a file. Finding nothing is no failure (an empty spool);
// every other answer is, and says why.
TEST(InterpreterDirTest, ListingHoldsNoMessageAsAFileAndTheOutcomeSaysWhy) {
  struct Case {
    std::string_view name, command, message;
    CommandFault fault;
  };
  constexpr Case kCases[] = {
      {"nothing matches", "dir C:\\SPOOL\\*.c > C:\\C", " File not found",
       CommandFault::kNone},
      {"empty directory", "dir C:\\EMPTY\\*.c > C:\\C", " File not found",
       CommandFault::kNone},
      {"missing directory", "dir C:\\NONE\\*.c > C:\\C", " Path not found",
       CommandFault::kPathNotFound},
      {"a drive that is not mapped", "dir Q:\\SPOOL\\*.c > C:\\C",
       " Path not found", CommandFault::kPathNotFound},
      {"a spool value ending in a blank", "dir C:\\SPOOL\\ x_*.* > C:\\C",
       " Too many parameters", CommandFault::kBadWords},
      {"an unknown switch", "dir /Q C:\\SPOOL\\*.* > C:\\C",
       " Invalid switch - /Q", CommandFault::kBadWords},
      {"a bad name", "dir C:\\SPOOL\\A+B.* > C:\\C",
       " Invalid path or file name", CommandFault::kBadWords},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Drive d;
    d.file("spool/x_a.1", "1");
    std::filesystem::create_directory(d.dir / "empty");
    d.file("C", "OLD LISTING LINE\r\nX_OLD    123\r\n");
    EXPECT_EQ(c.fault == CommandFault::kNone, d.run(c.command));
    EXPECT_EQ(c.fault, d.interpreter.last_fault());
    const std::string listing = read_file(d.dir / "C");
    // The message at a line's start: after the listing's first line end.
    std::string message(c.message);
    message += "\r\n";
    EXPECT_TRUE(listing.starts_with(message) ||
                listing.find("\n" + message) != std::string::npos)
        << listing;
    EXPECT_EQ(std::vector<std::string>{}, file_lines(listing));
  }
}

TEST(InterpreterTest, RedirectReplacesOrAppends) {
  Drive d;
  d.file("log", "earlier output that is longer than what comes\r\n");
  EXPECT_FALSE(d.run("del C:\\NONE.1 > C:\\LOG"));
  EXPECT_EQ("File not found\r\n", read_file(d.dir / "log"));
  EXPECT_FALSE(d.run("del C:\\NONE.2>>c:\\log"));
  EXPECT_EQ("File not found\r\nFile not found\r\n", read_file(d.dir / "log"));
  EXPECT_FALSE(d.run("dir C:\\*.* > C:\\A*.*"));
  EXPECT_EQ("Invalid path or file name\r\n", d.out.bytes_);
}

TEST(InterpreterTest, CopyAndDeleteOutcomes) {
  struct Case {
    std::string_view name, command;
    bool want_ok;
    std::string_view want_out;
    std::vector<std::string> want_spool;    // names in spool/ afterwards
    std::vector<std::string> want_out_dir;  // names in out/ afterwards
  };
  const std::vector<std::string> kAll{"X_B.1", "d.1", "other.c", "sub",
                                      "x_a.1"};
  const Case kCases[] = {
      {"copy to a new name",
       "copy C:\\SPOOL\\x_a.1 C:\\OUT\\NEW.D",
       true,
       "        1 file(s) copied\r\n",
       kAll,
       {"NEW.D"}},
      {"copy over a file keeps its spelling",
       "COPY c:\\spool\\X_A.1 c:\\spool\\D.1",
       true,
       "        1 file(s) copied\r\n",
       kAll,
       {}},
      {"copy into a directory",
       "copy C:\\SPOOL\\x_a.1 C:\\OUT",
       true,
       "        1 file(s) copied\r\n",
       kAll,
       {"X_A.1"}},
      {"copy wildcard into a directory",
       "Copy C:\\SPOOL\\x_*.* C:\\OUT\\",
       true,
       "        2 file(s) copied\r\n",
       kAll,
       {"X_A.1", "X_B.1"}},
      {"copy wildcard to wildcard names",
       "copy C:\\SPOOL\\*.1 C:\\OUT\\*.D",
       true,
       "        3 file(s) copied\r\n",
       kAll,
       {"D.D", "X_A.D", "X_B.D"}},
      {"copy wildcard onto one file",
       "copy C:\\SPOOL\\*.1 C:\\OUT\\ALL.1",
       false,
       "Cannot copy several files onto one file\r\n"
       "        0 file(s) copied\r\n",
       kAll,
       {}},
      {"copy onto itself",
       "copy C:\\SPOOL\\x_a.1 C:\\SPOOL\\X_A.1",
       false,
       "File cannot be copied onto itself\r\n        0 file(s) copied\r\n",
       kAll,
       {}},
      {"copy a missing file",
       "copy C:\\SPOOL\\x_zz.1 C:\\OUT",
       false,
       "File not found\r\n        0 file(s) copied\r\n",
       kAll,
       {}},
      {"copy into a missing directory",
       "copy C:\\SPOOL\\x_a.1 C:\\NONE\\X.1",
       false,
       "Path not found\r\n        0 file(s) copied\r\n",
       kAll,
       {}},
      {"copy a missing file into a missing directory: the source first",
       "copy C:\\SPOOL\\x_zz.1 C:\\NONE\\X.1",
       false,
       "File not found\r\n        0 file(s) copied\r\n",
       kAll,
       {}},
      {"copy a bad name",
       "copy C:\\SPOOL\\abcdefghij.txt C:\\OUT",
       false,
       "Invalid path or file name\r\n",
       kAll,
       {}},
      {"copy without names",
       "copy",
       false,
       "Required parameter missing\r\n",
       kAll,
       {}},
      {"del a file",
       "del C:\\SPOOL\\X_A.1",
       true,
       "",
       {"X_B.1", "d.1", "other.c", "sub"},
       {}},
      {"erase a file",
       "ERASE C:\\SPOOL\\x_b.1",
       true,
       "",
       {"d.1", "other.c", "sub", "x_a.1"},
       {}},
      {"del with a wildcard",
       "del C:\\SPOOL\\*.1",
       true,
       "",
       {"other.c", "sub"},
       {}},
      {"del a missing file",
       "del C:\\SPOOL\\X_ZZ.1",
       false,
       "File not found\r\n",
       kAll,
       {}},
      {"del a wildcard without match",
       "del C:\\SPOOL\\*.Q",
       false,
       "File not found\r\n",
       kAll,
       {}},
      {"del a directory",
       "del C:\\SPOOL\\SUB",
       false,
       "Access denied\r\n",
       kAll,
       {}},
      {"unknown command",
       "type C:\\SPOOL\\x_a.1",
       false,
       "Bad command or file name\r\n",
       kAll,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Drive d;
    d.file("spool/x_a.1", "job A\r\n");
    d.file("spool/X_B.1", "job B\r\n");
    d.file("spool/d.1", "old data that is longer\r\n");
    d.file("spool/other.c", "c");
    std::filesystem::create_directory(d.dir / "spool/sub");
    std::filesystem::create_directory(d.dir / "out");
    EXPECT_EQ(c.want_ok, d.run(c.command));
    EXPECT_EQ(c.want_out, d.out.bytes_);
    // No temporary name is left behind in either directory.
    EXPECT_EQ(c.want_spool, list_dir(d.dir / "spool"));
    EXPECT_EQ(c.want_out_dir, list_dir(d.dir / "out"));
    if (file_exists(d.dir / "spool/x_a.1")) {
      EXPECT_EQ("job A\r\n", read_file(d.dir / "spool/x_a.1"));
    }
    if (c.want_ok && starts_with(c.command, "copy C:\\SPOOL\\x_a")) {
      for (const std::string& name : c.want_out_dir) {
        EXPECT_EQ("job A\r\n", read_file(d.dir / ("out/" + name)));
      }
    }
  }
  // Copied over: the old, longer bytes are gone entirely.
  Drive d;
  d.file("spool/x_a.1", "job A\r\n");
  d.file("spool/d.1", "old data that is longer\r\n");
  EXPECT_TRUE(d.run("COPY c:\\spool\\X_A.1 c:\\spool\\D.1"));
  EXPECT_EQ("job A\r\n", read_file(d.dir / "spool/d.1"));
}

// COPY and DEL handed normalised names (a job's files) do what their
// command lines do, byte for byte: output, outcome, fault and files. A name
// the line would read otherwise (blanks inside, ">", a switch, no path) is
// left to the line.
TEST(InterpreterTest, FileCommandsOfNormalisedNamesDoWhatTheirLinesDo) {
  struct Case {
    std::string_view what;
    std::vector<std::string_view> names;  // one for DEL, two for COPY
  };
  const Case kCases[] = {
      {"copy to a new name", {"C:\\SPOOL\\x_a.1", "c:\\out\\NEW.D"}},
      {"copy from a padded name", {"C:\\SPOOL\\A0045.C  ", "C:\\OUT\\X.A45"}},
      {"copy onto a file", {"C:\\SPOOL\\x_a.1", "C:\\SPOOL\\D.1"}},
      {"copy onto itself", {"C:\\SPOOL\\x_a.1", "C:\\SPOOL\\X_A.1"}},
      {"copy into a directory", {"C:\\SPOOL\\x_a.1", "C:\\OUT"}},
      {"copy a missing file", {"C:\\SPOOL\\x_zz.1", "C:\\OUT\\X.1"}},
      {"copy into a missing directory", {"C:\\SPOOL\\x_a.1", "C:\\NONE\\X.1"}},
      {"copy a name with a blank", {"C:\\SPOOL\\x a.1", "C:\\OUT\\X.1"}},
      {"copy to a name with >", {"C:\\SPOOL\\x_a.1", "C:\\OUT\\X>Y.1"}},
      {"copy a switch", {"/Y", "C:\\OUT\\X.1"}},
      {"copy a refused name", {"C:\\SPOOL\\A;B", "C:\\OUT\\X.1"}},
      {"del a file", {"C:\\SPOOL\\X_A.1"}},
      {"del a padded name", {"C:\\SPOOL\\A0045.C  "}},
      {"del a missing file", {"C:\\SPOOL\\X_ZZ.1"}},
      {"del a directory", {"C:\\SPOOL\\SUB"}},
      {"del a name with a blank", {"C:\\SPOOL\\X A.1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Drive by_line;
    Drive by_path;
    for (Drive* d : {&by_line, &by_path}) {
      d->file("spool/x_a.1", "job A\r\n");
      d->file("spool/A0045.C", "command\r\n");
      d->file("spool/d.1", "old data that is longer\r\n");
      std::filesystem::create_directory(d->dir / "spool/sub");
      std::filesystem::create_directory(d->dir / "out");
    }
    std::string line(c.names.size() == 1 ? "del" : "copy");
    std::vector<Normalised> paths;
    std::vector<CommandFile> files;
    for (const std::string_view name : c.names) {
      line.append(" ").append(name);
      paths.push_back(by_path.fs.try_normalise(name));
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      files.push_back({c.names[i], paths[i] ? std::string_view(paths[i].path)
                                            : std::string_view()});
    }
    const bool line_done = by_line.run(line);
    std::optional<bool> path_done =
        files.size() == 1 ? by_path.interpreter.delete_file(files[0])
                          : by_path.interpreter.copy_file(files[0], files[1]);
    if (!path_done) {
      EXPECT_EQ("", by_path.out.bytes_);  // nothing done: the line is run
      path_done = by_path.run(line);
    }
    EXPECT_EQ(line_done, *path_done);
    EXPECT_EQ(by_line.out.bytes_, by_path.out.bytes_);
    EXPECT_EQ(by_line.interpreter.last_fault(),
              by_path.interpreter.last_fault());
    for (const char* directory : {"spool", "out"}) {
      const std::vector<std::string> names = list_dir(by_line.dir / directory);
      ASSERT_EQ(names, list_dir(by_path.dir / directory));
      for (const std::string& name : names) {
        const std::string file = std::string(directory) + "/" + name;
        if (name != "sub") {
          EXPECT_EQ(read_file(by_line.dir / file),
                    read_file(by_path.dir / file))
              << file;
        }
      }
    }
  }
}

TEST(InterpreterTest, CopiesBytesExactly) {
  Drive d;
  std::string bytes;
  for (int i = 0; i < 70000; ++i) {
    bytes.push_back(static_cast<char>(i * 7));
  }
  d.file("spool/x_a.1", bytes);
  d.file("spool/d.1", "old data");
  EXPECT_TRUE(d.run("copy C:\\SPOOL\\X_A.1 C:\\SPOOL\\D.1"));
  EXPECT_EQ(bytes, read_file(d.dir / "spool/d.1"));
  EXPECT_EQ(bytes, read_file(d.dir / "spool/x_a.1"));
}

// Whether COPY replaces a file that is there: DOS's meaning by default,
// never under COPYCMD=/-Y (what the programs give their interpreter, since
// a name they found free may have been taken since), and /Y or /-Y on the
// command line over either.
TEST(InterpreterTest, CopyOntoAFileReplacesItOnlyWhenAllowed) {
  struct Case {
    std::string_view copycmd, switches;
    bool replaces;
  };
  const Case kCases[] = {
      {"", "", true},          {"/-Y", "", false},    {"/-y", "", false},
      {"/Y", "", true},        {"/-Y /Y", "", true},  {"/Y  /-Y", "", false},
      {"/-Y", " /Y", true},    {"", " /-Y", false},   {"/B", "", true},
      {"/-Y", " /b /y", true}, {"/Y", " /-y", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("COPYCMD=" + std::string(c.copycmd) + ", switches" +
                 std::string(c.switches));
    Drive d;
    d.interpreter.set_copy_overwrite(copy_overwrite_from(c.copycmd));
    d.file("spool/x_a.1", "job A\r\n");
    d.file("spool/d.1", "someone else's\r\n");
    const std::string line =
        "copy" + std::string(c.switches) + " C:\\SPOOL\\X_A.1 C:\\SPOOL\\D.1";
    EXPECT_EQ(c.replaces, d.run(line));
    EXPECT_EQ(c.replaces ? "        1 file(s) copied\r\n"
                         : "File exists\r\n        0 file(s) copied\r\n",
              d.out.bytes_);
    EXPECT_EQ(c.replaces ? "job A\r\n" : "someone else's\r\n",
              read_file(d.dir / "spool/d.1"));
    // A free name is copied to either way; nothing else is left.
    d.out.bytes_.clear();
    EXPECT_TRUE(d.run("copy" + std::string(c.switches) +
                      " C:\\SPOOL\\X_A.1 C:\\SPOOL\\NEW.1"));
    EXPECT_EQ("job A\r\n", read_file(d.dir / "spool/NEW.1"));
    EXPECT_EQ((std::vector<std::string>{"NEW.1", "d.1", "x_a.1"}),
              list_dir(d.dir / "spool"));
  }
  Drive d;
  d.file("spool/x_a.1", "");
  EXPECT_FALSE(d.run("copy /-Q C:\\SPOOL\\X_A.1 C:\\SPOOL\\B.1"));
  EXPECT_EQ("Invalid switch - /-Q\r\n", d.out.bytes_);
}

// A copy onto a file it has found at once changes a directory whose
// remembered listing may be out of date: someone else's file made since
// must still be found afterwards, not covered up by the copy's own change.
TEST(InterpreterTest, ACopyOntoAFileCoversUpNoOtherNewFile) {
  testing::MemoryHostFs host;
  host.add_file("/spool/A.1", "new");
  host.add_file("/spool/B.1", "old");
  DosFs fs(host, {});
  StringSink out;
  Interpreter interpreter(fs, out, universal_time);
  ASSERT_EQ(DosError::kFileNotFound, fs.resolve("C:\\SPOOL\\NONE").error);
  host.add_file("/spool/LATE.X", "");
  EXPECT_TRUE(interpreter.run("copy C:\\SPOOL\\A.1 C:\\SPOOL\\B.1"));
  EXPECT_EQ("new", host.contents("/spool/B.1"));
  EXPECT_EQ(DosError::kNone, fs.resolve("C:\\SPOOL\\LATE.X").error);
}

// From a directory looked up before, COPY opens its sources as it finds
// them: each copy holds the bytes of the file a lookup finds, whatever the
// spelling, and a directory named as the source still gives its files.
TEST(InterpreterTest, CopiesFromARememberedDirectoryTheFilesItFinds) {
  Drive d;
  d.file("spool/x_a.1", "lower");
  d.file("spool/X_B.1", "upper");
  d.file("spool/X_c.1", "mixed");
  d.file("spool/SUB/IN.1", "inside");
  std::filesystem::create_directory(d.dir / "out");
  ASSERT_TRUE(d.run("dir C:\\SPOOL\\*.* > C:\\LIST"));
  for (const char* command :
       {"copy C:\\SPOOL\\X_A.1 C:\\OUT\\ONE.A",
        "copy C:\\SPOOL\\x_b.1 C:\\OUT\\ONE.B",
        "copy C:\\SPOOL\\X_C.1 C:\\OUT\\ONE.C", "copy C:\\SPOOL\\*.1 C:\\OUT",
        "copy C:\\SPOOL\\SUB C:\\OUT"}) {
    EXPECT_TRUE(d.run(command)) << command;
  }
  EXPECT_EQ("lower", read_file(d.dir / "out/ONE.A"));
  EXPECT_EQ("upper", read_file(d.dir / "out/ONE.B"));
  EXPECT_EQ("mixed", read_file(d.dir / "out/ONE.C"));
  EXPECT_EQ("lower", read_file(d.dir / "out/X_A.1"));
  EXPECT_EQ("upper", read_file(d.dir / "out/X_B.1"));
  EXPECT_EQ("mixed", read_file(d.dir / "out/X_C.1"));
  EXPECT_EQ("inside", read_file(d.dir / "out/IN.1"));
}

// A host whose disk fills up during a copy, over a real directory.
class FullDiskHost : public PosixHostFs {
 public:
  DosError copy_contents(int from, int to, std::optional<std::uint64_t>,
                         std::uint64_t& copied) override {
    std::size_t done = 0;
    (void)PosixHostFs::write(to, "part", 4, done);
    (void)from;
    copied = done;
    return DosError::kNoSpace;
  }
};

TEST(InterpreterTest, FullDiskLeavesDestinationAsItWas) {
  ScopedTempDir dir;
  write_file(dir / "x_a.1", "new job");
  write_file(dir / "d.1", "old data");
  FullDiskHost host;
  DosFs fs(host, {"DOSDRIVE_C=" + dir.path()});
  StringSink out;
  Interpreter interpreter(fs, out, universal_time);
  EXPECT_FALSE(interpreter.run("copy C:\\X_A.1 C:\\D.1"));
  EXPECT_FALSE(interpreter.run("copy C:\\X_A.1 C:\\NEW.1"));
  EXPECT_EQ(
      "Insufficient disk space\r\n        0 file(s) copied\r\n"
      "Insufficient disk space\r\n        0 file(s) copied\r\n",
      out.bytes_);
  EXPECT_EQ((std::vector<std::string>{"d.1", "x_a.1"}), list_dir(dir.path()));
  EXPECT_EQ("old data", read_file(dir / "d.1"));
}

// doscmd started by the programs takes their word for the names they
// looked up: no directory is read for its lookups, not even for the
// destination they found free, and the copy is made as ever. Run by hand,
// it reads the destination to be sure the name is free in every spelling.
TEST(TrustedCaller, ReadsNoDirectoryForNamesTheCallerLookedUp) {
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "started by the programs" : "run by hand");
    testing::MemoryHostFs host;
    host.add_file("/WAFFLE/D_ABCDEF.100", "mail\n");
    host.add_directory("/UFGATE");
    host.set_watchable(false);
    DosFs fs(host, {});
    if (trusted) {
      fs.trust_caller("C:\\UFGATE\\10000.D");
    }
    StringSink out;
    Interpreter interpreter(fs, out, universal_time);
    host.clear_log();
    EXPECT_TRUE(
        interpreter.run("copy c:\\waffle\\d_abcdef.100 c:\\ufgate\\10000.D"));
    EXPECT_EQ("mail\n", host.contents("/UFGATE/10000.D"));
    EXPECT_EQ(trusted ? 0u : 1u, host.count("list /UFGATE")) << out.bytes_;
    if (trusted) {
      EXPECT_EQ(0u, host.count("list ")) << out.bytes_;
    }
  }
}

}  // namespace
}  // namespace spool
