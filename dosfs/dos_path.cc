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

// The normalised form of a full path whose every component already keeps
// the 8.3 rules, with a drive ("c:\uucp\x_abcdef.123", the names the
// programs build) or from the root of the current drive `current_drive`
// ("\uucp\x_abcdef.123", a spool value written without its drive): the
// drive and the name in upper case, made in `out`. False for any other
// name, which takes the general way (`out` then holds nothing of use).
bool already_normal(std::string_view name, Wildcards wildcards,
                    char current_drive, Bytes& out) {
  std::size_t start = 0;  // of the first component, in `name`
  char* at = nullptr;     // where `name`'s first byte is in `out`
  if (name.size() >= 3 && name[1] == ':' && is_separator(name[2])) {
    const char drive = name[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) ||
        name.size() > kMaxPathLength) {
      return false;
    }
    out.assign(name);
    at = out.data();
    at[0] = to_upper_ascii(drive);
    start = 3;
  } else if (!name.empty() && is_separator(name[0])) {
    if (name.size() + 2 > kMaxPathLength) {
      return false;
    }
    out.resize(name.size() + 2);
    at = out.data();
    at[0] = current_drive;
    at[1] = ':';
    at += 2;
    std::copy(name.begin(), name.end(), at);
    start = 1;
  } else {
    return false;
  }
  const char* const bytes = name.data();
  const std::size_t size = name.size();
  while (true) {
    std::size_t end = start;
    std::size_t dot = std::string_view::npos;
    bool has_wildcards = false;
    for (; end < size; ++end) {
      const char c = bytes[end];
      const NameByte kind = name_byte(c);
      if (kind == NameByte::kPlain) {
        continue;
      }
      if (kind == NameByte::kLower) {
        at[end] = static_cast<char>(c - 'a' + 'A');
        continue;
      }
      if (kind == NameByte::kSeparator) {
        break;
      }
      if (kind == NameByte::kDot) {
        if (dot != std::string_view::npos) {
          return false;
        }
        dot = end;
      } else if (kind == NameByte::kWildcard &&
                 wildcards == Wildcards::kAllowed) {
        has_wildcards = true;
      } else if (kind != NameByte::kBlank) {
        return false;  // code page letters, refused bytes
      }
    }
    const bool last = end == size;
    const std::size_t base =
        (dot == std::string_view::npos ? end : dot) - start;
    if (base == 0 ? !(last && end == start) : base > kMaxBaseName) {
      return false;  // ".x", "..", an empty name inside the path
    }
    if (dot != std::string_view::npos &&
        (end - dot - 1 == 0 || end - dot - 1 > kMaxExtension)) {
      return false;
    }
    if (last) {
      return true;
    }
    if (has_wildcards) {
      return false;  // wildcards only in the last component
    }
    start = end + 1;
  }
}

// The refusal `number`, found where this is called.
Normalised refused(int number,
                   SourceLocation where = SourceLocation::current()) {
  Normalised out;
  out.refusal = number;
  out.where = where;
  return out;
}

// The drive a name is on: its own, or the current one. `name` keeps what
// follows the drive.
char drive_of(const Drives& drives, std::string_view& name) {
  if (name.size() >= 2 && name[1] == ':') {
    const char drive = to_upper_ascii(name[0]);
    name.remove_prefix(2);
    return drive;
  }
  return drives.current_drive();
}

// What the current directory contributes to a name that does not start at
// the root of `drive`, taken as the host has it: only the name's own
// components must obey the DOS rules. Another drive's names start at its
// root. The refusal 68 when the current directory cannot be told.
std::optional<Normalised> current_components(
    const Drives& drives, char drive, std::vector<Component>& components) {
  if (drive != drives.current_drive()) {
    return std::nullopt;
  }
  if (!drives.current_directory()) {
    return refused(68);
  }
  for (std::string_view rest = *drives.current_directory(); !rest.empty();) {
    if (const std::string_view component = take_dos_component(rest);
        !component.empty()) {
      components.push_back({'\\', std::string(component)});
    }
  }
  return std::nullopt;
}

// The name's own components in upper case, each with the separator written
// before it; the first of a relative name goes after the backslash that
// ends the current directory.
std::vector<Component> own_components(std::string_view name, bool relative) {
  std::vector<Component> own;
  char separator = '\\';
  std::size_t i = 0;
  if (!relative) {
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
  return own;
}

// Applies the name's own components to the path so far: "." goes with the
// separator after it, ".." with the component before it and the separator
// after it, and what follows keeps the separator that came before what was
// removed; every other component takes the 8.3 shape. The refusal 64
// above the root, for "..." and for a component the 8.3 rules refuse.
std::optional<Normalised> apply_components(std::vector<Component>& components,
                                           std::vector<Component> own,
                                           Wildcards wildcards) {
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
          return refused(64);  // above the root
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
      return refused(64);
    }
    std::optional<std::string> shaped =
        shape_component(c.text, is_last && wildcards == Wildcards::kRefused);
    if (!shaped) {
      return refused(64);
    }
    c.text = std::move(*shaped);
    components.push_back(std::move(c));
  }
  return std::nullopt;
}

// The drive, its colon and the components with their separators (the
// root's backslash for none). The refusal 64 for a path DOS could not hold.
Normalised joined_path(char drive, const std::vector<Component>& components) {
  Normalised out;
  Bytes& path = out.path;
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
    return refused(64);
  }
  return out;
}

}  // namespace

Normalised try_normalise(const Drives& drives, std::string_view name,
                         Wildcards wildcards) {
  {
    Normalised out;
    if (already_normal(name, wildcards, drives.current_drive(), out.path)) {
      return out;
    }
  }
  if (is_device_name(name)) {
    return refused(64);
  }
  const char drive = drive_of(drives, name);
  const bool relative = name.empty() || !is_separator(name.front());
  std::vector<Component> components;
  if (relative) {
    if (auto refusal = current_components(drives, drive, components)) {
      return std::move(*refusal);
    }
  }
  if (auto refusal = apply_components(
          components, own_components(name, relative), wildcards)) {
    return std::move(*refusal);
  }
  return joined_path(drive, components);
}

Bytes normalise_file_name(const Drives& drives, std::string_view name,
                          Wildcards wildcards) {
  Normalised normal = try_normalise(drives, name, wildcards);
  if (!normal) {
    throw normal.failure();
  }
  return std::move(normal.path);
}

std::string_view take_dos_component(std::string_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) {
    ++end;
  }
  const std::string_view component = rest.substr(0, end);
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return component;
}

std::pair<std::string_view, std::string_view> split_dos_path(
    std::string_view dos_path) {
  // Cut after the last separator of either kind, never into the drive.
  const char* const begin = dos_path.data();
  const char* cut = begin + dos_path.size();
  const char* const stop = begin + std::min<std::size_t>(2, dos_path.size());
  while (cut > stop && !is_separator(cut[-1])) {
    --cut;
  }
  const auto at = static_cast<std::size_t>(cut - begin);
  return {dos_path.substr(0, at), dos_path.substr(at)};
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
  join_host_into(out, directory, name);
  return out;
}

void join_host_into(std::string& out, std::string_view directory,
                    std::string_view name) {
  const bool slash = directory.empty() || directory.back() != '/';
  // Made in place, in the room `out` has from its last use.
  out.resize(directory.size() + (slash ? 1 : 0) + name.size());
  char* at = out.data();
  std::copy(directory.begin(), directory.end(), at);
  at += directory.size();
  if (slash) {
    *at++ = '/';
  }
  std::copy(name.begin(), name.end(), at);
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
