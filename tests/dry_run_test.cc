// A dry run is the configuration check: for every mistake a sysop makes in
// the settings or the spools' permissions, it ends with the status the run
// ends with and says the same on standard error, and it changes nothing.
// A mistake that stops every job ends both runs before the first job (1),
// in both programs; one that keeps a single job keeps it in both (2).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/job_run.h"

namespace spool::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, with its bytes (files) and permission bits.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are paths relative to the root with a leading slash, such as "/waffle/x_abcdef.100", so
  // the checks on the spools can go by prefix. Values start with the permission bits in decimal
  // (0644 gives "420"), so a changed mode shows even where the bytes are the same.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The link itself is looked at, not its target, so a symbolic link adds no file bytes.
    const fs::file_status status = entry.symlink_status();
    std::string what = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_regular_file(status)) {
      what += " " + read_file(entry.path());
    }
    entries[entry.path().string().substr(root.size())] = what;
  }
  return entries;
}

std::string with_root(std::string text, const std::string& root) {
  // The search goes on behind the inserted path, so a root that itself contains "ROOT" is not
  // expanded again and the loop ends. With the root /tmp/t, "(ROOT/NOSPOOL)" becomes
  // "(/tmp/t/NOSPOOL)".
  for (auto at = text.find("ROOT"); at != std::string::npos;
       at = text.find("ROOT", at + root.size())) {
    text.replace(at, 4, root);
  }
  return text;
}

// One job for each program: x_abcdef.100 with its data file d_abcdef.100,
// and A0000.C with both companions.
void put_jobs(const JobTree& tree) {
  // Both spools are filled whichever program runs, so the same tree serves pushjobs and pulljobs.
  tree.add(tree.waffle(),
           {{"x_abcdef.100", "U sysop bbs\nF d_abcdef.100\nC rmail a@b\n"},
            {"d_abcdef.100", "mail\n"}});
  tree.add(tree.ufgate(), {{"A0000.C", "S D.hubB0042 D.hubB0042 uucp\n"},
                           {"A0000.dat", "dat\n"},
                           {"A0000.xqt", "xqt\n"}});
}

std::string settings_with(const std::string& waffle, const std::string& ufgate,
                          const std::string& host = "abcdef.org") {
  // The values go in exactly as given: a blank at the end of one stands right before the line end,
  // and blanks at its start follow the one that ends the keyword.
  return "spool Waffle " + waffle + "\r\nspool Ufgate " + ufgate +
         "\r\nWaffle UUCPHost " + host + "\r\nUfgate UUCPHost gatexyz\r\n";
}

// The table is built once for both programs. Each case then runs twice, dry and for real, each
// time on a new tree, and both runs must give the same status and the same message.
TEST(DryRun, EndsAsTheRunWouldForEveryMistake) {
  // Permission bits do not hold root back, so the cases about them run as nobody, and only root
  // can switch to that user.
  const bool root = ::geteuid() == 0 && file_exists(kSetpriv);
  using Setup = std::function<void(const JobTree&)>;
  // Setup is called for every case, and calling an empty std::function would throw, so cases with
  // nothing to prepare get this one.
  const auto none = [](const JobTree&) {};
  // Takes a member function rather than a path because no tree exists yet when the table is built.
  // The path is put together when the setup runs; an empty name means the directory itself. The
  // bits given replace the old ones.
  const auto chmod = [](std::string (JobTree::*dir)() const,
                        const std::string& name, fs::perms perms) {
    return [=](const JobTree& tree) {
      fs::permissions((tree.*dir)() + (name.empty() ? "" : "/" + name), perms);
    };
  };
  // Mode 0555: the directory can be listed and entered, but no entry can be made or removed in it.
  const fs::perms r_x = fs::perms::owner_read | fs::perms::owner_exec |
                        fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    const char* name;
    bool push;
    std::string settings;  // "" for the tree's
    Setup setup;
    bool as_nobody;
    int status;
    std::string says;  // on standard error, ROOT for the tree; "" nothing
  };
  const std::string plain_waffle = "c:\\waffle\\";
  const std::string plain_ufgate = "c:\\ufgate\\";
  // Both refusals name the user, so they fit only cases with as_nobody set.
  const char* const listing_refused =
      "Path/File access error: permission denied for user nobody (the "
      "listing of the spool could not be written)";
  const char* const spool_refused =
      "Path/File access error: permission denied for user nobody (jobs are "
      "made and removed in this spool: none could move)";
  std::vector<Case> cases;
  // Pushjobs moves from the waffle spool to the ufgate spool and pulljobs the other way; the names
  // chosen below let one case text cover both directions.
  for (const bool push : {true, false}) {
    const std::string destination_keyword =
        push ? "spool Ufgate" : "spool Waffle";
    // Only the spool under test gets the odd value; the other keeps its plain one, so that the
    // message can come from one mistake alone.
    const auto with_destination = [&](const std::string& value) {
      return push ? settings_with(plain_waffle, value)
                  : settings_with(value, plain_ufgate);
    };
    const auto with_source = [&](const std::string& value) {
      return push ? settings_with(value, plain_ufgate)
                  : settings_with(plain_waffle, value);
    };
    // Without the closing backslash, so that a case can leave it off or put a blank behind it.
    const std::string destination_dir = push ? "c:\\ufgate" : "c:\\waffle";
    const std::string source_dir = push ? "c:\\waffle" : "c:\\ufgate";
    cases.push_back({"nothing wrong", push, "", none, false, 0, ""});
    // Only the one job is hit, so the status is 2, not 1.
    cases.push_back(
        {"a source file may not be read", push, "",
         chmod(push ? &JobTree::waffle : &JobTree::ufgate,
               push ? "d_abcdef.100" : "A0000.dat", fs::perms::none),
         true, 2,
         push ? "job kept: copy c:\\waffle\\d_abcdef.100: the data file could "
                "not be copied"
              : "job kept: copy c:\\ufgate\\A0000.dat: the file could not be "
                "copied"});
    cases.push_back({"the working directory may not be written", push, "",
                     chmod(&JobTree::work, "", r_x), true, 1, listing_refused});
    // The directory stays writable here; it is the old listing, x for pushjobs and c for pulljobs,
    // that refuses. Mode 0604 with root as owner lets nobody read it but not write it.
    cases.push_back({"a listing a root run left", push, "",
                     [push](const JobTree& tree) {
                       const std::string listing =
                           tree.work() + (push ? "/x" : "/c");
                       write_file(listing, "OLD\r\n");
                       (void)::chown(listing.c_str(), 0, 0);
                       fs::permissions(listing, fs::perms::owner_read |
                                                    fs::perms::owner_write |
                                                    fs::perms::others_read);
                     },
                     true, 1, listing_refused});
    cases.push_back({"the destination spool may not be written", push, "",
                     chmod(push ? &JobTree::ufgate : &JobTree::waffle, "", r_x),
                     true, 1, spool_refused});
    // Mode 0300 lets the owner make entries but not list them; that is refused like a spool that
    // cannot be written.
    cases.push_back({"the destination spool may be written but not listed",
                     push, "",
                     chmod(push ? &JobTree::ufgate : &JobTree::waffle, "",
                           fs::perms::owner_write | fs::perms::owner_exec),
                     true, 1, spool_refused});
    // The message gives the value as set and the path it leads to, where the missing name appears
    // in capitals. The line end closes the match, so nothing may follow the reason.
    cases.push_back({"the destination spool is missing", push,
                     with_destination("c:\\nospool\\"), none, false, 1,
                     "c:\\nospool\\ (ROOT/NOSPOOL): Path not found\n"});
    // The source needs write permission too, since a moved job is removed from it.
    cases.push_back({"the source spool may not be written", push, "",
                     chmod(push ? &JobTree::waffle : &JobTree::ufgate, "", r_x),
                     true, 1, spool_refused});
    cases.push_back({"the destination value ends in a blank", push,
                     with_destination(destination_dir + "\\ "), none, false, 1,
                     "Bad file name (the \"" + destination_keyword +
                         "\" value \"" + destination_dir +
                         "\\ \" holds a blank"});
    cases.push_back({"the destination value lacks its backslash", push,
                     with_destination(destination_dir), none, false, 1,
                     "Path not found (a directory: end the spool value with a "
                     "backslash)"});
    cases.push_back({"the source value ends in a blank", push,
                     with_source(source_dir + "\\ "), none, false, 1,
                     "Bad file name (the command interpreter refused \"dir " +
                         source_dir + "\\ " + (push ? "x_*.* > x" : "*.c > c") +
                         "\")"});
    // Both values are wrong, so the text looked for starts at a closing quote and names neither
    // keyword.
    cases.push_back({"spool values lined up with blanks", push,
                     settings_with("   " + plain_waffle, "   " + plain_ufgate),
                     none, false, 1, "\" begins with a blank"});
    // The accented letter is two bytes, 0xC3 and 0xA9, and the message shows the dot as an
    // underscore. The six bytes it speaks of are thus a, b, those two, the underscore and o.
    cases.push_back(
        {"a Waffle host with a byte above 126", push,
         settings_with(plain_waffle, plain_ufgate, "ab\xc3\xa9.org"), none,
         false, 1,
         "Bad file name (the Waffle UUCPHost value "
         "\"ab\xc3\xa9_org\": its first 6 bytes"});
  }
  // A missing source file: only pushjobs' data file is one the job needs
  // (a missing companion is no part of a pulljobs job).
  cases.push_back(
      {"the data file is missing", true, "",
       [](const JobTree& tree) { fs::remove(tree.waffle() + "/d_abcdef.100"); },
       false, 2,
       "job kept: copy c:\\waffle\\d_abcdef.100: the data file "
       "could not be copied"});

  for (const Case& c : cases) {
    const char* const program = c.push ? PUSHJOBS_BIN : PULLJOBS_BIN;
    SCOPED_TRACE(std::string(c.push ? "pushjobs: " : "pulljobs: ") + c.name);
    if (c.as_nobody && !root) {
      GTEST_SKIP() << "needs root and " << kSetpriv << " to run as nobody";
    }
    // A real run may move the jobs, so each pass gets its own tree.
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "run");
      const JobTree tree(c.settings.empty() ? kJobsSettings : c.settings);
      put_jobs(tree);
      if (c.as_nobody) {
        ASSERT_TRUE(give_tree_to_nobody(tree));
      }
      // Comes after the tree is handed over, since a file the setup makes for root would otherwise
      // end up owned by nobody.
      c.setup(tree);
      // Taken after the setup, so the mistake itself does not count as a change.
      const auto before = snapshot(tree.root());
      const std::vector<std::string> arguments =
          dry ? std::vector<std::string>{"--dry-run"}
              : std::vector<std::string>{};
      const ProgramRun run =
          c.as_nobody ? run_as_nobody(tree, program, false, arguments)
                      : tree.run(program, {}, arguments);
      const auto after = snapshot(tree.root());
      // Put back what the case took away, so that the tree can go.
      for (const std::string& dir :
           {tree.work(), tree.waffle(), tree.ufgate()}) {
        // Only adds the owner's bits, and only after the second snapshot, so this repair is not
        // taken for something the program did. Files need no repair, as removing one depends on
        // its directory.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
      }
      EXPECT_EQ(c.status, run.exit_status) << run.output << run.errors;
      if (c.says.empty()) {
        EXPECT_EQ("", run.errors);
      } else {
        // ROOT can be filled in only now, because each tree has a path of its own.
        EXPECT_NE(std::string::npos,
                  run.errors.find(with_root(c.says, tree.root())))
            << run.errors;
      }
      if (dry) {
        // The whole tree is compared, the working directory included, so even a leftover listing
        // fails a dry run.
        EXPECT_EQ(before, after) << "a dry run changed files";
      } else if (c.status == 1) {
        // Ended before any job: both spools as they were.
        for (const auto& [path, what] : before) {
          if (path.starts_with("/waffle") || path.starts_with("/ufgate")) {
            // A vanished entry is reported as "(gone)" beside its path; at() alone would throw and
            // end the test.
            EXPECT_EQ(what, after.count(path) ? after.at(path) : "(gone)")
                << path;
          }
        }
        EXPECT_EQ(std::string::npos, run.output.find("Get ")) << run.output;
      }
    }
  }
}

}  // namespace
}  // namespace spool::testing
