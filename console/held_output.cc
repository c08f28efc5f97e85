#include "console/held_output.h"

namespace spool {

void HeldOutput::write(std::string_view bytes) {
  news_ = news_ || !bytes.empty();
  write_report(bytes);
}

void HeldOutput::write_report(std::string_view bytes) {
  held_ += bytes;
  if (held_.size() >= kMaxHeld) {
    flush();
  }
}

void HeldOutput::flush_before_change() {
  if (news_) {
    flush();
  }
}

void HeldOutput::flush() {
  if (!held_.empty()) {
    out_.write(held_);
    held_.clear();
  }
  news_ = false;
}

}  // namespace spool
