#pragma once

// What both job loops share: checks on names a job takes from spool
// contents before they reach a command line or a file name, the collision
// test at a destination, flushes, and the lines of a job that is kept.

#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/console.h"
#include "common/dos_fs.h"

namespace spool {

/// True when `piece` is exactly three bytes a DOS file name may hold: no
/// blank or control byte, no wildcard, dot or separator, none of the
/// characters DOS names refuse. A piece such as "*.*" or " >x" would change
/// what a copy or delete does; one with blanks would split the command
/// line into other words.
bool is_name_triple(std::string_view piece);

/// Whether the file `name` (a DOS name as a job builds it) exists.
/// FatalError 64 for a name the DOS rules refuse.
bool dos_file_exists(DosFs& fs, std::string_view name);
/// dos_file_exists() of several names at one moment (each directory is
/// looked at once), in their order.
std::vector<bool> dos_files_exist(DosFs& fs,
                                  const std::vector<std::string_view>& names);

/// Whether two existing files hold the same bytes. A destination that
/// already holds exactly what a job would put there is the job's own copy,
/// left by a run that was interrupted, not another job's file.
bool same_bytes(DosFs& fs, std::string_view name_a, std::string_view name_b);

/// The console lines of a job left whole in its source spool: "Kept " and
/// the source file, the reason, and the two empty lines that end a job.
void print_kept_job(Console& console, std::string_view source,
                    std::string_view reason);

}  // namespace spool
