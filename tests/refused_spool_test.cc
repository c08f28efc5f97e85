// Spools the host refuses to write: a destination file system that fills
// up during a run, read-only file systems, directories and files this user
// may not touch. The run ends or keeps jobs as it should, with the right
// failure text, and no job is lost or split; once the spool is usable
// again a second run delivers every job.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/spool_jobs.h"

namespace spool::testing {
namespace {

// A tmpfs over `directory` for as long as the object lives.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& directory, const std::string& options)
      : directory_(directory) {
    if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (mounted_) {
      ::umount2(directory_.c_str(), MNT_DETACH);
    }
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  /// New options for the mounted file system ("size=64m", "ro").
  bool remount(const std::string& options, unsigned long flags = 0) {
    return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | flags,
                   options.c_str()) == 0;
  }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string error_;
};

#define MOUNT_OR_SKIP(mount)                                   \
  if (!(mount).mounted()) {                                    \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " \
                 << (mount).error();                           \
  }

std::vector<std::string> problems_in(const JobTree& tree, const Direction& d,
                                     const std::vector<SpoolJob>& jobs,
                                     Finished finished) {
  return spool_problems(jobs, spool_files((tree.*d.source)()),
                        spool_files((tree.*d.destination)()), finished);
}

TEST(FullDisk, RunEndsOrKeepsJobsAndTheRestFollowsOnceThereIsRoom) {
  struct Case {
    const char* name;
    const Direction& direction;
    JobShape shape;
    const char* says;
  };
  // A copy that does not fit keeps its job (exit 2); an execute file that
  // does not fit ends the run with "Disk full" (exit 1), and the space a
  // run leaves decides which comes first.
  const Case cases[] = {
      {"pushjobs: the data copies overflow",
       kPush,
       {.count = 24, .max_data_bytes = 40 * 1024},
       "the data file could not be copied"},
      {"pushjobs: the execute files overflow",
       kPush,
       {.count = 12, .execute_bytes = 40 * 1024},
       "Disk full in module PUSHJOBS"},
      {"pulljobs: the copies overflow",
       kPull,
       {.count = 24, .max_data_bytes = 40 * 1024},
       "the file could not be copied"},
  };
  for (const Case& c : cases) {
    for (const bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (comspec ? ", COMSPEC" : ""));
      std::mt19937 random(7);
      const std::vector<SpoolJob> jobs = c.direction.make_jobs(random, c.shape);
      JobTree tree;
      put_sources(jobs, (tree.*c.direction.source)());
      ScopedTmpfs small((tree.*c.direction.destination)(), "size=256k");
      MOUNT_OR_SKIP(small);

      const ProgramRun full =
          tree.run(c.direction.program, comspec_entry(comspec));
      const bool disk_full =
          full.output.find("Disk full in module") != std::string::npos;
      EXPECT_EQ(disk_full ? 1 : 2, full.exit_status) << full.output;
      EXPECT_NE(std::string::npos, full.output.find(c.says)) << full.output;
      auto problems = problems_in(tree, c.direction, jobs, Finished::kNo);
      EXPECT_TRUE(problems.empty()) << describe(problems);

      ASSERT_TRUE(small.remount("size=64m"));
      const ProgramRun again =
          tree.run(c.direction.program, comspec_entry(comspec));
      EXPECT_EQ(0, again.exit_status) << again.output;
      problems = problems_in(tree, c.direction, jobs, Finished::kYes);
      EXPECT_TRUE(problems.empty()) << describe(problems);
    }
  }
}

TEST(RefusedSpool, FailureTextExitStatusAndNoJobLost) {
  if (::geteuid() != 0 || !file_exists(kSetpriv)) {
    GTEST_SKIP() << "needs root and " << kSetpriv
                 << " to run as another user and mount";
  }
  namespace fs = std::filesystem;
  using Setup = std::function<void(const JobTree&)>;
  const auto mode = [](std::string (JobTree::*dir)() const,
                       const std::string& name, fs::perms perms) {
    return [=](const JobTree& tree) {
      const std::string path = (tree.*dir)() + (name.empty() ? "" : "/" + name);
      fs::permissions(path, perms);
    };
  };
  struct Case {
    const char* name;
    const Direction& direction;
    // A tmpfs remounted read-only over this spool, or by nobody.
    std::string (JobTree::*read_only)() const;
    Setup setup;
    int exit_status;
    const char* says;
    bool moved_nothing;
  };
  const fs::perms dir_r_x = fs::perms::owner_read | fs::perms::owner_exec;
  const Case cases[] = {
      {"pushjobs: read-only Ufgate file system", kPush, &JobTree::ufgate,
       nullptr, 1, "Permission denied in module PUSHJOBS", true},
      {"pushjobs: Ufgate spool not writable", kPush, nullptr,
       mode(&JobTree::ufgate, "", dir_r_x), 1,
       "Path/File access error in module PUSHJOBS", true},
      // One job's unreadable file keeps that job; the others move.
      {"pushjobs: execute file not readable", kPush, nullptr,
       mode(&JobTree::waffle, "x_abcdef.100", fs::perms::none), 2,
       "read c:\\waffle\\X_ABCDEF.100: Path/File access error", false},
      {"pushjobs: data file not readable", kPush, nullptr,
       mode(&JobTree::waffle, "d_abcdef.500", fs::perms::none), 2,
       "copy c:\\waffle\\d_abcdef.500: the data file could not be copied",
       false},
      // A spool this user may not write stops every job: the run ends
      // before the first, whichever spool it is, in both programs.
      {"pushjobs: read-only Waffle file system", kPush, &JobTree::waffle,
       nullptr, 1, "Permission denied in module PUSHJOBS", true},
      {"pushjobs: Waffle spool not writable", kPush, nullptr,
       mode(&JobTree::waffle, "", dir_r_x), 1,
       "Path/File access error in module PUSHJOBS", true},
      {"pulljobs: read-only Waffle file system", kPull, &JobTree::waffle,
       nullptr, 1, "Permission denied in module PULLJOBS", true},
      {"pulljobs: Waffle spool not writable", kPull, nullptr,
       mode(&JobTree::waffle, "", dir_r_x), 1,
       "Path/File access error in module PULLJOBS", true},
      {"pulljobs: command file not readable", kPull, nullptr,
       mode(&JobTree::ufgate, "A0000.C", fs::perms::none), 2,
       "copy c:\\ufgate\\A0000.C  : the file could not be copied", false},
      {"pulljobs: read-only Ufgate file system", kPull, &JobTree::ufgate,
       nullptr, 1, "Permission denied in module PULLJOBS", true},
      {"pulljobs: Ufgate spool not writable", kPull, nullptr,
       mode(&JobTree::ufgate, "", dir_r_x), 1,
       "Path/File access error in module PULLJOBS", true},
  };
  for (const Case& c : cases) {
    for (const bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (comspec ? ", COMSPEC" : ""));
      std::mt19937 random(11);
      // Every job with all its files, so that the named files exist.
      const std::vector<SpoolJob> jobs =
          c.direction.make_jobs(random, {.count = 4, .complete = true});
      JobTree tree;
      std::unique_ptr<ScopedTmpfs> mount;
      if (c.read_only != nullptr) {
        mount = std::make_unique<ScopedTmpfs>((tree.*c.read_only)(), "size=8m");
        MOUNT_OR_SKIP(*mount);
      }
      put_sources(jobs, (tree.*c.direction.source)());
      ProgramRun run;
      if (mount) {
        ASSERT_TRUE(mount->remount("", MS_RDONLY));
        run = tree.run(c.direction.program, comspec_entry(comspec));
      } else {
        ASSERT_TRUE(give_tree_to_nobody(tree));
        c.setup(tree);
        run = run_as_nobody(tree, c.direction.program, comspec);
      }
      EXPECT_EQ(c.exit_status, run.exit_status) << run.output;
      EXPECT_NE(std::string::npos, run.output.find(c.says)) << run.output;
      const auto problems = problems_in(tree, c.direction, jobs, Finished::kNo);
      EXPECT_TRUE(problems.empty()) << describe(problems);
      if (c.moved_nothing) {
        // Nothing may be sent twice: every job is still in its source
        // spool and none is in the destination.
        const FileMap destination =
            spool_files((tree.*c.direction.destination)());
        for (const SpoolJob& job : jobs) {
          for (const auto& [name, bytes] : job.source) {
            EXPECT_EQ(bytes,
                      read_file((tree.*c.direction.source)() + "/" + name));
          }
          for (const auto& [name, bytes] : job.destination) {
            EXPECT_FALSE(destination.contains(name)) << name;
          }
        }
      }
    }
  }
}

// The listing of the source spool fails: the run ends before any job with
// the failure that says why, on standard output as the report and on
// standard error with the DOS path and its host path, and a listing an
// earlier run left is never read. An empty spool is no failure.
TEST(ListingFails, RunEndsBeforeAnyJobAndSaysWhy) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0 && file_exists(kSetpriv);
  enum class Interpreter { kBuiltIn, kDoscmd, kSaysNothing };
  struct Case {
    const char* name;
    // The source spool's value in convert.ctl ("" keeps the tree's).
    std::string source_value;
    std::function<void(const JobTree&, const Direction&)> setup;
    enum { kPlain, kNobody, kFullWork, kReadOnlyWork } how;
    int exit_status;
    const char* report;  // "" for none
    // Standard error, whole, after "PROGRAM: " ("" none): ROOT stands for
    // the tree, SOURCE for the source spool's directory, LISTING for the
    // listing file's name, HOSTLISTING for the one the DIR makes, PATTERN
    // for the DIR's pattern.
    const char* error;
  };
  const auto nothing = [](const JobTree&, const Direction&) {};
  const auto unreadable = [](const JobTree& tree, const Direction& d) {
    fs::permissions((tree.*d.source)(), fs::perms::none);
  };
  const auto work_refused = [](const JobTree& tree, const Direction& d) {
    const std::string listing = &d == &kPush ? "/x" : "/c";
    fs::permissions(tree.work() + listing, fs::perms::owner_read);
    fs::permissions(tree.work(), fs::perms::owner_read | fs::perms::owner_exec);
  };
  const Case cases[] = {
      {"the spool is empty", "", nullptr, Case::kPlain, 0, "", ""},
      {"the spool directory is missing", "c:\\nospool\\", nothing, Case::kPlain,
       1, "\r\nPath not found in module ",
       "c:\\nospool\\ (ROOT/NOSPOOL): Path not found"},
      {"its drive is not mapped", "d:\\spool\\", nothing, Case::kPlain, 1,
       "\r\nPath not found in module ",
       "d:\\spool\\ (no host path: drive D: is mapped by no DOSDRIVE_D): "
       "Path not found"},
      {"the trailing backslash is missing", "c:\\SOURCE", nothing, Case::kPlain,
       1, "\r\nPath not found in module ",
       "c:\\SOURCE (ROOT/SOURCE): Path not found (a directory: end the spool "
       "value with a backslash)"},
      {"the spool value ends in a blank", "c:\\SOURCE\\ ", nothing,
       Case::kPlain, 1, "\r\nBad file name in module ",
       "c:\\SOURCE\\  (ROOT/SOURCE/): Bad file name (the command interpreter "
       "refused \"dir c:\\SOURCE\\ PATTERN > LISTING\")"},
      {"the spool may not be read", "", unreadable, Case::kNobody, 1,
       "\r\nPath/File access error in module ",
       "c:\\SOURCE\\ (ROOT/SOURCE): Path/File access error: permission "
       "denied for user nobody (jobs are made and removed in this spool: none "
       "could move)"},
      {"the working directory is full", "", nothing, Case::kFullWork, 1,
       "\r\nDisk full in module ",
       "LISTING (ROOT/work/HOSTLISTING): Disk full: no space left on device "
       "(the listing of the spool could not be written)"},
      {"the working directory is read-only, an old listing there", "", nothing,
       Case::kReadOnlyWork, 1, "\r\nPermission denied in module ",
       "LISTING (ROOT/work/LISTING): Permission denied: read-only file system "
       "(the listing of the spool could not be written)"},
      {"the working directory may not be written, an old listing there", "",
       work_refused, Case::kNobody, 1, "\r\nPath/File access error in module ",
       "LISTING (ROOT/work/LISTING): Path/File access error: permission denied "
       "for user nobody (the listing of the spool could not be written)"},
  };
  for (const Direction* direction : {&kPush, &kPull}) {
    const Direction& d = *direction;
    const bool push = &d == &kPush;
    const std::string program = push ? "pushjobs" : "pulljobs";
    const std::string listing = push ? "x" : "c";
    const std::string source = push ? "waffle" : "ufgate";
    const auto fill = [&](std::string text, const std::string& tree_root = "") {
      const std::pair<std::string, std::string> words[] = {
          {"ROOT", tree_root},
          {"SOURCE", source},
          {"HOSTLISTING", push ? "X" : "C"},
          {"LISTING", listing},
          {"PATTERN", push ? "x_*.*" : "*.c"}};
      for (const auto& [from, to] : words) {
        for (auto at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    for (const Case& c : cases) {
      for (const Interpreter interpreter :
           {Interpreter::kBuiltIn, Interpreter::kDoscmd,
            Interpreter::kSaysNothing}) {
        // An interpreter that says nothing but its failure leaves the
        // program its own look at the spool directory.
        if (interpreter == Interpreter::kSaysNothing &&
            c.source_value != "c:\\nospool\\") {
          continue;
        }
        SCOPED_TRACE(program + ": " + c.name +
                     (interpreter == Interpreter::kBuiltIn ? ""
                      : interpreter == Interpreter::kDoscmd
                          ? ", doscmd"
                          : ", says nothing"));
        if (c.how != Case::kPlain && !root) {
          GTEST_SKIP() << "needs root and " << kSetpriv;
        }
        const std::string value = fill(c.source_value);
        const std::string waffle =
            push && !value.empty() ? value : "c:\\waffle\\";
        const std::string ufgate =
            !push && !value.empty() ? value : "c:\\ufgate\\";
        JobTree tree("spool Waffle " + waffle + "\r\nspool Ufgate " + ufgate +
                     "\r\nWaffle UUCPHost abcdef.org\r\n"
                     "Ufgate UUCPHost gatexyz\r\n");
        std::mt19937 random(3);
        const std::vector<SpoolJob> jobs =
            c.setup ? d.make_jobs(random, {.count = 2, .complete = true})
                    : std::vector<SpoolJob>{};
        put_sources(jobs, (tree.*d.source)());
        const std::string old_listing =
            push ? "X_OLDJOB 123\r\n" : "OLDJB    C  \r\n";
        std::unique_ptr<ScopedTmpfs> work;
        if (c.how == Case::kFullWork || c.how == Case::kReadOnlyWork) {
          const std::string settings = read_file(tree.work() + "/convert.ctl");
          work = std::make_unique<ScopedTmpfs>(tree.work(), "size=64k");
          MOUNT_OR_SKIP(*work);
          write_file(tree.work() + "/convert.ctl", settings);
          if (c.how == Case::kFullWork) {
            // Fills the disk to its last block.
            std::ofstream filler(tree.work() + "/filler", std::ios::binary);
            const std::string block(1024, 'z');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
          } else {
            write_file(tree.work() + "/" + listing, old_listing);
            ASSERT_TRUE(work->remount("", MS_RDONLY));
          }
        } else if (c.how == Case::kNobody) {
          write_file(tree.work() + "/" + listing, old_listing);
        }
        if (c.setup) {
          c.setup(tree, d);
        }
        std::vector<std::string> environment;
        if (interpreter == Interpreter::kDoscmd) {
          environment = comspec_entry(true);
        } else if (interpreter == Interpreter::kSaysNothing) {
          environment = {"COMSPEC=/bin/false"};
        }
        ProgramRun run;
        if (c.how == Case::kNobody) {
          ASSERT_TRUE(give_tree_to_nobody(tree));
          if (c.setup) {
            c.setup(tree, d);
          }
          run = run_as_nobody(tree, d.program,
                              interpreter == Interpreter::kDoscmd);
        } else {
          run = tree.run(d.program, environment);
        }
        // Put back what the case took away, so that the tree can be read.
        std::error_code ignored;  // a read-only work directory stays so
        fs::permissions((tree.*d.source)(), fs::perms::owner_all,
                        fs::perm_options::add, ignored);
        fs::permissions(tree.work(), fs::perms::owner_all,
                        fs::perm_options::add, ignored);

        EXPECT_EQ(c.exit_status, run.exit_status) << run.output;
        if (*c.report != '\0') {
          EXPECT_NE(std::string::npos,
                    run.output.find(std::string(c.report) +
                                    (push ? "PUSHJOBS" : "PULLJOBS")))
              << run.output;
        }
        EXPECT_EQ(std::string::npos, run.output.find("Get ")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("OLD")) << run.output;
        if (*c.error == '\0') {
          EXPECT_EQ("", run.errors);
        } else {
          EXPECT_EQ(program + ": " + fill(c.error, tree.root()) + "\n",
                    run.errors);
        }
        const auto problems = problems_in(tree, d, jobs, Finished::kNo);
        EXPECT_TRUE(problems.empty()) << describe(problems);
        EXPECT_TRUE(spool_files((tree.*d.destination)()).empty());
      }
    }
  }
}

}  // namespace
}  // namespace spool::testing
