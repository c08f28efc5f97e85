#include "dosfs/dos_path.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/fatal_error.h"
#include "dosfs/dos_name.h"

namespace spool {
namespace {

// DOS BASIC refused a full path longer than this.
constexpr std::size_t kMaxPathLength = 128;

bool is_separator(char c) {
  return name_byte(c) == NameByte::kSeparator;
}

// KYBD:, COM1: and the like name the BASIC runtime's devices, which these
// programs never open; on Linux there is nothing behind them.
bool is_device_name(std::string_view name) {
  static constexpr std::string_view kDevices[] = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') {
    return false;
  }
  const std::string head = upper_spelling(name.substr(0, 4));
  return std::find(std::begin(kDevices), std::end(kDevices), head) !=
         std::end(kDevices);
}

// One component of a path being built, with the separator in front of it
// exactly as it was written.
struct Component {
  char separator;
  std::string text;
};

// The normalised form of a name with a drive and a full path whose every
// component already keeps the 8.3 rules ("c:\uucp\x_abcdef.123", the
// names the programs build): the name in upper case. nullopt for any other
// name, which takes the general way.
std::optional<Bytes> already_normal(std::string_view name,
                                    Wildcards wildcards) {
  if (name.size() < 3 || name.size() > kMaxPathLength || name[1] != ':' ||
      !is_separator(name[2])) {
    return std::nullopt;
  }
  const char drive = name[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) {
    return std::nullopt;
  }
  Bytes out(name);
  std::size_t start = 3;
  while (true) {
    std::size_t end = start;
    std::size_t dot = std::string_view::npos;
    bool has_wildcards = false;
    for (; end < name.size(); ++end) {
      const NameByte kind = name_byte(name[end]);
      if (kind == NameByte::kPlain || kind == NameByte::kBlank) {
        continue;
      }
      if (kind == NameByte::kLower) {
        out[end] = to_upper_ascii(name[end]);
      } else if (kind == NameByte::kSeparator) {
        break;
      } else if (kind == NameByte::kDot) {
        if (dot != std::string_view::npos) {
          return std::nullopt;
        }
        dot = end;
      } else if (kind == NameByte::kWildcard &&
                 wildcards == Wildcards::kAllowed) {
        has_wildcards = true;
      } else {
        return std::nullopt;  // code page letters, refused bytes
      }
    }
    const bool last = end == name.size();
    const std::size_t base =
        (dot == std::string_view::npos ? end : dot) - start;
    if (base == 0 ? !(last && end == start) : base > kMaxBaseName) {
      return std::nullopt;  // ".x", "..", an empty name inside the path
    }
    if (dot != std::string_view::npos &&
        (end - dot - 1 == 0 || end - dot - 1 > kMaxExtension)) {
      return std::nullopt;
    }
    if (last) {
      break;
    }
    if (has_wildcards) {
      return std::nullopt;  // wildcards only in the last component
    }
    start = end + 1;
  }
  out[0] = to_upper_ascii(drive);
  return out;
}

}  // namespace

Bytes normalise_file_name(const Drives& drives, std::string_view name,
                          Wildcards wildcards) {
  if (auto simple = already_normal(name, wildcards)) {
    return std::move(*simple);
  }
  if (is_device_name(name)) {
    throw FatalError{64};
  }
  char drive = drives.current_drive();
  if (name.size() >= 2 && name[1] == ':') {
    drive = to_upper_ascii(name[0]);
    name.remove_prefix(2);
  }

  std::vector<Component> components;
  // What the current directory contributes is taken as the host has it;
  // only the name's own components must obey the DOS rules.
  bool trailing_separator = false;
  if (name.empty() || !is_separator(name.front())) {
    std::string directory;
    if (drive == drives.current_drive()) {
      if (!drives.current_directory()) {
        throw FatalError{68};
      }
      directory = *drives.current_directory();
    }
    std::size_t start = 0;
    while (start < directory.size()) {
      std::size_t end = directory.find('\\', start);
      if (end == std::string::npos) {
        end = directory.size();
      }
      if (end > start) {
        components.push_back({'\\', directory.substr(start, end - start)});
      }
      start = end + 1;
    }
    trailing_separator = true;  // the backslash after the directory
  }

  // Split the name into components, each with the separator before it.
  std::vector<Component> own;
  {
    char separator = '\\';
    std::size_t i = 0;
    if (!trailing_separator) {
      separator = name[0];
      i = 1;
    }
    std::string text;
    for (; i < name.size(); ++i) {
      if (is_separator(name[i])) {
        own.push_back({separator, std::move(text)});
        text.clear();
        separator = name[i];
      } else {
        text += to_upper_ascii(name[i]);
      }
    }
    own.push_back({separator, std::move(text)});
  }

  // "." goes with the separator after it, ".." with the component before
  // it and the separator after it; what follows keeps the separator that
  // came before what was removed.
  std::optional<char> inherited;
  for (std::size_t i = 0; i < own.size(); ++i) {
    Component& c = own[i];
    const bool is_last = i + 1 == own.size();
    if (inherited) {
      c.separator = *inherited;
      inherited.reset();
    }
    if (c.text == "." || c.text == "..") {
      char separator = c.separator;
      if (c.text == "..") {
        if (components.empty()) {
          throw FatalError{64};  // above the root
        }
        separator = components.back().separator;
        components.pop_back();
      }
      if (is_last) {
        components.push_back({separator, ""});  // names the directory
      } else {
        inherited = separator;
      }
      continue;
    }
    if (starts_with(c.text, "...")) {
      throw FatalError{64};
    }
    c.text =
        shape_component(c.text, is_last && wildcards == Wildcards::kRefused);
    components.push_back(std::move(c));
  }

  Bytes path;
  path += drive;
  path += ':';
  for (const Component& c : components) {
    path += c.separator;
    path += c.text;
  }
  if (components.empty()) {
    path += '\\';
  }
  if (path.size() > kMaxPathLength) {
    throw FatalError{64};
  }
  return path;
}

std::pair<std::string_view, std::string_view> split_dos_path(
    std::string_view dos_path) {
  std::size_t cut = dos_path.size();
  while (cut > 2 && !is_separator(dos_path[cut - 1])) {
    --cut;
  }
  return {dos_path.substr(0, cut), dos_path.substr(cut)};
}

std::string join_dos(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (out.empty() || out.back() != '\\') {
    out.push_back('\\');
  }
  out.append(name);
  return out;
}

std::string join_host(std::string_view directory, std::string_view name) {
  std::string out;
  out.reserve(directory.size() + 1 + name.size());
  out.append(directory);
  if (out.empty() || out.back() != '/') {
    out.push_back('/');
  }
  out.append(name);
  return out;
}

std::pair<std::string_view, std::string_view> split_host_path(
    std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::string_view{}, path};
  }
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash),
          path.substr(slash + 1)};
}

}  // namespace spool
