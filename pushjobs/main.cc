/*
 * Hands the job conversion, the program's two name spellings and its help text to the shared
 * start-up code, and makes the status that comes back the process's exit status.
 */
#include "program/program.h"
#include "pushjobs/convert.h"

namespace {

// Plain prose that nothing here checks against the code: a changed option, exit status or file
// name pattern must be changed here too.
constexpr std::string_view kUsage =
    "Usage: pushjobs [-n | --dry-run]\n"
    "       pushjobs -h | --help | --version\n"
    "\n"
    "Moves every job Waffle has queued in its spool (x_* execute files with\n"
    "their d_* data files) into the Ufgate spool as NNN00.X and NNN00.D,\n"
    "rewriting the execute files' F and I lines. Reads convert.ctl in the\n"
    "working directory; DOS drives map to host directories through\n"
    "DOSDRIVE_A .. DOSDRIVE_Z (drive C is / when none is set).\n"
    "\n"
    "Exit status: 0 all jobs moved, 1 the run ended on a failure,\n"
    "2 a job was kept in the Waffle spool, 64 an unknown argument,\n"
    "75 another pushjobs is working on the same spool.\n"
    "\n"
    "  -n, --dry-run  show each job's Get and New lines, and Kept with the\n"
    "                 reason for a job that would be kept; touch no file\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n"
    "\n"
    "See pushjobs(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // run_pushjobs goes in as a function, so its default for the options argument does not apply:
  // whoever calls it must pass them.
  return spool::run_program(argc, argv, {"pushjobs", "PUSHJOBS", kUsage},
                            spool::run_pushjobs);
}
