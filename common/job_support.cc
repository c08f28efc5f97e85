#include "common/job_support.h"

#include "common/fatal_error.h"
#include "common/text_file.h"

namespace spool {

Resolved look_up(DosFs& fs, std::string_view name) {
  return fs.resolve(fs.normalise_file_name(name));
}

Bytes unusable_reason(const Resolved& where) {
  switch (where.error) {
    case DosError::kNotAFile:
      return join("not a regular file: ", where.host_path);
    case DosError::kAmbiguous:
      return join(join(join("two files answer to this name: ", where.host_path),
                       " and "),
                  where.twin_path);
    case DosError::kNone:
      if (where.stat.is_directory()) {
        return join("a directory: ", where.host_path);
      }
      return {};
    default:
      return {};
  }
}

Bytes bad_name_reason(DosFs& fs, std::string_view name) {
  try {
    (void)fs.normalise_file_name(name);
  } catch (const FatalError& error) {
    if (error.error_number() != 64) {
      throw;  // the drive's, not the name's
    }
    return join(join("name ", name), ": not a DOS name");
  }
  return {};
}

Bytes listing_name_reason(std::string_view name) {
  // The name is joined to the spool value and handed to COPY and DEL: a
  // separator, a drive or a dot name would reach a file outside the spool,
  // a wildcard would take other files along, a blank would split the
  // command line into other words. Only the blanks that pad the extension
  // are no part of the name.
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  while (!extension.empty() && extension.back() == ' ') {
    extension.remove_suffix(1);
  }
  bool plain = !base.empty() && base.size() <= kMaxBaseName &&
               extension.size() <= kMaxExtension;
  for (const std::string_view part : {base, extension}) {
    for (const char c : part) {
      const NameByte kind = name_byte(c);
      plain = plain && (kind == NameByte::kPlain || kind == NameByte::kLower ||
                        kind == NameByte::kHigh);
    }
  }
  if (plain) {
    return {};
  }
  return join(join("name ", name), ": not a plain DOS name");
}

std::string_view refusal_text(DosError error) {
  return error_text(read_refusal_number(error));
}

Resolved look_up_destination(DosFs& fs, std::string_view name,
                             std::string_view spool) {
  Resolved there = look_up(fs, name);
  if (there.error == DosError::kPathNotFound) {
    // No destination spool (or its drive is not mapped): no job can move,
    // and that is the run's failure, not one job's.
    FatalError error{76};
    error.about(spool);
    throw error;
  }
  return there;
}

namespace {

// Opens an existing file for reading; false when it cannot be.
bool open_existing(DosFs& fs, std::string_view name, HostHandle& file) {
  Resolved where;
  return fs.open_to_read(fs.normalise_file_name(name), file.handle(), where) ==
         DosError::kNone;
}

// Fills `buffer` as far as the file goes; false on a refused read.
bool read_block(HostFs& host, int handle, std::string& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    std::size_t done = 0;
    if (host.read(handle, buffer.data() + filled, buffer.size() - filled,
                  done) != DosError::kNone) {
      return false;
    }
    if (done == 0) {
      break;
    }
    filled += done;
  }
  buffer.resize(filled);
  return true;
}

}  // namespace

bool same_bytes(DosFs& fs, std::string_view name_a, std::string_view name_b) {
  HostHandle a(fs.host());
  HostHandle b(fs.host());
  if (!open_existing(fs, name_a, a) || !open_existing(fs, name_b, b)) {
    return false;
  }
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block_a, block_b;
  do {
    block_a.assign(kBlock, '\0');
    block_b.assign(kBlock, '\0');
    if (!read_block(fs.host(), a.handle(), block_a) ||
        !read_block(fs.host(), b.handle(), block_b) || block_a != block_b) {
      return false;
    }
  } while (block_a.size() == kBlock);
  return true;
}

bool file_holds(DosFs& fs, std::string_view name, std::string_view bytes) {
  HostHandle file(fs.host());
  if (!open_existing(fs, name, file)) {
    return false;
  }
  // One byte more than expected tells a longer file.
  std::string held(bytes.size() + 1, '\0');
  if (!read_block(fs.host(), file.handle(), held)) {
    return false;
  }
  return held == bytes;
}

void print_kept_job(Console& console, std::string_view source,
                    std::string_view reason) {
  console.print_item("Kept ");
  console.print_line(source);
  console.print_line(reason);
  console.print_line("");
  console.print_line("");
}

DosError HeldSource::open(std::string_view name, Resolved& where) {
  where_dos_path_ = fs_.normalise_file_name(name);
  const DosError error =
      fs_.open_to_read(where_dos_path_, handle_.handle(), where);
  if (error == DosError::kNone) {
    where_ = where;
    fs_.hold(where_dos_path_, handle_.handle(), where.host_path);
  }
  return error;
}

void HeldSource::lend() {
  if (is_open()) {
    fs_.lend(where_dos_path_, handle_.handle(), where_);
  }
}

void HeldSource::release() {
  if (is_open()) {
    fs_.end_loans_of(handle_.handle());
    (void)handle_.close();
  }
}

Taking HeldSource::taking() {
  HostFs& host = fs_.host();
  switch (host.writers(handle_.handle())) {
    case Writers::kNone:
      leased_ = true;
      return Taking::kYes;
    case Writers::kSome:
      return host.now_ns() - where_.stat.mtime_ns >= kStuckNs ? Taking::kStuck
                                                              : Taking::kInUse;
    case Writers::kCannotTell:
      break;
  }
  return fresh(where_.stat);
}

Taking HeldSource::fresh(const HostStat& now) {
  // A file of another owner, or a file system without leases: a change
  // in the last moments says a writer may still be at it.
  return fs_.host().now_ns() - now.ctime_ns < kFreshNs ? Taking::kInUse
                                                       : Taking::kYes;
}

Taking HeldSource::still_as_opened() {
  // A lease held unbroken says more than any look: nobody has opened the
  // file for writing (nor cut it) since it was granted, and nobody had it
  // open for writing then.
  if (leased_) {
    return fs_.host().writers_since(handle_.handle()) == Writers::kNone
               ? Taking::kYes
               : Taking::kInUse;
  }
  HostStat now;
  if (fs_.host().stat_open(handle_.handle(), now) != DosError::kNone ||
      now.size != where_.stat.size || now.ctime_ns != where_.stat.ctime_ns ||
      now.mtime_ns != where_.stat.mtime_ns) {
    return Taking::kInUse;
  }
  return fresh(now);
}

void KeptJobs::keep(std::string_view source, std::string_view reason,
                    Taking waiting) {
  print_kept_job(console_, source, reason);
  if (waiting == Taking::kInUse) {
    return;
  }
  if (notes_ != nullptr) {
    notes_->kept(source, reason);
  }
  ++count_;
}

void KeptJobs::keep_line(std::string_view source, std::string_view reason) {
  print_kept_job(console_, source, reason);
  if (notes_ != nullptr) {
    notes_->kept(source, reason, HostPath::kNone);
  }
  ++count_;
}

void KeptJobs::left_behind(std::string_view file, std::string_view del) {
  if (notes_ != nullptr) {
    notes_->left_behind(file, join(del, ": the file could not be deleted"));
  }
  ++count_;
}

Bytes in_use_reason(std::string_view step, std::string_view file,
                    Taking taking) {
  Bytes reason =
      join(join(join(step, " "), file), ": in use by another program");
  if (taking == Taking::kStuck) {
    join_onto(reason, ", held open unchanged for 10 minutes or more");
  }
  return reason;
}

}  // namespace spool
