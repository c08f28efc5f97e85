#include "pulljobs/transfer.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "run/job_loop.h"
#include "run/job_support.h"
#include "run/run.h"

namespace spool {

Bytes waffle_command_file(const Settings& settings, const ListingEntry& entry) {
  const std::string_view field = entry.field;
  // Bytes 1, 4 and 5 of the field, as far as it goes.
  const auto bytes = [field](std::size_t start, std::size_t count) {
    return start < field.size() ? field.substr(start, count)
                                : std::string_view();
  };
  return join_parts({settings.waffle_spool, "c_",
                     std::string_view(settings.waffle_host).substr(0, 6), ".",
                     bytes(0, 1), bytes(3, 2)});
}

Bytes companion_stem(std::string_view name) {
  const auto dot = name.find('.');
  return Bytes{
      name.substr(0, dot == std::string_view::npos ? name.size() : dot + 1)};
}

UfgateJobs::UfgateJobs(Console& console, CommandRunner& runner, DosFs& fs,
                       const Settings& settings)
    : JobLoop(console),
      console_(console),
      runner_(runner),
      fs_(fs),
      settings_(settings) {}

// One file of a job, from the Ufgate spool to the Waffle spool.
struct UfgateJobs::Move {
  Move(DosFs& fs, Bytes from_name, Bytes to_name)
      : from(std::move(from_name)), to(std::move(to_name)), source(fs) {}
  JobName from;
  JobCopy to;            // `there` when it holds the file's bytes
  bool present = false;  // the source is in the Ufgate spool
  // Held from the look before the copy to the look before the removal.
  HeldSource source;
};

namespace {

// The companions' names for a job: the command file's stem and `ext`.
Bytes in_spool(std::string_view spool, std::string_view stem,
               std::string_view ext) {
  return join_parts({spool, stem, ext});
}

}  // namespace

// One job as its steps go: its files and what the steps found out.
struct UfgateJobs::Job {
  Job(DosFs& fs, const Settings& settings, const ListingEntry& entry)
      : stem(companion_stem(entry.name)),
        moves{Move(fs, in_spool(settings.ufgate_spool, stem, "dat"),
                   in_spool(settings.waffle_spool, stem, "dat")),
              Move(fs, in_spool(settings.ufgate_spool, stem, "xqt"),
                   in_spool(settings.waffle_spool, stem, "xqt")),
              Move(fs, join(settings.ufgate_spool, entry.name),
                   waffle_command_file(settings, entry))},
        ufgate_command(moves[2].from.name),
        waffle_command(moves[2].to.name),
        copies(fs, {&moves[0].to, &moves[1].to, &moves[2].to}) {}

  Move& command() { return moves[2]; }

  Bytes stem;
  // The command file comes last: it is what makes the job visible to
  // Waffle, so it arrives only when its companions are there.
  Move moves[3];
  // The command file's names, as the job's lines show them.
  const Bytes& ufgate_command;
  const Bytes& waffle_command;
  Taking waiting = Taking::kYes;
  // What this run put in the Waffle spool, taken back, command file
  // first, when the job does not move; what an interrupted run left stays
  // for the next.
  JobCopies copies;
};

void UfgateJobs::transfer_job(const ListingEntry& entry) {
  Job job(fs_, settings_, entry);
  console_.print_line("Get ", job.ufgate_command);
  console_.print_line("New ", job.waffle_command);

  // The names the listing line gives (the companions share the command
  // file's stem, the Waffle name takes three of its bytes) must be DOS
  // names, and the line one file of the Ufgate spool, never a path to
  // another place: one that is not is not looked up, not even for its
  // note.
  for (const std::string_view name :
       {std::string_view(entry.name),
        std::string_view(job.waffle_command)
            .substr(std::min(settings_.waffle_spool.size(),
                             job.waffle_command.size()))}) {
    if (const Bytes why = listing_name_reason(name); !why.empty()) {
      kept().keep_line(job.ufgate_command, why);
      return;
    }
  }
  // The command file's names (the job's names, as shown above).
  for (JobName* name :
       {&job.command().from, static_cast<JobName*>(&job.command().to)}) {
    if (const Bytes why = bad_name_reason(fs_, *name); !why.empty()) {
      kept().keep(job.ufgate_command, why);
      return;
    }
  }

  static constexpr Step<UfgateJobs, Job> kSteps[] = {
      &UfgateJobs::look_at_files,
      &UfgateJobs::copy_companions,
      &UfgateJobs::copy_command_file,
      &UfgateJobs::delete_sources,
  };
  static constexpr Step<UfgateJobs, Job> kDrySteps[] = {
      &UfgateJobs::look_at_files};
  if (const Bytes reason =
          take_through(*this, job, entry, job.copies, kSteps, kDrySteps);
      !reason.empty()) {
    kept().keep(job.ufgate_command, reason, job.waiting);
    return;
  }
  console_.print_line("");
  console_.print_line("");
}

Bytes UfgateJobs::look_at_files(Job& job, const ListingEntry&) {
  // Every source and destination is looked at as of one moment.
  const DosFs::AtOnce at_once(fs_);
  if (Bytes why = look_at_sources(job); !why.empty()) {
    return why;
  }
  return look_at_destinations(job);
}

Bytes UfgateJobs::look_at_sources(Job& job) {
  // A companion that is missing is no part of the job; a source that is
  // anything but a regular file keeps the job (a link could bring in any
  // file of the machine, a FIFO would hang a copy). A source another
  // program is still writing keeps the job waiting, untouched, for a
  // later run.
  for (Move& move : job.moves) {
    const DosError opened = move.source.open(move.from);
    const Resolved& source = move.source.where();
    // A companion that is there but cannot be read is part of the job:
    // the job waits for it rather than moving without it.
    move.present =
        &move == &job.command() || source.error != DosError::kFileNotFound;
    if (const Bytes why = unusable_reason(source); !why.empty()) {
      return join(join(join("copy ", move.from.name), ": "), why);
    }
    if (opened != DosError::kNone && dry_run() && move.present) {
      // What the run's copy would find: gone, or not to be read.
      return join(join("copy ", move.from.name),
                  ": the file could not be copied");
    }
    if (opened != DosError::kNone) {
      continue;  // missing, or the copy tells what is wrong
    }
    job.waiting = move.source.taking();
    if (job.waiting != Taking::kYes) {
      return in_use_reason("copy", move.from.name, job.waiting);
    }
    move.source.lend();  // the built-in COPY copies the file checked
  }
  return {};
}

Bytes UfgateJobs::look_at_destinations(Job& job) {
  // A destination that is anything but a regular file keeps the job.
  for (Move& move : job.moves) {
    const Resolved there =
        look_up_destination(fs_, move.to, settings_.waffle_spool);
    if (!move.present ||
        (there.error != DosError::kNone && there.error != DosError::kNotAFile &&
         there.error != DosError::kAmbiguous)) {
      continue;  // free, or the copy tells what is wrong
    }
    if (const Bytes why = unusable_reason(there); !why.empty()) {
      return join(join(join("queue ", move.to.name), ": "), why);
    }
    // What an interrupted run of this job left is the job's own; any other
    // file is an earlier job that must not be replaced.
    if (!same_bytes(fs_, move.from.name, move.to.name)) {
      return taken_name_reason(move.to.name, "Waffle");
    }
    move.to.there = true;
  }
  return {};
}

Bytes UfgateJobs::copy_companions(Job& job, const ListingEntry&) {
  Move* const companions[] = {&job.moves[0], &job.moves[1]};
  // The companions count only together with the command file: one flush
  // of the Waffle spool makes both durable before the command file, which
  // makes the job Waffle's, is copied. A crash before it leaves Waffle no
  // job, and a flush that fails takes the copies back with the job.
  DosFs::SharedFlush flush(fs_);
  for (Move* move : companions) {
    if (Bytes why = copy(*move); !why.empty()) {
      return why;
    }
  }
  // The companions are looked at before the command file is copied.
  for (Move* move : companions) {
    if (Bytes why = check_unchanged(job, *move); !why.empty()) {
      return why;
    }
  }
  if (flush.flush() != DosError::kNone) {
    for (Move* move : companions) {
      if (move->to.made) {
        return join(join("copy ", move->from.name),
                    ": the file could not be copied");
      }
    }
  }
  return {};
}

Bytes UfgateJobs::copy_command_file(Job& job, const ListingEntry&) {
  if (Bytes why = copy(job.command()); !why.empty()) {
    return why;
  }
  return check_unchanged(job, job.command());
}

Bytes UfgateJobs::copy(Move& move) {
  if (move.to.there) {
    return {};
  }
  if (runner_.run_copy(move.from.in_command(fs_), move.to.in_command(fs_))) {
    move.to.copied();
  } else if (move.present) {
    return join(join("copy ", move.from.name),
                ": the file could not be copied");
  }
  return {};
}

Bytes UfgateJobs::check_unchanged(Job& job, Move& move) {
  // A source written to since its look (a writer that opened it meanwhile,
  // a file grown or cut while it was copied) is not delivered as the
  // copy's snapshot: the copies go back and the job waits.
  if (!move.source.is_open()) {
    return {};
  }
  job.waiting = move.source.still_as_opened();
  if (job.waiting == Taking::kYes) {
    return {};
  }
  return in_use_reason("copy", move.from.name, job.waiting);
}

Bytes UfgateJobs::delete_sources(Job& job, const ListingEntry&) {
  // Every file is in the Waffle spool now; the command file leaves the
  // Ufgate spool first, so that Ufgate never holds half a job.
  JobName* companions[2];
  std::size_t count = 0;
  for (Move* move : {&job.moves[1], &job.moves[0]}) {
    if (move->to.there) {
      companions[count++] = &move->from;
    }
  }
  return delete_job_sources(runner_, fs_, kept(), job.copies,
                            job.command().from, "command file",
                            std::span(companions, count));
}

namespace {

std::unique_ptr<JobLoop> make_ufgate_jobs(Console& console, TextFiles&,
                                          CommandRunner& runner, DosFs& fs,
                                          const Settings& settings) {
  return std::make_unique<UfgateJobs>(console, runner, fs, settings);
}

// A name a job gives its command file in the Waffle spool.
Bytes waffle_sample_name(const Settings& settings) {
  return join(join("c_", left(settings.waffle_host, 6)), ".A00");
}

constexpr JobProgram kPulljobs{
    .name = "pulljobs",
    .title = kPulljobsTitle,
    .source = {"spool Ufgate", &Settings::ufgate_spool},
    .destination = {"spool Waffle", &Settings::waffle_spool},
    .pattern = "*.c",
    .listing_file = "c",
    .destination_name = waffle_sample_name,
    .make_jobs = make_ufgate_jobs,
};

}  // namespace

int run_pulljobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs, const RunOptions& options) {
  return run_jobs(console, files, runner, fs, options, kPulljobs);
}

}  // namespace spool
