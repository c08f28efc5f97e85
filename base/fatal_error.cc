#include "base/fatal_error.h"

namespace spool {
namespace {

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

std::string_view FatalError::text() const {
  return numbered_failure(error_number_).text;
}

}  // namespace spool
