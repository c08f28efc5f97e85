#pragma once

// Reading back the directory listing that the command interpreter's DIR
// leaves in the working directory: every line that does not begin with a
// blank is one file, its first 12 bytes the 8-column name, a blank and the
// 3-column extension.

#include <functional>
#include <string_view>

#include "common/bytes.h"
#include "common/command.h"
#include "common/text_file.h"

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

/// Runs `command_line` (a DIR into `listing_file`), then opens the listing
/// on channel 1 and calls `handle_entry` for each file line in the order of
/// the listing. The channel stays open while the handler runs (jobs use 2
/// and 3) and after the scan; the final close of all channels closes it.
/// FatalError 53 when the listing was not written.
void scan_spool(CommandRunner& runner, TextFiles& files,
                std::string_view command_line, std::string_view listing_file,
                const std::function<void(const ListingEntry&)>& handle_entry);

/// A dry run's listing: the DIR `command_line` (no redirection) is run by
/// the built-in interpreter into memory, whatever COMSPEC names, so that
/// no listing file is written; every file line of its output goes to
/// `handle_entry`, in order.
void scan_spool_in_memory(
    CommandRunner& runner, std::string_view command_line,
    const std::function<void(const ListingEntry&)>& handle_entry);

}  // namespace spool
