#include "common/listing.h"

#include <algorithm>

namespace spool {

bool is_file_line(std::string_view line) {
  return !line.empty() && line[0] != ' ';
}

ListingEntry make_listing_entry(std::string_view line) {
  ListingEntry entry;
  entry.field = Bytes(line.substr(0, 12));
  const std::string_view field = entry.field;
  // Blanks go from the whole name column, not only from its end.
  for (const char c : field.substr(0, 8)) {
    if (c != ' ') {
      entry.name += c;
    }
  }
  entry.ext = Bytes(
      field.substr(field.size() - std::min<std::size_t>(3, field.size())));
  entry.name += '.';
  entry.name += entry.ext;
  return entry;
}

void scan_spool(CommandRunner& runner, TextFiles& files,
                std::string_view command_line, std::string_view listing_file,
                const std::function<void(const ListingEntry&)>& handle_entry) {
  // What the DIR did is not examined: a listing it could not write shows
  // as the open's "File not found".
  (void)runner.run_command(command_line);
  files.open_text_file(listing_file, kListingChannel, OpenMode::kInput);
  while (!files.end_of_file(kListingChannel)) {
    const Bytes line = files.read_line(kListingChannel);
    if (is_file_line(line)) {
      handle_entry(make_listing_entry(line));
    }
  }
}

void scan_spool_in_memory(
    CommandRunner& runner, std::string_view command_line,
    const std::function<void(const ListingEntry&)>& handle_entry) {
  std::string listing;
  (void)runner.run_builtin_into(command_line, listing);
  std::string_view rest = listing;
  while (!rest.empty()) {
    // The interpreter ends every line with CR LF.
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (is_file_line(line)) {
      handle_entry(make_listing_entry(line));
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
  }
}

}  // namespace spool
