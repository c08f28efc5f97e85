#include "base/dos_error.h"

#include <array>
#include <cstddef>

namespace spool {
namespace {

using enum CommandFault;

// The table of DOS errors, one row for each kind of host failure, in the
// order of DosError.
//
// The text layer's numbers: Linux has no sharing violations, so what DOS
// would have explained as one cannot arise here, and a refused read,
// write or close is "Path/File access error" (75) unless the disk is
// write-protected (70: a read-only file system) or failed (57). An open
// of an existing file that the host refuses so is numbered alike; one
// whose path is missing is 76, and a name that is no DOS file (a link, a
// FIFO, a device) or that two host files answer to (no telling which) is
// 75. For whatever else it could not explain, DOS reported "File not
// found" (53) for input and "Too many files" (67) for output; a creation
// is 67 too (no directory entry could be made, among others), but 53 when
// the host says the name is not to be found.
//
// The interpreter's faults: a name that is taken, no DOS file or two host
// files is refused access; a file or a directory not there is a path not
// found. Of its redirected output it tells only a full disk and a
// read-only file system.
constexpr HostFailure kHostFailures[] = {
    // kind, refused, opened to read, to write, created, Linux words,
    // names the user, fault, output fault, message
    {DosError::kNone, 75, 53, 67, 67, "", NamesUser::kNo, kNone, kNone, ""},
    {DosError::kFileNotFound, 75, 53, 67, 53, "", NamesUser::kNo, kPathNotFound,
     kOutputRefused, "File not found"},
    {DosError::kPathNotFound, 75, 76, 76, 76, "", NamesUser::kNo, kPathNotFound,
     kOutputRefused, "Path not found"},
    {DosError::kTooManyOpen, 75, 53, 67, 67, "too many open files",
     NamesUser::kNo, kUnknown, kOutputRefused, "Too many open files"},
    {DosError::kAccessDenied, 75, 75, 75, 75, "permission denied",
     NamesUser::kYes, kAccessDenied, kOutputRefused, "Access denied"},
    {DosError::kWriteProtected, 70, 70, 70, 70, "read-only file system",
     NamesUser::kNo, kReadOnly, kReadOnly, "Write protect error"},
    {DosError::kNoSpace, 75, 53, 67, 67, "no space left on device",
     NamesUser::kNo, kNoSpace, kNoSpace, "Insufficient disk space"},
    {DosError::kDeviceIo, 57, 57, 57, 57, "input/output error", NamesUser::kNo,
     kDeviceIo, kOutputRefused, "General failure"},
    {DosError::kExists, 75, 53, 67, 67, "file exists", NamesUser::kNo,
     kAccessDenied, kOutputRefused, "Access denied"},
    {DosError::kNoMemory, 75, 53, 67, 67, "out of memory", NamesUser::kNo,
     kUnknown, kOutputRefused, "Insufficient memory"},
    {DosError::kNotAFile, 75, 75, 75, 75,
     "not a regular file (a link, FIFO, socket or device)", NamesUser::kNo,
     kAccessDenied, kOutputRefused, "Access denied"},
    {DosError::kAmbiguous, 75, 75, 75, 75, "two host files answer to the name",
     NamesUser::kNo, kAccessDenied, kOutputRefused, "Duplicate file name"},
    {DosError::kOther, 75, 53, 67, 67, "", NamesUser::kNo, kUnknown,
     kOutputRefused, "General failure"},
};

// The interpreter's faults, in the order of CommandFault. A failed DIR of
// a listing is 76 for a missing spool, 57 for an I/O error, 64 for words
// the interpreter refused, 61 and 70 for a listing file the disk would not
// take, and 75 for every other refusal and a failure that says no more.
constexpr FaultEntry kFaults[] = {
    // fault, exit status, listing's number, cause, of the output
    {kNone, 0, 75, DosError::kNone, FaultOf::kCommand},
    {kUnknown, 1, 75, DosError::kNone, FaultOf::kCommand},
    {kPathNotFound, 3, 76, DosError::kPathNotFound, FaultOf::kCommand},
    {kAccessDenied, 5, 75, DosError::kAccessDenied, FaultOf::kCommand},
    {kDeviceIo, 30, 57, DosError::kDeviceIo, FaultOf::kCommand},
    {kBadWords, 87, 64, DosError::kNone, FaultOf::kCommand},
    {kNoSpace, 39, 61, DosError::kNoSpace, FaultOf::kOutput},
    {kReadOnly, 19, 70, DosError::kWriteProtected, FaultOf::kOutput},
    // The interpreter does not say why; the program's own look may.
    {kOutputRefused, 29, 75, DosError::kNone, FaultOf::kOutput},
};

constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(kHostFailures); ++i) {
    if (static_cast<std::size_t>(kHostFailures[i].kind) != i) {
      return false;
    }
  }
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    if (static_cast<std::size_t>(kFaults[i].fault) != i) {
      return false;
    }
  }
  return true;
}
static_assert(in_order(), "a row for every kind, in the order of its enum");
static_assert(std::size(kHostFailures) ==
              static_cast<std::size_t>(DosError::kOther) + 1);
static_assert(std::size(kFaults) ==
              static_cast<std::size_t>(kOutputRefused) + 1);

// The numbered failures: the report's text, and what the interpreter makes
// of the few the file layer's name rules raise beside 64.
constexpr NumberedFailure kNumbered[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory", kUnknown, "Insufficient memory"},
    {11, "Division by zero"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    // A drive that is not mapped, or without a current directory.
    {68, "Device unavailable", kPathNotFound, "Invalid drive specification"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

const HostFailure& host_failure(DosError kind) {
  return kHostFailures[static_cast<std::size_t>(kind)];
}

const FaultEntry& fault_entry(CommandFault fault) {
  return kFaults[static_cast<std::size_t>(fault)];
}

int exit_status_of(CommandFault fault) {
  return fault_entry(fault).exit_status;
}

CommandFault fault_of_exit_status(int status) {
  for (const FaultEntry& entry : kFaults) {
    if (entry.exit_status == status) {
      return entry.fault;
    }
  }
  return kUnknown;
}

NumberedFailure numbered_failure(int number) {
  for (const NumberedFailure& row : kNumbered) {
    if (row.number == number) {
      return row;
    }
  }
  return {number, "Unprintable error"};
}

std::string host_words(DosError error, std::string_view user) {
  const HostFailure& row = host_failure(error);
  std::string words(row.linux_words);
  if (row.names_user == NamesUser::kYes && !user.empty()) {
    words += " for user ";
    words += user;
  }
  return words;
}

}  // namespace spool
