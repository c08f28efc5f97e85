// Failures that end a run, in a spool held in memory where the host's
// refusals can be arranged: a listing of the source spool that fails for
// any reason ends the run before any job with the failure that says why
// and the file it concerns, by the built-in interpreter's word or by the
// exit status of one COMSPEC names (the program's own look at the spool
// filling in what the status does not say); and a run that ends on a
// failure takes the job's named temporary with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "interpreter/interpreter.h"
#include "pulljobs/transfer.h"
#include "pushjobs/convert.h"
#include "run/command.h"
#include "run/listing.h"
#include "run/run.h"
#include "run/text_file.h"
#include "tests/in_memory_run.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

constexpr const char* kSettings =
    "spool Waffle c:\\waffle\\\r\nspool Ufgate c:\\ufgate\\\r\n"
    "Waffle UUCPHost abcdef.org\r\nUfgate UUCPHost gatexyz\r\n";

// `pattern` with the number `n` put in.
std::string fixed(const char* pattern, int n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, n);
  return buffer;
}

using testing::EndingWith;
using testing::InMemory;

TEST(ListingFails, ReasonFromTheInterpreterOrFromTheProgramsOwnLook) {
  struct Case {
    const char* name;
    int comspec_status;  // -1: the built-in interpreter
    // The host's next answers fail: the first for the DIR's look (or, with
    // COMSPEC, the program's own), the second for the program's own look.
    std::vector<std::pair<std::string, DosError>> failures;
    int want_error;
    const char* want_subject;
  };
  const Case cases[] = {
      {"an I/O error reading the spool",
       -1,
       {{"list", DosError::kDeviceIo}},
       57,
       "c:\\waffle\\"},
      {"the spool may not be read",
       -1,
       {{"list", DosError::kAccessDenied}},
       75,
       "c:\\waffle\\"},
      {"the disk fills under the listing",
       -1,
       {{"write", DosError::kNoSpace}},
       61,
       "x"},
      {"the listing may not be written",
       -1,
       {{"write", DosError::kDeviceIo}},
       75,
       "x"},
      {"doscmd: an I/O error reading the spool", 30, {}, 57, "c:\\waffle\\"},
      {"doscmd: the spool is not there", 3, {}, 76, "c:\\waffle\\"},
      {"doscmd: the disk fills under the listing", 39, {}, 61, "x"},
      {"doscmd: a read-only working directory", 19, {}, 70, "x"},
      {"doscmd: the listing may not be written", 29, {}, 75, "x"},
      {"doscmd: words it refuses", 87, {}, 64, "c:\\waffle\\"},
      {"says nothing more, the spool gives an I/O error",
       1,
       {{"list", DosError::kDeviceIo}},
       57,
       "c:\\waffle\\"},
      {"says nothing more, the spool is refused",
       1,
       {{"list", DosError::kAccessDenied}},
       75,
       "c:\\waffle\\"},
      {"says nothing more, the spool reads well", 1, {}, 75, "c:\\waffle\\"},
      {"an I/O error looking at one entry",
       -1,
       {{"stat /WAFFLE/X_ABCDEF.045", DosError::kDeviceIo}},
       57,
       "c:\\waffle\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    testing::MemoryHostFs& host = spool.host;
    host.add_file("/WAFFLE/X_ABCDEF.045", "F d_abcdef.123\n");
    // An earlier run's listing, which must never be read.
    host.add_file("/WORK/X", "X_OLDJOB 123\r\n");
    // Asked every time, the host's first listing is the DIR's (or, with
    // COMSPEC, the program's own look).
    host.set_watchable(false);
    InMemory::Run& r = spool.run(c.comspec_status);
    // A reading's failure is the spool's: readings of other directories
    // (the drive's root, for the spool's name) go well.
    // A failure given as "CALL PATH" is the first such call's.
    std::vector<DosError> list_failures;
    std::vector<std::pair<std::string, DosError>> aimed;
    for (const auto& [call, error] : c.failures) {
      if (call == "list") {
        list_failures.push_back(error);
      } else if (call.find(' ') != std::string::npos) {
        aimed.emplace_back(call, error);
      } else {
        host.fail_next(call, error);
      }
    }
    host.set_interference([&](std::string_view call, const std::string& path) {
      if (call == "list" && path == "/WAFFLE" && !list_failures.empty()) {
        host.fail_next("list", list_failures.front());
        list_failures.erase(list_failures.begin());
      }
      for (auto it = aimed.begin(); it != aimed.end(); ++it) {
        if (it->first == std::string(call) + " " + path) {
          host.fail_next(std::string(call), it->second);
          aimed.erase(it);
          break;
        }
      }
    });
    int entries = 0;
    try {
      scan_spool(r.runner, r.files, r.fs, {"c:\\waffle\\", "x_*.*", "x"},
                 [&](const ListingEntry&) { ++entries; });
      ADD_FAILURE() << "the scan went through";
    } catch (const FatalError& error) {
      EXPECT_EQ(c.want_error, error.error_number());
      EXPECT_EQ(c.want_subject, error.subject());
    }
    EXPECT_EQ(0, entries);
    r.files.close_all_files_quietly();
  }
}

// Where the host has no nameless files, the execute file is written under
// a temporary name; a failure that ends the run (the disk fills) removes
// it, and the job stays whole in the Waffle spool.
TEST(RunFails, TheJobsTemporaryGoesWithTheRun) {
  InMemory spool;
  testing::MemoryHostFs& host = spool.host;
  host.add_directory("/UFGATE");
  const std::string execute =
      "U user\nF d_abcdef.123\n" + std::string(4096, 'c') + "\n";
  host.add_file("/WAFFLE/X_ABCDEF.045", execute);
  host.add_file("/WAFFLE/D_ABCDEF.123", "mail\n");
  host.add_file("/WORK/CONVERT.CTL", kSettings);
  InMemory::Run& r = spool.run();
  int error_number = 0;
  std::string subject;
  try {
    // Room for the listing and a block of the execute file, not more.
    host.set_space_left(1024);
    (void)run_pushjobs(r.console, r.files, r.runner, r.fs);
  } catch (const FatalError& error) {
    error_number = error.error_number();
    subject = error.subject();
  }
  r.files.close_all_files_quietly();
  EXPECT_EQ(61, error_number);
  EXPECT_EQ("c:\\ufgate\\04500.$$$", subject);
  EXPECT_FALSE(host.contents("/UFGATE/04500.$$$").has_value());
  EXPECT_EQ(execute, host.contents("/WAFFLE/X_ABCDEF.045"));
  EXPECT_EQ("mail\n", host.contents("/WAFFLE/D_ABCDEF.123"));
}

// A job whose source is gone between the listing and its turn is kept
// with the reason; the job behind it moves, and the run ends with 2 and a
// line for the job kept.
TEST(RunGoesOn, PastAJobThatVanishedSinceTheListing) {
  struct Case {
    const char* name;
    testing::Program program;
    const char* gone;   // removed once the listing is read
    const char* moved;  // the next job's file, in its destination
    const char* reason;
  };
  const Case cases[] = {
      {"pushjobs", run_pushjobs, "/WAFFLE/X_ABCDEF.045", "/UFGATE/04600.X",
       "read c:\\waffle\\X_ABCDEF.045: File not found"},
      {"pulljobs", run_pulljobs, "/UFGATE/A0045.C", "/WAFFLE/C_ABCDEF.A46",
       "copy c:\\ufgate\\A0045.C  : the file could not be copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    testing::MemoryHostFs& host = spool.host;
    host.add_file("/WORK/CONVERT.CTL", kSettings);
    host.add_file("/WAFFLE/X_ABCDEF.045", "F d_abcdef.123\n");
    host.add_file("/WAFFLE/D_ABCDEF.123", "mail\n");
    host.add_file("/WAFFLE/X_ABCDEF.046", "C rmail x\n");
    host.add_file("/UFGATE/A0045.C", "S a b\n");
    host.add_file("/UFGATE/A0046.C", "S c d\n");
    bool listed = false;
    host.set_interference([&](std::string_view call, const std::string& path) {
      // The listing is open for reading: its jobs are known.
      if (!listed && call == "read" &&
          path ==
              "/WORK/" + std::string(c.program == run_pushjobs ? "X" : "C")) {
        listed = true;
        host.remove_entry(c.gone);
      }
    });
    const testing::Outcome run = spool.run().run(c.program, c.name);
    EXPECT_EQ(kExitJobsKept, run.status);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(host.contents(c.moved).has_value());
    EXPECT_NE(std::string::npos, run.output.find(c.reason)) << run.output;
    const std::string& lines = run.notes;
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), '\n')) << lines;
    EXPECT_NE(std::string::npos,
              lines.find(std::string(": job kept: ") + c.reason))
        << lines;
  }
}

// A listing line whose name is no plain DOS name of the spool (a path: a
// separator, a drive, a dot name; or a byte DOS names refuse, a blank
// inside among them) is no job: kept with the reason and named on standard
// error, its name never reaching the host (no look, no copy, no delete),
// and the jobs behind it move. The listing file is changed under the run
// once its DIR has written it, as another program on the emulator's drive
// could.
TEST(RunGoesOn, PastListingLinesThatAreNoPlainDosNames) {
  struct Line {
    const char* field;              // the line's first 12 bytes
    const char* name;               // the name the line gives
    const char* trace;              // what no host call may name
    const char* refused = nullptr;  // the name refused, if not `name`
  };
  struct Case {
    const char* name;
    testing::Program program;
    const char* listing_file;
    const char* spool;  // the source spool value
    std::vector<Line> lines;
    const char* good_line;
    const char* moved;  // the good job's file, in its destination
  };
  const Case cases[] = {
      {"pushjobs",
       run_pushjobs,
       "/WORK/X",
       "c:\\waffle\\",
       {
           {"..\\PRIV  TXT", "..\\PRIV.TXT", "PRIV"},
           {"C:PRIV   TXT", "C:PRIV.TXT", "PRIV"},  // the working directory's
           {"\\PRIV    TXT", "\\PRIV.TXT", "PRIV"},
           {"X_AB\"CD  046", "X_AB\"CD.046", "\""},
       },
       "X_ABCDEF 046",
       "/UFGATE/04600.X"},
      {"pulljobs",
       run_pulljobs,
       "/WORK/C",
       "c:\\ufgate\\",
       {
           {"..\\PRIV  C  ", "..\\PRIV.C  ", "PRIV"},
           {"C:PRIV   C  ", "C:PRIV.C  ", "PRIV"},
           {"\\PRIV    C  ", "\\PRIV.C  ", "PRIV"},
           {"A0\"47    C  ", "A0\"47.C  ", "\""},
           // A blank inside the extension would split the COPY and DEL
           // lines into other words.
           {"A0047    C X", "A0047.C X", "A0047"},
           // ... and so would one inside the Waffle name, which takes the
           // line's first, fourth and fifth bytes.
           {"ABC D    C  ", "ABCD.C  ", "/ABCD", "c_abcdef.A D"},
       },
       "A0046    C  ",
       "/WAFFLE/C_ABCDEF.A46"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    testing::MemoryHostFs& host = spool.host;
    host.add_file("/WORK/CONVERT.CTL", kSettings);
    host.add_directory("/WAFFLE");
    host.add_directory("/UFGATE");
    // Files outside the spools that the bad lines lead to.
    const std::string outside = "U x\nC rmail\n";
    const char* const outside_paths[] = {"/PRIV.TXT", "/WORK/PRIV.TXT",
                                         "/PRIV.C", "/WORK/PRIV.C"};
    for (const char* path : outside_paths) {
      host.add_file(path, outside);
    }
    host.add_file("/WAFFLE/X_ABCDEF.046", "C rmail x\n");
    host.add_file("/UFGATE/A0046.C", "S c d\n");
    std::string listing;
    for (const Line& line : c.lines) {
      listing += std::string(line.field) + "      1 1-1-80\r\n";
    }
    listing += std::string(c.good_line) + "      1 1-1-80\r\n";
    bool changed = false;
    host.set_interference([&](std::string_view call, const std::string& path) {
      if (!changed && call == "read" && path == c.listing_file) {
        changed = host.change_file(c.listing_file, listing);
      }
    });
    const testing::Outcome run = spool.run().run(c.program, c.name);
    EXPECT_TRUE(changed);
    EXPECT_EQ(kExitJobsKept, run.status);
    for (const char* path : outside_paths) {
      EXPECT_EQ(outside, host.contents(path)) << path;
    }
    EXPECT_TRUE(host.contents(c.moved).has_value()) << run.output;
    std::string notes = run.notes;
    for (const Line& line : c.lines) {
      SCOPED_TRACE(line.name);
      const std::string source = std::string(c.spool) + line.name;
      const std::string reason =
          std::string("name ") +
          (line.refused != nullptr ? line.refused : line.name) +
          ": not a plain DOS name";
      EXPECT_NE(std::string::npos, run.output.find("Kept " + source + "\r\n" +
                                                   reason + "\r\n\r\n\r\n"))
          << run.output;
      // One line on standard error for each, in the listing's order.
      const std::size_t end = notes.find('\n');
      ASSERT_NE(std::string::npos, end) << run.notes;
      const std::string note = notes.substr(0, end);
      notes.erase(0, end + 1);
      // No host path: the name is never looked up, not even for this.
      EXPECT_EQ(std::string(c.name) + ": " + source +
                    " (no host path): job kept: " + reason,
                note);
      for (const std::string& entry : host.log()) {
        EXPECT_EQ(std::string::npos, entry.find(line.trace)) << entry;
      }
    }
    EXPECT_EQ("", notes);
  }
}

// The listing is read to its end before the first job: a line rewritten in
// the listing file once the jobs have begun (past the first block the
// first read takes) makes no job, and the job the DIR listed there moves.
TEST(RunGoesOn, ListingChangedWhileTheJobsRunMakesNoJob) {
  struct Case {
    const char* name;
    testing::Program program;
    const char* listing_file;
    const char* source_directory;
    // The n-th job's listing field, its source file and where it goes.
    std::string (*field)(int n);
    std::string (*source)(int n);
    std::string (*moved)(int n);
  };
  const Case cases[] = {
      {"pushjobs", run_pushjobs, "/WORK/X", "/WAFFLE",
       [](int n) { return fixed("X_ABCDEF %03d", n); },
       [](int n) { return fixed("/WAFFLE/X_ABCDEF.%03d", n); },
       [](int n) { return fixed("/UFGATE/%03d00.X", n); }},
      {"pulljobs", run_pulljobs, "/WORK/C", "/UFGATE",
       [](int n) { return fixed("A00%02d    C  ", n); },
       [](int n) { return fixed("/UFGATE/A00%02d.C", n); },
       [](int n) { return fixed("/WAFFLE/C_ABCDEF.A%02d", n); }},
  };
  constexpr int kJobs = 20;  // a listing of more than one block of reading
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    testing::MemoryHostFs& host = spool.host;
    host.add_file("/WORK/CONVERT.CTL", kSettings);
    host.add_directory("/WAFFLE");
    host.add_directory("/UFGATE");
    const std::string outside = "U x\nC rmail\n";
    host.add_file("/WORK/PRIV.TXT", outside);
    host.add_file("/WORK/PRIV.C", outside);
    for (int n = 1; n <= kJobs; ++n) {
      host.add_file(c.source(n), "C rmail x\n");
    }
    // The last line, rewritten to the same length, names the working
    // directory's file.
    std::string rewritten;
    const std::string ext = c.program == run_pushjobs ? "TXT" : "C  ";
    for (int n = 1; n <= kJobs; ++n) {
      rewritten += (n == kJobs ? "C:PRIV   " + ext : c.field(n)) +
                   "        10 12-22-26  5:19p\r\n";
    }
    ASSERT_GT(rewritten.size(), kFileBufferSize + 100);
    bool listing_read = false;
    bool changed = false;
    host.set_interference([&](std::string_view call, const std::string& path) {
      if (call == "read" && path == c.listing_file) {
        listing_read = true;
      } else if (listing_read && !changed &&
                 path.starts_with(std::string(c.source_directory) + "/")) {
        // The first job's first look, after the listing's first read.
        changed = host.change_file(c.listing_file, rewritten);
      }
    });
    const testing::Outcome run = spool.run().run(c.program, c.name);
    EXPECT_TRUE(changed);
    EXPECT_EQ(kExitOk, run.status) << run.output;
    EXPECT_EQ("", run.notes);
    EXPECT_EQ(std::string::npos, run.output.find("PRIV")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Kept")) << run.output;
    for (int n = 1; n <= kJobs; ++n) {
      EXPECT_TRUE(host.contents(c.moved(n)).has_value()) << c.moved(n);
      EXPECT_FALSE(host.contents(c.source(n)).has_value()) << c.source(n);
    }
    EXPECT_EQ(outside, host.contents("/WORK/PRIV.TXT"));
    EXPECT_EQ(outside, host.contents("/WORK/PRIV.C"));
    for (const std::string& entry : host.log()) {
      EXPECT_EQ(std::string::npos, entry.find("PRIV")) << entry;
    }
  }
}

// A destination spool that is not there is the run's failure, not one
// job's: the run ends before any job with "Path not found" naming the
// spool, in both programs and their dry runs, and nothing leaves the
// source spool.
TEST(RunFails, WithoutADestinationSpool) {
  struct Case {
    const char* name;
    testing::Program program;
    const char* settings;
    const char* subject;
  };
  const Case cases[] = {
      {"pushjobs", run_pushjobs,
       "spool Waffle c:\\waffle\\\r\nspool Ufgate c:\\nogate\\\r\n",
       "c:\\nogate\\"},
      {"pulljobs", run_pulljobs,
       "spool Waffle c:\\nobbs\\\r\nspool Ufgate c:\\ufgate\\\r\n",
       "c:\\nobbs\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    testing::MemoryHostFs& host = spool.host;
    host.add_file("/WORK/CONVERT.CTL", c.settings);
    host.add_file("/WAFFLE/X_ABCDEF.045", "F d_abcdef.123\n");
    host.add_file("/WAFFLE/D_ABCDEF.123", "mail\n");
    host.add_file("/UFGATE/A0045.C", "S a b\n");
    host.add_file("/UFGATE/A0045.dat", "data\n");
    const std::vector<std::string> before = host.paths();
    InMemory::Run& r = spool.run();
    int error_number = 0;
    std::string subject;
    try {
      (void)c.program(r.console, r.files, r.runner, r.fs, {});
    } catch (const FatalError& error) {
      error_number = error.error_number();
      subject = error.subject();
    }
    r.files.close_all_files_quietly();
    EXPECT_EQ(76, error_number);
    EXPECT_EQ(c.subject, subject);
    // A dry run ends as the run does.
    InMemory::Run& dry = spool.run();
    error_number = 0;
    try {
      (void)c.program(dry.console, dry.files, dry.runner, dry.fs,
                      {.dry_run = true});
    } catch (const FatalError& error) {
      error_number = error.error_number();
      subject = error.subject();
    }
    dry.files.close_all_files_quietly();
    EXPECT_EQ(76, error_number);
    EXPECT_EQ(c.subject, subject);
    std::vector<std::string> after = host.paths();
    std::erase(after, "/WORK/X");
    std::erase(after, "/WORK/C");
    EXPECT_EQ(before, after);
  }
}

}  // namespace
}  // namespace spool
