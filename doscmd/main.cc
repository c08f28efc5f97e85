// doscmd: the command interpreter as a program of its own, for COMSPEC.
// "doscmd /C <line>" runs one command line, as DOS's interpreter does.

#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_error.h"
#include "dosfs/dos_fs.h"
#include "interpreter/interpreter.h"
#include "platform/fd_sink.h"
#include "platform/posix_host_fs.h"
#include "platform/posix_process.h"
#include "program/program.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: doscmd /C <command line>\r\n"
    "Runs one command line: DIR, COPY, DEL or ERASE, with > or >> to\r\n"
    "redirect its output. Drives map to host directories through\r\n"
    "DOSDRIVE_A .. DOSDRIVE_Z.\r\n";

}  // namespace

int main(int argc, char** argv) {
  spool::FdSink out(spool::kStandardOutput);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "--help") {
    out.write(kUsage);
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    out.write("doscmd (");
    out.write(
        spool::version_line().substr(0, spool::version_line().size() - 1));
    out.write(")\n");
    return 0;
  }
  if (arguments.empty() || (arguments[0] != "/C" && arguments[0] != "/c")) {
    out.write(kUsage);
    return 1;
  }
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) {
      line.push_back(' ');
    }
    line += arguments[i];
  }

  const std::vector<std::string> environment = spool::process_environment();
  try {
    spool::PosixHostFs host;
    spool::DosFs fs(host, environment);
    spool::Interpreter interpreter(fs, out);
    for (const std::string& entry : environment) {
      if (entry.starts_with(spool::kLookedUpEntry)) {
        // Started by pushjobs or pulljobs, which looked every name up.
        fs.trust_caller(entry.substr(spool::kLookedUpEntry.size()));
      }
      if (entry.starts_with("COPYCMD=")) {
        interpreter.set_copy_overwrite(spool::copy_overwrite_from(
            std::string_view(entry).substr(sizeof "COPYCMD=" - 1)));
      }
    }
    // The exit status says why a command failed (DOS's number for it),
    // so that a program that ran this one can tell.
    return interpreter.run(line)
               ? 0
               : spool::exit_status_of(interpreter.last_fault());
  } catch (const spool::FatalError& error) {
    // The interpreter turns its own failures into messages; what is left
    // (no memory) ends this program only, as a failed command.
    out.write(std::string(error.text()) + "\r\n");
    return 1;
  }
}
