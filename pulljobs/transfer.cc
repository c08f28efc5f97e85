#include "pulljobs/transfer.h"

#include "common/job_names.h"
#include "common/run.h"

namespace spool {

Bytes waffle_command_file(const Settings& settings, const ListingEntry& entry) {
  Bytes name = join(join(settings.waffle_spool, "c_"),
                    join(left(settings.waffle_host, 6), "."));
  name = join(name, mid(entry.field, 1, 1));
  return join(name, mid(entry.field, 4, 2));
}

Bytes companion_stem(std::string_view name) {
  const auto dot = name.find('.');
  return Bytes{name.substr(0, dot == std::string_view::npos ? name.size()
                                                            : dot + 1)};
}

UfgateJobs::UfgateJobs(Console& console, CommandRunner& runner, DosFs& fs,
                       const Settings& settings)
    : console_(console), runner_(runner), fs_(fs), settings_(settings) {}

void UfgateJobs::keep(std::string_view source, std::string_view reason) {
  console_.print_item("Kept ");
  console_.print_line(source);
  console_.print_line(reason);
  console_.print_line("");
  console_.print_line("");
  ++kept_jobs_;
}

void UfgateJobs::transfer_job(const ListingEntry& entry) {
  const Bytes waffle_command = waffle_command_file(settings_, entry);
  const Bytes ufgate_command = join(settings_.ufgate_spool, entry.name);
  console_.print_item("Get ");
  console_.print_line(ufgate_command);
  console_.print_item("New ");
  console_.print_line(waffle_command);

  const Bytes stem = companion_stem(entry.name);
  struct Pair {
    Bytes from, to;
  };
  const Pair companions[] = {
      {join(join(settings_.ufgate_spool, stem), "dat"),
       join(join(settings_.waffle_spool, stem), "dat")},
      {join(join(settings_.ufgate_spool, stem), "xqt"),
       join(join(settings_.waffle_spool, stem), "xqt")},
  };
  // Two Ufgate jobs can map to one Waffle name: the later one waits rather
  // than replace the job queued first.
  for (const Bytes& destination :
       {waffle_command, companions[0].to, companions[1].to}) {
    if (dos_file_exists(fs_, destination)) {
      keep(ufgate_command,
           join(join("queue ", destination),
                ": a file of that name is already in the Waffle spool"));
      return;
    }
  }

  if (!runner_.run_command(
          join(join(join("copy ", ufgate_command), " "), waffle_command))) {
    keep(ufgate_command,
         join(join("copy ", ufgate_command),
              ": the command file could not be copied"));
    return;
  }
  (void)runner_.run_command(join("del ", ufgate_command));
  for (const Pair& pair : companions) {
    // The data pair is written "...dat " + "...dat": the blank between the
    // two names is the one the command text always had.
    if (runner_.run_command(
            join("copy ", join(join(pair.from, " "), pair.to)))) {
      (void)runner_.run_command(join("del ", pair.from));
    }
  }
  console_.print_line("");
  console_.print_line("");
}

int run_pulljobs(Console& console, TextFiles& files, CommandRunner& runner,
                 DosFs& fs) {
  const Settings settings = load_settings(console, files);
  print_startup_report(console, kPulljobsTitle, settings);
  UfgateJobs jobs(console, runner, fs, settings);
  scan_spool(runner, files, join(join("dir ", settings.ufgate_spool), "*.c > c"),
             "c", [&](const ListingEntry& entry) { jobs.transfer_job(entry); });
  files.close_all_files();
  return jobs.kept_jobs() > 0 ? kExitJobsKept : kExitOk;
}

}  // namespace spool
