#include "run/listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "dosfs/dos_path.h"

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

namespace {

Bytes dir_line(const SpoolListing& listing) {
  return join(join("dir ", listing.spool), listing.pattern);
}

// The DOS directory the DIR lists: the spool value's part up to its last
// separator.
Bytes spool_directory(DosFs& fs, const SpoolListing& listing) {
  const Bytes path = fs.normalise_file_name(
      join(listing.spool, listing.pattern), Wildcards::kAllowed);
  return Bytes(split_dos_path(path).first);
}

// Whether the program can read the spool directory itself: kNone, or why
// not.
DosError own_look(DosFs& fs, const Bytes& directory) {
  return fs.list_directory(directory, [](std::string_view, FileKind) {});
}

[[noreturn]] void listing_failed(CommandRunner& runner, DosFs& fs,
                                 const SpoolListing& listing,
                                 const std::string& command_line) {
  CommandFault fault = runner.last_fault();
  Bytes directory;
  try {
    directory = spool_directory(fs, listing);
  } catch (FatalError& error) {
    error.about(listing.spool);
    throw;
  }
  // An interpreter that says nothing more than its failure leaves the
  // program its own look at the spool directory: of what a reading can
  // find, a missing path and an I/O error are told, any other refusal is
  // access denied.
  if (fault == CommandFault::kUnknown || fault == CommandFault::kNone) {
    if (const DosError looked = own_look(fs, directory);
        looked != DosError::kNone) {
      const CommandFault found = host_failure(looked).fault;
      fault = found == CommandFault::kPathNotFound ||
                      found == CommandFault::kDeviceIo
                  ? found
                  : CommandFault::kAccessDenied;
    }
  }
  // The number and the file the failure concerns: the spool, or the
  // listing file that could not be written.
  const FaultEntry& entry = fault_entry(fault);
  FatalError error{entry.listing_number};
  error.caused_by(entry.cause);
  if (fault == CommandFault::kOutputRefused && !listing.listing_file.empty()) {
    // The interpreter says only that the listing could not be written;
    // the program's own look says why, where it can.
    error.caused_by(listing_write_refusal(fs, listing.listing_file));
  }
  if (entry.of == FaultOf::kOutput && !listing.listing_file.empty()) {
    error.about(listing.listing_file);
    error.explain("the listing of the spool could not be written");
  } else {
    error.about(listing.spool);
  }
  if (fault == CommandFault::kUnknown || fault == CommandFault::kNone) {
    error.explain("the command interpreter failed on \"" + command_line + "\"");
  } else if (fault == CommandFault::kBadWords) {
    error.explain("the command interpreter refused \"" + command_line + "\"");
  }
  throw error;
}

// The file lines of a listing, as much of each as its entry is made of
// (the first 12 bytes): the whole listing is in hand before the first job,
// and a spool of many jobs costs 13 bytes a job, not a line.
class ListingFields {
 public:
  void add(std::string_view line) {
    if (!is_file_line(line)) {
      return;
    }
    Field field;
    field.size = static_cast<std::uint8_t>(
        std::min<std::size_t>(line.size(), field.bytes.size()));
    std::copy_n(line.begin(), field.size, field.bytes.begin());
    fields_.push_back(field);
  }
  void hand_over(const std::function<void(const ListingEntry&)>& handle_entry) {
    for (const Field& field : fields_) {
      handle_entry(
          make_listing_entry(std::string_view(field.bytes.data(), field.size)));
    }
  }

 private:
  struct Field {
    std::array<char, 12> bytes;
    std::uint8_t size = 0;
  };
  std::vector<Field> fields_;
};

}  // namespace

void require_spool_prefix(DosFs& fs, std::string_view spool) {
  if (spool.empty() || spool.back() == '\\' || spool.back() == '/' ||
      spool.back() == ':') {
    return;
  }
  const Normalised path = fs.try_normalise(spool);
  if (!path) {
    return;  // the name's own check says what is wrong with it
  }
  if (fs.resolve(path.path).is_directory()) {
    FatalError error{76};
    error.about(spool);
    error.explain("a directory: end the spool value with a backslash");
    throw error;
  }
}

DosError listing_write_refusal(DosFs& fs, std::string_view listing_file) {
  const Normalised path = fs.try_normalise(listing_file);
  if (!path) {
    return DosError::kNone;  // the DIR's redirection says what is wrong
  }
  const Resolved where = fs.resolve(path.path);
  switch (where.error) {
    case DosError::kNone:
      return where.stat.is_regular()
                 ? fs.host().may_write(where.host_path, FileKind::kRegular)
                 : DosError::kAccessDenied;
    case DosError::kFileNotFound:
      return fs.host().may_write(where.host_directory(), FileKind::kDirectory);
    default:
      return where.error;
  }
}

void scan_spool(CommandRunner& runner, TextFiles& files, DosFs& fs,
                const SpoolListing& listing,
                const std::function<void(const ListingEntry&)>& handle_entry) {
  require_spool_prefix(fs, listing.spool);
  const Bytes command_line =
      join(join(dir_line(listing), " > "), listing.listing_file);
  // The listing is read only when the DIR says it is whole: a failed one,
  // or one left by an earlier run, would hand the jobs a wrong list.
  if (!runner.run_command(command_line)) {
    listing_failed(runner, fs, listing, command_line);
  }
  // The listing file lies in the working directory, often a shared drive
  // of the emulator, where another program may write it while the jobs
  // run: it is read to its end before the first job, so every job comes
  // from the listing the DIR wrote.
  files.open_text_file(listing.listing_file, kListingChannel, OpenMode::kInput);
  ListingFields fields;
  while (!files.end_of_file(kListingChannel)) {
    fields.add(files.read_line(kListingChannel));
  }
  fields.hand_over(handle_entry);
}

void scan_spool_in_memory(
    CommandRunner& runner, DosFs& fs, const SpoolListing& listing,
    const std::function<void(const ListingEntry&)>& handle_entry) {
  require_spool_prefix(fs, listing.spool);
  // The run writes its listing into the working directory: a dry run
  // writes none, but tells whether the run could.
  if (!listing.listing_file.empty()) {
    const DosError refused = listing_write_refusal(fs, listing.listing_file);
    if (refused == DosError::kAccessDenied ||
        refused == DosError::kWriteProtected) {
      FatalError error{host_failure(refused).refused};
      error.about(listing.listing_file);
      error.explain("the listing of the spool could not be written");
      error.caused_by(refused);
      throw error;
    }
  }
  ListingFields fields;
  {
    std::string output;
    const Bytes command_line = dir_line(listing);
    if (!runner.run_builtin_into(command_line, output)) {
      SpoolListing in_memory = listing;
      in_memory.listing_file = {};
      // Told in the words of the run's own command line.
      listing_failed(
          runner, fs, in_memory,
          listing.listing_file.empty()
              ? command_line
              : join(join(command_line, " > "), listing.listing_file));
    }
    // Cut as the listing file's lines are read: the dry run finds the
    // jobs the run would.
    for_each_line(output,
                  [&fields](std::string_view line) { fields.add(line); });
  }
  fields.hand_over(handle_entry);
}

}  // namespace spool
