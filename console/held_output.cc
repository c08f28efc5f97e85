/*
 * Gathers output in one string and passes it on in a single write, with a flag lowered around each
 * change for signal handlers.
 */
#include "console/held_output.h"

#include <atomic>

namespace spool {

class HeldOutput::Changing {
 public:
  explicit Changing(HeldOutput& output) : output_(output) {
    output_.steady_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~Changing() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    output_.steady_ = 1;
  }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  HeldOutput& output_;
};

void HeldOutput::write(std::string_view bytes) {
  news_ = news_ || !bytes.empty();
  write_report(bytes);
}

void HeldOutput::write_report(std::string_view bytes) {
  {
    // Ends with the block, before flush() makes its own: a nested guard's end would set steady_
    // back to 1 too early.
    const Changing changing(*this);
    held_ += bytes;
  }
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
    const Changing changing(*this);
    // Written under the guard, so a signal meanwhile finds nothing held and does not repeat these
    // bytes.
    out_.write(held_);
    held_.clear();
  }
  news_ = false;
}

std::string_view HeldOutput::held_when_steady() const {
  if (steady_ == 0) {
    return {};
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return held_;
}

}  // namespace spool
