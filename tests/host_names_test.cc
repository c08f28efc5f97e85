// Host files in a spool whose names no DOS directory entry can hold, next
// to real jobs: the real jobs move, and these files are never listed,
// never named in a command line and never moved or changed.

#include <gtest/gtest.h>

#include "tests/spool_jobs.h"

namespace spool::testing {
namespace {

struct Case {
  const char* name;
  const char* program;
  std::string (JobTree::*source)() const;
  std::string (JobTree::*destination)() const;
  std::vector<SpoolJob> (*make_jobs)(std::mt19937&, const JobShape&);
  // Host name -> a piece of it that no transcript of the run may hold.
  std::vector<std::pair<std::string, std::string>> odd_files;
};

TEST(HostNames, NamesDosCannotHoldAreLeftAlone) {
  const Case cases[] = {
      {"pushjobs",
       PUSHJOBS_BIN,
       &JobTree::waffle,
       &JobTree::ufgate,
       &waffle_jobs,
       {{"x_ab cd.101", "AB CD"},
        {"x_a>b.102", "A>B"},
        {"x_a|b.103", "A|B"},
        {"x_*.104", "*"},
        {"x_abcdefghijkl.105", "GHIJKL"},
        {"x_abcdef.1055", "1055"},
        {"x_\xe9t\xe9.106", "\xe9"},
        {"x_ab\tcd.107", "\t"},
        {"d_abcdef.5 1", "5 1"}}},
      {"pulljobs",
       PULLJOBS_BIN,
       &JobTree::ufgate,
       &JobTree::waffle,
       &ufgate_jobs,
       {{"B0 12.C", "B0 12"},
        {"B>012.C", "B>012"},
        {"B|012.C", "B|012"},
        {"*.C", "*"},
        {"B0012345678.C", "345678"},
        {"B\xe9"
         "012.C",
         "\xe9"},
        {"B0012.Cxx", "CXX"},
        {"A0000 .dat", "A0000 "}}},
  };
  for (const Case& c : cases) {
    for (const bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (comspec ? ", COMSPEC" : ""));
      std::mt19937 random(3);
      const auto jobs = c.make_jobs(random, {.count = 3, .complete = true});
      JobTree tree;
      put_sources(jobs, (tree.*c.source)());
      for (const auto& [host_name, piece] : c.odd_files) {
        write_file((tree.*c.source)() + "/" + host_name, "odd " + host_name);
      }
      std::vector<std::string> environment;
      if (comspec) {
        environment.push_back(std::string("COMSPEC=") + DOSCMD_BIN);
      }
      const ProgramRun run = tree.run(c.program, environment);
      EXPECT_EQ(0, run.exit_status) << run.output;

      FileMap source = spool_files((tree.*c.source)());
      for (const auto& [host_name, piece] : c.odd_files) {
        EXPECT_EQ("odd " + host_name,
                  read_file((tree.*c.source)() + "/" + host_name));
        EXPECT_EQ(std::string::npos, run.output.find(piece))
            << host_name << " named in:\n"
            << run.output;
        for (auto it = source.begin(); it != source.end(); ++it) {
          if (it->second == "odd " + host_name) {
            source.erase(it);
            break;
          }
        }
      }
      const auto problems = spool_problems(
          jobs, source, spool_files((tree.*c.destination)()), Finished::kYes);
      EXPECT_TRUE(problems.empty()) << describe(problems);
    }
  }
}

}  // namespace
}  // namespace spool::testing
