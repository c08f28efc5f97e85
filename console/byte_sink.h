#pragma once

// Where bytes of text go when they are not a file's: the console, or a
// program's standard output.

#include <string_view>

namespace spool {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

}  // namespace spool
