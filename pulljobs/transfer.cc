#include "pulljobs/transfer.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "run/job_loop.h"
#include "run/job_support.h"
#include "run/run.h"

namespace spool {

Bytes waffle_command_file(const Settings& settings, const ListingEntry& entry) {
  Bytes name = join(join(settings.waffle_spool, "c_"),
                    join(left(settings.waffle_host, 6), "."));
  name = join(name, mid(entry.field, 1, 1));
  return join(name, mid(entry.field, 4, 2));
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

void UfgateJobs::transfer_job(const ListingEntry& entry) {
  const Bytes waffle_command = waffle_command_file(settings_, entry);
  const Bytes ufgate_command = join(settings_.ufgate_spool, entry.name);
  console_.print_item("Get ");
  console_.print_line(ufgate_command);
  console_.print_item("New ");
  console_.print_line(waffle_command);

  const Bytes stem = companion_stem(entry.name);
  struct Move {
    explicit Move(DosFs& fs, Bytes from_name, Bytes to_name)
        : from(std::move(from_name)), to(std::move(to_name)), source(fs) {}
    Bytes from, to;
    bool present = false;   // the source is in the Ufgate spool
    bool in_place = false;  // the destination already holds its bytes
    bool copied = false;    // by this run
    // Held from the look before the copy to the look before the removal.
    HeldSource source;
  };
  // The command file comes last: it is what makes the job visible to
  // Waffle, so it arrives only when its companions are there.
  Move moves[] = {
      Move(fs_, join(join(settings_.ufgate_spool, stem), "dat"),
           join(join(settings_.waffle_spool, stem), "dat")),
      Move(fs_, join(join(settings_.ufgate_spool, stem), "xqt"),
           join(join(settings_.waffle_spool, stem), "xqt")),
      Move(fs_, ufgate_command, waffle_command),
  };
  // A job that does not move, kept or cut off by a failure of the run,
  // takes the copies this run made with it, command file first; what an
  // interrupted run left stays for the next. Once the sources' removal
  // begins, the copies are the job's.
  bool removing = false;
  const auto take_back = [&] {
    if (removing) {
      return;
    }
    for (auto move = std::rbegin(moves); move != std::rend(moves); ++move) {
      if (std::exchange(move->copied, false)) {
        (void)fs_.remove(fs_.normalise_file_name(move->to));
      }
    }
  };
  struct Guard {
    const decltype(take_back)& undo;
    ~Guard() {
      try {
        undo();
      } catch (...) {
        // The report of a failure in hand comes first.
      }
    }
  } guard{take_back};
  // The names the listing line gives (the companions share the command
  // file's stem, the Waffle name takes three of its bytes) must be DOS
  // names, and the line one file of the Ufgate spool, never a path to
  // another place: one that is not is not looked up, not even for its
  // note.
  for (const std::string_view name :
       {std::string_view(entry.name),
        std::string_view(waffle_command)
            .substr(std::min(settings_.waffle_spool.size(),
                             waffle_command.size()))}) {
    if (const Bytes why = listing_name_reason(name); !why.empty()) {
      kept().keep_line(ufgate_command, why);
      return;
    }
  }
  for (const Bytes* name : {&ufgate_command, &waffle_command}) {
    if (const Bytes why = bad_name_reason(fs_, *name); !why.empty()) {
      kept().keep(ufgate_command, why);
      return;
    }
  }
  // Every source and destination is looked at as of one moment.
  std::optional<DosFs::AtOnce> at_once(std::in_place, fs_);
  // A companion that is missing is no part of the job; a source or a
  // destination that is anything but a regular file keeps the job (a link
  // could bring in any file of the machine, a FIFO would hang a copy).
  // A source another program is still writing keeps the job waiting,
  // untouched, for a later run.
  for (int i = 0; i < 3; ++i) {
    Move& move = moves[i];
    Resolved source;
    const DosError opened = move.source.open(move.from, source);
    // A companion that is there but cannot be read is part of the job:
    // the job waits for it rather than moving without it.
    move.present = i == 2 || source.error != DosError::kFileNotFound;
    if (const Bytes why = unusable_reason(source); !why.empty()) {
      kept().keep(ufgate_command,
                  join(join(join("copy ", move.from), ": "), why));
      return;
    }
    if (opened != DosError::kNone && dry_run() && move.present) {
      // What the run's copy would find: gone, or not to be read.
      kept().keep(ufgate_command, join(join("copy ", move.from),
                                       ": the file could not be copied"));
      return;
    }
    if (opened != DosError::kNone) {
      continue;  // missing, or the copy tells what is wrong
    }
    if (const Taking taking = move.source.taking(); taking != Taking::kYes) {
      kept().keep(ufgate_command, in_use_reason("copy", move.from, taking),
                  taking);
      return;
    }
    move.source.lend();  // the built-in COPY copies the file checked
  }
  for (int i = 0; i < 3; ++i) {
    Move& move = moves[i];
    const Resolved there =
        look_up_destination(fs_, move.to, settings_.waffle_spool);
    if (!move.present ||
        (there.error != DosError::kNone && there.error != DosError::kNotAFile &&
         there.error != DosError::kAmbiguous)) {
      continue;  // free, or the copy tells what is wrong
    }
    if (const Bytes why = unusable_reason(there); !why.empty()) {
      kept().keep(ufgate_command,
                  join(join(join("queue ", move.to), ": "), why));
      return;
    }
    // What an interrupted run of this job left is the job's own; any other
    // file is an earlier job that must not be replaced.
    if (!same_bytes(fs_, move.from, move.to)) {
      kept().keep(ufgate_command,
                  join(join("queue ", move.to),
                       ": another file of that name is in the Waffle spool"));
      return;
    }
    move.in_place = true;
  }
  at_once.reset();
  if (dry_run()) {
    console_.print_line("");
    console_.print_line("");
    return;
  }

  // A source written to since its look (a writer that opened it meanwhile,
  // a file grown or cut while it was copied) is not delivered as the
  // copy's snapshot: the copies go back and the job waits. The companions
  // are looked at before the command file, which makes the job Waffle's,
  // is copied.
  const auto changed = [&](Move& move) {
    if (!move.source.is_open()) {
      return false;
    }
    const Taking taking = move.source.still_as_opened();
    if (taking == Taking::kYes) {
      return false;
    }
    take_back();
    kept().keep(ufgate_command, in_use_reason("copy", move.from, taking),
                taking);
    return true;
  };
  for (Move& move : moves) {
    if (&move == &moves[2] && (changed(moves[0]) || changed(moves[1]))) {
      return;
    }
    if (move.in_place) {
      continue;
    }
    // The data pair is written "...dat " + "...dat": the blank between the
    // two names is the one the command text always had.
    const bool copied =
        runner_.run_command(join("copy ", join(join(move.from, " "), move.to)));
    if (copied) {
      move.in_place = true;
      move.copied = true;
    } else if (move.present) {
      take_back();
      kept().keep(ufgate_command, join(join("copy ", move.from),
                                       ": the file could not be copied"));
      return;
    }
  }
  if (changed(moves[2])) {
    return;
  }
  // Every file is in the Waffle spool now; the command file leaves the
  // Ufgate spool first, so that Ufgate never holds half a job.
  bool deleted = false;
  {
    // The job's files are looked up for their removal as of one moment.
    const DosFs::AtOnce removals_at_once(fs_);
    deleted = runner_.run_command(join("del ", ufgate_command));
    // From here the job is Waffle's: its copies stay whatever comes.
    removing = deleted;
    for (const Move* move : {&moves[1], &moves[0]}) {
      if (deleted && move->in_place &&
          !runner_.run_command(join("del ", move->from)) &&
          look_up(fs_, move->from).error != DosError::kFileNotFound) {
        // The job is Waffle's; the companion left behind is the sysop's.
        kept().left_behind(move->from, join("del ", move->from));
      }
    }
  }
  if (!deleted &&
      look_up(fs_, ufgate_command).error != DosError::kFileNotFound) {
    // A spool that refuses the delete would have the job in both spools,
    // and every later run would hand Waffle the mail again. The Waffle
    // copies are taken back, command file first, and the job waits in the
    // Ufgate spool.
    for (auto move = std::rbegin(moves); move != std::rend(moves); ++move) {
      if (move->in_place) {
        (void)fs_.remove(fs_.normalise_file_name(move->to));
      }
      move->copied = false;
    }
    kept().keep(ufgate_command,
                join(join("del ", ufgate_command),
                     ": the command file could not be deleted"));
    return;
  }
  removing = true;
  console_.print_line("");
  console_.print_line("");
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
