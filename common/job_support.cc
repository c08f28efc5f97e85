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

std::vector<bool> dos_files_exist(DosFs& fs,
                                  const std::vector<std::string_view>& names) {
  std::vector<Bytes> paths;
  paths.reserve(names.size());
  for (const std::string_view name : names) {
    paths.push_back(fs.normalise_file_name(name));
  }
  const std::vector<Resolved> found =
      fs.resolve_at_once({paths.begin(), paths.end()});
  std::vector<bool> out;
  out.reserve(found.size());
  for (const Resolved& where : found) {
    out.push_back(where.error == DosError::kNone);
  }
  return out;
}

namespace {

// Opens an existing file for reading; false when it cannot be.
bool open_existing(DosFs& fs, std::string_view name, HostHandle& file) {
  const Resolved where = fs.resolve(fs.normalise_file_name(name));
  return where.error == DosError::kNone &&
         fs.open(where, HostOpen::kRead, file.handle()) == DosError::kNone;
}

// Fills `buffer` as far as the file goes; false on a refused read.
bool read_block(HostFs& host, int handle, std::string& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    std::size_t done = 0;
    if (host.read(handle, buffer.data() + filled, buffer.size() - filled,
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

}  // namespace

bool same_bytes(DosFs& fs, std::string_view name_a, std::string_view name_b) {
  HostHandle a(fs.host());
  HostHandle b(fs.host());
  if (!open_existing(fs, name_a, a) || !open_existing(fs, name_b, b)) {
    return false;
  }
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block_a, block_b;
  do {
    block_a.assign(kBlock, '\0');
    block_b.assign(kBlock, '\0');
    if (!read_block(fs.host(), a.handle(), block_a) ||
        !read_block(fs.host(), b.handle(), block_b) || block_a != block_b) {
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
