/*
 * Ends a run and tells what it left undone. RunNotes gathers kept jobs, leftovers, failures and
 * warnings in order, and tell_notes() turns them into lines on the error output. A run closes
 * either through end_run(), which hands its status back, or through report_fatal_error(), which
 * gives the failure status. Ahead of the work, lock_source_spool() stops a run whose spool another
 * one holds.
 */
#include "common/run.h"

#include <algorithm>
#include <cstdio>

namespace spool {

Bytes fatal_error_report(const FatalError& error,
                         std::string_view module_name) {
  Bytes report = "\r\n";
  report += error.text();
  if (error.has_location()) {
    // Four hex digits, a colon, four more and the closing NUL fill the ten bytes exactly.
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X",
                  static_cast<unsigned>(error.location().segment),
                  static_cast<unsigned>(error.location().offset));
    report += " in module ";
    report += module_name;
    report += " at address ";
    report += address;
  }
  report += "\r\n";
  return report;
}

int report_fatal_error(const FatalError& error, std::string_view module_name,
                       Console& console, TextFiles& files) {
  console.write_teletype(fatal_error_report(error, module_name));
  // Closed before the key wait, so no file stays open while the message stands.
  files.close_all_files_quietly();
  if (error.has_location() && !console.input_redirected() &&
      !console.output_redirected()) {
    console.write_teletype("\r\nHit any key to return to system");
    console.terminal().wait_for_key();
    console.write_teletype("\r\n");
  }
  console.finish();
  return kExitFailure;
}

bool lock_source_spool(DosFs& fs, std::string_view program,
                       std::string_view dos_spool) {
  std::string host_path;
  Bytes directory;
  try {
    directory = fs.normalise_file_name(dos_spool);
  } catch (const FatalError&) {
    return true;  // a name the listing's DIR will refuse, and say why
  }
  // Any result but kTaken lets the run go on, so true does not prove that a lock is held.
  if (fs.lock_directory(directory, host_path) != HostFs::Lock::kTaken) {
    return true;
  }
  std::fprintf(stderr,
               "%.*s: another %.*s is working on %.*s (%s); this run did "
               "nothing\n",
               static_cast<int>(program.size()), program.data(),
               static_cast<int>(program.size()), program.data(),
               static_cast<int>(dos_spool.size()), dos_spool.data(),
               host_path.c_str());
  return false;
}

void RunNotes::warn(std::string_view text) {
  // With an empty subject, lines() prints just the program and the text.
  notes_.push_back({{}, false, HostPath::kNone, std::string(text), true});
}

bool RunNotes::has_warnings() const {
  return std::any_of(notes_.begin(), notes_.end(),
                     [](const Note& note) { return note.warning; });
}

void RunNotes::left_behind(std::string_view file, std::string_view reason) {
  notes_.push_back({std::string(file), false, HostPath::kLookUp,
                    "left behind after its job moved: " + std::string(reason) +
                        "; remove it by hand"});
}

void RunNotes::kept(std::string_view job, std::string_view reason,
                    HostPath host_path) {
  notes_.push_back(
      {std::string(job), false, host_path, "job kept: " + std::string(reason)});
}

void RunNotes::failed(const FatalError& error) {
  std::string what(error.text());
  if (!error.explanation().empty()) {
    what += " (";
    what += error.explanation();
    what += ')';
  }
  notes_.push_back({error.subject(), error.host_subject(), HostPath::kLookUp,
                    std::move(what)});
}

// A kept job comes out as "program: job (host path): job kept: reason"; a subject that is already
// a host path gets no parentheses.
std::string RunNotes::lines(DosFs& fs, std::string_view program,
                            bool warnings_only) const {
  std::string out;
  for (const Note& note : notes_) {
    if (warnings_only && !note.warning) {
      continue;
    }
    std::string line(program);
    line += ": ";
    if (!note.subject.empty()) {
      line += note.subject;
      if (!note.host) {
        // kNone skips the lookup and gives "no host path", as does a lookup that comes back empty.
        const std::string host = note.host_path == HostPath::kLookUp
                                     ? fs.host_path_of(note.subject)
                                     : std::string();
        line += " (";
        line += host.empty() ? std::string("no host path") : host;
        line += ')';
      }
      line += ": ";
    }
    line += note.what;
    // One line each: a line end in a name (a listing line of LF bytes
    // makes one) would make two.
    for (char& c : line) {
      c = c == '\n' || c == '\r' ? ' ' : c;
    }
    out += line;
    out += '\n';
  }
  return out;
}

void tell_notes(Console& console, DosFs& fs, const RunNotes& notes,
                std::string_view program, int status) {
  // A successful run tells its warnings alone, a failed one every note. Nothing is written when
  // the console and the error output share the screen, so the lines do not mix with the console's
  // own.
  if ((status == kExitOk && !notes.has_warnings()) || notes.empty() ||
      (!console.output_redirected() && console.terminal().error_is_screen())) {
    return;
  }
  console.terminal().write_error(
      notes.lines(fs, program, /*warnings_only=*/status == kExitOk));
}

int end_run(Console& console, TextFiles& files, int status) {
  // finish() comes after the close because it resets the scroll region and restores the terminal.
  files.close_all_files();
  console.finish();
  return status;
}

}  // namespace spool
