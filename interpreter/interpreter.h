#pragma once

// The command interpreter's built-in commands DIR, COPY, DEL and ERASE,
// with ">" and ">>" redirection, over the DOS file layer. The doscmd
// program runs it on its command line; pushjobs and pulljobs run it in
// their own process when no COMSPEC is set.
//
// Where DOS would ask or guess, this interpreter keeps it simple:
// - "DEL *.*" deletes every match without asking "Are you sure"; DEL of a
//   directory name is refused rather than emptying the directory.
// - COPY of several files (a wildcard source) needs a directory or a
//   wildcard destination; onto a single file name it is refused instead of
//   joining the files.
// - DIR lists only regular files, under their upper-case 8.3 names, sorted;
//   host files whose names a DOS directory could not hold are never listed,
//   so that they never reach a command line built from a listing.
// - Every message line ends in CR LF; every line DIR writes but a file line
//   begins with a blank or is empty, also " File not found". A DIR that
//   finds nothing writes its heading and " File not found" and succeeds:
//   an empty spool is no failure, a missing or unreadable directory is.
// - Of several redirections on one line only the last is opened.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/byte_sink.h"
#include "dosfs/dos_fs.h"
#include "run/command.h"

namespace spool {

/// A moment as DIR shows it, in the local time of the machine.
struct LocalTime {
  int year = 1980;  // e.g. 2026
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;     // 0 to 23
  int minute = 0;
};

/// Turns seconds since 1970 (UTC) into the time DIR shows.
using LocalTimeFn = LocalTime (*)(std::int64_t seconds);

/// The machine's local time (the C library's time zone rules).
LocalTime host_local_time(std::int64_t seconds);
/// Universal time, for listings that must not depend on the time zone.
LocalTime universal_time(std::int64_t seconds);

/// Whether COPY replaces a destination file that is there: DOS's own
/// meaning, or never, for a caller that looked first and must not lose a
/// file another program made since (COPY then fails with "File exists").
enum class CopyOverwrite { kReplace, kRefuse };

/// The default a COPYCMD setting gives, as in DOS: "/Y" replaces, "/-Y"
/// does not, the last of them counting; kReplace without either.
CopyOverwrite copy_overwrite_from(std::string_view copycmd);

class Interpreter : public CommandInterpreter {
 public:
  /// How many names DIR, COPY and DEL hold at once of a wildcard's matches
  /// (16 bytes each); a directory with more matches is read in passes.
  static constexpr std::size_t kNamesAtOnce = 16384;

  Interpreter(DosFs& fs, ByteSink& out,
              LocalTimeFn local_time = host_local_time,
              std::size_t names_at_once = kNamesAtOnce);
  /// Runs one command line: true when the command did what it was asked.
  /// Never throws FatalError for a name or a file the command cannot
  /// handle: that is a message and false.
  [[nodiscard]] bool run(std::string_view command_line) override;
  /// "copy FROM TO" and "del FILE" of normalised names, as run() runs the
  /// line; nullopt for a name the line would not read back as one word.
  [[nodiscard]] std::optional<bool> copy_file(const CommandFile& from,
                                              const CommandFile& to) override;
  [[nodiscard]] std::optional<bool> delete_file(
      const CommandFile& file) override;
  /// The command without a redirection, its output into `output`.
  [[nodiscard]] bool run_into(std::string_view command_line,
                              std::string& output) override;
  /// What COPY does with a destination that is there when no /Y or /-Y
  /// is given (kReplace unless set).
  void set_copy_overwrite(CopyOverwrite overwrite) { overwrite_ = overwrite; }
  /// Why the last command line failed; kNone after a success.
  [[nodiscard]] CommandFault last_fault() const override { return last_fault_; }

 private:
  DosFs& fs_;
  ByteSink& out_;
  LocalTimeFn local_time_;
  std::size_t names_at_once_;
  CopyOverwrite overwrite_ = CopyOverwrite::kReplace;
  CommandFault last_fault_ = CommandFault::kNone;
};

}  // namespace spool
