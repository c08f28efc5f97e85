#pragma once

// Reading back the directory listing that the command interpreter's DIR
// leaves in the working directory: every line that does not begin with a
// blank is one file, its first 12 bytes the 8-column name, a blank and the
// 3-column extension.

#include <functional>
#include <string_view>

#include "base/bytes.h"
#include "dosfs/dos_fs.h"
#include "run/command.h"
#include "run/text_file.h"

namespace spool {

struct ListingEntry {
  Bytes field;  // the first 12 bytes of the line
  Bytes name;   // the name column without its blanks, ".", the extension
  Bytes ext;    // the last 3 bytes of field
};

/// True for a listing line that names a file: not empty, no leading blank.
bool is_file_line(std::string_view line);
/// The entry of a file line.
ListingEntry make_listing_entry(std::string_view line);

inline constexpr int kListingChannel = 1;

/// The DIR of a source spool that a run scans: "dir " + `spool` +
/// `pattern`, into `listing_file` in the working directory.
struct SpoolListing {
  std::string_view spool;         // the spool value, a DOS prefix
  std::string_view pattern;       // "x_*.*"
  std::string_view listing_file;  // "x"
};

/// A spool value is a prefix of the names of its files: one that names a
/// directory but does not end in a separator would list (and write) the
/// directory above it, for names that begin with the directory's own
/// name, and find nothing, run after run. FatalError 76 naming `spool`,
/// "end the spool value with a backslash", for such a value.
void require_spool_prefix(DosFs& fs, std::string_view spool);

/// Why the listing file (a DOS name in the working directory) could not be
/// written now, by this program's user, without writing anything: kNone
/// when it could (or the host cannot tell), kAccessDenied for a file or a
/// directory this user may not write, kWriteProtected for a read-only file
/// system, and what the lookup found.
DosError listing_write_refusal(DosFs& fs, std::string_view listing_file);

/// Runs the DIR into the listing file, then opens the listing on channel 1,
/// reads it to its end, and only then calls `handle_entry` for each file
/// line in the order of the listing: a change made to the listing file
/// while the jobs run makes no job. Of each line only its first 12 bytes
/// are kept. The channel stays open while the handler runs (jobs use 2 and
/// 3) and after the scan; the final close of all channels closes it. A
/// read of the listing that fails ends the run before any job.
///
/// A DIR that fails ends the run before any job, the listing (and one
/// left by an earlier run) unread: FatalError 76 when the spool's
/// directory or its drive is not there, 75 when reading it or writing the
/// listing is refused, 57 on an I/O error, 61 when the listing does not
/// fit on the disk, 70 on a read-only file system, 64 when the DIR's words
/// are wrong (a spool value that ends in a blank). A spool value that
/// names a directory without the backslash that makes it a prefix is 76
/// too. What the interpreter does not say, the program finds out from its
/// own look at the spool directory. An empty spool is no failure.
void scan_spool(CommandRunner& runner, TextFiles& files, DosFs& fs,
                const SpoolListing& listing,
                const std::function<void(const ListingEntry&)>& handle_entry);

/// A dry run's listing: the DIR (no redirection) is run by the built-in
/// interpreter into memory, whatever COMSPEC names, so that no listing
/// file is written; every file line of its output goes to `handle_entry`,
/// in order. Fails as scan_spool() does.
void scan_spool_in_memory(
    CommandRunner& runner, DosFs& fs, const SpoolListing& listing,
    const std::function<void(const ListingEntry&)>& handle_entry);

}  // namespace spool
