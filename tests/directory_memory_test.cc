// What the file layer remembers of a directory never disagrees with a
// fresh look: each foreign change below is made to a spool the layer
// remembers, and a file made after it is found, by a lookup and by a
// listing, exactly as a layer that remembers nothing finds it. Every case
// runs on the real host and on the in-memory one, so that the fake is
// never blinder than the kernel.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dosfs/dos_fs.h"
#include "platform/posix_host_fs.h"
#include "tests/memory_host_fs.h"
#include "tests/test_support.h"

namespace spool {
namespace {

using testing::MemoryHostFs;
using testing::ScopedTempDir;

// A foreign program's hand on one host: its paths are relative to the
// drive's root.
class Tree {
 public:
  virtual ~Tree() = default;
  virtual HostFs& host() = 0;
  virtual std::string root() const = 0;
  virtual void directory(const std::string& path) = 0;
  virtual void file(const std::string& path) = 0;
  virtual void link(const std::string& path, const std::string& target) = 0;
  // Moves `from` to `to`, replacing an empty directory there.
  virtual void move(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
};

class RealTree : public Tree {
 public:
  HostFs& host() override { return host_; }
  std::string root() const override { return dir_.path(); }
  void directory(const std::string& path) override {
    ASSERT_EQ(0, ::mkdir(full(path).c_str(), 0755)) << path;
  }
  void file(const std::string& path) override {
    testing::write_file(full(path), "");
  }
  void link(const std::string& path, const std::string& target) override {
    ASSERT_EQ(0, ::symlink(target.c_str(), full(path).c_str())) << path;
  }
  void move(const std::string& from, const std::string& to) override {
    ASSERT_EQ(0, ::rename(full(from).c_str(), full(to).c_str())) << from;
  }
  void remove(const std::string& path) override {
    const std::string p = full(path);
    ASSERT_TRUE(::unlink(p.c_str()) == 0 || ::rmdir(p.c_str()) == 0) << path;
  }

 private:
  std::string full(const std::string& path) const {
    return dir_.path() + "/" + path;
  }
  ScopedTempDir dir_;
  PosixHostFs host_;
};

class MemoryTree : public Tree {
 public:
  MemoryTree() { host_.add_directory("/c"); }
  HostFs& host() override { return host_; }
  std::string root() const override { return "/c"; }
  void directory(const std::string& path) override {
    host_.add_directory(full(path));
  }
  void file(const std::string& path) override {
    host_.add_file(full(path), "");
  }
  void link(const std::string& path, const std::string& target) override {
    host_.add_symlink(full(path), target);
  }
  void move(const std::string& from, const std::string& to) override {
    ASSERT_TRUE(host_.rename_entry(full(from), full(to))) << from;
  }
  void remove(const std::string& path) override {
    ASSERT_TRUE(host_.remove_entry(full(path))) << path;
  }

 private:
  std::string full(const std::string& path) const { return "/c/" + path; }
  MemoryHostFs host_;
};

struct Change {
  const char* name;
  // The tree before: C:\SPOOL\ is the spool the layer remembers.
  std::function<void(Tree&)> before;
  // The foreign change, after which C:\SPOOL\NEW.X is made.
  std::function<void(Tree&)> change;
};

const Change kChanges[] = {
    {"more reports than one read holds", [](Tree& t) { t.directory("SPOOL"); },
     [](Tree& t) {
       for (int i = 0; i < 1500; ++i) {
         t.file("SPOOL/BURST" + std::to_string(i) + ".LONG_NAME_FOR_REPORTS");
       }
     }},
    {"a directory renamed over the watched one",
     [](Tree& t) {
       t.directory("SPOOL");
       t.directory("OTHER");
     },
     [](Tree& t) { t.move("OTHER", "SPOOL"); }},
    {"the spool a link, its directory removed and made again",
     [](Tree& t) {
       t.directory("REAL");
       t.link("SPOOL", "REAL");
     },
     [](Tree& t) {
       t.remove("REAL");
       t.directory("REAL");
     }},
    {"a link on the way pointed elsewhere",
     [](Tree& t) {
       t.directory("ONE");
       t.directory("ONE/SPOOL");
       t.directory("TWO");
       t.directory("TWO/SPOOL");
       t.link("UP", "ONE");
     },
     [](Tree& t) {
       t.remove("UP");
       t.link("UP", "TWO");
     }},
    {"a directory above the spool renamed",
     [](Tree& t) {
       t.directory("UP");
       t.directory("UP/SPOOL");
     },
     [](Tree& t) {
       t.move("UP", "OLD");
       t.directory("UP");
       t.directory("UP/SPOOL");
     }},
};

// The spool's DOS path in each case.
std::string spool_of(const Change& change) {
  const std::string name = change.name;
  return name.find("on the way") != std::string::npos ||
                 name.find("above") != std::string::npos
             ? "C:\\UP\\SPOOL"
             : "C:\\SPOOL";
}

std::vector<std::string> listing(DosFs& fs, const std::string& directory) {
  std::vector<std::string> names;
  EXPECT_EQ(DosError::kNone,
            fs.list_directory(directory, [&](std::string_view name, FileKind) {
              names.emplace_back(name);
            }));
  return names;
}

void check(Tree& tree, const Change& change, bool in_one_step) {
  change.before(tree);
  const std::string spool = spool_of(change);
  const std::string made = (spool == "C:\\SPOOL" ? "SPOOL" : "UP/SPOOL");
  DosFs fs(tree.host(), {"DOSDRIVE_C=" + tree.root() + "/"});
  // Remembered: a miss, then the listing.
  EXPECT_EQ(DosError::kFileNotFound, fs.resolve(spool + "\\NEW.X").error);
  (void)listing(fs, spool);
  change.change(tree);
  tree.file(made + "/NEW.X");
  std::optional<DosFs::Step> step;
  if (in_one_step) {
    step.emplace(fs);  // a new step, as each job is
  }
  const Resolved found = fs.resolve(spool + "\\NEW.X");
  EXPECT_EQ(DosError::kNone, found.error);
  const std::vector<std::string> names = listing(fs, spool);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "NEW.X"));
  // A layer that remembers nothing agrees.
  DosFs fresh(tree.host(), {"DOSDRIVE_C=" + tree.root() + "/"});
  EXPECT_EQ(found.host_path, fresh.resolve(spool + "\\NEW.X").host_path);
}

TEST(DirectoryMemory, NeverDisagreesWithAFreshLook) {
  for (const Change& change : kChanges) {
    for (const bool real : {true, false}) {
      for (const bool in_one_step : {false, true}) {
        SCOPED_TRACE(std::string(change.name) +
                     (real ? ", real host" : ", in memory") +
                     (in_one_step ? ", in a step" : ""));
        std::unique_ptr<Tree> tree;
        if (real) {
          tree = std::make_unique<RealTree>();
        } else {
          tree = std::make_unique<MemoryTree>();
        }
        check(*tree, change, in_one_step);
      }
    }
  }
}

}  // namespace
}  // namespace spool
