/*
 * Supplies the pulljobs names, help text and run_pulljobs body to run_program, which handles the
 * arguments and the set-up.
 */
#include "program/program.h"
#include "pulljobs/transfer.h"

namespace {

// Written out unchanged, to standard output for --help and to standard error after an unknown
// argument, so each line carries its own LF.
constexpr std::string_view kUsage =
    "Usage: pulljobs [-n | --dry-run]\n"
    "       pulljobs -h | --help | --version\n"
    "\n"
    "Moves every job Ufgate has queued in its spool (*.C command files with\n"
    "their .dat and .xqt companions) into the Waffle spool, the command\n"
    "file under the Waffle name c_HHHHHH.ABC. Reads convert.ctl in the\n"
    "working directory; DOS drives map to host directories through\n"
    "DOSDRIVE_A .. DOSDRIVE_Z (drive C is / when none is set).\n"
    "\n"
    "Exit status: 0 all jobs moved, 1 the run ended on a failure,\n"
    "2 a job was kept in the Ufgate spool, 64 an unknown argument,\n"
    "75 another pulljobs is working on the same spool.\n"
    "\n"
    "  -n, --dry-run  show each job's Get and New lines, and Kept with the\n"
    "                 reason for a job that would be kept; touch no file\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n"
    "\n"
    "See pulljobs(1).\n";

}  // namespace

// The braced ProgramInfo is a temporary that lasts until run_program returns, and the returned
// status becomes that of the process.
int main(int argc, char** argv) {
  return spool::run_program(argc, argv, {"pulljobs", "PULLJOBS", kUsage},
                            spool::run_pulljobs);
}
