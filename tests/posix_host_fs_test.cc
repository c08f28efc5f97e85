#include "platform/posix_host_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/dos_fs.h"
#include "common/fatal_error.h"
#include "common/text_file.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

using testing::error_of;

// The process's working directory for one test, given back afterwards.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path)
      : saved_(::getcwd(nullptr, 0)) {
    EXPECT_EQ(0, ::chdir(path.c_str()));
  }
  ~ScopedWorkingDirectory() {
    if (saved_ != nullptr) {
      (void)::chdir(saved_);
      std::free(saved_);
    }
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  char* saved_;
};

TEST(DosErrorFromErrno, MapsEveryKindDosKnew) {
  struct Case {
    std::string_view name;
    int error_number;
    bool directory_present;
    DosError want;
  };
  const Case kCases[] = {
      {"ENOENT, directory there", ENOENT, true, DosError::kFileNotFound},
      {"ENOENT in the directory part", ENOENT, false, DosError::kPathNotFound},
      {"ENOTDIR", ENOTDIR, true, DosError::kPathNotFound},
      {"EACCES", EACCES, true, DosError::kAccessDenied},
      {"EPERM", EPERM, true, DosError::kAccessDenied},
      {"EISDIR", EISDIR, true, DosError::kAccessDenied},
      {"EROFS", EROFS, true, DosError::kWriteProtected},
      {"EMFILE", EMFILE, true, DosError::kTooManyOpen},
      {"ENFILE", ENFILE, true, DosError::kTooManyOpen},
      {"ENOSPC", ENOSPC, true, DosError::kNoSpace},
      {"EDQUOT", EDQUOT, true, DosError::kNoSpace},
      {"EIO", EIO, true, DosError::kDeviceIo},
      {"EEXIST", EEXIST, true, DosError::kExists},
      {"ENOMEM", ENOMEM, true, DosError::kNoMemory},
      {"EBUSY", EBUSY, true, DosError::kOther},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want,
              dos_error_from_errno(c.error_number, c.directory_present));
  }
}

TEST(PosixHostFs, MissingFileVersusMissingDirectory) {
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  PosixHostFs host;
  HostStat st;
  EXPECT_EQ(DosError::kFileNotFound, host.stat(dir / "nothere", st));
  EXPECT_EQ(DosError::kPathNotFound, host.stat(dir / "nodir/x", st));
  EXPECT_EQ(DosError::kPathNotFound, host.stat(dir / "file/x", st));
  int handle = -1;
  EXPECT_EQ(DosError::kPathNotFound,
            host.open(dir / "nodir/x", HostOpen::kCreateNew, handle));
  // Linux would read a directory; DOS refused it.
  EXPECT_EQ(DosError::kAccessDenied,
            host.open(dir.path(), HostOpen::kRead, handle));
}

// The open that is a lookup answers as probe() and open() would together.
TEST(PosixHostFs, OpenToReadIsProbeAndOpenInOne) {
  ScopedTempDir dir;
  write_file(dir / "file", "four");
  std::filesystem::create_directory(dir / "sub");
  PosixHostFs host;
  HostStat st;
  int handle = -1;
  ASSERT_EQ(DosError::kNone, host.open_to_read(dir / "file", handle, st));
  EXPECT_FALSE(st.is_directory);
  EXPECT_EQ(4u, st.size);
  char bytes[8];
  std::size_t done = 0;
  EXPECT_EQ(DosError::kNone, host.read(handle, bytes, sizeof bytes, done));
  EXPECT_EQ("four", std::string(bytes, done));
  EXPECT_EQ(DosError::kNone, host.close(handle));

  handle = -1;
  EXPECT_EQ(DosError::kFileNotFound,
            host.open_to_read(dir / "nothere", handle, st));
  EXPECT_EQ(DosError::kAccessDenied,
            host.open_to_read(dir / "sub", handle, st));
  EXPECT_EQ(-1, handle);
}

TEST(PosixHostFs, RenameWithoutReplaceKeepsTheExistingFile) {
  ScopedTempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  PosixHostFs host;
  EXPECT_EQ(DosError::kExists, host.rename(dir / "a", dir / "b", Replace::kNo));
  EXPECT_EQ("old", read_file(dir / "b"));
  EXPECT_EQ("new", read_file(dir / "a"));
  EXPECT_EQ(DosError::kFileNotFound,
            host.rename(dir / "gone", dir / "c", Replace::kNo));
  EXPECT_EQ(DosError::kPathNotFound,
            host.rename(dir / "a", dir / "nodir/c", Replace::kNo));
  EXPECT_EQ(DosError::kNone, host.rename(dir / "a", dir / "b", Replace::kYes));
  EXPECT_EQ("new", read_file(dir / "b"));
}

// More directories than it keeps open: files move between every pair, the
// first ones kept and the later ones named by their paths.
TEST(PosixHostFs, ManyDirectoriesKeptAndNamedByPath) {
  ScopedTempDir dir;
  constexpr int kDirectories = 40;
  const auto in = [&dir](int i, std::string_view leaf) {
    std::string relative = "d";
    relative += std::to_string(i);
    relative += leaf;
    return dir / relative;
  };
  for (int i = 0; i < kDirectories; ++i) {
    ASSERT_EQ(0, ::mkdir(in(i, "").c_str(), 0755));
  }
  write_file(in(0, "/f"), "mail");
  PosixHostFs host;
  for (int i = 1; i < kDirectories; ++i) {
    ASSERT_EQ(DosError::kNone,
              host.rename(in(i - 1, "/f"), in(i, "/f"), Replace::kNo));
    ASSERT_EQ(DosError::kNone, host.sync_directory(in(i, "")));
    HostStat st;
    EXPECT_EQ(DosError::kFileNotFound, host.stat(in(i - 1, "/f"), st));
  }
  for (int i = kDirectories - 1; i > 0; --i) {
    ASSERT_EQ(DosError::kNone,
              host.rename(in(i, "/f"), in(i - 1, "/f"), Replace::kNo));
  }
  EXPECT_EQ("mail", read_file(in(0, "/f")));
}

TEST(PosixHostFs, CopiesContentsFromThePositionWhateverSizeWasSeen) {
  // The size a lookup saw only spares the call that hears the end: a file
  // that has grown or shrunk since is copied whole all the same.
  ScopedTempDir dir;
  std::string data;
  for (int i = 0; i < 100000; ++i) {
    data += static_cast<char>('a' + i % 26);
  }
  write_file(dir / "src", data);
  const std::optional<std::uint64_t> kSizes[] = {
      std::nullopt, data.size() - 10, data.size(), 0, 5, 3 * data.size()};
  for (const auto size_seen : kSizes) {
    SCOPED_TRACE(size_seen ? std::to_string(*size_seen) : "none");
    PosixHostFs host;
    int from = -1;
    int to = -1;
    ASSERT_EQ(DosError::kNone, host.open(dir / "src", HostOpen::kRead, from));
    std::filesystem::remove(dir.path() + "/dst");
    ASSERT_EQ(DosError::kNone,
              host.open(dir / "dst", HostOpen::kCreateNew, to));
    char first[10];
    std::size_t done = 0;
    ASSERT_EQ(DosError::kNone, host.read(from, first, sizeof first, done));
    std::uint64_t copied = 0;
    EXPECT_EQ(DosError::kNone, host.copy_contents(from, to, size_seen, copied));
    EXPECT_EQ(data.size() - 10, copied);
    EXPECT_EQ(DosError::kNone, host.close(from));
    EXPECT_EQ(DosError::kNone, host.close(to));
    EXPECT_EQ(data.substr(10), read_file(dir / "dst"));
  }
}

TEST(PosixHostFs, TextFilesOnAMappedDrive) {
  ScopedTempDir dir;
  write_file(dir / "uucp/Spool/abcde.c", "lower\r\n");
  write_file(dir / "uucp/Spool/MiXed.TxT", "mixed\r\n");
  write_file(dir / "uucp/Spool/README", "plain\r\n");
  PosixHostFs host;
  ScopedWorkingDirectory cwd(dir / "uucp/Spool");
  DosFs fs(host, {"DOSDRIVE_C=" + dir.path() + "/"});
  TextFiles files(fs);

  EXPECT_EQ("C:\\UUCP\\SPOOL\\X", fs.normalise_file_name("x"));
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
    write_file(dir / "in", std::string(c.at_read, 'b'));
    std::size_t count = 0;
    while (!files.end_of_file(1)) {
      EXPECT_EQ(Bytes("b"), files.read_bytes(1, 1));
      ++count;
    }
    EXPECT_EQ(c.at_read, count);
  }
}

TEST(PosixHostFs, CreatedFilesAreForEveryone) {
  ScopedTempDir dir;
  PosixHostFs host;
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
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod((dir / "ro").c_str(), 0555));
  // In a child, so that root can give up the right to write anywhere.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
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
