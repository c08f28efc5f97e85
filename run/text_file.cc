#include "run/text_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>

#include "base/fatal_error.h"

namespace spool {
namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kNul = 0;
constexpr char kEndOfData = 26;  // Ctrl-Z

// The failure with the file it concerns named.
FatalError about(std::string_view dos_path, FatalError error,
                 DosError cause = DosError::kNone) {
  error.about(dos_path);
  error.caused_by(cause);
  return error;
}

// FatalError 14, naming the file, when `live_bytes` would not fit in
// string storage.
void require_room(std::string_view dos_path, std::size_t live_bytes) {
  try {
    require_string_space(live_bytes);
  } catch (FatalError& error) {
    error.about(dos_path);
    throw;
  }
}

// How many of the bytes from `begin` to `end` go into a line as they are:
// up to the first CR, LF, NUL or byte 26.
std::size_t plain_run(const char* begin, const char* end) {
  const char* stop = begin;
  while (stop != end && *stop != kCr && *stop != kLf && *stop != kNul &&
         *stop != kEndOfData) {
    ++stop;
  }
  return static_cast<std::size_t>(stop - begin);
}

// The one rule a line is cut by, whether read from a file or from text in
// hand: a CR ends it (an LF right after goes with it); an LF that no CR
// went before is part of the line, and so are the LFs after it and one CR
// directly after those; a NUL is dropped. `byte` is its first byte, taken
// already. The source of the bytes:
//   take(byte)    the next byte; false at the end of the data (the end of
//                 the bytes, or a byte 26, which stays unread)
//   put_back()    the byte taken last comes again next
//   plain()       the bytes after it that go into a line as they are
//   skip(count)   takes that many of them
//   room(line, n) fails when `line` may not grow by n bytes
template <typename Source>
void take_line(Source& source, char byte, Bytes& line) {
  const auto append = [&](char c) {
    source.room(line, 1);
    line += c;
  };
  while (true) {
    if (byte == kCr) {
      if (source.take(byte) && byte != kLf) {
        source.put_back();
      }
      return;
    }
    if (byte == kLf) {
      append(kLf);
      if (!source.take(byte)) {
        return;
      }
      while (byte == kLf) {
        append(kLf);
        if (!source.take(byte)) {
          return;
        }
      }
      if (byte == kCr) {
        append(kCr);
        if (!source.take(byte)) {
          return;
        }
      }
      continue;  // with the byte in hand
    }
    if (byte != kNul) {
      append(byte);
      // The plain bytes after it go over at once.
      if (const std::string_view run = source.plain(); !run.empty()) {
        source.room(line, run.size());
        line.append(run);
        source.skip(run.size());
      }
    }
    if (!source.take(byte)) {
      return;
    }
  }
}

}  // namespace

void for_each_line(std::string_view text,
                   const std::function<void(std::string_view)>& visit) {
  struct InHand {
    std::string_view text;
    std::size_t position = 0;
    bool take(char& byte) {
      if (position == text.size() || text[position] == kEndOfData) {
        return false;
      }
      byte = text[position++];
      return true;
    }
    void put_back() { --position; }
    std::string_view plain() const {
      const char* begin = text.data() + position;
      return {begin, plain_run(begin, text.data() + text.size())};
    }
    void skip(std::size_t count) { position += count; }
    // The text is in memory already: no line of it needs more room.
    void room(const Bytes&, std::size_t) const {}
  } source{text};
  char byte;
  Bytes line;
  while (source.take(byte)) {
    line.clear();
    take_line(source, byte, line);
    visit(line);
  }
}

// What an open file's channel knows of it, but for the storage it keeps
// from one open to the next (TextFiles::TextFile): a new open starts from
// these values.
namespace {
struct TextFileState {
  bool open = false;
  int channel = 0;
  OpenMode mode = OpenMode::kInput;
  int handle = -1;
  std::size_t fill = 0;
  std::size_t position = 0;
  bool at_end = false;
  // Input: the size the lookup found, and how much has been read. A read
  // that comes back short once that much is in is the end of the file.
  std::uint64_t size_seen = 0;
  std::uint64_t taken = 0;
  bool last_block = false;
  bool truncate_pending = false;
  // The handle is the caller's (open_input_on): it stays open.
  bool borrowed = false;
};
}  // namespace

struct TextFiles::TextFile : TextFileState {
  Bytes path;  // normalised
  Bytes name;  // as the program gave it, for messages
  std::array<char, kFileBufferSize> buffer;
  void close_handle(HostFs& host) const {
    if (!borrowed) {
      (void)host.close(handle);
    }
  }
  // As a new file is, its storage kept.
  void reset() { static_cast<TextFileState&>(*this) = TextFileState{}; }
};

TextFiles::TextFiles(DosFs& fs) : fs_(fs) {}

TextFiles::~TextFiles() {
  // Files still open here belong to a run that ended without closing
  // them; give the handles back, nothing more.
  for (const std::unique_ptr<TextFile>& file : files_) {
    if (file && file->open) {
      file->close_handle(fs_.host());
    }
  }
}

TextFiles::TextFile* TextFiles::open_file(int channel) const {
  if (channel < kFirstChannel || channel > kLastChannel) {
    return nullptr;
  }
  TextFile* const file = files_[static_cast<std::size_t>(channel)].get();
  return file != nullptr && file->open ? file : nullptr;
}

void TextFiles::free_channel(TextFile& file) {
  file.open = false;
  --open_count_;
  last_input_ = nullptr;
}

void TextFiles::open_text_file(std::string_view name, int channel,
                               OpenMode mode) {
  (void)open_channel(name, channel, mode, Fresh::kNo);
}

DosError TextFiles::open_temporary_text_file(std::string_view name, int channel,
                                             const HostStat* like,
                                             std::string_view path) {
  return open_channel(name, channel, OpenMode::kOutput, Fresh::kYes,
                      Refusals::kFatal, like, nullptr, path);
}

DosError TextFiles::open_unnamed_text_file(std::string_view name, int channel,
                                           const HostStat* like,
                                           std::string_view path) {
  return open_channel(name, channel, OpenMode::kOutput, Fresh::kUnnamed,
                      Refusals::kFatal, like, nullptr, path);
}

bool TextFiles::flush_to_disk(int channel) {
  TextFile* const file = open_file(channel);
  if (file == nullptr || file->mode != OpenMode::kOutput) {
    return true;
  }
  write_out(*file, WriteOut::kWhileOpen);
  return fs_.host().sync(file->handle) == DosError::kNone;
}

DosError TextFiles::link_text_file(int channel) {
  TextFile* const found = open_file(channel);
  if (found == nullptr) {
    throw FatalError{52};
  }
  TextFile& file = *found;
  write_out(file, WriteOut::kClosing);
  // The file is closed once it is in place (a close that fails leaves a
  // file the disk may not hold whole: it goes again, and the caller keeps
  // its job); one that never got there is closed with the channel.
  const DosError linked =
      fs_.link_into_place(file.handle, file.path, DosFs::Durable::kYes);
  if (file.handle >= 0) {
    close_one(channel);
    return linked;
  }
  free_channel(file);
  return linked;
}

DosError TextFiles::open_input_if_file(std::string_view name, int channel) {
  return open_channel(name, channel, OpenMode::kInput, Fresh::kNo,
                      Refusals::kReturned);
}

void TextFiles::open_input_on(std::string_view name, std::string_view path,
                              int channel, int handle, std::uint64_t size) {
  const Borrowed borrowed{path, handle, size};
  (void)open_channel(name, channel, OpenMode::kInput, Fresh::kNo,
                     Refusals::kFatal, nullptr, &borrowed);
}

DosError TextFiles::open_channel(std::string_view name, int channel,
                                 OpenMode mode, Fresh fresh, Refusals refusals,
                                 const HostStat* like, const Borrowed* borrowed,
                                 std::string_view known_path) {
  if (name.empty()) {
    throw FatalError{52};
  }
  if (borrowed != nullptr) {
    // A borrowed handle comes with the name its holder looked up.
    known_path = borrowed->path;
  }
  Bytes made;
  if (known_path.empty()) {
    try {
      made = fs_.normalise_file_name(name);
    } catch (FatalError& error) {
      error.about(name);
      throw;
    }
  }
  const std::string_view path = known_path.empty() ? made : known_path;
  require_free(channel, mode, path);
  std::unique_ptr<TextFile>& slot = files_[static_cast<std::size_t>(channel)];
  if (!slot) {
    try {
      slot = std::make_unique<TextFile>();
    } catch (const std::bad_alloc&) {
      throw about(name, FatalError{7});
    }
  }
  TextFile* const file = slot.get();
  file->reset();
  DosError returned = DosError::kNone;
  if (borrowed != nullptr) {
    file->handle = borrowed->handle;
    file->size_seen = borrowed->size;
    file->borrowed = true;
  } else if (mode == OpenMode::kInput) {
    returned = open_input(name, path, refusals, *file);
  } else if (fresh != Fresh::kNo) {
    returned = open_fresh(name, path, fresh, like, *file);
  } else {
    open_output(name, path, *file);
  }
  if (returned != DosError::kNone) {
    return returned;
  }
  file->channel = channel;
  file->mode = mode;
  file->path = path;
  file->name = name;
  file->open = true;
  ++open_count_;
  return DosError::kNone;
}

void TextFiles::require_free(int channel, OpenMode mode,
                             std::string_view path) {
  if (channel < kFirstChannel || channel > kLastChannel) {
    throw FatalError{52};
  }
  if (open_file(channel) != nullptr) {
    throw FatalError{55};
  }
  if (mode == OpenMode::kOutput) {
    int seen = 0;
    for (std::size_t other = kFirstChannel; seen < open_count_; ++other) {
      if (const TextFile* const file = files_[other].get();
          file != nullptr && file->open) {
        ++seen;
        if (file->path == path) {
          throw FatalError{55};
        }
      }
    }
  }
}

DosError TextFiles::open_input(std::string_view name, std::string_view path,
                               Refusals refusals, TextFile& file) {
  Resolved where;
  const DosError error = fs_.open_to_read(path, file.handle, where);
  // The file's own troubles are returned; a missing directory, no handle
  // or no memory are the run's.
  if (refusals == Refusals::kReturned &&
      (error == DosError::kNotAFile || error == DosError::kAmbiguous ||
       error == DosError::kFileNotFound || error == DosError::kAccessDenied ||
       error == DosError::kDeviceIo)) {
    return error;
  }
  if (error != DosError::kNone) {
    throw about(name, FatalError{host_failure(error).opened_to_read}, error);
  }
  file.size_seen = where.stat.size;
  return DosError::kNone;
}

DosError TextFiles::open_fresh(std::string_view name, std::string_view path,
                               Fresh fresh, const HostStat* like,
                               TextFile& file) {
  if (fresh == Fresh::kUnnamed) {
    const DosError error = fs_.create_unnamed(path, file.handle, like);
    if (error == DosError::kOther) {
      return error;  // no nameless files here: the caller names one
    }
    if (error != DosError::kNone) {
      throw about(name, FatalError{host_failure(error).created}, error);
    }
    return DosError::kNone;
  }
  const DosError error = fs_.create_temporary(path, file.handle, like);
  switch (error) {
    case DosError::kNone:
      return DosError::kNone;
    case DosError::kExists:
    case DosError::kNotAFile:
    case DosError::kAmbiguous:
      return error;  // someone else's: it stays as it is
    default:
      throw about(name, FatalError{host_failure(error).created}, error);
  }
}

void TextFiles::open_output(std::string_view name, std::string_view path,
                            TextFile& file) {
  // The old bytes stay until the first write-out: a run that fails
  // before writing anything leaves the file as it was.
  Resolved where = fs_.resolve(path);
  bool created = false;
  if (where.error == DosError::kFileNotFound) {
    const DosError error = fs_.create(path, file.handle);
    created = error == DosError::kNone;
    if (error == DosError::kExists) {
      // Made by someone else since the lookup: that one is replaced.
      where = fs_.resolve(path);
    } else if (error != DosError::kNone) {
      throw about(name, FatalError{host_failure(error).created}, error);
    }
  }
  if (!created) {
    if (where.error == DosError::kFileNotFound) {
      throw about(name, FatalError{53});
    }
    const DosError error = fs_.open_to_write(where, file.handle);
    if (error != DosError::kNone) {
      throw about(name, FatalError{host_failure(error).opened_to_write}, error);
    }
  }
  // A file this open has just created has nothing to cut.
  file.truncate_pending = !created;
}

TextFiles::TextFile& TextFiles::input_file(int channel, int output_error) {
  // A file is read a byte at a time: the channel read last is at hand.
  if (last_input_ != nullptr && last_input_->channel == channel) {
    return *last_input_;
  }
  TextFile* const file = open_file(channel);
  if (file == nullptr) {
    throw FatalError{52};
  }
  if (file->mode != OpenMode::kInput) {
    throw FatalError{output_error};
  }
  last_input_ = file;
  return *last_input_;
}

bool TextFiles::refill(TextFile& file) {
  bool more = false;
  if (const DosError error = read_block(file, more); error != DosError::kNone) {
    throw about(file.name, FatalError{host_failure(error).refused}, error);
  }
  return more;
}

DosError TextFiles::read_block(TextFile& file, bool& more) {
  std::size_t done = 0;
  more = false;
  if (!file.last_block) {
    const DosError error = fs_.host().read(file.handle, file.buffer.data(),
                                           file.buffer.size(), done);
    if (error != DosError::kNone) {
      return error;
    }
  }
  file.taken += done;
  file.last_block = done < file.buffer.size() && file.taken >= file.size_seen;
  file.fill = done;
  file.position = 0;
  if (done == 0) {
    file.at_end = true;
    return DosError::kNone;
  }
  more = true;
  return DosError::kNone;
}

DosError TextFiles::read_piece(int channel, char last, std::size_t at_most,
                               Bytes& piece) {
  TextFile& file = input_file(channel, 62);
  std::size_t room = at_most;
  // What is in the buffer goes over in one piece, up to `last`, to a byte
  // 26 (which ends the data and stays unread), or to the room left.
  while (room > 0 && !file.at_end) {
    if (file.position == file.fill) {
      bool more = false;
      if (const DosError error = read_block(file, more);
          error != DosError::kNone) {
        return error;
      }
      if (!more) {
        break;
      }
    }
    const char* const begin = file.buffer.data() + file.position;
    const char* const end = begin + std::min(room, file.fill - file.position);
    // The first `last` or byte 26, whichever comes first.
    const char* stop = static_cast<const char*>(
        std::memchr(begin, last, static_cast<std::size_t>(end - begin)));
    if (stop == nullptr) {
      stop = end;
    }
    if (const void* data_end = std::memchr(
            begin, kEndOfData, static_cast<std::size_t>(stop - begin))) {
      stop = static_cast<const char*>(data_end);
    }
    const bool at_last = stop != end && *stop == last;
    if (stop != end && *stop == kEndOfData) {
      file.at_end = true;
    } else if (at_last) {
      ++stop;
    }
    const auto count = static_cast<std::size_t>(stop - begin);
    piece.append(begin, count);
    file.position += count;
    room -= count;
    if (at_last) {
      break;
    }
  }
  return DosError::kNone;
}

bool TextFiles::take_byte(TextFile& file, char& byte) {
  if (file.at_end) {
    return false;
  }
  if (file.position == file.fill && !refill(file)) {
    return false;
  }
  byte = file.buffer[file.position++];
  if (byte == kEndOfData) {
    --file.position;  // stays unread: the end, once met, stays met
    file.at_end = true;
    return false;
  }
  return true;
}

bool TextFiles::end_of_file(int channel) {
  TextFile& file = input_file(channel, 54);
  char byte;
  if (!take_byte(file, byte)) {
    return true;
  }
  --file.position;
  return false;
}

Bytes TextFiles::read_line(int channel) {
  TextFile& file = input_file(channel, 62);
  struct InBuffer {
    TextFiles& files;
    TextFile& file;
    bool take(char& byte) { return files.take_byte(file, byte); }
    void put_back() { --file.position; }
    std::string_view plain() const {
      const char* begin = file.buffer.data() + file.position;
      return {begin, plain_run(begin, file.buffer.data() + file.fill)};
    }
    void skip(std::size_t count) { file.position += count; }
    // A line is held twice while the programs work on it: both must fit.
    void room(const Bytes& line, std::size_t more) const {
      require_room(file.name, 2 * (line.size() + more));
    }
  } source{*this, file};
  char byte;
  if (!source.take(byte)) {
    throw about(file.name, FatalError{62});
  }
  Bytes line;
  take_line(source, byte, line);
  return line;
}

void TextFiles::write_text(int channel, std::string_view text) {
  TextFile* const found = open_file(channel);
  if (found == nullptr) {
    throw FatalError{52};
  }
  TextFile& file = *found;
  if (file.mode != OpenMode::kOutput) {
    throw FatalError{54};
  }
  while (!text.empty()) {
    // A full buffer goes out only when one more byte comes, so that a
    // text that ends on a 512-byte boundary waits for the close.
    if (file.position == file.buffer.size()) {
      write_out(file, WriteOut::kWhileOpen);
    }
    const std::size_t room = file.buffer.size() - file.position;
    const std::size_t count = std::min(room, text.size());
    std::copy_n(text.data(), count, file.buffer.data() + file.position);
    file.position += count;
    text.remove_prefix(count);
  }
}

void TextFiles::write_out(TextFile& file, WriteOut when) {
  HostFs& host = fs_.host();
  if (file.truncate_pending) {
    // The file is still at its start: cutting it here is what DOS did
    // with a write of zero bytes.
    file.truncate_pending = false;
    const DosError error = host.truncate(file.handle, 0);
    if (error != DosError::kNone) {
      file.position = 0;
      if (when == WriteOut::kClosing) {
        abandon(file, host_failure(error).refused, error);
      }
      throw about(file.name, FatalError{host_failure(error).refused}, error);
    }
  }
  if (file.position == 0) {
    return;
  }
  const std::size_t waiting = file.position;
  file.position = 0;
  std::size_t done = 0;
  const DosError error =
      host.write(file.handle, file.buffer.data(), waiting, done);
  if (error == DosError::kNoSpace ||
      (error == DosError::kNone && done < waiting)) {
    abandon(file, 61, DosError::kNoSpace);
  }
  if (error != DosError::kNone) {
    if (when == WriteOut::kClosing) {
      abandon(file, host_failure(error).refused, error);
    }
    throw about(file.name, FatalError{host_failure(error).refused}, error);
  }
}

void TextFiles::abandon(TextFile& file, int error_number, DosError cause) {
  FatalError error{error_number};
  error.about(file.name);
  error.caused_by(cause);
  file.close_handle(fs_.host());
  free_channel(file);
  throw error;
}

bool TextFiles::close_flushed(int channel) {
  const TextFile* const file = open_file(channel);
  if (file == nullptr || file->mode != OpenMode::kOutput) {
    close_one(channel);
    return true;
  }
  return close_one(channel, Flush::kToDisk);
}

bool TextFiles::close_one(int channel, Flush flush) {
  TextFile* const found = open_file(channel);
  if (found == nullptr) {
    return true;
  }
  TextFile& file = *found;
  if (file.mode == OpenMode::kOutput) {
    // Even with nothing waiting: a file opened for output and closed
    // unwritten must end up empty.
    write_out(file, WriteOut::kClosing);
  }
  // The channel is free before the handle's close, which may fail; the
  // file's name stays for the report until the channel's next open.
  free_channel(file);
  if (file.borrowed) {
    return true;  // an input file on the caller's handle
  }
  const bool flushed =
      flush == Flush::kNo || fs_.host().sync(file.handle) == DosError::kNone;
  const DosError error = fs_.host().close(file.handle);
  if (error != DosError::kNone) {
    throw about(file.name, FatalError{host_failure(error).refused}, error);
  }
  return flushed;
}

void TextFiles::close_files(std::initializer_list<int> channels) {
  if (channels.size() == 0) {
    close_all_files();
    return;
  }
  for (const int channel : channels) {
    close_one(channel);
  }
}

void TextFiles::close_all_files() {
  for (int channel = kFirstChannel; open_count_ > 0; ++channel) {
    close_one(channel);
  }
}

void TextFiles::close_all_files_quietly() noexcept {
  for (int channel = kFirstChannel; open_count_ > 0; ++channel) {
    try {
      close_one(channel);
    } catch (...) {
      // The report is being made for an earlier failure; a file that
      // cannot take its last bytes keeps what it has.
    }
    if (TextFile* const file = open_file(channel); file != nullptr) {
      file->close_handle(fs_.host());
      free_channel(*file);
    }
  }
}

}  // namespace spool
