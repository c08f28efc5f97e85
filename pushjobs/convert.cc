#include "pushjobs/convert.h"

#include "common/job_names.h"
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
  Bytes out = join(left(line, 2), "D.");
  out = join(out, left(settings.ufgate_host, 7));
  out = join(out, ext);
  return join(out, "00\n");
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
  console_.print_item("Kept ");
  console_.print_line(source);
  console_.print_line(reason);
  console_.print_line("");
  console_.print_line("");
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
  for (const Bytes& destination : {ufgate_execute, ufgate_data}) {
    if (dos_file_exists(fs_, destination)) {
      keep(waffle_execute,
           join(join("queue ", destination),
                ": a file of that name is already in the Ufgate spool"));
      return;
    }
  }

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
    Bytes line;
    do {
      line += files_.read_bytes(kWaffleExecuteChannel, 1);
      // The line being built and its copy share string storage.
      require_string_space(2 * line.size());
    } while (line.back() != '\n' &&
             !files_.end_of_file(kWaffleExecuteChannel));
    console_.print_item(line);
    if (is_file_naming_line(line)) {
      files_.write_text(kUfgateExecuteChannel,
                        rewrite_file_line(line, settings_, entry.ext));
      remembered = std::move(line);
    } else {
      files_.write_text(kUfgateExecuteChannel, line);
    }
  }
  files_.close_files({kWaffleExecuteChannel, kUfgateExecuteChannel});

  const Bytes temporary_path = fs_.normalise_file_name(temporary);
  const auto abandon = [&](std::string_view reason) {
    (void)fs_.remove(temporary_path);
    keep(waffle_execute, reason);
  };

  Bytes waffle_data;
  if (!remembered.empty()) {
    const Bytes suffix = data_file_suffix(remembered);
    if (!is_name_triple(suffix)) {
      abandon(join(join("data file suffix \"", suffix),
                   "\": not three name bytes"));
      return;
    }
    waffle_data = join(join(settings_.waffle_spool, "d_"),
                       join(left(settings_.waffle_host, 6), "."));
    waffle_data = join(waffle_data, suffix);
    if (!run(join(join(join("copy ", waffle_data), " "), ufgate_data))) {
      abandon(join(join("copy ", waffle_data),
                    ": the data file could not be copied"));
      return;
    }
  }
  const DosError renamed = fs_.rename(
      temporary_path, fs_.normalise_file_name(ufgate_execute), Replace::kNo);
  if (renamed != DosError::kNone) {
    // The copy of the data file goes again too: the Waffle job is whole,
    // and a data file without its execute file would only block the name.
    if (!waffle_data.empty()) {
      (void)fs_.remove(fs_.normalise_file_name(ufgate_data));
    }
    abandon(join(join("rename ", temporary),
                 ": the execute file could not be put in place"));
    return;
  }
  if (!waffle_data.empty()) {
    (void)run(join("del ", waffle_data));
  }
  (void)run(join("del ", waffle_execute));
  console_.print_line("");
  console_.print_line("");
}

int run_pushjobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs) {
  const Settings settings = load_settings(console, files);
  print_startup_report(console, kPushjobsTitle, settings);
  WaffleJobs jobs(console, files, runner, fs, settings);
  scan_spool(runner, files, join(join("dir ", settings.waffle_spool), "x_*.* > x"),
             "x", [&](const ListingEntry& entry) { jobs.convert_job(entry); });
  files.close_all_files();
  return jobs.kept_jobs() > 0 ? kExitJobsKept : kExitOk;
}

}  // namespace spool
