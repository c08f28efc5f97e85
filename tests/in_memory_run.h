#pragma once

// A spool in memory with its working directory, and a run's parts over it
// (the file layer, the channels, a redirected console, the built-in
// interpreter and the runner), for the tests that run a whole program
// against a host whose every call can be watched, failed or interfered
// with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "interpreter/interpreter.h"
#include "run/command.h"
#include "run/run.h"
#include "run/text_file.h"
#include "tests/fake_terminal.h"
#include "tests/memory_host_fs.h"

namespace spool::testing {

class DiscardingSink : public ByteSink {
 public:
  void write(std::string_view) override {}
};

// The interpreter COMSPEC names: it ends with `status` and does nothing.
class EndingWith : public ProcessStarter {
 public:
  explicit EndingWith(int status) : status_(status) {}
  ChildOutcome run(const std::string&,
                   const std::vector<std::string>&) override {
    return {StartError::kNone, status_};
  }

 private:
  int status_;
};

// A spool in memory with its working directory, and a run's parts over
// it, made once the host holds what the case needs. `comspec_status` -1:
// the built-in interpreter; else the status COMSPEC's ends with.
/// A program's run after start-up (run_pushjobs, run_pulljobs).
using Program = int (*)(Console&, TextFiles&, CommandRunner&, DosFs&,
                        const RunOptions&);

/// How a program's run ended: its exit status, everything the console
/// wrote, and the lines it has for standard error.
struct Outcome {
  int status = -1;
  std::string output;
  std::string notes;
};

struct InMemory {
  InMemory() {
    host.add_directory("/WORK");
    host.set_working_directory("/WORK");
  }
  struct Run {
    Run(MemoryHostFs& host, int comspec_status)
        : fs(host, {}),
          files(fs),
          console(terminal),
          builtin(fs, sink, universal_time),
          starter(comspec_status),
          runner(comspec_status < 0
                     ? std::vector<std::string>{}
                     : std::vector<std::string>{"COMSPEC=/bin/doscmd"},
                 console, fs, starter, builtin) {
      // As in the programs' runs: COPY never replaces a file.
      builtin.set_copy_overwrite(CopyOverwrite::kRefuse);
    }
    /// Runs `program` to its end, its channels closed after; `name` heads
    /// the lines for standard error.
    Outcome run(Program program, std::string_view name = "program") {
      RunNotes notes;
      RunOptions options;
      options.notes = &notes;
      Outcome outcome;
      outcome.status = program(console, files, runner, fs, options);
      files.close_all_files();
      outcome.output = terminal.output;
      outcome.notes = notes.lines(fs, name);
      return outcome;
    }
    DosFs fs;
    TextFiles files;
    FakeTerminal terminal = FakeTerminal::redirected(false);
    Console console;
    DiscardingSink sink;
    Interpreter builtin;
    EndingWith starter;
    CommandRunner runner;
  };
  Run& run(int comspec_status = -1) {
    parts.emplace(host, comspec_status);
    return *parts;
  }
  MemoryHostFs host;
  std::optional<Run> parts;
};

}  // namespace spool::testing
