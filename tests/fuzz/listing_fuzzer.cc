// The listing parser: every line of the input through is_file_line and
// make_listing_entry, then the input as the listing file that scan_spool
// reads after its DIR (a fake interpreter that only answers yes or no).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_error.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "run/command.h"
#include "run/listing.h"
#include "run/text_file.h"
#include "tests/fake_terminal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using fuzzing::check;

class AnsweringInterpreter : public CommandInterpreter {
 public:
  explicit AnsweringInterpreter(bool answer) : answer_(answer) {}
  bool run(std::string_view) override {
    ++lines;
    return answer_;
  }
  int lines = 0;

 private:
  bool answer_;
};

void check_entry(std::string_view line) {
  if (!is_file_line(line)) {
    check(line.empty() || line[0] == ' ', "only blank-led lines are no files");
    return;
  }
  const ListingEntry e = make_listing_entry(line);
  check(e.field == line.substr(0, 12), "the field is the first 12 bytes");
  check(e.ext == e.field.substr(e.field.size() -
                                std::min<std::size_t>(3, e.field.size())),
        "the extension is the last 3 bytes of the field");
  check(e.name.size() <= 8 + 1 + 3, "a name fits 8.3");
  check(e.name.find(' ') == Bytes::npos ||
            e.name.find(' ') > e.name.size() - e.ext.size() - 1,
        "blanks only in the extension");
}

void scan(std::string_view listing, bool dir_answer) {
  testing::MemoryHostFs host;
  host.set_working_directory("/work");
  host.add_file("/work/x", std::string(listing));
  DosFs fs(host, {});
  TextFiles files(fs);
  testing::FakeTerminal terminal = testing::FakeTerminal::redirected(false);
  Console console(terminal);
  fuzzing::NoProcessStarter starter;
  AnsweringInterpreter builtin(dir_answer);
  const std::vector<std::string> environment;
  CommandRunner runner(environment, console, fs, starter, builtin);

  std::size_t entries = 0;
  try {
    scan_spool(runner, files, fs, {"c:\\waffle\\", "x_*.*", "x"},
               [&](const ListingEntry& e) {
                 ++entries;
                 check(!e.field.empty() && e.field[0] != ' ',
                       "an entry from a file line");
                 // The job loop opens other channels while the listing
                 // stays open on channel 1.
                 files.open_text_file("x", 2, OpenMode::kInput);
                 files.close_files({2});
               });
  } catch (const FatalError&) {
  }
  check(builtin.lines == 1, "one DIR line");
  // Every line but the last ends at a CR, so there are no more entries
  // than CR bytes plus one.
  check(entries <= static_cast<std::size_t>(
                       std::count(listing.begin(), listing.end(), '\r')) +
                       1,
        "no more entries than lines");
  files.close_all_files();
}

}  // namespace
}  // namespace spool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\r', start);
    if (end == std::string_view::npos) {
      end = bytes.size();
    }
    spool::check_entry(bytes.substr(start, end - start));
    start = end + 1;
  }
  spool::scan(bytes, size % 2 == 0);
  return 0;
}
