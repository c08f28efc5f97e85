// DosFs and TextFiles over the real host: DOS names on a mapped drive,
// files created for everyone, refusals as DOS numbers them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "dosfs/dos_fs.h"
#include "platform/posix_host_fs.h"
#include "run/text_file.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::error_of;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

// The process's working directory for one test, given back afterwards.
class ScopedWorkingDirectory {
 public:
  // The working directory belongs to the whole process, so the old one is saved before the change;
  // getcwd with a null buffer allocates the string itself.
  explicit ScopedWorkingDirectory(const std::string& path)
      : saved_(::getcwd(nullptr, 0)) {
    EXPECT_EQ(0, ::chdir(path.c_str()));
  }
  ~ScopedWorkingDirectory() {
    // A failed getcwd leaves null here, and then there is no directory to return to.
    if (saved_ != nullptr) {
      (void)::chdir(saved_);
      std::free(saved_);
    }
  }
  // A copy would free the same saved path a second time.
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  char* saved_;
};

TEST(PosixHostFs, TextFilesOnAMappedDrive) {
  ScopedTempDir dir;
  write_file(dir / "uucp/Spool/abcde.c", "lower\r\n");
  write_file(dir / "uucp/Spool/MiXed.TxT", "mixed\r\n");
  write_file(dir / "uucp/Spool/README", "plain\r\n");
  PosixHostFs host;
  // Declared after dir, so it is destroyed first: the process has left the directory before dir's
  // own destructor runs.
  ScopedWorkingDirectory cwd(dir / "uucp/Spool");
  DosFs fs(host, {"DOSDRIVE_C=" + dir.path() + "/"});
  TextFiles files(fs);

  // The drive's root is the temporary directory, so the working directory uucp/Spool reads as
  // C:\UUCP\SPOOL and the bare x lands there in capitals.
  EXPECT_EQ("C:\\UUCP\\SPOOL\\X", fs.normalise_file_name("x"));
  // Trailing blanks do not count, and the lower-case file on the disk is still found; below, a
  // bare trailing dot finds README, which has no extension.
  files.open_text_file("abcde.c  ", 1, OpenMode::kInput);
  files.open_text_file("c:\\uucp\\spool\\mixed.txt", 2, OpenMode::kInput);
  files.open_text_file("readme.   ", 3, OpenMode::kInput);
  EXPECT_EQ("lower", files.read_line(1));
  EXPECT_EQ("mixed", files.read_line(2));
  EXPECT_EQ("plain", files.read_line(3));

  files.open_text_file("new.x", 4, OpenMode::kOutput);
  files.write_text(4, "abc\n");
  files.close_all_files();
  EXPECT_EQ("abc\n", read_file(dir / "uucp/Spool/NEW.X"));

  // A missing name in an existing directory gives 53; a missing directory, or a file used as one,
  // gives 76.
  EXPECT_EQ(53, error_of([&] {
              files.open_text_file("nothere", 1, OpenMode::kInput);
            }));
  EXPECT_EQ(76, error_of([&] {
              files.open_text_file("\\nodir\\x", 1, OpenMode::kInput);
            }));
  EXPECT_EQ(76, error_of([&] {
              files.open_text_file("readme\\x", 1, OpenMode::kInput);
            }));
}

TEST(PosixHostFs, TextInputReadsAFileWholeThatChangedSinceItsLookup) {
  // The size seen at the open only tells when a short read is the end: a
  // file that grows before its first read, or shrinks, is read as it is.
  struct Case {
    std::string_view name;
    std::size_t at_open, at_read;
  };
  const Case kCases[] = {{"same", 700, 700},
                         {"grown past a block", 700, 1500},
                         {"grown within the block", 100, 300},
                         {"shrunk", 1500, 40},
                         {"emptied", 600, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file(dir / "in", std::string(c.at_open, 'a'));
    PosixHostFs host;
    DosFs fs(host, {"DOSDRIVE_C=" + dir.path()});
    TextFiles files(fs);
    files.open_text_file("c:\\in", 1, OpenMode::kInput);
    // The file is open but not yet read. The new bytes are b, so an a kept from the open would
    // fail the comparison below.
    write_file(dir / "in", std::string(c.at_read, 'b'));
    std::size_t count = 0;
    // One byte a turn makes count the length read: 40 for the shrunk file, and no turn at all for
    // the emptied one.
    while (!files.end_of_file(1)) {
      EXPECT_EQ(Bytes("b"), testing::read_raw(files, 1, 1));
      ++count;
    }
    EXPECT_EQ(c.at_read, count);
  }
}

TEST(PosixHostFs, CreatedFilesAreForEveryone) {
  ScopedTempDir dir;
  PosixHostFs host;
  // With no umask the mode is exactly what the host asked for; under 022, 0666 would arrive as
  // 0644. The old mask returns before the first ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(0);
  int handle = -1;
  const DosError error = host.open(dir / "f", HostOpen::kCreateNew, handle);
  ::umask(old_mask);
  ASSERT_EQ(DosError::kNone, error);
  host.close(handle);
  struct stat st;
  ASSERT_EQ(0, ::stat((dir / "f").c_str(), &st));
  EXPECT_EQ(0666u, st.st_mode & 0777u);
}

TEST(PosixHostFs, ReadOnlyDirectoryGives75) {
  ScopedTempDir dir;
  write_file(dir / "ro/keep", "");
  // The child running as another user must be able to pass through this directory to reach ro.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod((dir / "ro").c_str(), 0555));
  // In a child, so that root can give up the right to write anywhere.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
          // Any status but 75 fails the test, so a child that could not give up root is not
          // mistaken for a refusal.
          std::_Exit(1);
        }
        PosixHostFs host;
        DosFs fs(host, {"DOSDRIVE_C=" + dir.path()});
        TextFiles files(fs);
        std::_Exit(error_of([&] {
          files.open_text_file("c:\\ro\\new", 1, OpenMode::kOutput);
        }));
      },
      ::testing::ExitedWithCode(75), "");
}

}  // namespace
}  // namespace spool
