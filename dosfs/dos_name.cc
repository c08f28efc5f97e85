/*
 * Classifies each byte of a name through name_byte and applies the 8.3 limits, either to judge a
 * name as it stands or to cut one into shape. A second group strips blank padding and folds ASCII
 * case, so that folded_key gives names differing only in those the same key. The functions share
 * no state beyond the constant byte table.
 */
#include "dosfs/dos_name.h"

namespace spool {

bool is_dos_name(std::string_view host_name) {
  std::size_t base = 0;
  std::size_t extension = 0;
  bool in_extension = false;
  for (const char c : host_name) {
    switch (name_byte(c)) {
      case NameByte::kPlain:
      case NameByte::kLower:
        ++(in_extension ? extension : base);
        break;
      case NameByte::kDot:
        if (in_extension) {
          return false;
        }
        in_extension = true;
        break;
      default:
        return false;
    }
  }
  // A dot demands an extension: "a.txt" passes, while "a." and ".txt" fail on a zero count.
  return base >= 1 && base <= kMaxBaseName &&
         (in_extension ? extension >= 1 && extension <= kMaxExtension : true);
}

bool is_name_triple(std::string_view piece) {
  if (piece.size() != 3) {
    return false;
  }
  for (const char c : piece) {
    const NameByte kind = name_byte(c);
    if (kind != NameByte::kPlain && kind != NameByte::kLower &&
        kind != NameByte::kHigh) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> shape_component(std::string_view text,
                                           bool wildcards_refused) {
  if (text.size() >= 2 && text[0] == '.' && text[1] != '.') {
    return std::nullopt;  // ".profile": DOS has no hidden dot names
  }
  std::string base;
  std::string extension;
  bool in_extension = false;
  for (const char c : text) {
    const NameByte kind = name_byte(c);
    // Separators and blanks pass through as ordinary bytes, so the caller must have split the path
    // already.
    if (kind == NameByte::kRefused) {
      return std::nullopt;
    }
    if (kind == NameByte::kWildcard && wildcards_refused) {
      return std::nullopt;
    }
    if (kind == NameByte::kDot) {
      if (in_extension) {
        return std::nullopt;  // a second dot, or one after a long base name
      }
      in_extension = true;
      continue;
    }
    // Dots are handled before this test, so "ABCDEFGH.TXT" keeps its extension. "ABCDEFGHIJKL"
    // becomes "ABCDEFGH.IJK", but "ABCDEFGHI.TXT" is refused at its dot.
    if (!in_extension && base.size() == kMaxBaseName) {
      in_extension = true;  // the ninth byte starts the extension
    }
    if (in_extension) {
      if (extension.size() < kMaxExtension) {
        extension += c;
      }
    } else {
      base += c;
    }
  }
  return in_extension ? base + "." + extension : base;
}

bool is_unpadded(std::string_view name) {
  return name.find(' ') == std::string_view::npos &&
         (name.empty() || name.back() != '.');
}

// The result may view `made`, so it holds only while both `made` and the bytes behind `name` stay
// unchanged.
std::string_view unpadded(std::string_view name, std::string& made) {
  if (is_unpadded(name)) {
    return name;
  }
  made = unpadded(name);
  return made;
}

std::string unpadded(std::string_view name) {
  if (is_unpadded(name)) {
    return std::string(name);
  }
  const std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  // Only trailing blanks go: "AB  .C  " becomes "AB.C", while "A B" keeps its inner blank.
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  while (!extension.empty() && extension.back() == ' ') {
    extension.remove_suffix(1);
  }
  std::string out(base);
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::string folded_key(std::string_view name) {
  return lower_spelling(unpadded(name));
}

std::string upper_spelling(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = to_upper_ascii(c);
  }
  return out;
}

std::string lower_spelling(std::string_view text) {
  std::string out;
  lower_spelling_into(out, text);
  return out;
}

void lower_spelling_into(std::string& out, std::string_view text) {
  // Sizing comes before data() because growth may move the buffer; the loop then overwrites every
  // byte.
  out.resize(text.size());
  char* at = out.data();
  for (const char c : text) {
    *at++ = to_lower_ascii(c);
  }
}

}  // namespace spool
