#pragma once

// Numbered channels (1 to 255) for text files, each read or written through
// a 512-byte buffer. Line ends, the Ctrl-Z end of data, the late truncation
// of output files and the failure numbers are those of DOS BASIC's file
// I/O, which the spool formats were written against.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "base/bytes.h"
#include "dosfs/dos_fs.h"

namespace spool {

enum class OpenMode { kInput, kOutput };

inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;
inline constexpr std::size_t kFileBufferSize = 512;

/// Hands `visit` each line of `text`, cut as TextFiles::read_line() cuts a
/// file's lines (CR, LF and NUL as it takes them, up to the end of the
/// data: the end of the text, or a byte 26), without its line end.
void for_each_line(std::string_view text,
                   const std::function<void(std::string_view)>& visit);

class TextFiles {
 public:
  explicit TextFiles(DosFs& fs);
  ~TextFiles();
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  /// Opens `name` on `channel`. FatalError 52 (empty name, channel outside
  /// 1..255), 55 (channel in use; output: the same path open anywhere),
  /// 64/68 (naming), 53, 67, 70, 75, 76 (host refusals), 7 (no memory).
  /// An output file keeps its old bytes until its first write-out or close.
  void open_text_file(std::string_view name, int channel, OpenMode mode);
  /// Opens an existing file for input as open_text_file() does, except
  /// that the file's own troubles are returned: a name that is no regular
  /// file (kNotAFile: a link, a FIFO), that two host files answer to
  /// (kAmbiguous), that is gone (kFileNotFound), or that the host refuses
  /// to open (kAccessDenied, kDeviceIo). The job that needs it is kept,
  /// and the run goes on.
  [[nodiscard]] DosError open_input_if_file(std::string_view name, int channel);
  /// Reads the file `name` (normalised: `path`) on `channel` through
  /// `handle`, which the caller opened for reading (DosFs::open_to_read,
  /// `size` the size it found) and keeps: closing the channel leaves the
  /// handle open. 52, 55.
  void open_input_on(std::string_view name, std::string_view path, int channel,
                     int handle, std::uint64_t size);
  /// Opens a new output file on `channel` under a name that only this
  /// program writes (a temporary), made exclusively and locked until the
  /// channel is closed (DosFs::create_temporary): keep it open until the
  /// file is renamed or removed. A regular file of that name, left by a run
  /// that was cut off, is removed first; one another run is writing is
  /// kExists and stays. kExists,
  /// kNotAFile and kAmbiguous (the name is taken by something else, a link
  /// or a FIFO say, which stays as it is) are returned; every other failure
  /// is open_text_file()'s. `like`: the stat of the file it is made from,
  /// whose permissions (and, for a root run, owner) it takes. `path`:
  /// `name`'s full DOS path where the caller has made it ("": made here).
  [[nodiscard]] DosError open_temporary_text_file(
      std::string_view name, int channel, const HostStat* like = nullptr,
      std::string_view path = {});
  /// Opens a new output file on `channel` that has no name until
  /// link_text_file() gives it `name`: nobody sees it before it is whole,
  /// and a run cut off first leaves nothing. kOther where the host has no
  /// such files (the caller then writes a temporary); a refused directory
  /// fails as a creation does. `like` and `path` as for
  /// open_temporary_text_file().
  [[nodiscard]] DosError open_unnamed_text_file(std::string_view name,
                                                int channel,
                                                const HostStat* like = nullptr,
                                                std::string_view path = {});
  /// Writes what is waiting on the output `channel` and flushes it to the
  /// disk; false when the disk did not take it. The file stays open.
  [[nodiscard]] bool flush_to_disk(int channel);
  /// Gives the nameless file on `channel` its name (never replacing
  /// anything: kExists when the name is taken) with the directory flushed,
  /// and closes the channel, whatever the outcome. A close or flush that
  /// fails once the file has its name takes the name back and is
  /// returned: the file is then not there.
  [[nodiscard]] DosError link_text_file(int channel);
  /// True at the end of the data or at a byte 26. 52, 54.
  bool end_of_file(int channel);
  /// One line without the CR (and LF) that ended it; NUL dropped.
  /// 52, 62, 14.
  Bytes read_line(int channel);
  /// Raw bytes up to and including the next `last`, to the end of the
  /// data (the end of the file or a byte 26), or `at_most` of them,
  /// whichever comes first, appended to `piece`; nothing once the data
  /// has ended. A read the host refuses is returned, not thrown: the file
  /// belongs to one job, which is kept while the run goes on. 52, 62.
  [[nodiscard]] DosError read_piece(int channel, char last, std::size_t at_most,
                                    Bytes& piece);
  /// Appends the bytes, nothing added. 52, 54, 61, 70, 75.
  void write_text(int channel, std::string_view text);
  /// Closes the channels in order, passing over free ones; an empty list
  /// closes every channel. 61, 70, 75.
  void close_files(std::initializer_list<int> channels);
  void close_all_files();
  /// Closes an output channel like close_files, its data flushed to the
  /// disk first (before a rename makes the file visible to a peer). False
  /// when the host refused the flush; the channel is closed all the same.
  [[nodiscard]] bool close_flushed(int channel);
  /// Closes every channel, writing what is waiting, and swallows further
  /// failures: the fatal error report's close.
  void close_all_files_quietly() noexcept;

 private:
  struct TextFile;
  enum class WriteOut { kWhileOpen, kClosing };
  // kYes: a temporary made exclusively; kUnnamed: a file without a name.
  enum class Fresh { kNo, kYes, kUnnamed };
  enum class Refusals { kFatal, kReturned };

  // A handle the caller opened and keeps, and the size its open found.
  struct Borrowed {
    std::string_view path;
    int handle;
    std::uint64_t size;
  };
  // `known_path`: `name`'s full DOS path, made by the caller ("": none).
  DosError open_channel(std::string_view name, int channel, OpenMode mode,
                        Fresh fresh, Refusals refusals = Refusals::kFatal,
                        const HostStat* like = nullptr,
                        const Borrowed* borrowed = nullptr,
                        std::string_view known_path = {});
  // 52 for a channel outside 1..255, 55 for one in use and for an output
  // file whose path is open on another channel.
  void require_free(int channel, OpenMode mode, std::string_view path);
  // The ways open_channel() opens `file`'s handle for `name` (normalised:
  // `path`): an existing file for input; a fresh file (a nameless one, a
  // temporary); an output file as DOS BASIC opened one. What they return
  // is open_channel()'s.
  DosError open_input(std::string_view name, std::string_view path,
                      Refusals refusals, TextFile& file);
  DosError open_fresh(std::string_view name, std::string_view path, Fresh fresh,
                      const HostStat* like, TextFile& file);
  void open_output(std::string_view name, std::string_view path,
                   TextFile& file);

  // The file open on `channel`, or nullptr.
  TextFile* open_file(int channel) const;
  // Frees the channel of `file`, which stays for the channel's next open.
  void free_channel(TextFile& file);

  // The input file on `channel`: 52 when none is open, `output_error` when
  // it was opened for output.
  TextFile& input_file(int channel, int output_error);
  // The next byte, or false at the end of the data or a byte 26.
  bool take_byte(TextFile& file, char& byte);
  // Reads the next block into an emptied buffer; false at the end.
  bool refill(TextFile& file);
  // The same, a refusal returned: `more` is false at the end.
  DosError read_block(TextFile& file, bool& more);
  // Cuts the file at its first write-out, then writes what is waiting.
  void write_out(TextFile& file, WriteOut when);
  // Closes the handle, frees the channel and fails with `error_number`.
  [[noreturn]] void abandon(TextFile& file, int error_number,
                            DosError cause = DosError::kNone);
  enum class Flush { kNo, kToDisk };
  bool close_one(int channel, Flush flush = Flush::kNo);

  DosFs& fs_;
  // Each channel's file, by its number; a closed one is kept for the
  // channel's next open (a job opens its channels again for every job), its
  // names' storage with it.
  std::array<std::unique_ptr<TextFile>, kLastChannel + 1> files_;
  int open_count_ = 0;
  TextFile* last_input_ = nullptr;  // the input file read last, if open
};

}  // namespace spool
