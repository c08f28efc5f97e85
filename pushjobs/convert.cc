#include "pushjobs/convert.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "dosfs/dos_name.h"
#include "run/job_loop.h"
#include "run/job_support.h"
#include "run/run.h"

namespace spool {
namespace {

constexpr int kWaffleExecuteChannel = 2;
constexpr int kUfgateExecuteChannel = 3;

bool is_file_naming_line(std::string_view line) {
  return starts_with(line, "F") || starts_with(line, "I");
}

}  // namespace

void rewrite_file_line(Bytes& out, std::string_view line,
                       const Settings& settings, std::string_view ext) {
  // A few bytes of the line's own (the extension is a listing field's
  // last three): no join's limit is near.
  out.append(line.substr(0, 2));
  out.append("D.");
  out.append(std::string_view(settings.ufgate_host).substr(0, 7));
  out.append(ext);
  out.append("00\n");
}

Bytes data_file_suffix(std::string_view remembered_line) {
  std::string_view line = remembered_line;
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
  }
  return right(line, 3);
}

WaffleJobs::WaffleJobs(Console& console, TextFiles& files,
                       CommandRunner& runner, DosFs& fs,
                       const Settings& settings)
    : JobLoop(console),
      console_(console),
      files_(files),
      runner_(runner),
      fs_(fs),
      settings_(settings) {}

// One job as its steps go: the names it works with and what the steps
// found out.
struct WaffleJobs::Job {
  Job(DosFs& fs, Bytes& rewritten_room)
      : rewritten(rewritten_room),
        execute_source(fs),
        data_source(fs),
        copies(fs, {&temporary, &ufgate_data, &ufgate_execute}) {}

  JobName waffle_execute;
  // The job's files in the Ufgate spool; `there` when a destination
  // already holds the job's bytes, left by a run that was cut off.
  JobCopy ufgate_execute;
  JobCopy ufgate_data;
  JobCopy temporary;  // the Ufgate execute file before it gets its name
  // The last bytes of the job's own F or I line, which end in the data
  // file's suffix: a job without one has no data file.
  Bytes remembered;
  JobName waffle_data;  // empty when the job has no data file
  bool execute_on_disk = false;
  // The execute file is being written without a name (on the Ufgate
  // execute channel, still open), rather than as the temporary.
  bool unnamed = false;
  // The rewritten execute file's bytes, as they go to Ufgate.
  Bytes& rewritten;
  // The job's sources, held from the look before their copy to the look
  // before their removal; kInUse or kStuck when one was being written.
  HeldSource execute_source;
  HeldSource data_source;
  Taking waiting = Taking::kYes;
  // What this run put in the Ufgate spool, taken back when the job does
  // not move, the execute file first (it is what makes a job for Ufgate);
  // a nameless execute file leaves nothing anyway.
  JobCopies copies;
};

void WaffleJobs::convert_job(const ListingEntry& entry) {
  rewritten_.clear();
  Job job(fs_, rewritten_);
  job.waffle_execute.name = join(settings_.waffle_spool, entry.name);
  console_.print_line("Get ", job.waffle_execute.name);

  // A listing line names one file of the Waffle spool, never a path to
  // another place: one that does not is not looked up, not even for its
  // note.
  if (const Bytes why = listing_name_reason(entry.name); !why.empty()) {
    kept().keep_line(job.waffle_execute.name, why);
    return;
  }
  if (!is_name_triple(entry.ext)) {
    kept().keep(job.waffle_execute.name,
                join(join("name ", entry.name),
                     ": the extension is not three name bytes"));
    return;
  }
  if (const Bytes why = bad_name_reason(fs_, job.waffle_execute);
      !why.empty()) {
    kept().keep(job.waffle_execute.name, why);
    return;
  }
  const std::string_view spool = settings_.ufgate_spool;
  job.ufgate_execute.name = join_parts({spool, entry.ext, "00.", "X"});
  job.ufgate_data.name = join_parts({spool, entry.ext, "00.", "D"});
  // Ufgate takes up any NNN00.X it finds, so the execute file is written
  // under a name it ignores and gets its own name only once the data file
  // is in place.
  job.temporary.name = join_parts({spool, entry.ext, "00.", "$$$"});

  static constexpr Step<WaffleJobs, Job> kSteps[] = {
      &WaffleJobs::open_execute_files,
      &WaffleJobs::rewrite,  // a dry run's stays in memory
      &WaffleJobs::flush_execute_file,
      &WaffleJobs::check_destinations,
      &WaffleJobs::copy_data_file,
      &WaffleJobs::check_sources_unchanged,
      &WaffleJobs::put_execute_in_place,
      &WaffleJobs::delete_sources,
  };
  // A dry run writes nothing: it reads the job and looks at its
  // destinations.
  static constexpr Step<WaffleJobs, Job> kDrySteps[] = {
      &WaffleJobs::open_execute_files, &WaffleJobs::rewrite,
      &WaffleJobs::check_destinations};
  if (const Bytes reason =
          take_through(*this, job, entry, job.copies, kSteps, kDrySteps);
      !reason.empty()) {
    // The job's files are closed before the next job; a nameless one is
    // gone with its channel. A named temporary was removed first, while
    // its handle still held its lock.
    files_.close_files({kWaffleExecuteChannel, kUfgateExecuteChannel});
    kept().keep(job.waffle_execute.name, reason, job.waiting);
    return;
  }
  console_.print_line("");
  console_.print_line("");
}

Bytes WaffleJobs::open_execute_files(Job& job, const ListingEntry&) {
  // The temporary's name and the execute file are looked up as of one
  // moment.
  const DosFs::AtOnce at_once(fs_);
  // The execute file is looked at first: one that another program is
  // still writing waits for a later run, untouched, and the file written
  // from it takes its permissions.
  const HostStat* like = nullptr;
  if (job.execute_source.open(job.waffle_execute) == DosError::kNone) {
    job.waiting = job.execute_source.taking();
    if (job.waiting != Taking::kYes) {
      return in_use_reason("read", job.waffle_execute.name, job.waiting);
    }
    like = &job.execute_source.stat();
  }
  if (Bytes why = make_ufgate_execute(job, like); !why.empty()) {
    return why;
  }
  console_.print_line("New ", job.ufgate_execute.name);

  // The execute file the listing named is opened only as a regular file:
  // a link could hand Ufgate any file of the machine, a FIFO would hang.
  // One gone since the listing, or that cannot be read, keeps its job.
  // The file held is the file read.
  if (job.execute_source.is_open()) {
    files_.open_input_on(job.waffle_execute.name, job.execute_source.dos_path(),
                         kWaffleExecuteChannel, job.execute_source.handle(),
                         job.execute_source.stat().size);
  } else if (const DosError opened = files_.open_input_if_file(
                 job.waffle_execute.name, kWaffleExecuteChannel);
             opened != DosError::kNone) {
    const Bytes why = unusable_reason(look_up(fs_, job.waffle_execute));
    return join(join(join("read ", job.waffle_execute.name), ": "),
                why.empty() ? Bytes(refusal_text(opened)) : why);
  }
  return {};
}

Bytes WaffleJobs::make_ufgate_execute(Job& job, const HostStat* like) {
  // Written without a name where the host allows: Ufgate never sees it
  // before it is whole, and a run cut off leaves nothing behind. Else
  // under the temporary's name.
  // A dry run writes nothing: the rewrite stays in memory.
  job.unnamed =
      !dry_run() && files_.open_unnamed_text_file(
                        job.ufgate_execute.name, kUfgateExecuteChannel, like,
                        job.ufgate_execute.path_if_any(fs_)) == DosError::kNone;
  if (dry_run() || job.unnamed) {
    return {};
  }
  const DosError made =
      files_.open_temporary_text_file(job.temporary.name, kUfgateExecuteChannel,
                                      like, job.temporary.path_if_any(fs_));
  if (made == DosError::kNone) {
    job.temporary.made = true;
    return {};
  }
  const Bytes why = unusable_reason(look_up(fs_, job.temporary));
  if (why.empty() && made == DosError::kExists) {
    // Another run (one from another Waffle spool into this Ufgate spool)
    // is writing a job of the same number: this one waits in its spool
    // for a later run.
    job.waiting = Taking::kInUse;
    return join(join("write ", job.temporary.name),
                ": another run is writing it");
  }
  return join(join(join("write ", job.temporary.name), ": "),
              why.empty() ? Bytes("taken by another file") : why);
}

Bytes WaffleJobs::rewrite(Job& job, const ListingEntry& entry) {
  // Lines are taken up to their LF (or the end of the data), a CR staying
  // in them, a piece at a time: no length of line stops a job.
  constexpr std::size_t kPiece = 4096;
  Bytes& piece = piece_;
  bool line_start = true;
  bool naming = false;  // the line in hand names the data file
  Bytes head;           // a naming line's first two bytes
  Bytes tail;           // and its last ones, which give the suffix
  const auto end_naming_line = [&] {
    const std::size_t start = job.rewritten.size();
    rewrite_file_line(job.rewritten, head, settings_, entry.ext);
    if (!dry_run()) {
      files_.write_text(kUfgateExecuteChannel,
                        std::string_view(job.rewritten).substr(start));
    }
    job.remembered = std::move(tail);
    tail.clear();
  };
  while (true) {
    piece.clear();
    if (const DosError read =
            files_.read_piece(kWaffleExecuteChannel, '\n', kPiece, piece);
        read != DosError::kNone) {
      return join(join(join("read ", job.waffle_execute.name), ": "),
                  refusal_text(read));
    }
    if (piece.empty()) {
      break;
    }
    if (!dry_run()) {
      // A piece cut short of the line end holds 4096 bytes: the item rule
      // lays the line out as a whole by its first piece.
      if (line_start) {
        console_.print_item(piece);
      } else {
        console_.continue_item(piece);
      }
    }
    if (line_start) {
      naming = is_file_naming_line(piece);
      if (naming) {
        head = left(piece, 2);
      }
    }
    if (naming) {
      // The suffix is in the last five bytes (CR LF after it at most).
      tail += piece;
      tail.erase(0, tail.size() > 8 ? tail.size() - 8 : 0);
    } else {
      job.rewritten += piece;
      if (!dry_run()) {
        files_.write_text(kUfgateExecuteChannel, piece);
      }
    }
    line_start = piece.back() == '\n' || piece.size() < kPiece;
    if (line_start && naming) {
      end_naming_line();
    }
  }
  if (!line_start && naming) {
    end_naming_line();  // the data ended right after a full piece
  }
  files_.close_files({kWaffleExecuteChannel});
  return {};
}

Bytes WaffleJobs::flush_execute_file(Job& job, const ListingEntry&) {
  // Flushed before it can be put in place: a crash must never leave
  // Ufgate an execute file whose bytes the disk had not yet taken. The
  // channel stays open until the file has its name: a nameless file has
  // none before, and a named temporary's handle holds the lock that keeps
  // other runs from taking it for a leftover.
  job.execute_on_disk = files_.flush_to_disk(kUfgateExecuteChannel);
  return {};
}

Bytes WaffleJobs::check_destinations(Job& job, const ListingEntry&) {
  // Both destinations and the data file are looked at as of one moment.
  const DosFs::AtOnce at_once(fs_);
  // A destination that already holds what this job would put there was
  // left by an interrupted run of this job; any other file there is an
  // earlier job that Ufgate has not taken up yet, and must not be replaced.
  const auto weigh = [&](JobCopy& destination,
                         std::string_view own_bytes) -> Bytes {
    const Resolved there =
        look_up_destination(fs_, destination, settings_.ufgate_spool);
    if (const Bytes why = unusable_reason(there); !why.empty()) {
      return join(join(join("queue ", destination.name), ": "), why);
    }
    if (there.error != DosError::kNone) {
      return {};  // free, or the copy or rename tells what is wrong
    }
    // The execute file's rewrite is at hand in memory.
    const bool own = own_bytes == job.temporary.name
                         ? file_holds(fs_, destination.name, job.rewritten)
                         : same_bytes(fs_, own_bytes, destination.name);
    if (!own) {
      return taken_name_reason(destination.name, "Ufgate");
    }
    destination.there = true;
    return {};
  };
  if (Bytes why = weigh(job.ufgate_execute, job.temporary.name); !why.empty()) {
    return why;
  }
  if (job.remembered.empty()) {
    return {};
  }
  const Bytes suffix = data_file_suffix(job.remembered);
  if (!is_name_triple(suffix)) {
    return join(join("data file suffix \"", suffix),
                "\": not three name bytes");
  }
  job.waffle_data.name = join_parts(
      {settings_.waffle_spool, "d_",
       std::string_view(settings_.waffle_host).substr(0, 6), ".", suffix});
  // The data file is copied only when it is a regular file: a link to a
  // file outside the spools must not bring its bytes along. One missing is
  // the copy's to tell.
  const DosError opened = job.data_source.open(job.waffle_data);
  if (const Bytes why = unusable_reason(job.data_source.where());
      !why.empty()) {
    return join(join(join("copy ", job.waffle_data.name), ": "), why);
  }
  if (opened != DosError::kNone && dry_run()) {
    // What the run's copy would find: gone, or not to be read.
    return join(join("copy ", job.waffle_data.name),
                ": the data file could not be copied");
  }
  if (opened == DosError::kNone) {
    job.waiting = job.data_source.taking();
    if (job.waiting != Taking::kYes) {
      return in_use_reason("copy", job.waffle_data.name, job.waiting);
    }
    job.data_source.lend();  // the built-in COPY copies the file checked
  }
  return weigh(job.ufgate_data, job.waffle_data.name);
}

Bytes WaffleJobs::copy_data_file(Job& job, const ListingEntry&) {
  if (job.waffle_data.name.empty() || job.ufgate_data.there) {
    return {};
  }
  if (!runner_.run_copy(job.waffle_data.in_command(fs_),
                        job.ufgate_data.in_command(fs_))) {
    return join(join("copy ", job.waffle_data.name),
                ": the data file could not be copied");
  }
  job.ufgate_data.copied();
  return {};
}

Bytes WaffleJobs::check_sources_unchanged(Job& job, const ListingEntry&) {
  // Before Ufgate can see the job: a source written to since its look (a
  // writer that opened it meanwhile, a file grown or cut while it was
  // copied) is not delivered as the copy's snapshot. The job waits.
  const std::pair<HeldSource*, const Bytes*> sources[] = {
      {&job.execute_source, &job.waffle_execute.name},
      {&job.data_source, &job.waffle_data.name}};
  for (const auto& [source, name] : sources) {
    if (!source->is_open()) {
      continue;
    }
    job.waiting = source->still_as_opened();
    if (job.waiting != Taking::kYes) {
      return in_use_reason("copy", *name, job.waiting);
    }
  }
  return {};
}

Bytes WaffleJobs::put_execute_in_place(Job& job, const ListingEntry&) {
  if (job.ufgate_execute.there) {
    if (job.unnamed) {
      files_.close_files({kUfgateExecuteChannel});
      job.unnamed = false;
    } else {
      job.copies.take_back(job.temporary);
      files_.close_files({kUfgateExecuteChannel});
    }
    return {};
  }
  if (!job.execute_on_disk) {
    return join(join("flush ", job.unnamed ? job.ufgate_execute.name
                                           : job.temporary.name),
                ": the execute file could not be written to the disk");
  }
  // Never over a file that appeared since the destinations were looked up.
  DosError renamed = DosError::kNone;
  if (job.unnamed) {
    job.unnamed = false;  // the channel is closed, whatever the outcome
    renamed = files_.link_text_file(kUfgateExecuteChannel);
  } else {
    renamed = fs_.rename(job.temporary.path(fs_), job.ufgate_execute.path(fs_),
                         DosFs::Durable::kYes);
  }
  if (renamed == DosError::kExists) {
    return taken_name_reason(job.ufgate_execute.name, "Ufgate");
  }
  if (renamed != DosError::kNone) {
    return join(join("rename ", job.temporary.name),
                ": the execute file could not be put in place");
  }
  job.temporary.made = false;
  job.ufgate_execute.copied();
  // A close that fails now ends the run, and the job's copies are taken
  // back on the way out.
  files_.close_files({kUfgateExecuteChannel});
  return {};
}

Bytes WaffleJobs::delete_sources(Job& job, const ListingEntry&) {
  // The execute file is what makes a job: it leaves the Waffle spool first,
  // so that an interrupted run never leaves Waffle a job without its data.
  JobName* const data[] = {&job.waffle_data};
  return delete_job_sources(
      runner_, fs_, kept(), job.copies, job.waffle_execute, "execute file",
      std::span(data, job.waffle_data.name.empty() ? 0 : 1));
}

namespace {

std::unique_ptr<JobLoop> make_waffle_jobs(Console& console, TextFiles& files,
                                          CommandRunner& runner, DosFs& fs,
                                          const Settings& settings) {
  return std::make_unique<WaffleJobs>(console, files, runner, fs, settings);
}

// A name a job gives its execute file in the Ufgate spool.
Bytes ufgate_sample_name(const Settings&) {
  return "10000.X";
}

constexpr JobProgram kPushjobs{
    .name = "pushjobs",
    .title = kPushjobsTitle,
    .source = {"spool Waffle", &Settings::waffle_spool},
    .destination = {"spool Ufgate", &Settings::ufgate_spool},
    .pattern = "x_*.*",
    .listing_file = "x",
    .destination_name = ufgate_sample_name,
    .make_jobs = make_waffle_jobs,
};

}  // namespace

int run_pushjobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs, const RunOptions& options) {
  return run_jobs(console, files, runner, fs, options, kPushjobs);
}

}  // namespace spool
