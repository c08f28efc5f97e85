/*
 * Checks how TextFiles reads and writes DOS text through numbered channels, on top of a host file
 * system held in memory. Each test builds its own Files, puts bytes into the host, works through
 * the channels, and then looks at the lines returned, the error number thrown, or the host's
 * contents and log of calls. The log shows when data really moves, which is how the buffering in
 * 512-byte blocks is pinned down. Host failures are armed beforehand with fail_next, so the tests
 * can tell which step meets them.
 */
#include "run/text_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "tests/memory_host_fs.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::MemoryHostFs;

using testing::error_of;
using testing::read_raw;

// Working directory C:\ (the host root), no drives mapped.
struct Files {
  // The order matters: `fs` is built on `host` and `files` on `fs`, and members are constructed
  // from top to bottom and destroyed in reverse.
  MemoryHostFs host;
  DosFs fs{host, {}};
  TextFiles files{fs};
};

// The end test has to come before each read, because read_line at the end fails with 62 rather
// than returning an empty line. An empty file therefore gives no lines at all.
std::vector<Bytes> all_lines(TextFiles& files, int channel) {
  std::vector<Bytes> lines;
  while (!files.end_of_file(channel)) {
    lines.push_back(files.read_line(channel));
  }
  return lines;
}

// CR ends a line and takes one following LF with it, so "abc\r\r\n" is "abc" and an empty line. LF
// alone is data, and it also shields a CR right after it: in "a\n\r\rb" the first CR stays in the
// line and the second ends it. NUL bytes vanish, and byte 26 ends the file wherever it stands,
// even between a CR and its LF.
TEST(ReadLine, LineEndRules) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::vector<Bytes> lines;
  };
  const Case kCases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"empty file", "", {}},
      {"CR CR LF", "abc\r\r\n", {"abc", ""}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"LF only", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"LF CR inside", "ab\n\rcd\r\n", {"ab\n\rcd"}},
      {"LFs then CR", "a\n\n\rb\r", {"a\n\n\rb"}},
      {"LF CR CR", "a\n\r\rb", {"a\n\r", "b"}},
      {"NUL dropped", std::string("a\0b\0\r\n", 6), {"ab"}},
      {"26 in the middle",
       "ab\r\ncd\x1a"
       "ef\r\n",
       {"ab", "cd"}},
      {"26 after CR", "ab\r\x1a\nzz\r\n", {"ab"}},
      {"26 after LF",
       "a\n\x1a"
       "b",
       {"a\n"}},
      {"600-byte line",
       std::string(600, 'q') + "\r\nz",
       {std::string(600, 'q'), "z"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Files t;
    t.host.add_file("/IN", c.bytes);
    t.files.open_text_file("in", 1, OpenMode::kInput);
    EXPECT_EQ(c.lines, all_lines(t.files, 1));
    // Reading past the end fails, and must neither reopen the data nor clear the end condition
    // that the next check looks at.
    EXPECT_EQ(62, error_of([&] { (void)t.files.read_line(1); }));
    EXPECT_TRUE(t.files.end_of_file(1));  // the end stays met
  }
}

// Text in hand (a listing the dry run keeps in memory) is cut into the
// lines a channel reads from a file holding it, whatever its bytes.
TEST(ForEachLine, CutsTextAsAFileIsRead) {
  // In the last text the 511 letters put CR at the last byte of the first block and its LF at the
  // first byte of the second, so the pair has to be recognised across two reads.
  const std::string kTexts[] = {
      "one\r\ntwo\r\n",
      "one\r\ntwo",
      "",
      "\r\n\r\n",
      "abc\r\r\n",
      "a\rb\r",
      "a\nb\nc\n",
      "a\n\n\rb\r",
      "a\n\r\rb",
      std::string("a\0b\0\r\n\0", 7),
      "ab\r\ncd\x1a"
      "ef\r\n",
      "ab\r\x1a\nzz\r\n",
      " Directory of C:\\A\nB\r\nX_ABCDEF 045\r\n",
      // Lines and line ends across the channel's 512-byte blocks.
      std::string(511, 'q') + "\r\n" + std::string(600, 'r') + "\n\r" +
          std::string(510, 's') + "\r\n",
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 40));
    Files t;
    t.host.add_file("/IN", text);
    t.files.open_text_file("in", 1, OpenMode::kInput);
    std::vector<Bytes> cut;
    // No expected lines are spelled out here: the channel's reading is the reference, and both
    // ways of cutting must agree on it. A change to the line rules in one of them alone fails this
    // test.
    for_each_line(text,
                  [&cut](std::string_view line) { cut.emplace_back(line); });
    EXPECT_EQ(all_lines(t.files, 1), cut);
  }
}

// The first line has exactly kStringSpace / 2 bytes and still fits; the second is one byte longer
// and fails. Both sit in one file, so the limit applies to each line and not to the sum of those
// read.
TEST(ReadLine, ALineWithoutRoomFailsWith14) {
  Files t;
  // Held twice while it is worked on, so half the string space is the limit.
  t.host.add_file("/BIG", std::string(kStringSpace / 2, 'x') + "\r\n" +
                              std::string(kStringSpace / 2 + 1, 'y'));
  t.files.open_text_file("big", 1, OpenMode::kInput);
  EXPECT_EQ(kStringSpace / 2, t.files.read_line(1).size());
  EXPECT_EQ(14, error_of([&] { (void)t.files.read_line(1); }));
}

// Unlike read_line, this path keeps CR, LF and NUL. Only byte 26 is special: after the five bytes
// before it the channel is at its end, and "after" is never handed out. Asking for zero bytes
// returns nothing and consumes nothing.
TEST(ReadPiece, HandsOutRawBytesUpToTheEnd) {
  Files t;
  t.host.add_file("/IN", std::string("a\r\n\0b\x1a"
                                     "after",
                                     11));
  t.files.open_text_file("in", 1, OpenMode::kInput);
  EXPECT_FALSE(t.files.end_of_file(1));
  EXPECT_EQ("", read_raw(t.files, 1, 0));
  EXPECT_EQ(std::string("a\r\n\0b", 5), read_raw(t.files, 1, 5));
  EXPECT_TRUE(t.files.end_of_file(1));
}

// One byte at a time: NUL and CR as they are, nothing after the byte 26.
TEST(ReadPiece, OneByteAtATime) {
  Files t;
  t.host.add_file("/IN", std::string("F\0\r\n\x1a"
                                     "x",
                                     6));
  t.files.open_text_file("in", 1, OpenMode::kInput);
  std::string got;
  while (!t.files.end_of_file(1)) {
    got += read_raw(t.files, 1, 1);
  }
  EXPECT_EQ(std::string("F\0\r\n", 4), got);
  // Channel 2 was never opened. A misused channel throws, whereas a read refused by the host comes
  // back as a return value.
  EXPECT_EQ(52, error_of([&] {
              Bytes piece;
              (void)t.files.read_piece(2, '\n', 1, piece);
            }));
}

// A line up to its LF in one call is what byte after byte gives, also
// across the 512-byte blocks the file is read in; a line longer than a
// piece comes in pieces of exactly that size.
TEST(ReadPiece, GivesWhatByteAfterByteGives) {
  // The limit of 1000 used below cuts only the last case: 2500 letters and LF come as 1000, 1000
  // and 501 bytes. In "LF ends a block" the LF is byte 512, so the next piece must start with a
  // fresh block.
  struct Case {
    std::string_view name;
    std::string bytes;
    std::vector<Bytes> pieces;
  };
  const Case kCases[] = {
      {"LF lines", "U a b\nF d.1\n", {"U a b\n", "F d.1\n"}},
      {"CR stays", "a\r\nb", {"a\r\n", "b"}},
      {"empty lines", "\n\nz", {"\n", "\n", "z"}},
      {"NUL stays", std::string("a\0\n", 3), {std::string("a\0\n", 3)}},
      {"26 ends it",
       "ab\x1a"
       "cd\n",
       {"ab"}},
      {"26 after LF",
       "ab\n\x1a"
       "cd",
       {"ab\n"}},
      {"across blocks",
       std::string(700, 'q') + "\n" + std::string(400, 'r'),
       {std::string(700, 'q') + "\n", std::string(400, 'r')}},
      {"LF ends a block",
       std::string(511, 's') + "\nt",
       {std::string(511, 's') + "\n", "t"}},
      {"a line longer than a piece",
       std::string(2500, 'u') + "\nv",
       {std::string(1000, 'u'), std::string(1000, 'u'),
        std::string(500, 'u') + "\n", "v"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Files t;
    t.host.add_file("/IN", c.bytes);
    // A second file with the same bytes lets both ways of reading run side by side, each on its
    // own channel and position.
    t.host.add_file("/SAME", c.bytes);
    t.files.open_text_file("in", 1, OpenMode::kInput);
    t.files.open_text_file("same", 2, OpenMode::kInput);
    std::vector<Bytes> got;
    std::vector<Bytes> one_at_a_time;
    for (;;) {
      Bytes piece;
      ASSERT_EQ(DosError::kNone, t.files.read_piece(1, '\n', 1000, piece));
      // An empty piece without an error is the sign of the end, so this loop needs no end_of_file
      // call.
      if (piece.empty()) {
        break;
      }
      got.push_back(piece);
    }
    while (!t.files.end_of_file(2)) {
      Bytes line;
      // The end test just before guarantees at least one byte, which line.back() relies on.
      do {
        line += read_raw(t.files, 2, 1);
      } while (line.back() != '\n' && !t.files.end_of_file(2));
      one_at_a_time.push_back(line);
    }
    EXPECT_EQ(c.pieces, got);
    // The loop over single bytes joins a line whatever its length, so it can differ from `got`
    // once a line exceeds the 1000-byte limit. Input shorter than that can't be split by it.
    if (c.bytes.size() < 1000) {
      EXPECT_EQ(one_at_a_time, got);
    }
  }
}

// A read the host refuses belongs to the file's job: it is returned, and
// what came before it was handed out.
TEST(ReadPiece, ARefusedReadIsReturned) {
  Files t;
  t.host.add_file("/IN", std::string(600, 'a'));
  t.files.open_text_file("in", 1, OpenMode::kInput);
  Bytes piece;
  // 100 bytes here and 412 below use up exactly the first 512-byte block. Only then must the next
  // call go to the host, where the armed failure is waiting; with bytes left over it would succeed
  // from the buffer.
  ASSERT_EQ(DosError::kNone, t.files.read_piece(1, '\n', 100, piece));
  EXPECT_EQ(std::string(100, 'a'), piece);
  piece.clear();
  // The first block is in the buffer: the next read is the host's.
  ASSERT_EQ(DosError::kNone, t.files.read_piece(1, '\n', 412, piece));
  t.host.fail_next("read", DosError::kDeviceIo);
  piece.clear();
  EXPECT_EQ(DosError::kDeviceIo, t.files.read_piece(1, '\n', 100, piece));
}

// 1300 bytes need three reads, bringing 512, 512 and 276 bytes, although each asks for 512. The
// log is cleared after the open so that only reads caused by the loop are counted.
TEST(TextFileInput, ReadsOnceFor512Bytes) {
  Files t;
  t.host.add_file("/IN", std::string(1300, 'a'));
  t.files.open_text_file("in", 1, OpenMode::kInput);
  t.host.clear_log();
  for (int i = 0; i < 1300; ++i) {
    (void)read_raw(t.files, 1, 1);
  }
  EXPECT_EQ(3u, t.host.count("read /IN 512"));
  // The third read came back short with all the 1300 bytes the lookup saw:
  // that is the end, without an empty read to say so.
  EXPECT_TRUE(t.files.end_of_file(1));
  EXPECT_EQ(3u, t.host.count("read "));
  EXPECT_TRUE(t.files.end_of_file(1));
  EXPECT_EQ(3u, t.host.count("read "));
}

// A full buffer isn't written out yet: 512 bytes stay in memory, and the 513th pushes them to the
// host. The empty text adds no write of its own, and the close writes the one byte that is left.
TEST(TextFileOutput, WritesOutOnlyWhenTheBufferOverflows) {
  Files t;
  t.files.open_text_file("out", 3, OpenMode::kOutput);
  t.host.clear_log();
  t.files.write_text(3, std::string(512, 'a'));
  EXPECT_EQ(0u, t.host.count("write "));
  t.files.write_text(3, "b");
  t.files.write_text(3, "");
  t.files.close_files({3});
  // A file the open has just created has nothing to cut.
  const std::vector<std::string> want = {"write /OUT 512", "write /OUT 1",
                                         "close /OUT"};
  EXPECT_EQ(want, t.host.log());
  EXPECT_EQ(std::string(512, 'a') + "b", t.host.contents("/OUT"));
}

TEST(TextFileOutput, OneWritePer512Bytes) {
  Files t;
  t.files.open_text_file("out", 3, OpenMode::kOutput);
  t.host.clear_log();
  // A single long text is cut the same way as many short ones: 512, 512 and, at the close, 276
  // bytes.
  t.files.write_text(3, std::string(1300, 'x'));
  t.files.close_all_files();
  EXPECT_EQ(3u, t.host.count("write "));
  EXPECT_EQ(0u, t.host.count("truncate "));
  EXPECT_EQ(std::string(1300, 'x'), t.host.contents("/OUT"));
}

// Opening for output leaves the old bytes alone, and so does text that is still in the buffer. The
// cut comes with the first write-out, here at the close, so a program that stops before then
// hasn't lost the old file.
TEST(TextFileOutput, AnOldFileIsCutOnlyAtItsFirstWriteOut) {
  Files t;
  const std::string old(1000, 'o');
  t.host.add_file("/X_1.DAT", old);
  t.files.open_text_file("x_1.dat", 3, OpenMode::kOutput);
  EXPECT_EQ(old, t.host.contents("/X_1.DAT"));
  t.files.write_text(3, "0123456789");
  EXPECT_EQ(old, t.host.contents("/X_1.DAT"));
  t.files.close_files({3});
  EXPECT_EQ("0123456789", t.host.contents("/X_1.DAT"));

  // A close without any text still counts as writing out: the file ends up empty, not unchanged.
  t.files.open_text_file("x_1.dat", 3, OpenMode::kOutput);
  t.files.close_files({3});
  EXPECT_EQ("", t.host.contents("/X_1.DAT"));
}

// The name is put in upper case and its trailing blanks are dropped, while the existing directory
// keeps its own spelling. The text arrives as given: no CR is put before the LF and no byte 26 is
// added at the close.
TEST(TextFileOutput, ANewFileIsCreatedEmptyUnderItsDosName) {
  Files t;
  t.host.add_directory("/spool");
  t.files.open_text_file("\\spool\\new.x  ", 3, OpenMode::kOutput);
  EXPECT_EQ("", t.host.contents("/spool/NEW.X"));
  t.files.write_text(3, "data\n\x1a");
  t.files.close_files({3});
  EXPECT_EQ("data\n\x1a", t.host.contents("/spool/NEW.X"));
}

TEST(TextFileOutput, AFullDiskFreesTheChannelWith61) {
  Files t;
  t.files.open_text_file("out", 3, OpenMode::kOutput);
  // The 600 bytes overflow the buffer, so a block of 512 goes out during write_text itself and
  // finds room for only 100. Those stay in the file, the handle is closed, and the next write
  // finds the channel no longer open, hence 52.
  t.host.set_space_left(100);
  EXPECT_EQ(61,
            error_of([&] { t.files.write_text(3, std::string(600, 'z')); }));
  EXPECT_EQ(std::string(100, 'z'), t.host.contents("/OUT"));
  EXPECT_EQ(1u, t.host.count("close /OUT"));
  EXPECT_EQ(52, error_of([&] { t.files.write_text(3, "a"); }));
}

// A channel in use can't be opened again, and a file open on some channel can't be opened for
// output. Reading a file that is being written is allowed, so the order of the two opens matters.
// "\\out" is the same file as "out" here because the working directory is the root.
TEST(TextFileChannels, OpeningRules) {
  Files t;
  t.host.add_file("/X", "one\r\ntwo\r\n");
  t.files.open_text_file("x", 1, OpenMode::kInput);
  EXPECT_EQ("one", t.files.read_line(1));

  EXPECT_EQ(55, error_of([&] {
              t.files.open_text_file("other", 1, OpenMode::kInput);
            }));
  EXPECT_EQ("two", t.files.read_line(1));  // left where it was
  EXPECT_EQ(
      55, error_of([&] { t.files.open_text_file("X", 2, OpenMode::kOutput); }));

  t.files.open_text_file("out", 3, OpenMode::kOutput);
  t.files.open_text_file("OUT", 4, OpenMode::kInput);  // allowed
  EXPECT_EQ(55, error_of([&] {
              t.files.open_text_file("\\out", 5, OpenMode::kOutput);
            }));
  // Channel 7 was never opened and channel 1 is closed twice; neither is an error, so callers may
  // close without checking first.
  t.files.close_files({7, 1, 3, 4});
  t.files.close_files({1});
}

TEST(TextFileChannels, FailureNumbers) {
  Files t;
  t.host.add_file("/IN", "abc");
  t.files.open_text_file("in", 1, OpenMode::kInput);
  t.files.open_text_file("out", 2, OpenMode::kOutput);

  // Channel 1 is open for input, 2 for output, and 9 is closed. Using a closed channel gives 52.
  // In the wrong mode, the end test and writing give 54 but both ways of reading give 62. "a;b" on
  // channel 0 has two faults and gives 64, so the name is checked before the channel.
  struct Case {
    std::string_view name;
    int want;
    std::function<void()> call;
  };
  const Case kCases[] = {
      {"empty name", 52,
       [&] { t.files.open_text_file("", 9, OpenMode::kInput); }},
      {"channel 0", 52,
       [&] { t.files.open_text_file("in", 0, OpenMode::kInput); }},
      {"channel 256", 52,
       [&] { t.files.open_text_file("in", 256, OpenMode::kInput); }},
      {"bad name before channel", 64,
       [&] { t.files.open_text_file("a;b", 0, OpenMode::kInput); }},
      {"device name", 64,
       [&] { t.files.open_text_file("scrn:", 9, OpenMode::kOutput); }},
      {"missing file", 53,
       [&] { t.files.open_text_file("nothere", 9, OpenMode::kInput); }},
      {"missing directory", 76,
       [&] { t.files.open_text_file("\\no\\x", 9, OpenMode::kInput); }},
      {"missing directory, output", 76,
       [&] { t.files.open_text_file("\\no\\x", 9, OpenMode::kOutput); }},
      {"unmapped drive", 76,
       [&] { t.files.open_text_file("q:\\x", 9, OpenMode::kInput); }},
      {"end test, closed channel", 52, [&] { (void)t.files.end_of_file(9); }},
      {"read_line, closed channel", 52, [&] { (void)t.files.read_line(9); }},
      {"read_line, channel 300", 52, [&] { (void)t.files.read_line(300); }},
      {"read_piece, closed channel", 52,
       [&] {
         Bytes piece;
         (void)t.files.read_piece(9, '\n', 1, piece);
       }},
      {"write, closed channel", 52, [&] { t.files.write_text(9, "a"); }},
      {"end test on output", 54, [&] { (void)t.files.end_of_file(2); }},
      {"write on input", 54, [&] { t.files.write_text(1, "a"); }},
      {"read_line on output", 62, [&] { (void)t.files.read_line(2); }},
      {"read_piece on output", 62,
       [&] {
         Bytes piece;
         (void)t.files.read_piece(2, '\n', 1, piece);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, error_of(c.call));
  }
  // Channel 1 still starts at its first byte, so none of the failed calls above moved or closed
  // it.
  EXPECT_EQ("abc", read_raw(t.files, 1, 3));  // nothing disturbed
}

// The number depends on the mode as well as on the host's error: running out of handles is 53 for
// input but 67 for output.
TEST(TextFileChannels, HostRefusals) {
  struct Case {
    std::string_view name;
    std::string call;
    DosError error;
    OpenMode mode;
    int want;
  };
  const Case kCases[] = {
      {"input open denied", "open", DosError::kAccessDenied, OpenMode::kInput,
       75},
      {"input open, no handle", "open", DosError::kTooManyOpen,
       OpenMode::kInput, 53},
      {"output open denied", "open", DosError::kAccessDenied, OpenMode::kOutput,
       75},
      {"output open, no handle", "open", DosError::kTooManyOpen,
       OpenMode::kOutput, 67},
      {"read refused", "read", DosError::kOther, OpenMode::kInput, 75},
      {"read, device error", "read", DosError::kDeviceIo, OpenMode::kInput, 57},
      {"write-protected", "truncate", DosError::kWriteProtected,
       OpenMode::kOutput, 70},
      {"write refused", "write", DosError::kAccessDenied, OpenMode::kOutput,
       75},
      {"close refused", "close", DosError::kOther, OpenMode::kInput, 75},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Files t;
    t.host.add_file("/F", "data");
    // The failure is armed before the open and waits for the named host call. With mode kOutput
    // the single byte "x" stays buffered, so the truncate and write failures surface in
    // close_files, not in write_text.
    t.host.fail_next(c.call, c.error);
    EXPECT_EQ(c.want, error_of([&] {
                t.files.open_text_file("f", 1, c.mode);
                if (c.mode == OpenMode::kInput) {
                  (void)t.files.read_line(1);
                } else {
                  t.files.write_text(1, "x");
                }
                t.files.close_files({1});
              }));
    // Whatever failed, the channel ends up free after a close.
    t.files.close_all_files_quietly();
    EXPECT_EQ(
        0, error_of([&] { t.files.open_text_file("f", 1, OpenMode::kInput); }));
  }
}

// The file doesn't exist, so the refused open is the one that creates it. No room at that point
// gives 67, unlike the 61 for a disk that fills up while data is being written.
TEST(TextFileChannels, CreateWithoutADirectoryEntryGives67) {
  Files t;
  t.host.fail_next("open", DosError::kNoSpace);  // the create
  EXPECT_EQ(67, error_of([&] {
              t.files.open_text_file("new", 1, OpenMode::kOutput);
            }));
}

TEST(TextFileChannels, QuietCloseWritesEveryFileItCan) {
  Files t;
  t.files.open_text_file("a", 1, OpenMode::kOutput);
  t.files.open_text_file("b", 2, OpenMode::kOutput);
  t.files.write_text(1, "for a");
  t.files.write_text(2, "for b");
  // The failure hits the write of the first file, A. The close must carry on regardless: B gets
  // its five bytes, and both handles are released, A's included.
  t.host.fail_next("write", DosError::kDeviceIo);
  t.files.close_all_files_quietly();
  EXPECT_EQ(1u, t.host.count("write /B 5"));
  EXPECT_EQ(2u, t.host.count("close "));
  EXPECT_EQ("for b", t.host.contents("/B"));
  t.files.close_all_files();  // nothing left open
}

// Upper case, lower case and trailing blanks all lead to the one file stored in lower case.
// Several channels may read it at once, and each gets the full line because each keeps its own
// position.
TEST(TextFileChannels, NamesInAnyCaseOpenTheSameFile) {
  Files t;
  t.host.add_file("/convert.ctl", "settings");
  t.files.open_text_file("CONVERT.CTL", 1, OpenMode::kInput);
  t.files.open_text_file("convert.ctl", 2, OpenMode::kInput);
  t.files.open_text_file("convert.ctl  ", 3, OpenMode::kInput);
  EXPECT_EQ("settings", t.files.read_line(1));
  EXPECT_EQ("settings", t.files.read_line(2));
  EXPECT_EQ("settings", t.files.read_line(3));
  t.files.close_all_files();
}

}  // namespace
}  // namespace spool
