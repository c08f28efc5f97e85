/*
 * Tests raw name pieces byte by byte, and whole names by normalising them and resolving them on
 * the drive.
 */
#include "common/job_names.h"

namespace spool {

bool is_name_triple(std::string_view piece) {
  if (piece.size() != 3) {
    return false;
  }
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared unsigned, so bytes from 128 up pass.
    if (byte < 33) {
      return false;
    }
    if (std::string_view("*?./\\\"+,:;<=>[]|").find(c) !=
        std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool dos_file_exists(DosFs& fs, std::string_view name) {
  return fs.resolve(fs.normalise_file_name(name)).error == DosError::kNone;
}

}  // namespace spool
