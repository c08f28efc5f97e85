// One pushjobs job over a Waffle execute file whose bytes are the input.
// The first byte picks the listing entry and what is already in the
// spools, the second which commands the interpreter refuses; a command it
// accepts is carried out by the built-in interpreter on the in-memory
// host. Afterwards no file may have appeared outside the two spools, and
// the job must be whole in one of them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/fatal_error.h"
#include "console/console.h"
#include "dosfs/dos_fs.h"
#include "interpreter/console_sink.h"
#include "interpreter/interpreter.h"
#include "pushjobs/convert.h"
#include "run/command.h"
#include "run/job_support.h"
#include "run/listing.h"
#include "run/settings.h"
#include "run/text_file.h"
#include "tests/fake_terminal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using fuzzing::check;

constexpr std::string_view kWaffleData = "/WAFFLE/D_ABCDEF.123";
constexpr std::string_view kMail = "From someone\nSubject: hi\n\nbody\n";

// Refuses the commands whose bit is set in `refusals` (the first command
// is bit 0); the others run on the real built-in interpreter.
class ChoosingInterpreter : public CommandInterpreter {
 public:
  ChoosingInterpreter(CommandInterpreter& real, std::uint8_t refusals)
      : real_(real), refusals_(refusals) {}
  bool run(std::string_view command_line) override {
    const bool refuse = count_ < 8 && ((refusals_ >> count_) & 1) != 0;
    ++count_;
    return refuse ? false : real_.run(command_line);
  }

 private:
  CommandInterpreter& real_;
  std::uint8_t refusals_;
  int count_ = 0;
};

Settings job_settings() {
  Settings s;
  s.waffle_spool = "c:\\waffle\\";
  s.waffle_host = "abcdef_org";
  s.ufgate_spool = "c:\\ufgate\\";
  s.ufgate_host = "gatexyzS";
  return s;
}

// Whether a DOS name exists, asked of a layer that remembers nothing.
bool exists(testing::MemoryHostFs& host, std::string_view dos_name) {
  DosFs fresh(host, {});
  try {
    const DosError error = look_up(fresh, dos_name).error;
    return error != DosError::kFileNotFound && error != DosError::kPathNotFound;
  } catch (const FatalError&) {
    return false;
  }
}

bool in_spools(const std::string& path) {
  return path == "/WAFFLE" || path == "/UFGATE" ||
         path.starts_with("/WAFFLE/") || path.starts_with("/UFGATE/");
}

}  // namespace
}  // namespace spool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace spool;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto take = [&](std::size_t n) {
    const std::string_view piece = in.substr(0, std::min(n, in.size()));
    in.remove_prefix(piece.size());
    return piece;
  };
  const std::string_view head = take(2);
  const std::uint8_t flags = head.size() > 0 ? head[0] : 0;
  const std::uint8_t refusals = head.size() > 1 ? head[1] : 0;

  ListingEntry entry = make_listing_entry("X_ABCDEF 045");
  if ((flags & 1) != 0) {
    const std::string_view line = take(12);
    if (!is_file_line(line)) {
      return 0;  // scan_spool never hands out such a line
    }
    entry = make_listing_entry(line);
  }
  const std::string execute_bytes(in);

  testing::MemoryHostFs host;
  host.set_working_directory("/WORK");
  host.add_directory("/WORK");
  host.add_directory("/UFGATE");
  std::optional<std::string> execute_path;
  if (is_dos_name(entry.name)) {
    execute_path = "/WAFFLE/" + upper_case(entry.name);
    host.add_file(*execute_path, execute_bytes);
  } else {
    host.add_directory("/WAFFLE");
  }
  const bool data_present = (flags & 2) == 0;
  if (data_present) {
    host.add_file(std::string(kWaffleData), std::string(kMail));
  }
  const std::string ufgate_x = "c:\\ufgate\\" + entry.ext + "00.X";
  const std::string ufgate_d = "c:\\ufgate\\" + entry.ext + "00.D";
  if ((flags & 4) != 0 && is_name_triple(entry.ext)) {
    host.add_file("/UFGATE/" + upper_case(entry.ext) + "00.X", "queued\n");
  }
  if ((flags & 8) != 0 && is_name_triple(entry.ext)) {
    host.add_file("/UFGATE/" + upper_case(entry.ext) + "00.D", "queued\n");
  }
  const std::vector<std::string> before = host.paths();

  testing::FakeTerminal terminal = (flags & 16) != 0
                                       ? testing::FakeTerminal::redirected(true)
                                       : testing::FakeTerminal();
  Console console(terminal);
  DosFs fs(host, {});
  TextFiles files(fs);
  ConsoleSink sink(console);
  Interpreter real(fs, sink, universal_time);
  ChoosingInterpreter builtin(real, refusals);
  fuzzing::NoProcessStarter starter;
  const std::vector<std::string> environment;
  CommandRunner runner(environment, console, fs, starter, builtin);
  const Settings settings = job_settings();
  WaffleJobs jobs(console, files, runner, fs, settings);
  try {
    jobs.convert_job(entry);
  } catch (const FatalError&) {
    // The file layer's failures end the run; the spools must still hold
    // the job whole.
  }
  files.close_all_files_quietly();

  for (const std::string& path : host.paths()) {
    if (!std::binary_search(before.begin(), before.end(), path)) {
      check(in_spools(path), "a file appeared outside the spools");
    }
  }
  if (execute_path) {
    check(host.contents(*execute_path).has_value() || exists(host, ufgate_x),
          "the execute file is in neither spool");
  }
  if (data_present && !host.contents(std::string(kWaffleData))) {
    DosFs fresh(host, {});
    const Resolved r = fresh.resolve(fresh.normalise_file_name(ufgate_d));
    check(r.error == DosError::kNone && host.contents(r.host_path) == kMail,
          "the data file left Waffle without reaching Ufgate");
  }
  return 0;
}
