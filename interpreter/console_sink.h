#pragma once

// The built-in interpreter's messages on the program's console, in order
// with everything else the program prints.

#include "console/console.h"
#include "interpreter/interpreter.h"

namespace spool {

class ConsoleSink : public ByteSink {
 public:
  explicit ConsoleSink(Console& console) : console_(console) {}
  void write(std::string_view bytes) override {
    console_.write_teletype(bytes);
  }

 private:
  Console& console_;
};

}  // namespace spool
