/*
 * The constructor works everything out once, and afterwards the object is only read. It fills a
 * table of 26 optional host roots, indexed by letter minus 'A', then matches the host's working
 * directory against them to derive the current drive and directory. Root lookups and the
 * explanation of a failed mapping answer from that stored state without asking the host again.
 */
#include "dosfs/drives.h"

#include <algorithm>
#include <string_view>

#include "base/bytes.h"
#include "dosfs/dos_name.h"

namespace spool {
namespace {

// Stops at one character, so the host root "/" stays "/" instead of becoming empty.
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

Drives::Drives(HostFs& host, const std::vector<std::string>& environment) {
  constexpr std::string_view kPrefix = "DOSDRIVE_";
  bool any_drive = false;
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    // The "=" must stand at index 10, right after a single letter: "DOSDRIVE_C=/srv" passes,
    // "DOSDRIVE_CD=/srv" is skipped. Of two accepted entries for one letter the later wins.
    if (equals != kPrefix.size() + 1 || !starts_with(entry, kPrefix)) {
      continue;
    }
    const char letter = entry[kPrefix.size()];
    if (letter < 'A' || letter > 'Z' || equals + 1 == entry.size()) {
      continue;
    }
    std::string root = strip_trailing_slashes(entry.substr(equals + 1));
    // Compared with the working directory, which the host reports with
    // its links resolved.
    if (auto canonical = host.canonical_path(root)) {
      root = strip_trailing_slashes(*canonical);
    }
    roots_[letter - 'A'] = std::move(root);
    any_drive = true;
  }
  if (!any_drive) {
    roots_['C' - 'A'].emplace(1, '/');
  }

  const std::optional<std::string> working = host.working_directory();
  working_directory_ = working;
  std::size_t best_length = 0;
  bool found = false;
  if (working) {
    const std::string wd = strip_trailing_slashes(*working);
    for (int i = 0; i < 26; ++i) {
      const auto& root = roots_[i];
      if (!root) {
        continue;
      }
      // The added slash keeps "/srv/dos" from claiming "/srv/dosbox". The host root is tested
      // apart, since "/" plus "/" would not match a path such as "/srv".
      const bool inside = *root == "/"
                              ? starts_with(wd, "/")
                              : wd == *root || starts_with(wd, *root + "/");
      // Only a strictly longer root displaces an earlier match, so two letters on one directory
      // leave the lower letter current.
      if (!inside || (found && root->size() <= best_length)) {
        continue;
      }
      found = true;
      best_length = root->size();
      current_drive_ = static_cast<char>('A' + i);
      std::string rest = wd.substr(*root == "/" ? 1 : root->size());
      while (!rest.empty() && rest.front() == '/') {
        rest.erase(0, 1);
      }
      std::replace(rest.begin(), rest.end(), '/', '\\');
      current_directory_ = upper_spelling(rest);
    }
  }
  if (!found) {
    current_drive_ = 'C';
    current_directory_.reset();
  }
}

const std::string* Drives::root(char letter) const {
  if (letter < 'A' || letter > 'Z' || !roots_[letter - 'A']) {
    return nullptr;
  }
  return &*roots_[letter - 'A'];
}

std::string Drives::unmapped_reason(std::string_view dos_name) const {
  char letter = current_drive_;
  bool on_current = true;
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    letter = to_upper_ascii(dos_name[0]);
    on_current = letter == current_drive_;
    dos_name.remove_prefix(2);
  }
  if (letter < 'A' || letter > 'Z') {
    return {};
  }
  const std::string drive = std::string(1, letter);
  if (!roots_[letter - 'A']) {
    return "drive " + drive + ": is mapped by no DOSDRIVE_" + drive;
  }
  const bool relative =
      dos_name.empty() || (dos_name[0] != '\\' && dos_name[0] != '/');
  // Only a relative name on the current drive needs the current directory, and an empty one (the
  // drive's root) still counts as known.
  if (!on_current || !relative || current_directory_) {
    return {};
  }
  std::string mapped;
  for (int i = 0; i < 26; ++i) {
    if (roots_[i]) {
      mapped += mapped.empty() ? "" : ", ";
      mapped += "DOSDRIVE_";
      mapped += static_cast<char>('A' + i);
      mapped += '=';
      mapped += *roots_[i];
    }
  }
  const std::string working =
      working_directory_.value_or(std::string("(unknown)"));
  return "the working directory " + working + " is on no DOS drive, " + mapped +
         " being mapped: run from a directory below a mapped drive, "
         "or set DOSDRIVE_" +
         drive + " to " + working + " or to a directory above it";
}

}  // namespace spool
