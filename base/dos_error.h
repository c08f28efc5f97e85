#pragma once

// The kinds of failure the file layer reports, why a command failed as far
// as the interpreter can tell, and the one table of DOS errors that turns
// either into every number and word the programs give for it: the failure
// numbers that end a run (and their texts), the Linux words beside them,
// the interpreter's messages and doscmd's exit statuses. Each translation
// is a lookup in a column of it.

#include <string>
#include <string_view>

namespace spool {

/// The kinds of failure DOS knew, as the host reports them, and the two
/// the file layer adds. The POSIX implementation maps errno to these in
/// one function.
enum class DosError {
  kNone,
  kFileNotFound,    // DOS 2: the directory is there, the file is not
  kPathNotFound,    // DOS 3: a directory of the path is missing
  kTooManyOpen,     // DOS 4: no handle left (EMFILE, ENFILE)
  kAccessDenied,    // DOS 5 (EACCES, EPERM, EISDIR)
  kWriteProtected,  // critical error 00h: a read-only file system (EROFS)
  kNoSpace,         // the disk is full (ENOSPC, EDQUOT)
  kDeviceIo,        // a device I/O error (EIO)
  kExists,          // DOS 80: the file exists already
  kNoMemory,        // DOS 8
  kNotAFile,        // the name is a link, a FIFO, a socket or a device
  kAmbiguous,       // two host files answer to one DOS name
  kOther,
};

/// Why a command did not do what it was asked, as far as the interpreter
/// can tell: a listing's DIR that fails ends the run with the matching
/// failure. DIR that finds no file is no fault: an empty spool.
enum class CommandFault {
  kNone,
  kUnknown,       // failed, for a reason the interpreter does not say
  kPathNotFound,  // a directory of a path is missing, or its drive unmapped
  kAccessDenied,  // the host refused to read or write a file or directory
  kDeviceIo,      // an I/O error
  kBadWords,      // the words of the line: a name, a switch, their number
  // The redirected output could not be written whole:
  kNoSpace,        // the disk is full
  kReadOnly,       // a read-only file system
  kOutputRefused,  // refused, or failed, for another reason
};

/// Whether the Linux words of a failure name the user the program runs as
/// (when it is known): "permission denied for user nobody".
enum class NamesUser { kNo, kYes };

/// What one kind of host failure is to each part of the programs: a row
/// of the table of DOS errors.
struct HostFailure {
  DosError kind;
  /// The failure numbers the text layer ends a run with, by what the host
  /// refused: a read, a write or a close; an open of an existing file for
  /// input (also the number whose text a job's "Kept" reason gives), or for
  /// output; the creation of a new file.
  int refused;
  int opened_to_read;
  int opened_to_write;
  int created;
  /// The Linux words for it, "" where DOS's words say it as well.
  std::string_view linux_words;
  NamesUser names_user;
  /// What the interpreter reports for it: of a command's own file, and of
  /// its redirected output.
  CommandFault fault;
  CommandFault output_fault;
  /// The interpreter's message line for it.
  std::string_view message;
};

/// The row of `kind`.
const HostFailure& host_failure(DosError kind);

/// What a fault is about: the files the command worked on, or its
/// redirected output (the listing file).
enum class FaultOf { kCommand, kOutput };

/// What one of the interpreter's faults is to the programs.
struct FaultEntry {
  CommandFault fault;
  /// doscmd's exit status for it, DOS's number (3 path not found, 5 access
  /// denied, 19 write protected, 29 write fault, 30 read fault, 39 disk
  /// full, 87 invalid parameter), 1 for a fault that says nothing more.
  int exit_status;
  /// The failure number a listing's DIR that failed so ends the run with.
  int listing_number;
  /// The host failure it tells of, for the Linux words; kNone for none.
  DosError cause;
  FaultOf of;
};

/// The entry of `fault`.
const FaultEntry& fault_entry(CommandFault fault);

/// doscmd's exit status for a fault (0 for none), and back: kUnknown for
/// a status that says nothing more.
int exit_status_of(CommandFault fault);
CommandFault fault_of_exit_status(int status);

/// What a numbered failure (1 to 255) is to the programs.
struct NumberedFailure {
  int number;
  /// The text of the failure report, "Unprintable error" for a number the
  /// table has no text for.
  std::string_view text;
  /// What the interpreter reports and says when the file layer refuses a
  /// name with it: every number but 7 (no memory) and 68 (a drive without
  /// a current directory) is taken for words it cannot use.
  CommandFault fault = CommandFault::kBadWords;
  std::string_view message = "Invalid path or file name";
};

/// The row of `number`; one with the text "Unprintable error" for a number
/// the table does not hold.
NumberedFailure numbered_failure(int number);

/// What the failure is in the words of a Linux system ("permission denied
/// for user nobody", "read-only file system"); `user` is the name of the
/// user the program runs as, "" when unknown. "" where DOS's words say it
/// as well (a file or directory not found), for kNone and for kOther.
std::string host_words(DosError error, std::string_view user);

}  // namespace spool
