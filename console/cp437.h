#pragma once

// The PC character set (code page 437): the picture every byte shows on a
// text screen, so that control bytes and bytes above 127 look on a modern
// terminal as they did on the PC's screen.

#include <string>

namespace spool {

/// The Unicode character of the glyph that `byte` shows; byte 0 (an empty
/// cell on the PC) gives U+0000, which callers draw as a blank.
char16_t cp437_glyph(unsigned char byte);

/// Appends `code_point` encoded as UTF-8.
void append_utf8(char32_t code_point, std::string& out);

}  // namespace spool
