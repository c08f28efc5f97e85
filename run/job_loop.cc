/*
 * Carries one run from its settings to its exit status, the program's own parts coming in through
 * a table of names, member pointers and functions. Settings pick the two spools, the lock and
 * checks come before any job exists, and the scan then hands listing entries to the job object.
 * That object gathers the kept count which decides the result.
 */
#include "run/job_loop.h"

namespace spool {

int run_jobs(Console& console, TextFiles& files, CommandRunner& runner,
             DosFs& fs, const RunOptions& options, const JobProgram& program) {
  const Settings settings = load_settings(console, files);
  if (options.notes != nullptr) {
    for (const std::string& line : settings.unread_lines) {
      options.notes->warn(line);
    }
  }
  // Both names refer into `settings`, which must therefore outlive the listing and the jobs.
  const Bytes& source = settings.*program.source.value;
  const Bytes& destination = settings.*program.destination.value;
  if (!lock_source_spool(fs, program.name, source)) {
    return kExitBusy;
  }
  print_startup_report(console, program.title, settings);
  const Bytes destination_name = program.destination_name(settings);
  check_before_jobs(
      fs, settings,
      {program.source.keyword, source, program.destination.keyword, destination,
       destination_name});
  const std::unique_ptr<JobLoop> jobs =
      program.make_jobs(console, files, runner, fs, settings);
  // Set before the scan, since take_through() picks its table of steps by this flag.
  jobs->set_dry_run(options.dry_run);
  jobs->set_notes(options.notes);
  const auto handle = [&](const ListingEntry& entry) {
    // One job is one step: each spool is confirmed once for it.
    const DosFs::Step step(fs);
    jobs->move_job(entry);
  };
  const SpoolListing listing{source, program.pattern, program.listing_file};
  if (options.dry_run) {
    scan_spool_in_memory(runner, fs, listing, handle);
  } else {
    scan_spool(runner, files, fs, listing, handle);
  }
  files.close_all_files();
  // Jobs waiting on another program's writing are not counted, so a run that keeps only those
  // still returns kExitOk.
  return jobs->kept_jobs() > 0 ? kExitJobsKept : kExitOk;
}

}  // namespace spool
