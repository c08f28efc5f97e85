#pragma once

// DOS drives mapped to host directories (DOSDRIVE_A .. DOSDRIVE_Z), and
// the current drive and directory, which come from the host's working
// directory.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/host_fs.h"

namespace spool {

class Drives {
 public:
  /// Drive roots come from DOSDRIVE_A .. DOSDRIVE_Z in `environment`
  /// ("NAME=value" entries); with none set, drive C is the host root. The
  /// current drive is the one whose root holds the working directory (of
  /// nested roots, the deepest); C with no current directory when none
  /// does.
  Drives(HostFs& host, const std::vector<std::string>& environment);

  /// The host directory of drive `letter` (upper case), or nullptr when
  /// nothing is behind it.
  const std::string* root(char letter) const;
  char current_drive() const { return current_drive_; }
  /// The current directory of the current drive, upper case, without
  /// drive or leading backslash ("WAFFLE\SPOOL"); nullopt when the working
  /// directory lies in no mapped drive.
  const std::optional<std::string>& current_directory() const {
    return current_directory_;
  }
  /// Why the DOS name `dos_name` (as a user wrote it) has no host path
  /// when its drive is the cause, in words that say what to set: "drive
  /// D: is mapped by no DOSDRIVE_D", or, for a name on the current drive
  /// without a current directory, where the working directory lies and
  /// which drives are mapped; "" otherwise.
  std::string unmapped_reason(std::string_view dos_name) const;

 private:
  std::array<std::optional<std::string>, 26> roots_;
  char current_drive_ = 'C';
  std::optional<std::string> current_directory_;
  std::optional<std::string> working_directory_;  // the host's
};

}  // namespace spool
