#pragma once

// The command interpreter's built-in commands DIR, COPY, DEL and ERASE,
// with ">" and ">>" redirection, over the DOS file layer. The doscmd
// program runs it on its command line; pushjobs and pulljobs run it in
// their own process when no COMSPEC is set.

#include <string_view>

#include "common/command.h"
#include "common/dos_fs.h"

namespace spool {

/// Where the interpreter's messages go when not redirected.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

class Interpreter : public CommandInterpreter {
 public:
  Interpreter(DosFs& fs, ByteSink& out);
  /// Runs one command line: true when the command did what it was asked.
  [[nodiscard]] bool run(std::string_view command_line) override;

 private:
  DosFs& fs_;
  ByteSink& out_;
};

}  // namespace spool
