// DOS name normalisation and the host lookup behind it: the working
// directory and the DOSDRIVE_ entries come from the input's first bytes,
// the name from the rest; a small tree of host files to find.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "dosfs/dos_fs.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using fuzzing::check;

std::optional<Bytes> normalise(DosFs& fs, std::string_view name,
                               Wildcards wildcards) {
  try {
    const Bytes path = fs.normalise_file_name(name, wildcards);
    check(path.size() >= 3 && path[1] == ':', "a path begins with a drive");
    check(!(path[0] >= 'a' && path[0] <= 'z'),
          "the drive letter is upper case");
    return path;
  } catch (const FatalError& e) {
    check(e.error_number() == 64 || e.error_number() == 68,
          "a name fails with 64 or 68");
    return std::nullopt;
  }
}

// DOSDRIVE_ roots are taken as given, never looked up: a path into a root
// that is not on the host answers for the root as if it were there.
using Roots = std::vector<std::string>;

void check_resolved(testing::MemoryHostFs& host, const Resolved& r,
                    const Roots& missing_roots) {
  if (std::find(missing_roots.begin(), missing_roots.end(),
                r.host_directory()) != missing_roots.end()) {
    return;
  }
  HostStat st;
  switch (r.error) {
    case DosError::kNone:
      check(host.stat(r.host_path, st) == DosError::kNone,
            "a file found is on the host");
      break;
    case DosError::kFileNotFound:
      check(host.stat(r.host_directory(), st) == DosError::kNone &&
                st.is_directory(),
            "the directory of a missing file is on the host");
      break;
    default:
      break;
  }
}

// As getcwd gives it: absolute, no empty, "." or ".." component.
bool is_clean_host_path(const std::string& path) {
  if (path.size() <= 1 || path.front() != '/' || path.back() == '/' ||
      path.find("//") != std::string::npos ||
      path.find('\0') != std::string::npos) {
    return false;
  }
  const std::string padded = path + "/";
  return padded.find("/./") == std::string::npos &&
         padded.find("/../") == std::string::npos;
}

}  // namespace
}  // namespace spool

// The input: a shape byte (bit 0: the host cannot tell its working
// directory; bits 1-2: how many DOSDRIVE_ entries), then the working
// directory as a length byte and its bytes, each entry as a letter byte, a
// length byte and the root, and the name as the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace spool;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto byte = [&]() -> std::uint8_t {
    if (in.empty()) {
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    return b;
  };
  const auto counted = [&]() {
    const std::size_t n = std::min<std::size_t>(byte(), in.size());
    const std::string piece(in.substr(0, n));
    in.remove_prefix(n);
    return piece;
  };

  testing::MemoryHostFs host;
  host.add_file("/uucp/spool/convert.ctl", "x");
  host.add_file("/uucp/X_ABCDEF.012", "x");
  host.add_file("/uucp/abcdefgh.ij", "x");
  host.add_file("/d/Mixed/Case.Txt", "x");
  host.add_file("/d/pad/AB.T", "x");
  host.add_directory("/e");

  const std::uint8_t shape = byte();
  std::optional<std::string> working;
  if ((shape & 1) == 0) {
    working = "/" + counted();
    if (is_clean_host_path(*working)) {
      host.add_directory(*working);
    }
  }
  host.set_working_directory(working);

  std::vector<std::string> environment;
  Roots missing_roots;
  const int drives = (shape >> 1) % 4;
  for (int i = 0; i < drives; ++i) {
    const std::uint8_t letter = byte();
    std::string entry = "DOSDRIVE_";
    entry += static_cast<char>(letter < 128 ? 'A' + letter % 26 : letter);
    entry += "=";
    std::string root = counted();
    entry += root;
    environment.push_back(std::move(entry));
    while (root.size() > 1 && root.back() == '/') {
      root.pop_back();
    }
    HostStat st;
    if (host.stat(root, st) != DosError::kNone || !st.is_directory()) {
      missing_roots.push_back(root);
    }
  }
  const std::string name(in);

  DosFs fs(host, environment);
  const auto refused = normalise(fs, name, Wildcards::kRefused);
  const auto allowed = normalise(fs, name, Wildcards::kAllowed);
  if (refused) {
    check(allowed == refused, "wildcards allowed change a plain name");
  }
  for (const auto& path : {refused, allowed}) {
    if (path) {
      check_resolved(host, fs.resolve(*path), missing_roots);
    }
  }
  // A "." after the drive's root changes nothing, and it takes the name
  // out of the shortcut for names already in normal form: both ways agree.
  if (name.size() >= 3 && name[1] == ':' &&
      (name[2] == '\\' || name[2] == '/')) {
    const std::string dotted =
        name.substr(0, 3) + "." + name[2] + name.substr(3);
    for (const Wildcards w : {Wildcards::kRefused, Wildcards::kAllowed}) {
      check(normalise(fs, dotted, w) == normalise(fs, name, w),
            "a name in normal form normalises as by the general rules");
    }
  }
  // resolve takes whatever it is given, normalised or not.
  check_resolved(host, fs.resolve(name), missing_roots);
  return 0;
}
