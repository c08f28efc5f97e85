#include "common/job_support.h"

namespace spool {

bool is_name_triple(std::string_view piece) {
  if (piece.size() != 3) {
    return false;
  }
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33) {
      return false;
    }
    if (std::string_view("*?./\\\"+,:;<=>[]|").find(c) !=
        std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool dos_file_exists(DosFs& fs, std::string_view name) {
  return fs.resolve(fs.normalise_file_name(name)).error == DosError::kNone;
}

namespace {

// A host handle closed on every path out.
class OpenFile {
 public:
  OpenFile(DosFs& fs, std::string_view name) : host_(fs.host()) {
    const Resolved where = fs.resolve(fs.normalise_file_name(name));
    if (where.error == DosError::kNone &&
        host_.open(where.host_path, HostOpen::kRead, handle_) !=
            DosError::kNone) {
      handle_ = -1;
    }
  }
  ~OpenFile() {
    if (handle_ >= 0) {
      (void)host_.close(handle_);
    }
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool is_open() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  HostFs& host() { return host_; }

  // Fills `buffer` as far as the file goes; false on a refused read.
  bool read_block(std::string& buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      std::size_t done = 0;
      if (host_.read(handle_, buffer.data() + filled, buffer.size() - filled,
                     done) != DosError::kNone) {
        return false;
      }
      if (done == 0) {
        break;
      }
      filled += done;
    }
    buffer.resize(filled);
    return true;
  }

 private:
  HostFs& host_;
  int handle_ = -1;
};

}  // namespace

bool same_bytes(DosFs& fs, std::string_view name_a, std::string_view name_b) {
  OpenFile a(fs, name_a);
  OpenFile b(fs, name_b);
  if (!a.is_open() || !b.is_open()) {
    return false;
  }
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block_a, block_b;
  do {
    block_a.assign(kBlock, '\0');
    block_b.assign(kBlock, '\0');
    if (!a.read_block(block_a) || !b.read_block(block_b) ||
        block_a != block_b) {
      return false;
    }
  } while (block_a.size() == kBlock);
  return true;
}

void print_kept_job(Console& console, std::string_view source,
                    std::string_view reason) {
  console.print_item("Kept ");
  console.print_line(source);
  console.print_line(reason);
  console.print_line("");
  console.print_line("");
}

}  // namespace spool
