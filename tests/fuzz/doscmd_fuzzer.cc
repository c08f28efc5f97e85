// doscmd's command lines: the parser on every line of the input, and the
// built-in interpreter running the first lines one after another on an
// in-memory tree with both spools in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/dos_fs.h"
#include "interpreter/command_line.h"
#include "interpreter/interpreter.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using fuzzing::check;

constexpr int kLinesRun = 8;

class StringSink : public ByteSink {
 public:
  void write(std::string_view bytes) override { text += bytes; }
  std::string text;
};

void check_parse(std::string_view line) {
  const ParsedCommand c = parse_command(line);
  for (const std::string& word : c.words) {
    check(!word.empty(), "a word is not empty");
    check(word.find_first_of(" >") == std::string::npos,
          "a word holds no blank and no >");
  }
  check(c.target.find_first_of(" >") == std::string::npos,
        "a target holds no blank and no >");
  if (c.redirect == Redirect::kNone) {
    check(c.target.empty() && !c.missing_target, "no redirect, no target");
  } else if (!c.missing_target) {
    check(!c.target.empty(), "a redirect with its target");
  }
}

}  // namespace
}  // namespace spool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace spool;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  testing::MemoryHostFs host;
  host.set_working_directory("/WORK");
  host.add_file("/WORK/CONVERT.CTL", "spool Waffle c:\\waffle\\\r\n");
  host.add_file("/WAFFLE/X_ABCDEF.045", "U user host\nF d_abcdef.123\n");
  host.add_file("/WAFFLE/D_ABCDEF.123", "mail\n");
  host.add_file("/WAFFLE/notdos.name.here", "x");
  host.add_file("/UFGATE/04400.X", "U a b\n");
  host.add_directory("/UFGATE/SUB");
  DosFs fs(host, {});
  StringSink sink;
  Interpreter interpreter(fs, sink, universal_time);

  std::size_t start = 0;
  int run = 0;
  while (start <= in.size()) {
    std::size_t end = in.find('\n', start);
    if (end == std::string_view::npos) {
      end = in.size();
    }
    const std::string_view line = in.substr(start, end - start);
    check_parse(line);
    if (run < kLinesRun) {
      ++run;
      // The interpreter answers every failure with a message and false;
      // a FatalError out of it is a finding.
      (void)interpreter.run(line);
    }
    start = end + 1;
  }
  check(host.contents("/WAFFLE/notdos.name.here") == "x",
        "a file no DOS name reaches was touched");
  return 0;
}
