/*
 * Covers a run's outer edges: taking the spool's lock at the start, and at the end closing files,
 * giving back the console and telling what went wrong. While jobs run, RunNotes gathers one note
 * for each kept job, leftover file, warning or fatal failure, and nothing is printed until lines()
 * turns them into text. A run ends through end_run() or report_fatal_error(), whose returned
 * status then decides in tell_notes() which notes are shown. That call belongs after either of
 * them, once the console is finished.
 */
#include "run/run.h"

#include <algorithm>
#include <cstdio>

namespace spool {

Bytes fatal_error_report(const FatalError& error,
                         std::string_view module_name) {
  Bytes report = "\r\n";
  report += error.text();
  // Four hex digits, a colon, four more and the NUL fill the ten bytes exactly: segment 0x12 and
  // offset 0x3A4 give "0012:03A4".
  char address[10];
  std::snprintf(address, sizeof address, "%04X:%04X",
                static_cast<unsigned>(error.location().segment),
                static_cast<unsigned>(error.location().offset));
  report += " in module ";
  report += module_name;
  report += " at address ";
  report += address;
  report += "\r\n";
  return report;
}

int report_fatal_error(const FatalError& error, std::string_view module_name,
                       Console& console, TextFiles& files) {
  console.write_teletype(fatal_error_report(error, module_name));
  // Files are closed before the key prompt, so none stays open while the program waits for someone
  // to press a key.
  files.close_all_files_quietly();
  if (!console.input_redirected() && !console.output_redirected()) {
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
  const Normalised directory = fs.try_normalise(dos_spool);
  if (!directory) {
    return true;  // a name the listing's DIR will refuse, and say why
  }
  // Only a lock held elsewhere stops the run. Any other result, a failure to lock included, lets
  // it go on.
  if (fs.lock_directory(directory.path, host_path) != HostFs::Lock::kTaken) {
    return true;
  }
  // The views need not end in a NUL, so each is printed with its length, which printf takes as an
  // int.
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
  Note note;
  note.host_path = HostPath::kNone;
  note.what = std::string(text);
  note.warning = true;
  notes_.push_back(std::move(note));
}

bool RunNotes::has_warnings() const {
  return std::any_of(notes_.begin(), notes_.end(),
                     [](const Note& note) { return note.warning; });
}

void RunNotes::left_behind(std::string_view file, std::string_view reason) {
  Note note;
  note.subject = std::string(file);
  note.what = "left behind after its job moved: " + std::string(reason) +
              "; remove it by hand";
  notes_.push_back(std::move(note));
}

void RunNotes::kept(std::string_view job, std::string_view reason,
                    HostPath host_path) {
  Note note;
  note.subject = std::string(job);
  note.host_path = host_path;
  note.what = "job kept: " + std::string(reason);
  notes_.push_back(std::move(note));
}

namespace {

// The host's failure behind a DOS failure of that number, where the
// number tells it alone.
DosError cause_of(const FatalError& error) {
  // A cause recorded on the error wins; the number is only a fallback. Numbers outside the switch,
  // such as 76, yield kNone, and the note then gets no host words.
  if (error.cause() != DosError::kNone) {
    return error.cause();
  }
  switch (error.error_number()) {
    case 57:
      return DosError::kDeviceIo;
    case 61:
      return DosError::kNoSpace;
    case 70:
      return DosError::kWriteProtected;
    default:
      return DosError::kNone;
  }
}

}  // namespace

void RunNotes::failed(const FatalError& error) {
  Note note;
  note.subject = error.subject();
  note.host = error.host_subject();
  note.what = std::string(error.text());
  note.cause = cause_of(error);
  note.explanation = error.explanation();
  notes_.push_back(std::move(note));
}

// A full line reads "PROGRAM: subject (host path): what: host words (explanation)", and empty
// parts drop out with their punctuation. A subject that is already a host path gets no parentheses
// after it.
std::string RunNotes::lines(DosFs& fs, std::string_view program,
                            bool warnings_only) const {
  std::string out;
  const std::string user = fs.host().user_name();  // asked once a report
  for (const Note& note : notes_) {
    if (warnings_only && !note.warning) {
      continue;
    }
    std::string line(program);
    line += ": ";
    if (!note.subject.empty()) {
      line += note.subject;
      if (!note.host) {
        // With kNone neither lookup is made and the line says just "(no host path)"; with kLookUp
        // an empty result is followed by the reason, if there is one.
        const std::string host = note.host_path == HostPath::kLookUp
                                     ? fs.host_path_of(note.subject)
                                     : std::string();
        line += " (";
        if (!host.empty()) {
          line += host;
        } else {
          line += "no host path";
          if (const std::string why = note.host_path == HostPath::kLookUp
                                          ? fs.unmapped_reason(note.subject)
                                          : std::string();
              !why.empty()) {
            line += ": ";
            line += why;
          }
        }
        line += ')';
      }
      line += ": ";
    }
    line += note.what;
    if (const std::string words = host_words(note.cause, user);
        !words.empty()) {
      line += ": ";
      line += words;
    }
    if (!note.explanation.empty()) {
      line += " (";
      line += note.explanation;
      line += ')';
    }
    // One line each: a line end in a name (a listing line of LF bytes
    // makes one) would make two.
    for (char& c : line) {
      c = c == '\n' || c == '\r' ? ' ' : c;
    }
    out += line;
    // Added after the blanking above, so it is the only line end in the note's line.
    out += '\n';
  }
  return out;
}

void tell_notes(Console& console, DosFs& fs, const RunNotes& notes,
                std::string_view program, int status) {
  // With status 0, notes that are not warnings stay untold; with any other status all notes are
  // written, warnings among them.
  if ((status == kExitOk && !notes.has_warnings()) || notes.empty()) {
    return;
  }
  console.terminal().write_error(
      notes.lines(fs, program, /*warnings_only=*/status == kExitOk));
}

int end_run(Console& console, TextFiles& files, int status) {
  files.close_all_files();
  console.finish();
  return status;
}

}  // namespace spool
