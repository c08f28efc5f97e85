#pragma once

// The one way DOS paths are put together and cut, and host paths joined
// and cut. A normalised DOS path has a drive, a colon, a backslash and
// upper-case 8.3 components, "." and ".." applied.

#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/fatal_error.h"
#include "dosfs/drives.h"

namespace spool {

enum class Wildcards { kRefused, kAllowed };

/// A name made a full DOS path, or the failure number that refuses it.
struct Normalised {
  Bytes path;  // when there is no refusal
  /// 0, or 64 for a name that breaks a naming rule, 68 when the drive's
  /// current directory cannot be told.
  int refusal = 0;
  /// Where the refusal was found, for the failure's report.
  SourceLocation where;

  explicit operator bool() const { return refusal == 0; }
  /// The refusal as the failure that ends a run.
  FatalError failure() const { return FatalError{refusal, where}; }
};

/// The full DOS path of `name`: drive, current directory, upper case, 8.3
/// components, "." and ".." applied; or, without throwing, the refusal:
/// 64 for a name that breaks a naming rule (with Wildcards::kAllowed, "*"
/// and "?" pass in the last component), 68 when the drive's current
/// directory cannot be told.
Normalised try_normalise(const Drives& drives, std::string_view name,
                         Wildcards wildcards = Wildcards::kRefused);

/// try_normalise()'s path, its refusal thrown (FatalError 64, 68).
Bytes normalise_file_name(const Drives& drives, std::string_view name,
                          Wildcards wildcards = Wildcards::kRefused);

/// Cuts the first component off `rest` (a DOS path after its drive and its
/// root): the bytes up to the first separator, which goes with it. Empty
/// for a separator that follows another.
std::string_view take_dos_component(std::string_view& rest);

/// A normalised DOS path cut after its last separator: the directory part
/// (drive and separators included, "C:\" for the root) and the last
/// component.
std::pair<std::string_view, std::string_view> split_dos_path(
    std::string_view dos_path);

/// `directory` + "\" + `name`, without doubling a backslash at its end.
std::string join_dos(std::string_view directory, std::string_view name);

/// `directory` + "/" + `name`, without doubling a slash at its end.
std::string join_host(std::string_view directory, std::string_view name);
/// The same, made in `out` (whose room is used again).
void join_host_into(std::string& out, std::string_view directory,
                    std::string_view name);

/// A host path cut at its last '/': the directory ("/" for the root) and
/// the name.
std::pair<std::string_view, std::string_view> split_host_path(
    std::string_view path);

}  // namespace spool
