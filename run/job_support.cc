#include "run/job_support.h"

#include <algorithm>
#include <utility>

#include "base/fatal_error.h"
#include "dosfs/dos_path.h"
#include "run/listing.h"
#include "run/text_file.h"

namespace spool {

Bytes join_parts(std::initializer_list<std::string_view> parts) {
  std::size_t length = 0;
  for (const std::string_view part : parts) {
    length += part.size();
  }
  Bytes joined;
  joined.reserve(length);
  // A join no longer than this passes every check of the joins on the way
  // (the longest string, and string space for twice its length), so none
  // is made; a longer one fails where a join on the way would.
  if (length <= std::min(kMaxStringLength, kStringSpace / 2)) {
    for (const std::string_view part : parts) {
      joined.append(part);
    }
    return joined;
  }
  for (const std::string_view part : parts) {
    join_onto(joined, part);
  }
  return joined;
}

Resolved look_up(DosFs& fs, std::string_view name) {
  return fs.resolve(fs.normalise_file_name(name));
}

const Normalised& JobName::normal(DosFs& fs) {
  if (!normal_) {
    normal_ = fs.try_normalise(name);
  }
  return *normal_;
}

const Bytes& JobName::path(DosFs& fs) {
  const Normalised& made = normal(fs);
  if (!made) {
    throw made.failure();
  }
  return made.path;
}

std::string_view JobName::path_if_any(DosFs& fs) {
  const Normalised& made = normal(fs);
  return made ? std::string_view(made.path) : std::string_view();
}

Resolved look_up(DosFs& fs, JobName& name) {
  return fs.resolve(name.path(fs));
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

namespace {

// What the first byte of `text` is that no host name of a DOS entry holds,
// in words; "" when there is none.
std::string_view unnameable_byte(std::string_view text) {
  for (const char c : text) {
    switch (name_byte(c)) {
      case NameByte::kPlain:
      case NameByte::kLower:
        break;
      case NameByte::kHigh:
        return "a byte above 126";
      case NameByte::kBlank:
        return "a blank";
      case NameByte::kWildcard:
        return "a wildcard";
      default:
        return "a byte DOS names refuse";
    }
  }
  return {};
}

[[noreturn]] void bad_setting(std::string words) {
  FatalError error{64};
  error.explain(words);
  throw error;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// The directory a spool value's files are in; "" when the value makes no
// DOS name (the listing or a job says why).
Bytes spool_directory_of(DosFs& fs, std::string_view spool) {
  const Normalised path = fs.try_normalise(join(spool, "A"));
  return path ? Bytes(split_dos_path(path.path).first) : Bytes();
}

}  // namespace

void check_before_jobs(DosFs& fs, const Settings& settings,
                       const RunSpools& spools) {
  // Waffle names the files of a job for its host (x_, d_ and c_ files),
  // and the DIR lists only what a DOS name can hold.
  const Bytes host_part = left(settings.waffle_host, 6);
  if (const std::string_view what = unnameable_byte(host_part); !what.empty()) {
    bad_setting("the Waffle UUCPHost value " + quoted(settings.waffle_host) +
                ": its first 6 bytes (" + quoted(host_part) +
                ") name Waffle's files, and " + std::string(what) +
                " makes no DOS name on this host, so no job could move; "
                "write the host with letters, digits, '-' and '_'");
  }
  const std::pair<std::string_view, std::string_view> values[] = {
      {spools.source_keyword, spools.source},
      {spools.destination_keyword, spools.destination}};
  for (const auto& [keyword, value] : values) {
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      bad_setting("the " + quoted(keyword) + " value " + quoted(value) +
                  " begins with a blank: one byte alone separates a keyword "
                  "from its value, and everything after it is the value; "
                  "remove the blanks before it");
    }
  }
  const std::string_view destination = spools.destination;
  if (destination.find_first_of(" \t") != std::string_view::npos) {
    bad_setting("the " + quoted(spools.destination_keyword) + " value " +
                quoted(destination) +
                " holds a blank, which would end a name in the jobs' "
                "commands; remove it");
  }
  require_spool_prefix(fs, destination);
  const Bytes sample = join(destination, spools.destination_name);
  if (const Normalised path = fs.try_normalise(sample); !path) {
    if (path.refusal != 64) {
      throw path.failure();  // the drive's, not the name's
    }
    bad_setting("the " + quoted(spools.destination_keyword) + " value " +
                quoted(destination) + " makes no DOS name of a job's file (" +
                quoted(sample) + ")");
  }
  // Every job is made in one spool and removed from the other.
  for (const std::string_view spool : {spools.source, destination}) {
    const Bytes directory = spool_directory_of(fs, spool);
    if (directory.empty()) {
      continue;
    }
    const Resolved where = fs.resolve(directory);
    if (!where.is_directory()) {
      if (spool == destination) {
        // Where no job could arrive: the run's failure, as the listing's
        // is for a source spool that is not there.
        FatalError error{76};
        error.about(spool);
        throw error;
      }
      continue;  // the listing says what is wrong with it
    }
    const DosError refused =
        fs.host().may_write(where.host_path, FileKind::kDirectory);
    if (refused == DosError::kAccessDenied ||
        refused == DosError::kWriteProtected) {
      FatalError error{host_failure(refused).refused};
      error.about(spool);
      error.caused_by(refused);
      error.explain("jobs are made and removed in this spool: none could move");
      throw error;
    }
  }
}

Bytes bad_name_reason(DosFs& fs, JobName& name) {
  if (const Normalised& path = name.normal(fs); !path) {
    if (path.refusal != 64) {
      throw path.failure();  // the drive's, not the name's
    }
    return join(join("name ", name.name), ": not a DOS name");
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
  return numbered_failure(host_failure(error).opened_to_read).text;
}

Resolved look_up_destination(DosFs& fs, JobName& name, std::string_view spool) {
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
  console.print_line("Kept ", source);
  console.print_line(reason);
  console.print_line("");
  console.print_line("");
}

DosError HeldSource::open(JobName& name) {
  where_dos_path_ = name.path(fs_);
  const DosError error =
      fs_.open_to_read(where_dos_path_, handle_.handle(), where_);
  if (error == DosError::kNone) {
    fs_.hold(where_dos_path_, handle_.handle(), where_.host_path);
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

Bytes taken_name_reason(std::string_view destination, std::string_view spool) {
  return join(join(join("queue ", destination),
                   ": another file of that name is in the "),
              join(spool, " spool"));
}

JobCopies::~JobCopies() {
  try {
    take_back();
  } catch (...) {
    // The report of a failure in hand comes first.
  }
}

void JobCopies::take_back() {
  if (handed_over_) {
    return;
  }
  for (std::size_t file = count_; file-- > 0;) {
    take_back(*files_[file]);
  }
}

void JobCopies::take_back(JobCopy& file) {
  if (std::exchange(file.made, false)) {
    file.there = false;
    (void)fs_.remove(file.path(fs_));
  }
}

void JobCopies::take_back_all() {
  for (std::size_t file = count_; file-- > 0;) {
    JobCopy& copy = *files_[file];
    if (copy.there || copy.made) {
      (void)fs_.remove(copy.path(fs_));
    }
    copy.there = copy.made = false;
  }
}

Bytes delete_job_sources(CommandRunner& runner, DosFs& fs, KeptJobs& kept,
                         JobCopies& copies, JobName& job_file,
                         std::string_view what,
                         std::span<JobName* const> others) {
  bool deleted = false;
  {
    // The job's files are looked up for their removal as of one moment.
    const DosFs::AtOnce at_once(fs);
    deleted = runner.run_delete(job_file.in_command(fs));
    if (deleted) {
      // From here the job is the destination's: its copies stay whatever
      // comes.
      copies.hand_over();
      for (JobName* const other : others) {
        if (!runner.run_delete(other->in_command(fs)) &&
            look_up(fs, *other).error != DosError::kFileNotFound) {
          // The job moved; the file left behind is the sysop's.
          kept.left_behind(other->name, join("del ", other->name));
        }
      }
    }
  }
  if (!deleted && look_up(fs, job_file).error != DosError::kFileNotFound) {
    copies.take_back_all();
    return join(join(join("del ", job_file.name), ": the "),
                join(what, " could not be deleted"));
  }
  return {};
}

}  // namespace spool
