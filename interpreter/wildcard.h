#pragma once

// DOS wildcards over 8.3 names. A name or pattern is compared in the form
// of a directory entry: the base name blank-padded to 8 bytes and the
// extension to 3. In a pattern "*" turns the rest of its part into "?",
// and "?" stands for any one byte, the padding blank included, which is
// why "*.*" also matches a name without extension.

#include <array>
#include <string>
#include <string_view>

namespace spool {

/// The 11 bytes of a name's entry form.
using EntryForm = std::array<char, 11>;

/// The 11-byte entry form of a last path component ("BASE.EXT").
/// Bytes beyond 8 (base) or 3 (extension) are dropped.
[[nodiscard]] std::string to_entry_form(std::string_view name);
/// The same, written into `out`.
void put_entry_form(std::string_view name, EntryForm& out);

/// The name back from its entry form: padding dropped, "." only when
/// there is an extension.
[[nodiscard]] std::string from_entry_form(std::string_view entry);

/// True when the component holds "*" or "?".
[[nodiscard]] bool has_wildcards(std::string_view component);

/// True when `name` (upper case, 8.3) matches `pattern` (upper case).
[[nodiscard]] bool wildcard_match(std::string_view pattern,
                                  std::string_view name);

/// wildcard_match() of one pattern against many names (a directory's),
/// the pattern put in its entry form once.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view pattern);
  [[nodiscard]] bool matches(std::string_view name) const;

 private:
  EntryForm entry_;
};

/// The name COPY gives a file `source_name` copied to the wildcard name
/// `pattern`: every "?" position takes the source's byte ("*.D" keeps
/// the base name and puts extension D).
[[nodiscard]] std::string destination_name(std::string_view pattern,
                                           std::string_view source_name);

}  // namespace spool
