#include "base/fatal_error.h"

#include <array>
#include <utility>

namespace spool {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 23> kErrorTexts{{
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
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
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
}};

// FNV-1a over the source file's name: the "segment" of a location is the
// file that raised the failure, its "offset" the line.
std::uint16_t file_segment(std::string_view file) {
  std::uint32_t hash = 2166136261u;
  for (const char c : file) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

}  // namespace

CodeLocation CodeLocation::from(const SourceLocation& where) {
  std::string_view file = where.file_name();
  // Only the name below the source tree, so that the value does not depend
  // on where the tree was checked out.
  for (const std::string_view top :
       {"base/", "console/", "dosfs/", "run/", "interpreter/", "platform/",
        "program/", "doscmd/", "pushjobs/", "pulljobs/"}) {
    if (const auto at = file.rfind(top); at != std::string_view::npos) {
      file = file.substr(at);
      break;
    }
  }
  return CodeLocation{file_segment(file),
                      static_cast<std::uint16_t>(where.line())};
}

FatalError::FatalError(int error_number, SourceLocation where)
    : error_number_(error_number), location_(CodeLocation::from(where)) {}

FatalError::FatalError(InternalFailure failure, SourceLocation where)
    : internal_(failure), location_(CodeLocation::from(where)) {}

bool FatalError::has_location() const {
  return internal_ == InternalFailure::kNone ||
         internal_ == InternalFailure::kStringSpaceCorrupt ||
         internal_ == InternalFailure::kOutOfStackSpace;
}

std::string_view FatalError::text() const {
  switch (internal_) {
    case InternalFailure::kNone:
      return error_text(error_number_);
    case InternalFailure::kStringSpaceCorrupt:
      return "String space corrupt";
    case InternalFailure::kOutOfStackSpace:
      return "Out of stack space";
    case InternalFailure::kOutOfMemory:
      return "Out of memory";
  }
  return "Unprintable error";
}

std::string_view error_text(int error_number) {
  for (const auto& [number, text] : kErrorTexts) {
    if (number == error_number) {
      return text;
    }
  }
  return "Unprintable error";
}

}  // namespace spool
