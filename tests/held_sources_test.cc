// A job's sources as other programs go on writing them, in a spool held in
// memory: a job whose file has been held open unchanged for ten minutes
// needs the sysop; a source that grows or is cut while it is copied is
// never delivered as that snapshot; a job kept after some of its files were
// copied, or whose copy failed once it had its name, leaves the
// destination spool as it found it. Each job then waits whole in its
// source spool.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pulljobs/transfer.h"
#include "pushjobs/convert.h"
#include "run/run.h"
#include "tests/in_memory_run.h"
#include "tests/job_run.h"

namespace spool::testing {
namespace {

const std::string kExecute = "U user host\nF d_abcdef.123\nC rmail someone\n";
const std::string kMail = "From someone\nSubject: hello\n\nbody\n";

// One job of each program, its files in their source spool.
struct Spool {
  Program program;
  const char* source;
  const char* destination;
  FileMap files;  // host names in the source spool
};

const Spool kPushSpool{run_pushjobs,
                       "/WAFFLE",
                       "/UFGATE",
                       {{"X_ABCDEF.045", kExecute}, {"D_ABCDEF.123", kMail}}};
const Spool kPullSpool{run_pulljobs,
                       "/UFGATE",
                       "/WAFFLE",
                       {{"A0045.C", "S a b\n"},
                        {"A0045.DAT", kMail},
                        {"A0045.XQT", "C rmail someone\n"}}};

FileMap files_in(const MemoryHostFs& host, const std::string& directory) {
  FileMap files;
  for (const std::string& name : host.names(directory)) {
    files[name] = host.contents(directory + "/" + name).value_or("(no file)");
  }
  return files;
}

// The spool in memory with the job's files, and the destination spool.
void set_up(InMemory& spool, const Spool& s) {
  spool.host.add_file("/WORK/CONVERT.CTL", kJobsSettings);
  spool.host.add_directory(s.destination);
  for (const auto& [name, bytes] : s.files) {
    spool.host.add_file(std::string(s.source) + "/" + name, bytes);
  }
}

Outcome run(InMemory& spool, const Spool& s) {
  return spool.run().run(s.program);
}

// The job is whole in its source spool, as `source` holds it, and nothing
// of it is in the destination spool but what `destination` names.
void expect_waiting(const InMemory& spool, const Spool& s,
                    const FileMap& source, const FileMap& destination = {}) {
  EXPECT_EQ(source, files_in(spool.host, s.source));
  EXPECT_EQ(destination, files_in(spool.host, s.destination));
}

TEST(WaitingJob, HeldOpenUnchangedForTenMinutesNeedsTheSysop) {
  struct Case {
    const Spool* spool;
    const char* held;
    std::int64_t unchanged_ns;
    int status;
  };
  constexpr std::int64_t kMinute = 60'000'000'000;
  const Case cases[] = {
      {&kPushSpool, "X_ABCDEF.045", 10 * kMinute - 1, kExitOk},
      {&kPushSpool, "D_ABCDEF.123", 10 * kMinute, kExitJobsKept},
      {&kPullSpool, "A0045.XQT", 10 * kMinute, kExitJobsKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    InMemory spool;
    set_up(spool, *c.spool);
    const std::string held = std::string(c.spool->source) + "/" + c.held;
    spool.host.hold_for_writing(held, true);
    spool.host.set_now(spool.host.stat_of(held)->mtime_ns + c.unchanged_ns);
    const Outcome outcome = run(spool, *c.spool);
    EXPECT_EQ(c.status, outcome.status) << outcome.output;
    EXPECT_NE(std::string::npos,
              outcome.output.find("in use by another program"))
        << outcome.output;
    const bool stuck = c.status == kExitJobsKept;
    EXPECT_EQ(stuck, outcome.notes.find("held open unchanged for 10 minutes") !=
                         std::string::npos)
        << outcome.notes;
    EXPECT_EQ(stuck, !outcome.notes.empty()) << outcome.notes;
    expect_waiting(spool, *c.spool, c.spool->files);
  }
}

// A writer changes a source at the call that copies it (or, for the
// execute file pushjobs rewrites, at its first read): the copies go back,
// the job waits with the writer's bytes in its source, and the next run,
// the writer done, moves the job as it is then.
TEST(WaitingJob, SourceThatChangesWhileItIsCopiedIsNotDelivered) {
  struct Case {
    const char* name;
    const Spool* spool;
    const char* call;
    const char* file;
    bool grows;  // else cut short
    // The call that would have shown the job to the other side, which
    // never comes: the execute file's rename, the command file's copy.
    const char* never;
  };
  const char* kExecuteInPlace = "rename /UFGATE/04500.$$$ ";
  const Case cases[] = {
      {"push, data file grows", &kPushSpool, "copy", "D_ABCDEF.123", true,
       kExecuteInPlace},
      {"push, data file cut", &kPushSpool, "copy", "D_ABCDEF.123", false,
       kExecuteInPlace},
      {"push, execute file grows", &kPushSpool, "read", "X_ABCDEF.045", true,
       kExecuteInPlace},
      {"pull, companion grows", &kPullSpool, "copy", "A0045.DAT", true,
       "copy /UFGATE/A0045.C "},
      {"pull, command file cut", &kPullSpool, "copy", "A0045.C", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory spool;
    set_up(spool, *c.spool);
    const std::string path = std::string(c.spool->source) + "/" + c.file;
    const std::string before = c.spool->files.at(c.file);
    const std::string after =
        c.grows ? before + "more of it\n" : before.substr(0, before.size() / 2);
    bool changed = false;
    spool.host.set_interference(
        [&](std::string_view call, const std::string& on) {
          if (!changed && call == c.call && on == path) {
            changed = spool.host.change_file(path, after);
          }
        });
    const Outcome outcome = run(spool, *c.spool);
    spool.host.set_interference(nullptr);
    ASSERT_TRUE(changed);
    if (*c.never != '\0') {
      EXPECT_EQ(0u, spool.host.count(c.never));
    }
    EXPECT_EQ(kExitOk, outcome.status) << outcome.output;
    EXPECT_NE(std::string::npos,
              outcome.output.find("in use by another program"))
        << outcome.output;
    EXPECT_TRUE(outcome.notes.empty()) << outcome.notes;
    FileMap source = c.spool->files;
    source[c.file] = after;
    expect_waiting(spool, *c.spool, source);

    const Outcome next = run(spool, *c.spool);
    EXPECT_EQ(kExitOk, next.status) << next.output;
    EXPECT_EQ(FileMap{}, files_in(spool.host, c.spool->source));
    // As its writer left it (an execute file rewritten, its end as it was).
    bool arrived = false;
    for (const auto& [name, bytes] :
         files_in(spool.host, c.spool->destination)) {
      arrived = arrived || bytes == after ||
                (c.grows && bytes.ends_with("C rmail someone\nmore of it\n"));
    }
    EXPECT_TRUE(arrived) << next.output;
  }
}

// A failure once a copy has its name (the directory's flush, the close of
// a nameless file) takes the copy back, and so do the job's other copies:
// the job is kept whole in its source spool, nothing of it elsewhere.
TEST(KeptJob, FailureAfterACopyIsInPlaceLeavesTheDestinationAsItWas) {
  struct Case {
    const Spool* spool;
    int link;  // the how-manieth file put in place fails afterwards
    const char* call;
  };
  const Case cases[] = {
      {&kPushSpool, 1, "syncdir"}, {&kPushSpool, 1, "close"},
      {&kPushSpool, 2, "syncdir"}, {&kPushSpool, 2, "close"},
      {&kPullSpool, 1, "close"},   {&kPullSpool, 2, "syncdir"},
      {&kPullSpool, 3, "syncdir"}, {&kPullSpool, 3, "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spool == &kPushSpool ? "push" : "pull") +
                 ", link " + std::to_string(c.link) + ", " + c.call);
    InMemory spool;
    set_up(spool, *c.spool);
    spool.host.set_unnamed(true);
    int links = 0;
    spool.host.set_interference([&](std::string_view call, const std::string&) {
      if (call == "link" && ++links == c.link) {
        spool.host.fail_next(c.call, DosError::kDeviceIo);
      }
    });
    const Outcome outcome = run(spool, *c.spool);
    EXPECT_GE(links, c.link);
    EXPECT_EQ(kExitJobsKept, outcome.status) << outcome.output;
    expect_waiting(spool, *c.spool, c.spool->files);
  }
}

// A crash leaves no job the disk has not taken whole: every file of it is
// flushed into its directory before the file that makes the job (pulljobs'
// companions share one flush), and that file is flushed in turn.
TEST(KeptJob, TheFileThatMakesTheJobComesAfterItsFilesAreOnTheDisk) {
  struct Case {
    const Spool* spool;
    bool unnamed;
    std::vector<std::string> effects;  // names given, directories flushed
  };
  const Case cases[] = {
      {&kPushSpool,
       true,
       {"link /UFGATE/04500.D", "syncdir /UFGATE", "link /UFGATE/04500.X",
        "syncdir /UFGATE"}},
      {&kPullSpool,
       true,
       {"link /WAFFLE/A0045.DAT", "link /WAFFLE/A0045.XQT", "syncdir /WAFFLE",
        "link /WAFFLE/C_ABCDEF.A45", "syncdir /WAFFLE"}},
      {&kPullSpool,
       false,
       {"rename /WAFFLE/.copy-A0045.DAT /WAFFLE/A0045.DAT",
        "rename /WAFFLE/.copy-A0045.XQT /WAFFLE/A0045.XQT", "syncdir /WAFFLE",
        "rename /WAFFLE/.copy-C_ABCDEF.A45 /WAFFLE/C_ABCDEF.A45",
        "syncdir /WAFFLE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spool == &kPushSpool ? "push" : "pull") +
                 (c.unnamed ? ", nameless copies" : ", temporary names"));
    InMemory spool;
    set_up(spool, *c.spool);
    spool.host.set_unnamed(c.unnamed);
    const Outcome outcome = run(spool, *c.spool);
    EXPECT_EQ(kExitOk, outcome.status) << outcome.output;
    std::vector<std::string> effects;
    for (const std::string& call : spool.host.log()) {
      if ((call.starts_with("link ") || call.starts_with("rename ") ||
           call.starts_with("syncdir ")) &&
          call.find(c.spool->destination) != std::string::npos) {
        effects.push_back(call);
      }
    }
    EXPECT_EQ(c.effects, effects);
  }
}

// A job kept after some of its files were copied (a file of another
// program took a later destination's name meanwhile) takes those copies
// back; the other program's file stays.
TEST(KeptJob, AfterSomeCopiesTakesThemBack) {
  struct Case {
    const Spool* spool;
    int copy;  // at the how-manieth copy the other program's file appears
    const char* appears;
  };
  const Case cases[] = {
      {&kPushSpool, 1, "04500.X"},
      {&kPullSpool, 2, "C_ABCDEF.A45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appears);
    for (const bool unnamed : {false, true}) {
      SCOPED_TRACE(unnamed ? "nameless copies" : "temporary names");
      InMemory spool;
      set_up(spool, *c.spool);
      spool.host.set_unnamed(unnamed);
      const std::string theirs =
          std::string(c.spool->destination) + "/" + c.appears;
      int copies = 0;
      spool.host.set_interference(
          [&](std::string_view call, const std::string&) {
            if (call == "copy" && ++copies == c.copy) {
              spool.host.add_file(theirs, "another program's\n");
            }
          });
      const Outcome outcome = run(spool, *c.spool);
      EXPECT_EQ(kExitJobsKept, outcome.status) << outcome.output;
      expect_waiting(spool, *c.spool, c.spool->files,
                     {{c.appears, "another program's\n"}});
    }
  }
}

}  // namespace
}  // namespace spool::testing

namespace spool::testing {
namespace {

// A source file whose delete fails once its job has moved stays where the
// next run would take it up again: the run ends with 2 and standard error
// names it, while the job itself is delivered whole.
TEST(LeftBehind, SourceThatCannotBeDeletedAfterItsJobMovedNeedsTheSysop) {
  struct Case {
    const Spool* spool;
    const char* stays;  // the source file whose delete fails
    std::size_t delivered;
    const char* note;  // on standard error
  };
  const Case cases[] = {
      {&kPushSpool, "D_ABCDEF.123", 2,
       "program: c:\\waffle\\d_abcdef.123 (/WAFFLE/D_ABCDEF.123): left "
       "behind after its job moved: del c:\\waffle\\d_abcdef.123: the file "
       "could not be deleted; remove it by hand\n"},
      {&kPullSpool, "A0045.DAT", 3,
       "program: c:\\ufgate\\A0045.dat (/UFGATE/A0045.DAT): left behind "
       "after its job moved: del c:\\ufgate\\A0045.dat: the file could not "
       "be deleted; remove it by hand\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stays);
    InMemory spool;
    set_up(spool, *c.spool);
    const std::string stays = std::string(c.spool->source) + "/" + c.stays;
    spool.host.set_interference(
        [&](std::string_view call, const std::string& path) {
          if (call == "remove" && path == stays) {
            spool.host.fail_next("remove", DosError::kAccessDenied);
          }
        });
    const Outcome outcome = run(spool, *c.spool);
    EXPECT_EQ(kExitJobsKept, outcome.status) << outcome.output;
    EXPECT_EQ(FileMap({{c.stays, c.spool->files.at(c.stays)}}),
              files_in(spool.host, c.spool->source));
    EXPECT_EQ(c.delivered, files_in(spool.host, c.spool->destination).size());
    EXPECT_EQ(c.note, outcome.notes);
  }
}

}  // namespace
}  // namespace spool::testing
