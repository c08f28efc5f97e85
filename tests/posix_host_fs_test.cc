#include "platform/posix_host_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace spool {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

// An open that blocks (a FIFO without a writer, say) would hold the whole
// CI run: the alarm ends the test binary instead, which fails it.
class HangGuard {
 public:
  HangGuard() { ::alarm(60); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

enum class Entry {
  kRegular,
  kLinkToFile,  // to a file outside the directory
  kDanglingLink,
  kLinkToDirectory,
  kFifo,  // no writer ever opens it
  kSocket,
  kDirectory,
};

// Makes `entry` at `path`; `outside` is a file and `outside_dir` a
// directory, neither in the directory the entry is made in.
void make_entry(Entry entry, const std::string& path,
                const std::string& outside, const std::string& outside_dir) {
  switch (entry) {
    case Entry::kRegular:
      write_file(path, "job");
      return;
    case Entry::kLinkToFile:
      ASSERT_EQ(0, ::symlink(outside.c_str(), path.c_str()));
      return;
    case Entry::kDanglingLink:
      ASSERT_EQ(0, ::symlink((outside + ".gone").c_str(), path.c_str()));
      return;
    case Entry::kLinkToDirectory:
      ASSERT_EQ(0, ::symlink(outside_dir.c_str(), path.c_str()));
      return;
    case Entry::kFifo:
      ASSERT_EQ(0, ::mkfifo(path.c_str(), 0666));
      return;
    case Entry::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      // The socket's name stays on the disk after its descriptor closes.
      const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                               sizeof address);
      ::close(fd);
      ASSERT_EQ(0, bound);
      return;
    }
    case Entry::kDirectory:
      ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
      return;
  }
}

std::vector<std::pair<std::string, FileKind>> listing_of(
    PosixHostFs& host, const std::string& directory, DosError& error) {
  std::vector<std::pair<std::string, FileKind>> entries;
  error =
      host.list_directory(directory, [&](std::string_view name, FileKind kind) {
        entries.emplace_back(std::string(name), kind);
      });
  return entries;
}

bool lstat_ok(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(DosErrorFromErrno, MapsEveryKindDosKnew) {
  struct Case {
    std::string_view name;
    int error_number;
    Named named;
    DosError want;
  };
  const Case kCases[] = {
      {"ENOENT of a name", ENOENT, Named::kFile, DosError::kFileNotFound},
      {"ENOENT of an unfollowed name", ENOENT, Named::kUnfollowedFile,
       DosError::kFileNotFound},
      {"ENOENT of a directory", ENOENT, Named::kDirectory,
       DosError::kPathNotFound},
      {"ENOTDIR", ENOTDIR, Named::kFile, DosError::kPathNotFound},
      {"ENOTDIR of a directory", ENOTDIR, Named::kDirectory,
       DosError::kPathNotFound},
      {"ELOOP on the way", ELOOP, Named::kFile, DosError::kPathNotFound},
      {"ELOOP of a link at the name", ELOOP, Named::kUnfollowedFile,
       DosError::kNotAFile},
      {"ELOOP on the way to a directory", ELOOP, Named::kDirectory,
       DosError::kPathNotFound},
      {"ENXIO", ENXIO, Named::kUnfollowedFile, DosError::kNotAFile},
      {"ENODEV", ENODEV, Named::kUnfollowedFile, DosError::kNotAFile},
      {"EACCES", EACCES, Named::kFile, DosError::kAccessDenied},
      {"EPERM", EPERM, Named::kFile, DosError::kAccessDenied},
      {"EISDIR", EISDIR, Named::kFile, DosError::kAccessDenied},
      {"EROFS", EROFS, Named::kFile, DosError::kWriteProtected},
      {"EMFILE", EMFILE, Named::kFile, DosError::kTooManyOpen},
      {"ENFILE", ENFILE, Named::kFile, DosError::kTooManyOpen},
      {"ENOSPC", ENOSPC, Named::kFile, DosError::kNoSpace},
      {"EDQUOT", EDQUOT, Named::kFile, DosError::kNoSpace},
      {"EIO", EIO, Named::kFile, DosError::kDeviceIo},
      {"EEXIST", EEXIST, Named::kFile, DosError::kExists},
      {"ENOTEMPTY", ENOTEMPTY, Named::kFile, DosError::kExists},
      {"ENOMEM", ENOMEM, Named::kFile, DosError::kNoMemory},
      {"EXDEV", EXDEV, Named::kFile, DosError::kOther},
      {"EBUSY", EBUSY, Named::kFile, DosError::kOther},
      {"none", 0, Named::kFile, DosError::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, dos_error_from_errno(c.error_number, c.named));
  }
}

// Whatever sits at a name in a spool, no call hangs on it, follows a link
// at it, or touches what a link points at; only a regular file is opened.
TEST(PosixHostFs, EntriesThatAreNoFile) {
  struct Case {
    std::string_view name;
    Entry entry;
    DosError read, write;  // open kRead, kWrite
    FileKind unfollowed;   // stat Follow::kNo
    DosError followed_error;
    FileKind followed;  // stat Follow::kYes
    FileKind listed;
    DosError remove;
  };
  const Case kCases[] = {
      {"regular file", Entry::kRegular, DosError::kNone, DosError::kNone,
       FileKind::kRegular, DosError::kNone, FileKind::kRegular,
       FileKind::kRegular, DosError::kNone},
      {"link to a file outside", Entry::kLinkToFile, DosError::kNotAFile,
       DosError::kNotAFile, FileKind::kOther, DosError::kNone,
       FileKind::kRegular, FileKind::kOther, DosError::kNone},
      {"dangling link", Entry::kDanglingLink, DosError::kNotAFile,
       DosError::kNotAFile, FileKind::kOther, DosError::kFileNotFound,
       FileKind::kOther, FileKind::kOther, DosError::kNone},
      {"link to a directory", Entry::kLinkToDirectory, DosError::kNotAFile,
       DosError::kNotAFile, FileKind::kOther, DosError::kNone,
       FileKind::kDirectory, FileKind::kOther, DosError::kNone},
      {"FIFO without a writer", Entry::kFifo, DosError::kNotAFile,
       DosError::kNotAFile, FileKind::kOther, DosError::kNone, FileKind::kOther,
       FileKind::kOther, DosError::kNone},
      {"unix socket", Entry::kSocket, DosError::kNotAFile, DosError::kNotAFile,
       FileKind::kOther, DosError::kNone, FileKind::kOther, FileKind::kOther,
       DosError::kNone},
      {"directory", Entry::kDirectory, DosError::kAccessDenied,
       DosError::kAccessDenied, FileKind::kDirectory, DosError::kNone,
       FileKind::kDirectory, FileKind::kDirectory, DosError::kAccessDenied},
  };
  HangGuard guard;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string outside = dir / "outside/target";
    write_file(outside, "mail");
    write_file(dir / "outside/dir/kept", "mail");
    ASSERT_EQ(0, ::mkdir((dir / "spool").c_str(), 0755));
    const std::string path = dir / "spool/entry";
    make_entry(c.entry, path, outside, dir / "outside/dir");
    PosixHostFs host;

    int handle = -1;
    HostStat st;
    st.size = 12345;
    EXPECT_EQ(c.read, host.open(path, HostOpen::kRead, handle, &st));
    if (c.read == DosError::kNone) {
      EXPECT_EQ(FileKind::kRegular, st.kind);
      EXPECT_EQ(3u, st.size);
      EXPECT_EQ(DosError::kNone, host.close(std::exchange(handle, -1)));
    } else {
      EXPECT_EQ(-1, handle);
      EXPECT_EQ(12345u, st.size);
    }
    EXPECT_EQ(c.write, host.open(path, HostOpen::kWrite, handle));
    if (c.write == DosError::kNone) {
      EXPECT_EQ(DosError::kNone, host.close(std::exchange(handle, -1)));
    }
    EXPECT_EQ(-1, handle);
    EXPECT_EQ(DosError::kExists, host.open(path, HostOpen::kCreateNew, handle));
    EXPECT_EQ(-1, handle);

    EXPECT_EQ(DosError::kNone, host.stat(path, st, Follow::kNo));
    EXPECT_EQ(c.unfollowed, st.kind);
    if (c.followed_error == DosError::kNone) {
      EXPECT_EQ(DosError::kNone, host.stat(path, st, Follow::kYes));
      EXPECT_EQ(c.followed, st.kind);
    } else {
      EXPECT_EQ(c.followed_error, host.stat(path, st, Follow::kYes));
    }

    DosError error = DosError::kOther;
    const auto listed = listing_of(host, dir / "spool", error);
    EXPECT_EQ(DosError::kNone, error);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("entry", listed[0].first);
    EXPECT_EQ(c.listed, listed[0].second);

    EXPECT_EQ(c.remove, host.remove(path));
    EXPECT_EQ(c.remove != DosError::kNone, lstat_ok(path));
    // What a link pointed at is as it was.
    EXPECT_EQ("mail", read_file(outside));
    EXPECT_EQ("mail", read_file(dir / "outside/dir/kept"));
    if (c.entry == Entry::kRegular) {
      continue;
    }
    EXPECT_EQ((std::vector<std::string>{"dir", "target"}),
              testing::list_dir(dir / "outside"));
  }
}

// The caller has looked its directories up; the seam takes no second look
// to tell a missing name from a missing directory, except where the call
// itself names two directories (rename) or a directory (list, create).
TEST(PosixHostFs, MissingNamesAndDirectories) {
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  write_file(dir / "there", "x");
  PosixHostFs host;
  HostStat st;
  int handle = -1;
  const auto list = [&](const std::string& path) {
    return host.list_directory(path, [](std::string_view, FileKind) {});
  };
  struct Case {
    std::string_view name;
    std::function<DosError()> call;
    DosError want;
  };
  const Case kCases[] = {
      {"stat of a missing name", [&] { return host.stat(dir / "no", st); },
       DosError::kFileNotFound},
      {"stat in a missing directory",
       [&] { return host.stat(dir / "nodir/x", st); }, DosError::kFileNotFound},
      {"stat under a file", [&] { return host.stat(dir / "file/x", st); },
       DosError::kPathNotFound},
      {"read of a missing name",
       [&] { return host.open(dir / "no", HostOpen::kRead, handle); },
       DosError::kFileNotFound},
      {"write of a missing name",
       [&] { return host.open(dir / "no", HostOpen::kWrite, handle); },
       DosError::kFileNotFound},
      {"read under a file",
       [&] { return host.open(dir / "file/x", HostOpen::kRead, handle); },
       DosError::kPathNotFound},
      {"create in a missing directory",
       [&] { return host.open(dir / "nodir/x", HostOpen::kCreateNew, handle); },
       DosError::kPathNotFound},
      {"create under a file",
       [&] { return host.open(dir / "file/x", HostOpen::kCreateNew, handle); },
       DosError::kPathNotFound},
      {"list of a missing directory", [&] { return list(dir / "nodir"); },
       DosError::kPathNotFound},
      {"list of a file", [&] { return list(dir / "file"); },
       DosError::kPathNotFound},
      {"remove of a missing name", [&] { return host.remove(dir / "no"); },
       DosError::kFileNotFound},
      {"remove under a file", [&] { return host.remove(dir / "file/x"); },
       DosError::kPathNotFound},
      {"rename of a missing name",
       [&] { return host.rename(dir / "no", dir / "new", Replace::kNo); },
       DosError::kFileNotFound},
      {"rename into a missing directory",
       [&] {
         return host.rename(dir / "there", dir / "nodir/x", Replace::kNo);
       },
       DosError::kPathNotFound},
      {"replacing rename into a missing directory",
       [&] {
         return host.rename(dir / "there", dir / "nodir/x", Replace::kYes);
       },
       DosError::kPathNotFound},
      {"sync of a missing directory",
       [&] { return host.sync_directory(dir / "nodir"); },
       DosError::kPathNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.call());
    EXPECT_EQ(-1, handle);
  }
  EXPECT_EQ("x", read_file(dir / "there"));
}

TEST(PosixHostFs, OpenFindsAFileAsItIs) {
  ScopedTempDir dir;
  write_file(dir / "file", "four");
  PosixHostFs host;
  HostStat st;
  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            host.open(dir / "file", HostOpen::kRead, handle, &st));
  EXPECT_EQ(FileKind::kRegular, st.kind);
  EXPECT_EQ(4u, st.size);
  struct stat real;
  ASSERT_EQ(0, ::stat((dir / "file").c_str(), &real));
  EXPECT_EQ(real.st_mtim.tv_sec * 1000000000 + real.st_mtim.tv_nsec,
            st.mtime_ns);
  char bytes[8];
  std::size_t done = 0;
  EXPECT_EQ(DosError::kNone, host.read(handle, bytes, sizeof bytes, done));
  EXPECT_EQ("four", std::string(bytes, done));
  EXPECT_EQ(DosError::kNone, host.close(handle));

  // kWrite keeps what is there: it writes over it from the start.
  ASSERT_EQ(DosError::kNone, host.open(dir / "file", HostOpen::kWrite, handle));
  EXPECT_EQ(DosError::kNone, host.write(handle, "FI", 2, done));
  EXPECT_EQ(2u, done);
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ("FIur", read_file(dir / "file"));
}

// Replace::kNo leaves whatever holds the new name as it was, a dangling
// link included: a look that found nothing there would have replaced it.
TEST(PosixHostFs, RenameWithoutReplaceKeepsWhatIsThere) {
  struct Case {
    std::string_view name;
    Entry entry;
  };
  const Case kCases[] = {
      {"file", Entry::kRegular},
      {"dangling link", Entry::kDanglingLink},
      {"link to a file", Entry::kLinkToFile},
      {"FIFO", Entry::kFifo},
      {"empty directory", Entry::kDirectory},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file(dir / "outside", "mail");
    write_file(dir / "spool/new", "new");
    make_entry(c.entry, dir / "spool/old", dir / "outside", dir.path());
    struct stat before;
    ASSERT_EQ(0, ::lstat((dir / "spool/old").c_str(), &before));
    PosixHostFs host;
    EXPECT_EQ(DosError::kExists,
              host.rename(dir / "spool/new", dir / "spool/old", Replace::kNo));
    // A nameless file is never linked over it either.
    int handle = -1;
    if (host.create_unnamed(dir / "spool", handle) == DosError::kNone) {
      std::size_t done = 0;
      EXPECT_EQ(DosError::kNone, host.write(handle, "copy", 4, done));
      EXPECT_EQ(DosError::kExists,
                host.link_unnamed(handle, dir / "spool/old"));
      EXPECT_EQ(DosError::kNone, host.close(handle));
    }
    struct stat after;
    ASSERT_EQ(0, ::lstat((dir / "spool/old").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ("new", read_file(dir / "spool/new"));
    EXPECT_EQ("mail", read_file(dir / "outside"));
  }

  ScopedTempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  PosixHostFs host;
  EXPECT_EQ(DosError::kNone, host.rename(dir / "a", dir / "c", Replace::kNo));
  EXPECT_EQ("new", read_file(dir / "c"));
  EXPECT_FALSE(file_exists(dir / "a"));
  EXPECT_EQ(DosError::kNone, host.rename(dir / "c", dir / "b", Replace::kYes));
  EXPECT_EQ("new", read_file(dir / "b"));
  EXPECT_FALSE(file_exists(dir / "c"));
}

// A nameless file is seen under no name until it is linked, and then under
// that one only; cut off before, it leaves nothing.
TEST(PosixHostFs, NamelessFileAppearsOnlyWhenLinked) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir / "spool");
  PosixHostFs host;
  int handle = -1;
  const DosError made = host.create_unnamed(dir / "spool", handle);
  if (made == DosError::kOther) {
    GTEST_SKIP() << "no nameless files on " << dir.path();
  }
  ASSERT_EQ(DosError::kNone, made);
  std::size_t done = 0;
  ASSERT_EQ(DosError::kNone, host.write(handle, "mail", 4, done));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "spool"));
  ASSERT_EQ(DosError::kNone, host.link_unnamed(handle, dir / "spool/NEW.DAT"));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ("mail", read_file(dir / "spool/NEW.DAT"));
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir / "spool"),
                             std::filesystem::directory_iterator()));

  ASSERT_EQ(DosError::kNone, host.create_unnamed(dir / "spool", handle));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir / "spool"),
                             std::filesystem::directory_iterator()));
  EXPECT_EQ(DosError::kPathNotFound,
            host.create_unnamed(dir / "missing", handle));
}

TEST(PosixHostFs, ListsADirectoryReachedThroughALink) {
  ScopedTempDir dir;
  write_file(dir / "real/job", "x");
  ASSERT_EQ(0, ::mkdir((dir / "real/sub").c_str(), 0755));
  ASSERT_EQ(0, ::symlink((dir / "real").c_str(), (dir / "link").c_str()));
  PosixHostFs host;
  DosError error = DosError::kOther;
  auto listed = listing_of(host, dir / "link", error);
  EXPECT_EQ(DosError::kNone, error);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::pair<std::string, FileKind>>{
                {"job", FileKind::kRegular}, {"sub", FileKind::kDirectory}}),
            listed);
  EXPECT_EQ(DosError::kNone, host.sync_directory(dir / "link"));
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

// --- Watches -------------------------------------------------------------

// Whether `path` is on a file system the seam watches; a temporary
// directory elsewhere (a network mount) leaves nothing to test.
bool on_watchable_file_system(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) {
    return false;
  }
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

#define SKIP_UNLESS_WATCHABLE(dir)                                  \
  if (!on_watchable_file_system((dir).path())) {                    \
    GTEST_SKIP() << (dir).path() << " is on a file system inotify " \
                 << "does not follow";                              \
  }

// The events read, one line each: "in: appeared job", with the watches'
// names as `names` gives them.
std::vector<std::string> events_of(
    PosixHostFs& host, const std::vector<std::pair<int, std::string>>& names) {
  std::vector<WatchEvent> events;
  EXPECT_EQ(DosError::kNone, host.read_events(events));
  std::vector<std::string> lines;
  for (const WatchEvent& event : events) {
    if (event.kind == WatchEvent::Kind::kOverflow) {
      lines.push_back("overflow, watch " + std::to_string(event.watch));
      continue;
    }
    std::string line = "watch " + std::to_string(event.watch);
    for (const auto& [watch, name] : names) {
      if (watch == event.watch) {
        line = name;
      }
    }
    switch (event.kind) {
      case WatchEvent::Kind::kAppeared:
        line += ": appeared " + event.name;
        break;
      case WatchEvent::Kind::kGone:
        line += ": gone " + event.name;
        break;
      case WatchEvent::Kind::kLost:
        line += ": lost" + event.name;
        break;
      case WatchEvent::Kind::kOverflow:
        break;
    }
    lines.push_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

// A burst of reports larger than one read holds, each of a long name: one
// call hands over every one, the last included, so that a file made after
// the burst is never missing from what the layer remembers.
TEST(PosixHostFs, WatchHandsOverABurstLargerThanOneRead) {
  ScopedTempDir dir;
  SKIP_UNLESS_WATCHABLE(dir);
  ASSERT_EQ(0, ::mkdir((dir / "spool").c_str(), 0755));
  PosixHostFs host;
  int watch = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "spool", watch));
  constexpr int kBurst = 1500;  // a few times what 64 KB of reports hold
  const std::string pad(180, 'n');
  for (int i = 0; i < kBurst; ++i) {
    const int fd = ::open((dir / ("spool/" + pad + std::to_string(i))).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  write_file(dir / "spool/LATE", "x");
  std::vector<WatchEvent> events;
  ASSERT_EQ(DosError::kNone, host.read_events(events));
  ASSERT_EQ(static_cast<std::size_t>(kBurst + 1), events.size());
  EXPECT_EQ("LATE", events.back().name);
  EXPECT_EQ(WatchEvent::Kind::kAppeared, events.back().kind);
}

TEST(PosixHostFs, WatchReportsEveryChangeInOrder) {
  ScopedTempDir dir;
  SKIP_UNLESS_WATCHABLE(dir);
  ASSERT_EQ(0, ::mkdir((dir / "spool").c_str(), 0755));
  write_file(dir / "elsewhere/in", "x");
  PosixHostFs host;
  int watch = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "spool", watch));
  const std::vector<std::pair<int, std::string>> names = {{watch, "spool"}};
  EXPECT_EQ(Lines{}, events_of(host, names));

  // The run's own changes, through the seam, and another program's.
  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            host.open(dir / "spool/a", HostOpen::kCreateNew, handle));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  write_file(dir / "spool/b", "x");
  ASSERT_EQ(
      0, ::rename((dir / "elsewhere/in").c_str(), (dir / "spool/c").c_str()));
  ASSERT_EQ(0, ::mkdir((dir / "spool/sub").c_str(), 0755));
  EXPECT_EQ(DosError::kNone,
            host.rename(dir / "spool/a", dir / "spool/d", Replace::kNo));
  ASSERT_EQ(
      0, ::rename((dir / "spool/c").c_str(), (dir / "elsewhere/out").c_str()));
  EXPECT_EQ(DosError::kNone, host.remove(dir / "spool/b"));
  EXPECT_EQ((Lines{"spool: appeared a", "spool: appeared b",
                   "spool: appeared c", "spool: appeared sub", "spool: gone a",
                   "spool: appeared d", "spool: gone c", "spool: gone b"}),
            events_of(host, names));
  EXPECT_EQ(Lines{}, events_of(host, names));

  // The directory's own removal ends the watch: one loss, nothing after.
  ASSERT_EQ(0, ::rmdir((dir / "spool/sub").c_str()));
  ASSERT_EQ(0, ::unlink((dir / "spool/d").c_str()));
  ASSERT_EQ(0, ::rmdir((dir / "spool").c_str()));
  EXPECT_EQ((Lines{"spool: gone sub", "spool: gone d", "spool: lost"}),
            events_of(host, names));
  EXPECT_EQ(Lines{}, events_of(host, names));

  // So does its move; what is made in it where it went is not reported,
  // even when it was made before the move was read.
  ASSERT_EQ(0, ::mkdir((dir / "moved").c_str(), 0755));
  ASSERT_EQ(DosError::kNone, host.watch(dir / "moved", watch));
  const std::vector<std::pair<int, std::string>> moved = {{watch, "moved"}};
  write_file(dir / "moved/job", "x");
  ASSERT_EQ(
      0, ::rename((dir / "moved").c_str(), (dir / "elsewhere/moved").c_str()));
  write_file(dir / "elsewhere/moved/late", "x");
  EXPECT_EQ((Lines{"moved: appeared job", "moved: lost"}),
            events_of(host, moved));
  write_file(dir / "elsewhere/moved/later", "x");
  EXPECT_EQ(Lines{}, events_of(host, moved));
  // Watched again where it is now, it is a new watch.
  int again = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "elsewhere/moved", again));
  EXPECT_NE(watch, again);
  ASSERT_EQ(0, ::unlink((dir / "elsewhere/moved/job").c_str()));
  EXPECT_EQ(Lines{"again: gone job"}, events_of(host, {{again, "again"}}));
}

TEST(PosixHostFs, EveryPathOfADirectoryHasOneWatch) {
  ScopedTempDir dir;
  SKIP_UNLESS_WATCHABLE(dir);
  ASSERT_EQ(0, ::mkdir((dir / "spool").c_str(), 0755));
  ASSERT_EQ(0, ::symlink((dir / "spool").c_str(), (dir / "link").c_str()));
  PosixHostFs host;
  int watch = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "spool", watch));
  const std::string kPaths[] = {dir / "spool", dir / "link", dir / "spool/.",
                                dir / "link/../spool"};
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    int same = -1;
    EXPECT_EQ(DosError::kNone, host.watch(path, same));
    EXPECT_EQ(watch, same);
  }
  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            host.open(dir / "link/job", HostOpen::kCreateNew, handle));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ(Lines{"spool: appeared job"}, events_of(host, {{watch, "spool"}}));

  // One unwatch ends it for every path; the names stay in reach.
  host.unwatch(watch);
  write_file(dir / "spool/other", "x");
  EXPECT_EQ(Lines{}, events_of(host, {}));
  EXPECT_EQ(DosError::kNone,
            host.rename(dir / "link/job", dir / "spool/.job", Replace::kNo));
  EXPECT_EQ(DosError::kNone, host.remove(dir / "spool/./.job"));
  EXPECT_EQ(Lines{"other"}, testing::list_dir(dir / "spool"));
  host.unwatch(watch);  // a second time does nothing
}

// A watched directory is reached through the descriptor its watch keeps:
// once the watch reports it moved away, names go by the path again and
// reach the directory now there.
TEST(PosixHostFs, KeptDirectoryGoesWithItsWatch) {
  ScopedTempDir dir;
  SKIP_UNLESS_WATCHABLE(dir);
  ASSERT_EQ(0, ::mkdir((dir / "in").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((dir / "out").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((dir / "plain").c_str(), 0755));
  PosixHostFs host;
  int in = -1;
  int out = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "in", in));
  ASSERT_EQ(DosError::kNone, host.watch(dir / "out", out));
  EXPECT_NE(in, out);
  const std::vector<std::pair<int, std::string>> names = {{in, "in"},
                                                          {out, "out"}};

  // Between two kept directories, and a kept one and one named by path.
  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            host.open(dir / "in/job", HostOpen::kCreateNew, handle));
  std::size_t done = 0;
  EXPECT_EQ(DosError::kNone, host.write(handle, "mail", 4, done));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ(DosError::kNone,
            host.rename(dir / "in/job", dir / "out/job", Replace::kNo));
  EXPECT_EQ(DosError::kNone, host.sync_directory(dir / "out"));
  EXPECT_EQ(DosError::kNone,
            host.rename(dir / "out/job", dir / "plain/job", Replace::kNo));
  EXPECT_EQ(DosError::kNone,
            host.rename(dir / "plain/job", dir / "in/job", Replace::kNo));
  HostStat st;
  EXPECT_EQ(DosError::kNone, host.stat(dir / "in/job", st));
  EXPECT_EQ(4u, st.size);
  EXPECT_EQ((Lines{"in: appeared job", "in: gone job", "out: appeared job",
                   "out: gone job", "in: appeared job"}),
            events_of(host, names));

  ASSERT_EQ(0, ::rename((dir / "in").c_str(), (dir / "in.old").c_str()));
  ASSERT_EQ(0, ::mkdir((dir / "in").c_str(), 0755));
  EXPECT_EQ(Lines{"in: lost"}, events_of(host, names));

  EXPECT_EQ(DosError::kFileNotFound, host.stat(dir / "in/job", st));
  ASSERT_EQ(DosError::kNone,
            host.open(dir / "in/new", HostOpen::kCreateNew, handle));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  EXPECT_EQ(DosError::kNone, host.sync_directory(dir / "in"));
  EXPECT_TRUE(file_exists(dir / "in/new"));
  EXPECT_FALSE(file_exists(dir / "in.old/new"));
  EXPECT_EQ("mail", read_file(dir / "in.old/job"));
  // The other watch is as it was.
  ASSERT_EQ(0,
            ::rename((dir / "in.old/job").c_str(), (dir / "out/job").c_str()));
  EXPECT_EQ(Lines{"out: appeared job"}, events_of(host, names));
}

TEST(PosixHostFs, ChangesBeyondTheQueueGiveOverflow) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0) {
    GTEST_SKIP() << "no inotify queue limit to read";
  }
  if (limit > 1 << 17) {
    GTEST_SKIP() << "inotify queues hold " << limit << " events";
  }
  ScopedTempDir dir;
  SKIP_UNLESS_WATCHABLE(dir);
  ASSERT_EQ(0, ::mkdir((dir / "spool").c_str(), 0755));
  write_file(dir / "spool/a", "x");
  PosixHostFs host;
  int watch = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "spool", watch));
  // Each rename is two events, a move out and a move in.
  const std::string a = dir / "spool/a";
  const std::string b = dir / "spool/b";
  for (long i = 0; i <= limit / 2; ++i) {
    ASSERT_EQ(0, ::rename(a.c_str(), b.c_str()));
    ASSERT_EQ(0, ::rename(b.c_str(), a.c_str()));
  }
  std::vector<WatchEvent> events;
  ASSERT_EQ(DosError::kNone, host.read_events(events));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(WatchEvent::Kind::kOverflow, events.back().kind);
  EXPECT_EQ(-1, events.back().watch);
  EXPECT_EQ(Lines{}, events_of(host, {}));
  // The watch itself lives on.
  ASSERT_EQ(0, ::unlink(a.c_str()));
  EXPECT_EQ(Lines{"spool: gone a"}, events_of(host, {{watch, "spool"}}));
}

// An overlay mount (a container's root, a live system's) is watched: every
// change it allows is made through the mount, where the kernel reports it,
// a directory of a lower layer (copied up at its first change) included.
// Mounting one needs the right to; without it there is nothing to test.
TEST(PosixHostFs, WatchFollowsAnOverlayMount) {
  ScopedTempDir dir;
  for (const char* sub : {"lower/spool", "upper", "work", "merged"}) {
    std::filesystem::create_directories(dir / sub);
  }
  write_file(dir / "lower/spool/old", "x");
  const std::string options = "lowerdir=" + (dir / "lower") +
                              ",upperdir=" + (dir / "upper") +
                              ",workdir=" + (dir / "work");
  if (::mount("overlay", (dir / "merged").c_str(), "overlay", 0,
              options.c_str()) != 0) {
    GTEST_SKIP() << "no overlay mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "merged"};

  PosixHostFs host;
  int watch = -1;
  ASSERT_EQ(DosError::kNone, host.watch(dir / "merged/spool", watch));
  const std::vector<std::pair<int, std::string>> names = {{watch, "spool"}};
  int handle = -1;
  ASSERT_EQ(DosError::kNone,
            host.open(dir / "merged/spool/new", HostOpen::kCreateNew, handle));
  EXPECT_EQ(DosError::kNone, host.close(handle));
  write_file(dir / "merged/spool/other", "x");
  EXPECT_EQ(DosError::kNone,
            host.rename(dir / "merged/spool/new", dir / "merged/spool/job",
                        Replace::kNo));
  EXPECT_EQ(DosError::kNone, host.remove(dir / "merged/spool/old"));
  EXPECT_EQ(
      (Lines{"spool: appeared new", "spool: appeared other", "spool: gone new",
             "spool: appeared job", "spool: gone old"}),
      events_of(host, names));
}

// Where inotify cannot hear every change of a name, the seam says so and
// the directory is asked every time.
TEST(PosixHostFs, WatchRefusesFileSystemsItCannotFollow) {
  struct Case {
    std::string_view path;
    std::uint32_t magic;  // the file system the case is about
  };
  const Case kCases[] = {
      {"/proc", PROC_SUPER_MAGIC},
      {"/proc/self", PROC_SUPER_MAGIC},
      {"/sys", SYSFS_MAGIC},
      {"/dev/pts", DEVPTS_SUPER_MAGIC},
  };
  PosixHostFs host;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string path(c.path);
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0 ||
        static_cast<std::uint32_t>(fs.f_type) != c.magic) {
      continue;  // not mounted here as it usually is
    }
    int watch = 12345;
    EXPECT_EQ(DosError::kOther, host.watch(path, watch));
    EXPECT_EQ(12345, watch);
  }

  ScopedTempDir dir;
  write_file(dir / "file", "x");
  int watch = 12345;
  EXPECT_EQ(DosError::kPathNotFound, host.watch(dir / "missing", watch));
  EXPECT_EQ(DosError::kPathNotFound, host.watch(dir / "file", watch));
  EXPECT_EQ(12345, watch);
}

}  // namespace
}  // namespace spool

namespace spool {
namespace {

// A read lease tells a writer that had the file open before it was asked
// for, and one that opens it while the lease is held (that writer's open
// waits for the holder's close, and the break is told by its signal).
TEST(PosixHostFs, WritersBeforeAndSinceTheLease) {
  testing::ScopedTempDir dir;
  const std::string path = dir / "job";
  testing::write_file(path, "F d_abcdef.123\n");
  PosixHostFs host;

  const int early = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(early, 0);
  int handle = -1;
  ASSERT_EQ(DosError::kNone, host.open(path, HostOpen::kRead, handle));
  EXPECT_EQ(Writers::kSome, host.writers(handle));
  ::close(early);
  ASSERT_EQ(Writers::kNone, host.writers(handle));
  EXPECT_EQ(Writers::kNone, host.writers_since(handle));

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(handle);  // the lease's file is the parent's alone
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    _exit(fd >= 0 && ::write(fd, "C rmail\n", 8) == 8 ? 0 : 1);
  }
  // The writer's open breaks the lease at once; the report comes by signal.
  Writers since = Writers::kNone;
  for (int i = 0; i < 500 && since == Writers::kNone; ++i) {
    ::usleep(10'000);
    since = host.writers_since(handle);
  }
  EXPECT_EQ(Writers::kSome, since);
  EXPECT_EQ(DosError::kNone, host.close(handle));
  int status = -1;
  ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("F d_abcdef.123\nC rmail\n", testing::read_file(path));
}

}  // namespace
}  // namespace spool
