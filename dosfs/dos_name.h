#pragma once

// Every byte rule of DOS file names in one place: which bytes a name may
// hold, the 8.3 shape, letter case, and how a host name is compared with a
// DOS name (case folded, the blanks that pad a FAT entry not counting).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace spool {

inline constexpr std::size_t kMaxBaseName = 8;
inline constexpr std::size_t kMaxExtension = 3;

/// What one byte is to a DOS name. One table answers for every rule.
enum class NameByte : std::uint8_t {
  kPlain,      // may stand in a name as it is
  kLower,      // a-z: upper-cased on its way to DOS
  kDot,        // separates base name and extension
  kSeparator,  // '\' or '/'
  kWildcard,   // '*' or '?'
  kBlank,      // ' ': only as padding
  kHigh,       // above 126: a code page letter DOS names may hold, but no
               // host name that a DOS entry could match byte for byte
  kRefused,    // a control byte, or " + , : ; < = > [ ] |
};

namespace detail {
constexpr std::array<NameByte, 256> name_byte_table() {
  std::array<NameByte, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    NameByte kind = NameByte::kPlain;
    if (c >= 'a' && c <= 'z') {
      kind = NameByte::kLower;
    } else if (c == '.') {
      kind = NameByte::kDot;
    } else if (c == '\\' || c == '/') {
      kind = NameByte::kSeparator;
    } else if (c == '*' || c == '?') {
      kind = NameByte::kWildcard;
    } else if (c == ' ') {
      kind = NameByte::kBlank;
    } else if (c < 32) {
      kind = NameByte::kRefused;
    } else if (c > 126) {
      kind = NameByte::kHigh;
    } else {
      switch (c) {
        case '"':
        case '+':
        case ',':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '[':
        case ']':
        case '|':
          kind = NameByte::kRefused;
          break;
        default:
          break;
      }
    }
    kinds[static_cast<std::size_t>(c)] = kind;
  }
  return kinds;
}

inline constexpr std::array<NameByte, 256> kNameBytes = name_byte_table();
}  // namespace detail

/// The class of `c`.
inline NameByte name_byte(char c) {
  return detail::kNameBytes[static_cast<unsigned char>(c)];
}

/// True when `host_name` is a name a DOS directory entry can hold: a base
/// name of 1 to 8 bytes and an optional extension of 1 to 3, no byte below
/// 33 or above 126 and none of the characters DOS names refuse. Case does
/// not matter.
bool is_dos_name(std::string_view host_name);

/// True when `piece` is exactly three bytes a DOS file name may hold (a
/// code page letter among them): no blank or control byte, no wildcard, dot or
/// separator, none of the characters DOS names refuse. A piece such as "*.*" or
/// " >x" would change what a copy or delete does; one with blanks would split
/// the command line into other words.
bool is_name_triple(std::string_view piece);

/// Applies the 8.3 rules to one path component, already upper-cased: a
/// base name longer than 8 bytes is cut there and its ninth byte starts
/// the extension, an extension is cut to 3. nullopt (a bad file name) for
/// a refused byte, a second dot, a leading dot or, with
/// `wildcards_refused`, a wildcard.
std::optional<std::string> shape_component(std::string_view text,
                                           bool wildcards_refused);

/// Whether `name` is its own unpadded form: no blank pads it, no empty
/// extension ends it.
bool is_unpadded(std::string_view name);

/// A DOS component without the blanks that pad its base name and its
/// extension (and without an empty extension): the name a new host file
/// gets.
std::string unpadded(std::string_view name);
/// The same, as `name` itself where nothing pads it, else made in `made`.
std::string_view unpadded(std::string_view name, std::string& made);

/// The key under which a host name answers to a DOS name: unpadded and
/// lower-cased.
std::string folded_key(std::string_view name);

// Letter case, as DOS folds it: a to z and A to Z only. A code page letter
// above 126 keeps its byte, as no host name could match it byte for byte
// in another case. Every fold of a name, a drive letter or a path goes
// through these.
constexpr char to_upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
/// `text` with a to z upper-cased (the spelling DOS writes).
std::string upper_spelling(std::string_view text);
/// `text` with A to Z lower-cased (the spelling Unix tools write).
std::string lower_spelling(std::string_view text);
/// The same, made in `out` (whose room is used again).
void lower_spelling_into(std::string& out, std::string_view text);

}  // namespace spool
