#include "console/console.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/cp437.h"

namespace spool {
namespace {

constexpr char kBeep = 7;
// ECMA-48 index: the cursor down one row, and at the bottom margin the
// region scrolls up. Unlike a line feed it is never turned into CR LF by
// the terminal driver, and it keeps the column.
constexpr std::string_view kIndex =
    "\x1b"
    "D";
constexpr std::string_view kEraseDisplay = "\x1b[2J";
// Resetting the scroll region to the whole screen also homes the cursor,
// so every region change is followed by an explicit placement.
constexpr std::string_view kFullRegion = "\x1b[r";

// The bytes the stream changes: NUL, TAB, LF, VT, FF, CR (bit n for byte n).
constexpr std::uint32_t kStreamChanges = 1u | 0x3e00u;

bool stream_changes(unsigned char byte) {
  return byte < 14 && ((kStreamChanges >> byte) & 1u) != 0;
}

// How many bytes at the start of `bytes` the stream takes as they are.
// Eight at a time: in a word, the lowest byte below 14 is the lowest that
// `(word - 14 each) & ~word & high bits` marks (what a borrow marks lies
// above it), and a word with no mark has no byte the stream changes.
std::size_t plain_stream_run(std::string_view bytes) {
  constexpr std::uint64_t kEach = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::size_t i = 0;
  while (bytes.size() - i >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    const std::uint64_t marks = (word - kEach * 14) & ~word & kHigh;
    if (marks == 0) {
      i += sizeof word;
      continue;
    }
    // Bytes are in memory order from the word's low end.
    i += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    if (stream_changes(static_cast<unsigned char>(bytes[i]))) {
      return i;
    }
    ++i;
  }
  for (; i < bytes.size(); ++i) {
    if (stream_changes(static_cast<unsigned char>(bytes[i]))) {
      return i;
    }
  }
  return i;
}

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

Console::Console(Terminal& terminal) : terminal_(terminal) {
  output_redirected_ = !terminal_.output_is_terminal();
  input_redirected_ = !terminal_.input_is_terminal();
  screen_ = terminal_.has_screen();
  utf8_ = terminal_.utf8();
  const ScreenSize size = terminal_.size();
  width_ = size.columns > 0 ? size.columns : 80;
  // One row for the view and the reserved last row at the very least.
  rows_ = size.rows > 1 ? size.rows : 25;
  if (screen_route()) {
    // Without an answer the cursor is taken as row 1, column 1; the
    // programs clear the screen before they print anyway.
    if (auto at = terminal_.query_cursor()) {
      take_cursor(*at);
    }
    if (row_ >= rows_) {
      // The command line that started us is on the last row, which the
      // view never touches: make room above it.
      row_ = rows_ - 1;
      scroll_pending_ = true;
    }
  }
}

Console::~Console() {
  finish();
}

bool Console::needs_line_end(int column, std::size_t length) const {
  const int used = column - 1;
  if (used <= 0) {
    return false;
  }
  return length >= 256 || used > width_ ||
         length > static_cast<std::size_t>(width_ - used);
}

void Console::take_cursor(CursorPosition at) {
  row_ = std::clamp(at.row, 1, rows_);
  column_ = std::clamp(at.column, 1, width_);
}

void Console::clear_screen() {
  if (screen_route()) {
    begin_screen();
    screen_out_ += kEraseDisplay;
    row_ = 1;
    column_ = 1;
    flush_screen();
    return;
  }
  row_ = 1;
  column_ = 1;
  // The screen is cleared even when the output goes elsewhere; no view is
  // set up there because nothing is printed on it.
  if (screen_) {
    terminal_.write_screen(std::string(kEraseDisplay) + cursor_to(1, 1));
  }
}

void Console::stream_item(std::string_view item, std::string& out,
                          bool item_rule) {
  if (item_rule && needs_line_end(stream_column_, item.size())) {
    stream_line_end(out);
  }
  // Runs of plain bytes go on at once.
  while (true) {
    const std::size_t run = plain_stream_run(item);
    out.append(item.data(), run);
    stream_column_ += static_cast<int>(run);
    if (run == item.size()) {
      return;
    }
    put_stream_byte(static_cast<unsigned char>(item[run]), out);
    item.remove_prefix(run + 1);
  }
}

void Console::print_item(std::string_view item) {
  print_bytes(item, true);
}

void Console::continue_item(std::string_view rest) {
  print_bytes(rest, false);
}

void Console::print_bytes(std::string_view item, bool item_rule) {
  if (!screen_route()) {
    stream_out_.clear();
    stream_item(item, stream_out_, item_rule);
    if (!stream_out_.empty()) {
      terminal_.write_output(stream_out_);
    }
    return;
  }
  if (item.empty()) {
    return;
  }
  begin_screen();
  if (item_rule && needs_line_end(column_, item.size())) {
    line_end();
  }
  for (unsigned char byte : item) {
    put_byte(byte);
  }
  flush_screen();
}

void Console::print_line(std::string_view item) {
  if (!screen_route()) {
    // The item and its line end handed on together.
    stream_out_.clear();
    stream_item(item, stream_out_);
    stream_line_end(stream_out_);
    terminal_.write_output(stream_out_);
    return;
  }
  print_item(item);
  begin_screen();
  line_end();
  flush_screen();
}

void Console::print_line(std::string_view first, std::string_view second) {
  if (!screen_route()) {
    // Both items and the line end handed on together.
    stream_out_.clear();
    stream_item(first, stream_out_);
    stream_item(second, stream_out_);
    stream_line_end(stream_out_);
    terminal_.write_output(stream_out_);
    return;
  }
  print_item(first);
  print_line(second);
}

void Console::write_teletype(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  if (!screen_route()) {
    terminal_.write_report(bytes);
    return;
  }
  begin_screen();
  reset_region();
  // The BIOS cursor of a full line stands on its last column.
  column_ = std::min(column_, width_);
  for (unsigned char byte : bytes) {
    put_teletype_byte(byte);
  }
  set_view_region();
  flush_screen();
}

void Console::before_child_program() {
  terminal_.flush_output();  // the child writes to the same output
  if (!screen_route() || !region_set_) {
    return;
  }
  reset_region();
  flush_screen();
}

void Console::after_child_program() {
  if (!screen_route()) {
    return;
  }
  if (auto at = terminal_.query_cursor()) {
    take_cursor(*at);
  }
  // The child may have reset the scroll region, and its output may have
  // moved the cursor anywhere: set both up again.
  region_set_ = false;
  hardware_ = {};
  begin_screen();
  if (row_ >= rows_) {
    line_end();
  }
  flush_screen();
}

void Console::after_interpreter() {
  if (!screen_route() || row_ < rows_) {
    return;
  }
  begin_screen();
  line_end();
  flush_screen();
}

void Console::finish() {
  if (screen_route() && region_set_) {
    reset_region();
    flush_screen();
  }
  terminal_.restore();
}

void Console::begin_screen() {
  if (!region_set_) {
    set_view_region();
  }
  if (scroll_pending_) {
    scroll_pending_ = false;
    scroll_view();
  }
}

void Console::line_end() {
  // A cursor left on the last row by a child program comes back into the
  // view the same way as one at the bottom of the view.
  if (row_ >= rows_ - 1) {
    scroll_view();
    row_ = rows_ - 1;
  } else {
    ++row_;
  }
  column_ = 1;
}

void Console::scroll_view() {
  move_cursor(rows_ - 1, 1);
  screen_out_ += kIndex;
}

void Console::put_byte(unsigned char byte) {
  switch (byte) {
    case 7:
      screen_out_ += kBeep;
      break;
    case 9:
      do {
        put_glyph(' ');
      } while ((column_ - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      line_end();
      break;
    case 11:
      row_ = 1;
      column_ = 1;
      break;
    case 12:
      screen_out_ += kEraseDisplay;
      row_ = 1;
      column_ = 1;
      break;
    case 28:
      if (column_ < width_) {
        ++column_;
      } else if (row_ < rows_ - 1) {
        ++row_;
        column_ = 1;
      }
      break;
    case 29:
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1) {
        --row_;
        column_ = width_;
      }
      break;
    case 30:
      if (row_ > 1) {
        --row_;
      }
      break;
    case 31:
      if (row_ < rows_ - 1) {
        ++row_;
      }
      break;
    default:
      put_glyph(byte);
      break;
  }
}

void Console::put_glyph(unsigned char byte) {
  // The deferred wrap, and the last row that printing never writes.
  if (column_ > width_ || row_ >= rows_) {
    line_end();
  }
  move_cursor(row_, column_);
  append_glyph(byte);
  ++column_;
  // After the last column the terminal holds its own pending wrap, which is
  // never relied on: the next placement is written out.
  hardware_ =
      column_ > width_ ? HardwareCursor{} : HardwareCursor{row_, column_};
}

void Console::append_glyph(unsigned char byte) {
  if (byte == 0) {
    screen_out_ += ' ';  // an empty cell
  } else if (utf8_) {
    append_utf8(cp437_glyph(byte), screen_out_);
  } else if (byte < 32 || byte == 127) {
    // Written as themselves these would act on the terminal and put it out
    // of step with the cursor kept here.
    screen_out_ += '?';
  } else {
    screen_out_ += static_cast<char>(byte);
  }
}

void Console::put_teletype_byte(unsigned char byte) {
  switch (byte) {
    case 7:
      screen_out_ += kBeep;
      return;
    case 8:
      if (column_ > 1) {
        --column_;
      }
      return;
    case 10:
      teletype_down();
      return;
    case 13:
      column_ = 1;
      return;
    default:
      break;
  }
  move_cursor(row_, column_);
  append_glyph(byte);
  // The teletype wraps at once after the last column.
  if (column_ < width_) {
    ++column_;
    hardware_ = {row_, column_};
  } else {
    hardware_ = {};
    column_ = 1;
    teletype_down();
  }
}

void Console::teletype_down() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  move_cursor(rows_, column_);
  screen_out_ += kIndex;
}

void Console::move_cursor(int row, int column) {
  if (hardware_.row == row && hardware_.column == column) {
    return;
  }
  screen_out_ += cursor_to(row, column);
  hardware_ = {row, column};
}

void Console::set_view_region() {
  screen_out_ += "\x1b[1;" + std::to_string(rows_ - 1) + "r";
  hardware_ = {};
  region_set_ = true;
}

void Console::reset_region() {
  screen_out_ += kFullRegion;
  hardware_ = {};
  region_set_ = false;
}

void Console::flush_screen() {
  move_cursor(row_, std::min(column_, width_));
  if (!screen_out_.empty()) {
    terminal_.write_screen(screen_out_);
    screen_out_.clear();
  }
}

void Console::put_stream_byte(unsigned char byte, std::string& out) {
  switch (byte) {
    case 0:
      return;
    case 10:
    case 13:
      stream_line_end(out);
      return;
    case 9:
      out += '\t';
      stream_column_ = ((stream_column_ - 1) / 8 + 1) * 8 + 1;
      return;
    case 11:
    case 12:
      out += static_cast<char>(byte);
      stream_column_ = 1;
      return;
    default:
      out += static_cast<char>(byte);
      ++stream_column_;
      return;
  }
}

void Console::stream_line_end(std::string& out) {
  out += "\r\n";
  stream_column_ = 1;
}

}  // namespace spool
