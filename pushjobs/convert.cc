#include "pushjobs/convert.h"

#include "common/job_support.h"
#include "common/run.h"

namespace spool {
namespace {

constexpr int kWaffleExecuteChannel = 2;
constexpr int kUfgateExecuteChannel = 3;

bool is_file_naming_line(std::string_view line) {
  return starts_with(line, "F") || starts_with(line, "I");
}

}  // namespace

Bytes rewrite_file_line(std::string_view line, const Settings& settings,
                        std::string_view ext) {
  Bytes out = left(line, 2);
  out.reserve(2 + 2 + 7 + ext.size() + 3);
  join_onto(out, "D.");
  join_onto(out, left(settings.ufgate_host, 7));
  join_onto(out, ext);
  join_onto(out, "00\n");
  return out;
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
    : console_(console),
      files_(files),
      runner_(runner),
      fs_(fs),
      settings_(settings) {}

bool WaffleJobs::run(std::string_view command_line) {
  return runner_.run_command(command_line);
}

void WaffleJobs::keep(std::string_view source, std::string_view reason) {
  print_kept_job(console_, source, reason);
  ++kept_jobs_;
}

void WaffleJobs::convert_job(const ListingEntry& entry) {
  const Bytes waffle_execute = join(settings_.waffle_spool, entry.name);
  console_.print_item("Get ");
  console_.print_line(waffle_execute);

  if (!is_name_triple(entry.ext)) {
    keep(waffle_execute, join(join("name ", entry.name),
                              ": the extension is not three name bytes"));
    return;
  }
  const Bytes stem = join(settings_.ufgate_spool, join(entry.ext, "00."));
  const Bytes ufgate_execute = join(stem, "X");
  const Bytes ufgate_data = join(stem, "D");

  // Ufgate takes up any NNN00.X it finds, so the execute file is written
  // under a name it ignores and gets its own name only once the data file
  // is in place.
  const Bytes temporary = join(stem, "$$$");
  files_.open_text_file(temporary, kUfgateExecuteChannel, OpenMode::kOutput);
  console_.print_item("New ");
  console_.print_line(ufgate_execute);
  files_.open_text_file(waffle_execute, kWaffleExecuteChannel,
                        OpenMode::kInput);

  // The remembered F or I line belongs to this job alone: a job without
  // one has no data file.
  Bytes remembered;
  while (!files_.end_of_file(kWaffleExecuteChannel)) {
    // A line is taken byte by byte up to its LF (or the end of the file):
    // a CR stays in it.
    Bytes line = files_.read_through(kWaffleExecuteChannel, '\n');
    console_.print_item(line);
    if (is_file_naming_line(line)) {
      files_.write_text(kUfgateExecuteChannel,
                        rewrite_file_line(line, settings_, entry.ext));
      remembered = std::move(line);
    } else {
      files_.write_text(kUfgateExecuteChannel, line);
    }
  }
  files_.close_files({kWaffleExecuteChannel});
  // Flushed before it can be renamed into place: a crash must never leave
  // Ufgate an execute file whose bytes the disk had not yet taken.
  const bool execute_on_disk = files_.close_flushed(kUfgateExecuteChannel);

  const auto abandon = [&](std::string_view reason) {
    (void)fs_.remove(fs_.normalise_file_name(temporary));
    keep(waffle_execute, reason);
  };
  const auto taken = [&](std::string_view destination) {
    abandon(join(join("queue ", destination),
                 ": another file of that name is in the Ufgate spool"));
  };

  // A destination that already holds what this job would put there was
  // left by an interrupted run of this job; any other file there is an
  // earlier job that Ufgate has not taken up yet, and must not be replaced.
  // Both destinations are looked up at one moment.
  const Bytes suffix =
      remembered.empty() ? Bytes{} : data_file_suffix(remembered);
  const bool data_named = !remembered.empty() && is_name_triple(suffix);
  std::vector<std::string_view> destinations{ufgate_execute};
  if (data_named) {
    destinations.push_back(ufgate_data);
  }
  const std::vector<bool> present = dos_files_exist(fs_, destinations);
  const bool execute_in_place = present[0];
  if (execute_in_place && !same_bytes(fs_, temporary, ufgate_execute)) {
    taken(ufgate_execute);
    return;
  }
  Bytes waffle_data;
  if (!remembered.empty()) {
    if (!data_named) {
      abandon(join(join("data file suffix \"", suffix),
                   "\": not three name bytes"));
      return;
    }
    waffle_data = join(join(settings_.waffle_spool, "d_"),
                       join(left(settings_.waffle_host, 6), "."));
    waffle_data = join(waffle_data, suffix);
    if (present[1]) {
      if (!same_bytes(fs_, waffle_data, ufgate_data)) {
        taken(ufgate_data);
        return;
      }
    } else if (!run(join(join(join("copy ", waffle_data), " "), ufgate_data))) {
      abandon(join(join("copy ", waffle_data),
                   ": the data file could not be copied"));
      return;
    }
  }
  if (execute_in_place) {
    (void)fs_.remove(fs_.normalise_file_name(temporary));
  } else {
    if (!execute_on_disk) {
      abandon(join(join("flush ", temporary),
                   ": the execute file could not be written to the disk"));
      return;
    }
    const Bytes execute_path = fs_.normalise_file_name(ufgate_execute);
    const DosError renamed =
        fs_.rename(fs_.normalise_file_name(temporary), execute_path,
                   Replace::kNo, DosFs::Durable::kYes);
    if (renamed != DosError::kNone) {
      abandon(join(join("rename ", temporary),
                   ": the execute file could not be put in place"));
      return;
    }
  }
  // The execute file is what makes a job: it leaves the Waffle spool first,
  // so that an interrupted run never leaves Waffle a job without its data.
  if (!run(join("del ", waffle_execute)) &&
      dos_file_exists(fs_, waffle_execute)) {
    // A spool that refuses the delete (read-only, not ours) would have the
    // job in both spools, and every later run would hand Ufgate the mail
    // again. The Ufgate copies are taken back, execute file first, and the
    // job waits in the Waffle spool.
    (void)fs_.remove(fs_.normalise_file_name(ufgate_execute));
    if (!waffle_data.empty()) {
      (void)fs_.remove(fs_.normalise_file_name(ufgate_data));
    }
    keep(waffle_execute, join(join("del ", waffle_execute),
                              ": the execute file could not be deleted"));
    return;
  }
  if (!waffle_data.empty()) {
    (void)run(join("del ", waffle_data));
  }
  console_.print_line("");
  console_.print_line("");
}

int run_pushjobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs) {
  const Settings settings = load_settings(console, files);
  print_startup_report(console, kPushjobsTitle, settings);
  WaffleJobs jobs(console, files, runner, fs, settings);
  scan_spool(runner, files,
             join(join("dir ", settings.waffle_spool), "x_*.* > x"), "x",
             [&](const ListingEntry& entry) { jobs.convert_job(entry); });
  files.close_all_files();
  return jobs.kept_jobs() > 0 ? kExitJobsKept : kExitOk;
}

}  // namespace spool
