// The line reader: the input's first bytes choose a mix of read_line,
// end_of_file and read_piece calls (to the next LF or CR), the rest is the
// file they read. Its second half writes the same bytes out in pieces and
// reads them back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fatal_error.h"
#include "dosfs/dos_fs.h"
#include "run/text_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using fuzzing::check;

constexpr int kIn = 7;
constexpr int kOut = 200;

// Reads `data` with the operations `ops` asks for, one byte each.
void read_mixed(std::string_view ops, std::string_view data) {
  testing::MemoryHostFs host;
  host.add_file("/IN.TXT", std::string(data));
  DosFs fs(host, {});
  TextFiles files(fs);
  files.open_text_file("in.txt", kIn, OpenMode::kInput);

  // Bytes before the first 26 are all that can ever be handed out.
  const std::size_t readable = std::min(data.find('\x1a'), data.size());
  std::size_t taken_by_bytes = 0;
  bool at_end = false;
  for (const char op : ops) {
    const auto code = static_cast<unsigned char>(op);
    try {
      switch (code % 5) {
        case 0: {
          const Bytes line = files.read_line(kIn);
          check(line.find('\0') == Bytes::npos, "a line holds no NUL");
          check(line.find('\x1a') == Bytes::npos, "a line holds no 26");
          check(!at_end, "read_line after the end returned a line");
          break;
        }
        case 1: {
          const bool end = files.end_of_file(kIn);
          check(end || !at_end, "the end was left again");
          at_end = end;
          break;
        }
        case 2:
        case 3: {
          // Raw bytes to the next LF (or CR), at most `at_most` of them.
          const char last = code % 5 == 2 ? '\r' : '\n';
          const std::size_t at_most = code / 5;  // 0 .. 51
          Bytes piece;
          check(files.read_piece(kIn, last, at_most, piece) == DosError::kNone,
                "a read from memory was refused");
          check(piece.size() <= at_most, "a piece longer than asked");
          check(piece.find('\x1a') == Bytes::npos, "a piece holds a 26");
          const std::size_t end = piece.find(last);
          check(end == Bytes::npos || end + 1 == piece.size(),
                "a piece goes on after its last byte");
          check(piece.size() == at_most || end != Bytes::npos ||
                    files.end_of_file(kIn),
                "a piece stopped short of the end");
          check(!at_end || piece.empty(), "a piece came after the end");
          taken_by_bytes += piece.size();
          check(taken_by_bytes <= readable, "bytes after the end came out");
          break;
        }
        default:
          // The output mode errors on an input channel.
          files.write_text(kIn, "x");
          check(false, "writing to an input channel worked");
      }
    } catch (const FatalError&) {
    }
  }
  files.close_all_files();
  check(host.contents("/IN.TXT") == data, "reading changed the file");
}

// Writes `data` in pieces the size of the `ops` bytes, then reads it back
// raw: the file holds exactly what was written.
void write_back(std::string_view ops, std::string_view data) {
  testing::MemoryHostFs host;
  host.add_file("/OUT.TXT", std::string(3 * kFileBufferSize, 'o'));
  DosFs fs(host, {});
  TextFiles files(fs);
  files.open_text_file("out.txt", kOut, OpenMode::kOutput);
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t piece =
        ops.empty() ? data.size()
                    : 1u + static_cast<unsigned char>(ops[i % ops.size()]) * 3u;
    files.write_text(kOut, data.substr(at, piece));
    at += std::min(piece, data.size() - at);
  }
  files.close_files({kOut, kIn});
  check(host.contents("/OUT.TXT") == data, "the file holds what was written");

  files.open_text_file("OUT.TXT", kIn, OpenMode::kInput);
  const std::size_t readable = std::min(data.find('\x1a'), data.size());
  Bytes back;
  while (back.size() < readable) {
    const std::size_t before = back.size();
    check(files.read_piece(kIn, '\n', readable - back.size(), back) ==
              DosError::kNone,
          "a read from memory was refused");
    if (back.size() == before) {
      break;
    }
  }
  check(back == data.substr(0, readable), "the pieces gave other bytes");
  check(files.end_of_file(kIn), "the end after the last byte");
}

}  // namespace
}  // namespace spool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) {
    return 0;
  }
  const std::size_t op_count = std::min<std::size_t>(
      static_cast<unsigned char>(bytes[0]) % 64, bytes.size() - 1);
  const std::string_view ops = bytes.substr(1, op_count);
  const std::string_view file = bytes.substr(1 + op_count);
  spool::read_mixed(ops, file);
  spool::write_back(ops, file);
  return 0;
}
