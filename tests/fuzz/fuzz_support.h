#pragma once

// What the fuzz targets share: a process starter that is never asked to
// start anything (an empty environment has no COMSPEC), and the check that
// stops a run on a broken invariant so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/command.h"

namespace spool::fuzzing {

class NoProcessStarter : public ProcessStarter {
 public:
  ChildOutcome run(const std::string&,
                   const std::vector<std::string>&) override {
    // Without COMSPEC every line goes to the built-in interpreter; a child
    // here means the runner read a COMSPEC out of nothing.
    std::fprintf(stderr, "a child program was started\n");
    std::abort();
  }
};

/// Aborts with `what` when `condition` does not hold.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace spool::fuzzing
