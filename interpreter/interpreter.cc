#include "interpreter/interpreter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/fatal_error.h"
#include "dosfs/dos_name.h"
#include "interpreter/command_line.h"
#include "interpreter/wildcard.h"

namespace spool {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Switches are "/" and one letter, or "/-" and one letter (turning a
// default off); a longer word beginning with "/" is a host-style path.
bool is_switch(std::string_view word) {
  return (word.size() == 2 && word[0] == '/') ||
         (word.size() == 3 && word[0] == '/' && word[1] == '-');
}

// A file a command names, as its command line reads it: the word, and
// its path where the caller's is that word's ("" where it is to be made:
// the blanks that pad a name end its word).
struct NamedFile {
  std::string_view word;
  std::string_view path;
};

// `file` as a command line naming it reads it; nullopt, for the line to
// be run and tell what is wrong, for a name that it would read as no word
// or as several, as a switch, and for a file without a path.
std::optional<NamedFile> read_as_word(const CommandFile& file) {
  const std::size_t end = file.name.find_last_not_of(' ');
  if (file.path.empty() || end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view word = file.name.substr(0, end + 1);
  if (!is_one_word(word) || is_switch(word)) {
    return std::nullopt;
  }
  return NamedFile{
      word, word.size() == file.name.size() ? file.path : std::string_view()};
}

// A normalised DOS path cut at its last backslash, as views of it. The
// root keeps its backslash ("C:\"), since "C:" alone would mean the current
// directory.
struct PathParts {
  std::string_view directory;
  std::string_view component;
};

PathParts path_parts(std::string_view dos_path) {
  const std::size_t slash = dos_path.rfind('\\');
  if (slash == std::string_view::npos) {
    return {dos_path, ""};
  }
  const std::size_t keep = slash <= 2 ? slash + 1 : slash;
  return {dos_path.substr(0, keep), dos_path.substr(slash + 1)};
}

// The same parts held, past the path they were cut from.
struct SplitPath {
  std::string directory;
  std::string component;
};

SplitPath split_path(std::string_view dos_path) {
  const PathParts parts = path_parts(dos_path);
  return {std::string(parts.directory), std::string(parts.component)};
}

// The interpreter's words and faults for the host's failures and for the
// failure numbers of a name the file layer refuses (the table of DOS
// errors).
std::string_view message_for(DosError error) {
  return host_failure(error).message;
}

std::string_view message_for(int error_number) {
  return numbered_failure(error_number).message;
}

CommandFault fault_for(DosError error) {
  return host_failure(error).fault;
}

CommandFault fault_for(int error_number) {
  return numbered_failure(error_number).fault;
}

// Why the redirected output could not be written.
CommandFault output_fault(DosError error) {
  return host_failure(error).output_fault;
}

// A message line: `start`, `message` and the line end, in one write.
void say(ByteSink& out, std::string_view message, std::string_view start = {}) {
  std::string line;
  line.reserve(start.size() + message.size() + kLineEnd.size());
  line.append(start).append(message).append(kLineEnd);
  out.write(line);
}

// Standard output redirected to a file, written in blocks (a listing of
// thousands of files is one write per block, not per line); the file holds
// what the command printed, also when it fails, once flush() has returned.
class FileSink : public ByteSink {
 public:
  FileSink(HostFs& host, int handle) : host_(host), handle_(handle) {}
  ~FileSink() override { flush(); }
  void write(std::string_view bytes) override {
    waiting_.append(bytes);
    if (waiting_.size() >= kBlock) {
      flush();
    }
  }
  void flush() {
    std::string_view bytes = waiting_;
    while (!bytes.empty() && error_ == DosError::kNone) {
      std::size_t done = 0;
      error_ = host_.write(handle_, bytes.data(), bytes.size(), done);
      if (error_ == DosError::kNone && done == 0) {
        error_ = DosError::kNoSpace;  // the file takes no more
      }
      bytes.remove_prefix(done);
    }
    waiting_.clear();
  }
  bool failed() const { return error_ != DosError::kNone; }
  DosError error() const { return error_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  HostFs& host_;
  int handle_;
  std::string waiting_;
  DosError error_ = DosError::kNone;
};

// A line of a few fields (a count and what it counts, a file's line of a
// listing), made without the heap; bytes beyond its room are dropped.
template <std::size_t kRoom>
class FixedLine {
 public:
  void append(const char* bytes, std::size_t count) {
    count = std::min(count, bytes_.size() - size_);
    std::copy_n(bytes, count, bytes_.begin() + static_cast<long>(size_));
    size_ += count;
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void append(std::size_t count, char byte) {
    count = std::min(count, bytes_.size() - size_);
    std::fill_n(bytes_.begin() + static_cast<long>(size_), count, byte);
    size_ += count;
  }
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kRoom> bytes_;
  std::size_t size_ = 0;
};

using MessageLine = FixedLine<80>;

// `value` in decimal, right-aligned in `width` columns with blanks (or
// zeros), wider when it needs more.
template <typename Out>
void append_number(Out& out, std::uint64_t value, std::size_t width,
                   char fill = ' ') {
  char digits[20];
  char* first = std::end(digits);
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const auto n = static_cast<std::size_t>(std::end(digits) - first);
  if (n < width) {
    out.append(width - n, fill);
  }
  out.append(first, n);
}

MessageLine format_count(std::size_t count, std::string_view what) {
  MessageLine out;
  append_number(out, count, 9);
  out.append(1, ' ');
  out.append(what);
  return out;
}

// A name of a directory entry of at most 12 bytes, upper-cased, held as
// the two numbers its bytes make (NUL-padded, most significant first):
// numbers compare as the names do as strings, and a pass over a directory
// can hold many of them.
struct HeldName {
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  auto operator<=>(const HeldName&) const = default;

  // `entry` held, and its upper-case bytes put in `upper`: the name the
  // number stands for.
  static HeldName of(std::string_view entry, std::array<char, 12>& upper) {
    HeldName held;
    for (std::size_t i = 0; i < 12; ++i) {
      upper[i] = to_upper_ascii(i < entry.size() ? entry[i] : '\0');
      const auto byte = static_cast<unsigned char>(upper[i]);
      if (i < 8) {
        held.high = held.high << 8 | byte;
      } else {
        held.low = held.low << 8 | byte;
      }
    }
    return held;
  }
  std::string_view text(std::array<char, 12>& bytes) const {
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[i] = static_cast<char>(high >> (56 - 8 * i));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      bytes[8 + i] = static_cast<char>(low >> (24 - 8 * i));
    }
    return std::string_view(bytes.data(), strnlen(bytes.data(), 12));
  }
};

// One run of one command line, writing to standard output as redirected.
class Session {
 public:
  // `listing`: the output goes to a file or into memory, where a DIR's
  // output is a listing that programs scan for file lines.
  Session(DosFs& fs, ByteSink& out, LocalTimeFn local_time,
          std::size_t names_at_once, CopyOverwrite overwrite,
          bool listing = false)
      : listing_(listing),
        fs_(fs),
        out_(out),
        local_time_(local_time),
        names_at_once_(names_at_once),
        overwrite_(overwrite) {}

  // Why the command failed, when it did.
  CommandFault fault() const { return fault_; }

  // Takes the words over.
  bool run(std::vector<std::string>& words) {
    return in_step([&] { return run_words(words); });
  }
  // "copy SOURCE DESTINATION" and "del FILE" of files named by one word
  // each, as run() runs the line.
  bool run_copy(const NamedFile& source, const NamedFile& destination) {
    return in_step([&] {
      return telling_refusals([&] {
        std::string made_source;
        std::string made_destination;
        const std::string_view from = path_of(source, made_source);
        return copied_told(copy_paths(
            from, path_of(destination, made_destination), overwrite_));
      });
    });
  }
  bool run_delete(const NamedFile& file) {
    return in_step([&] {
      return telling_refusals([&] {
        std::string made;
        return del_path(path_of(file, made));
      });
    });
  }

 private:
  // One command is one step: each directory it uses is confirmed once.
  template <typename Command>
  bool in_step(Command&& command) {
    const DosFs::Step step(fs_);
    const bool done = command();
    if (done) {
      fault_ = CommandFault::kNone;
    } else if (fault_ == CommandFault::kNone) {
      fault_ = CommandFault::kUnknown;
    }
    return done;
  }

  // The path of a file a command names, as its line's word normalises
  // (`made` holds it where the caller gave none).
  std::string_view path_of(const NamedFile& file, std::string& made) {
    if (!file.path.empty()) {
      return file.path;
    }
    made = fs_.normalise_file_name(file.word, Wildcards::kAllowed);
    return made;
  }

  // A name the file layer refuses is the user's mistake, shown as the
  // interpreter's message; the calling program goes on.
  template <typename Command>
  bool telling_refusals(Command&& command) {
    try {
      return command();
    } catch (const FatalError& error) {
      tell(message_for(error.error_number()));
      return fail(fault_for(error.error_number()));
    }
  }

  bool run_words(std::vector<std::string>& words) {
    if (words.empty()) {
      return true;
    }
    const std::string command = upper_case(words.front());
    // In a listing, every message of DIR begins with a blank, as its
    // header lines do: no scan of the listing takes one for a file line.
    message_start_ = listing_ && command == "DIR" ? " " : "";
    words.erase(words.begin());  // the arguments are left
    std::vector<std::string>& arguments = words;
    if (command == "DIR") {
      return telling_refusals([&] { return dir(arguments); });
    }
    if (command == "COPY") {
      return telling_refusals([&] { return copy(arguments); });
    }
    if (command == "DEL" || command == "ERASE") {
      return telling_refusals([&] { return del(arguments); });
    }
    tell("Bad command or file name");
    return fail(CommandFault::kBadWords);
  }

  // Notes why the command fails; false.
  bool fail(CommandFault fault) {
    fault_ = fault;
    return false;
  }
  bool fail(DosError error) { return fail(fault_for(error)); }

  CommandFault fault_ = CommandFault::kNone;

  // A message line of the command at work.
  void tell(std::string_view message) {
    say(out_, message,
        message.starts_with(' ') ? std::string_view() : message_start_);
  }
  // tell(), the line made in `message` where nothing goes before it.
  void tell_made(MessageLine& message) {
    if (!message.view().starts_with(' ') && !message_start_.empty()) {
      tell(message.view());
      return;
    }
    message.append(kLineEnd);
    out_.write(message.view());
  }

  bool listing_ = false;
  std::string_view message_start_;

  // Splits off the switches; false (after the message) for one the command
  // does not know. `given` gets each switch as it was written, in upper
  // case ("/Y", "/-Y").
  bool take_switches(std::vector<std::string>& arguments,
                     std::string_view known, std::vector<std::string>& names,
                     std::vector<std::string>* given = nullptr) {
    for (std::string& word : arguments) {
      if (!is_switch(word)) {
        names.push_back(std::move(word));
        continue;
      }
      const std::string upper = upper_case(word);
      if (known.find(upper.back()) == std::string_view::npos) {
        tell("Invalid switch - " + word);
        return fail(CommandFault::kBadWords);
      }
      if (given != nullptr) {
        given->push_back(upper);
      }
    }
    return true;
  }

  // The upper-case names of the regular files in `directory` that match
  // `pattern`, sorted, each once. Host names that are no DOS names are
  // passed over: DOS could not see them.
  DosError list_matches(std::string_view directory, std::string_view pattern,
                        std::vector<std::string>& names) {
    names.clear();
    return visit_matches(directory, pattern, [&names](std::string_view name) {
      names.emplace_back(name);
    });
  }

  // The same names handed to `visit` in order, at most names_at_once_ of
  // them held at a time: each pass over the directory keeps the next
  // names after the last one handed on, so that listing a spool of tens of
  // thousands of files takes memory of a fixed size. A name is held as a
  // HeldName, so that a pass can hold many (every pass reads the whole
  // directory again) and they compare cheaply.
  template <typename Visit>
  DosError visit_matches(std::string_view directory, std::string_view pattern,
                         Visit&& visit) {
    using Held = HeldName;
    const WildcardPattern wanted(pattern);
    std::optional<Held> after;
    std::vector<Held> batch;  // once full, a heap: the largest on top
    while (true) {
      batch.clear();
      if (DosError error = fs_.list_directory(
              directory,
              [&](std::string_view entry, FileKind kind) {
                // Only regular files are DOS files: a link is never
                // followed, a FIFO never opened.
                if (kind != FileKind::kRegular || entry.size() > 12) {
                  return;  // an 8.3 name: at most 12 bytes
                }
                // The name's text is its upper-case bytes (a name with a
                // NUL, which the text would end at, is no DOS name).
                std::array<char, 12> upper;
                const Held name = Held::of(entry, upper);
                if ((after && name <= *after) ||
                    (batch.size() == names_at_once_ && name >= batch.front()) ||
                    !wanted.matches(
                        std::string_view(upper.data(), entry.size())) ||
                    !is_dos_name(entry)) {
                  return;
                }
                if (batch.size() < names_at_once_) {
                  // Sorted once the pass is over; a heap only once full.
                  batch.push_back(name);
                  if (batch.size() == names_at_once_) {
                    std::make_heap(batch.begin(), batch.end());
                  }
                  return;
                }
                std::pop_heap(batch.begin(), batch.end());
                batch.back() = name;
                std::push_heap(batch.begin(), batch.end());
              });
          error != DosError::kNone) {
        return error;
      }
      const bool last_pass = batch.size() < names_at_once_;
      if (last_pass) {
        std::sort(batch.begin(), batch.end());
      } else {
        std::sort_heap(batch.begin(), batch.end());
      }
      // Two host spellings of one name are one DOS name.
      batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
      for (const Held& name : batch) {
        std::array<char, 12> bytes;
        visit(name.text(bytes));
      }
      if (last_pass || batch.empty()) {
        return DosError::kNone;
      }
      after = batch.back();
    }
  }

  // The local time of the seconds a listing shows: files changed in one
  // second (a spool's jobs often are) share one conversion.
  class ListingClock {
   public:
    explicit ListingClock(LocalTimeFn local_time) : local_time_(local_time) {}
    const LocalTime& at(std::int64_t seconds) {
      if (!known_ || seconds != seconds_) {
        time_ = local_time_(seconds);
        seconds_ = seconds;
        known_ = true;
      }
      return time_;
    }

   private:
    LocalTimeFn local_time_;
    bool known_ = false;
    std::int64_t seconds_ = 0;
    LocalTime time_;
  };

  // The line of a file, made in `line` (its room used again).
  void file_line(std::string_view name, const HostStat& stat,
                 ListingClock& clock, std::string& line) {
    EntryForm entry;
    put_entry_form(name, entry);
    std::int64_t seconds = stat.mtime_ns / 1'000'000'000;
    if (stat.mtime_ns < 0 && stat.mtime_ns % 1'000'000'000 != 0) {
      --seconds;
    }
    const LocalTime& t = clock.at(seconds);
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    // "%.8s %.3s%10llu %02d-%02d-%02d %2d:%02d%c" and CR LF, in room that
    // holds the widest numbers the fields can have.
    FixedLine<160> made;
    made.append(entry.data(), 8);
    made.append(1, ' ');
    made.append(entry.data() + 8, 3);
    append_number(made, stat.size, 10);
    made.append(1, ' ');
    const auto two = [&made](int v, char fill) {
      if (v >= 0 && v < 100) {
        // The two columns of a field of the clock or the calendar.
        const char digits[2] = {v < 10 ? fill : static_cast<char>('0' + v / 10),
                                static_cast<char>('0' + v % 10)};
        made.append(digits, 2);
        return;
      }
      append_number(made, static_cast<std::uint64_t>(v), 2, fill);
    };
    two(t.month, '0');
    made.append(1, '-');
    two(t.day, '0');
    made.append(1, '-');
    two(((t.year % 100) + 100) % 100, '0');
    made.append(1, ' ');
    two(hour12, ' ');
    made.append(1, ':');
    two(t.minute, '0');
    made.append(1, t.hour < 12 ? 'a' : 'p');
    made.append(kLineEnd);
    line.assign(made.view());
  }

  // What DIR lists: the directory and the pattern its one argument names
  // (every file of the current directory without one; every extension
  // for a pattern without a dot, as DOS's DIR has it). False, after the
  // message, for words DIR does not take.
  bool dir_target(std::vector<std::string>& arguments, SplitPath& where,
                  std::string& pattern) {
    std::vector<std::string> names;
    if (!take_switches(arguments, "", names)) {
      return false;
    }
    if (names.size() > 1) {
      tell("Too many parameters");
      return fail(CommandFault::kBadWords);
    }
    const std::string path = fs_.normalise_file_name(
        names.empty() ? std::string_view("*.*") : names.front(),
        Wildcards::kAllowed);
    where = split_path(path);
    pattern = where.component;
    if (pattern.empty()) {
      pattern = "*.*";
    } else if (!has_wildcards(pattern) && fs_.resolve(path).is_directory()) {
      where.directory = path;
      pattern = "*.*";
    }
    if (pattern.find('.') == std::string::npos) {
      pattern += ".*";
    }
    return true;
  }

  // Writes a line for each regular file of `directory` that `pattern`
  // matches, counting them in `files` and `bytes`. kNone, or the failure of
  // the reading or of the look at an entry: an entry that cannot be looked
  // at (an I/O error) is no entry left out, as the listing would lack a
  // file that is there.
  DosError list_files(const std::string& directory, const std::string& pattern,
                      std::size_t& files, std::uint64_t& bytes) {
    // The files of one listing are looked at as of one moment.
    const DosFs::AtOnce at_once(fs_);
    DosError entry_error = DosError::kNone;
    ListingClock clock(local_time_);
    // Each entry's path and line, made in the same room.
    std::string path = join_dos(directory, "");
    const std::size_t directory_part = path.size();
    std::string line;
    Resolved file;  // each entry's lookup, in the room of the one before
    const DosError error =
        visit_matches(directory, pattern, [&](std::string_view name) {
          path.resize(directory_part);
          path += name;
          fs_.resolve(path, file);
          // A name two host files answer to is listed: the job that takes
          // it up is kept and says why.
          if (file.error == DosError::kFileNotFound ||
              file.error == DosError::kPathNotFound ||
              file.error == DosError::kNotAFile ||
              ((file.error == DosError::kNone ||
                file.error == DosError::kAmbiguous) &&
               !file.stat.is_regular())) {
            return;  // gone meanwhile, or no longer a file
          }
          if (file.error != DosError::kNone &&
              file.error != DosError::kAmbiguous) {
            if (entry_error == DosError::kNone) {
              entry_error = file.error;
            }
            return;
          }
          file_line(name, file.stat, clock, line);
          out_.write(line);
          ++files;
          bytes += file.stat.size;
        });
    return error != DosError::kNone ? error : entry_error;
  }

  // Lines other than file lines begin with a blank or are empty: the
  // programs take every other line of a listing for a job.
  bool dir(std::vector<std::string>& arguments) {
    SplitPath where;
    std::string pattern;
    if (!dir_target(arguments, where, pattern)) {
      return false;
    }
    out_.write(std::string("\r\n Volume in drive ") + where.directory[0] +
               " has no label\r\n Directory of " + where.directory +
               "\r\n\r\n");
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    if (const DosError error =
            list_files(where.directory, pattern, files, bytes);
        error != DosError::kNone) {
      std::string line = " ";
      line += message_for(error);
      tell(line);
      return fail(error);
    }
    if (files == 0) {
      // Nothing matches, or the directory is empty: no failure. A spool
      // that holds no job is a spool in order.
      tell(" File not found");
      return true;
    }
    char buffer[80];
    const MessageLine count = format_count(files, "file(s)");
    std::snprintf(buffer, sizeof buffer, "%.*s %10llu bytes\r\n",
                  static_cast<int>(count.view().size()), count.view().data(),
                  static_cast<unsigned long long>(bytes));
    out_.write(buffer);
    return true;
  }

  bool copy(std::vector<std::string>& arguments) {
    std::vector<std::string> names;
    std::vector<std::string> switches;
    // Every copy is binary and checked by the rename; /B and /V ask for
    // nothing more. /Y and /-Y say whether a file that is there is
    // replaced.
    if (!take_switches(arguments, "BVY", names, &switches)) {
      return false;
    }
    CopyOverwrite overwrite = overwrite_;
    for (const std::string& word : switches) {
      if (word == "/Y") {
        overwrite = CopyOverwrite::kReplace;
      } else if (word == "/-Y") {
        overwrite = CopyOverwrite::kRefuse;
      }
    }
    if (names.empty()) {
      tell("Required parameter missing");
      return fail(CommandFault::kBadWords);
    }
    if (names.size() > 2) {
      tell("Too many parameters");
      return fail(CommandFault::kBadWords);
    }
    const std::string source =
        fs_.normalise_file_name(names[0], Wildcards::kAllowed);
    return copied_told(
        copy_paths(source,
                   fs_.normalise_file_name(
                       names.size() > 1 ? std::string_view(names[1]) : "*.*",
                       Wildcards::kAllowed),
                   overwrite));
  }

  // The count of files copied, told; whether all went well.
  bool copied_told(std::pair<std::size_t, bool> outcome) {
    MessageLine told = format_count(outcome.first, "file(s) copied");
    tell_made(told);
    return outcome.second;
  }

  // The file a COPY reads: opened as it is looked up, or lent by the
  // caller (a job's source, checked for writers) and copied from its
  // handle, which stays the caller's.
  class Input {
   public:
    explicit Input(DosFs& fs) : fs_(fs), handle_(fs) {}
    ~Input() { let_go(); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    DosError open(std::string_view path, Resolved& found) {
      borrowed_ = fs_.borrow(path, handle_.handle(), found);
      return borrowed_ ? DosError::kNone
                       : fs_.open_to_read(path, handle_.handle(), found);
    }
    int handle() { return handle_.handle(); }
    // Closes the file, or gives a lent one back.
    void let_go() {
      if (std::exchange(borrowed_, false)) {
        handle_.release();
      }
      (void)handle_.close();
    }

   private:
    DosFs& fs_;
    HostHandle handle_;
    bool borrowed_ = false;
  };

  // What a COPY copies: the names of its sources in their directory, and
  // the file named alone, found as it was opened.
  struct Sources {
    std::string_view directory;      // of the source's path
    std::vector<std::string> names;  // of several
    std::string_view alone;          // the name of a file named alone
    std::optional<Resolved> named;   // and what its open found
    std::size_t count() const { return named ? 1 : names.size(); }
  };

  // Where a COPY's files go: under the names a wildcard destination makes
  // of theirs, into a directory, or onto the one file named.
  enum class Into { kWildcardName, kDirectory, kFile };
  struct Destination {
    std::string_view path;  // normalised, the caller's
    PathParts split;
    std::optional<Resolved> named;  // named alone: found with the source
    Into into = Into::kFile;

    // The path of the copy of `name` (`made` holds one made here).
    std::string_view for_source(std::string_view name,
                                std::string& made) const {
      switch (into) {
        case Into::kWildcardName:
          made = join_dos(split.directory,
                          destination_name(split.component, name));
          return made;
        case Into::kDirectory:
          made = join_dos(path, name);
          return made;
        case Into::kFile:
          break;
      }
      return path;
    }
  };

  // Copies the normalised `source` to the normalised `destination_path`;
  // returns the number of files copied and whether all went well.
  std::pair<std::size_t, bool> copy_paths(std::string_view source,
                                          std::string_view destination_path,
                                          CopyOverwrite overwrite) {
    Destination destination;
    destination.path = destination_path;
    destination.split = path_parts(destination.path);
    // A single file named alone, opened as it is looked up, and a
    // destination named alone, both found at one moment.
    std::optional<DosFs::AtOnce> at_once(std::in_place, fs_);
    Input input(fs_);
    const std::string_view component = destination.split.component;
    if (!has_wildcards(component) && !component.empty()) {
      destination.named = fs_.resolve(destination.path);
    }
    Sources sources;
    if (!find_sources(source, input, sources) ||
        !choose_into(destination, sources.count())) {
      return {0, false};
    }
    const std::size_t copied =
        copy_each(sources, destination, input, at_once, overwrite);
    return {copied, copied == sources.count()};
  }

  // Copies each source in turn; the number copied. A file named alone was
  // opened already; each of several is opened as its turn comes. Source
  // and destination are found at one moment (`at_once`, the first source's
  // begun with the look at the sources).
  std::size_t copy_each(const Sources& sources, Destination& destination,
                        Input& input, std::optional<DosFs::AtOnce>& at_once,
                        CopyOverwrite overwrite) {
    std::size_t copied = 0;
    std::string made;
    const std::span<const std::string_view> alone(&sources.alone,
                                                  sources.named ? 1 : 0);
    const auto copy_named = [&](std::string_view name) {
      const std::string_view target = destination.for_source(name, made);
      Resolved found;
      if (!at_once) {
        at_once.emplace(fs_);
      }
      if (!sources.named) {
        if (DosError error =
                input.open(join_dos(sources.directory, name), found);
            error != DosError::kNone) {
          at_once.reset();
          tell(message_for(error));
          return;
        }
      }
      // A file named alone is the one destination of the one source.
      Resolved there = destination.into == Into::kFile
                           ? std::move(*destination.named)
                           : fs_.resolve(target);
      // What is put in place is looked at again afterwards, as it is then.
      at_once.reset();
      if (copy_one(sources.named ? *sources.named : found, input.handle(),
                   target, std::move(there), overwrite)) {
        ++copied;
      }
      input.let_go();
    };
    for (const std::string_view name : alone) {
      copy_named(name);
    }
    for (const std::string& name : sources.names) {
      copy_named(name);
    }
    return copied;
  }

  // The files a COPY's source names: a file named alone (opened as it is
  // looked up), a directory's files, or the files a wildcard matches, each
  // once. False, after the message, when there is none.
  bool find_sources(std::string_view source, Input& input, Sources& sources) {
    const PathParts from = path_parts(source);
    sources.directory = from.directory;
    std::string_view pattern;
    if (has_wildcards(from.component)) {
      pattern = from.component;
    } else {
      Resolved found;
      const DosError error = input.open(source, found);
      if (found.is_directory()) {
        sources.directory = source;
        pattern = "*.*";
      } else if (error != DosError::kNone) {
        tell(message_for(error));
        return false;
      } else {
        sources.alone = from.component;
        sources.named = std::move(found);
        return true;
      }
    }
    if (DosError error =
            list_matches(sources.directory, pattern, sources.names);
        error != DosError::kNone) {
      tell(message_for(error));
      return false;
    }
    if (sources.names.empty()) {
      tell("File not found");
      return false;
    }
    return true;
  }

  // Where the files go, by the destination's name and what it names.
  // False, after the message, for several files onto one.
  bool choose_into(Destination& destination, std::size_t sources) {
    const std::string_view component = destination.split.component;
    if (has_wildcards(component)) {
      destination.into = Into::kWildcardName;
    } else if (component.empty() || destination.named->is_directory()) {
      destination.into = Into::kDirectory;
    } else if (sources > 1) {
      tell("Cannot copy several files onto one file");
      return false;
    } else {
      destination.into = Into::kFile;
    }
    return true;
  }

  // Copies the open source `input` (found as `from`) to `destination`,
  // found as `to`. Its bytes are written whole before the file is put in
  // place under the destination's name (PendingFile): a job file is then
  // either whole or absent.
  bool copy_one(const Resolved& from, int input, std::string_view destination,
                Resolved to, CopyOverwrite overwrite) {
    Replace replace = Replace::kNo;
    switch (to.error) {
      case DosError::kFileNotFound:
        break;
      case DosError::kNone:
        if (to.host_path == from.host_path) {
          tell("File cannot be copied onto itself");
          return false;
        }
        if (!to.stat.is_regular()) {
          tell("Access denied");
          return false;
        }
        if (overwrite == CopyOverwrite::kRefuse) {
          tell("File exists");
          return false;
        }
        // A file that is there is replaced, as DOS's COPY does; one that
        // was not there when it was looked up is never replaced by one
        // made since.
        replace = Replace::kYes;
        break;
      case DosError::kPathNotFound:
        tell("Path not found");
        return false;
      default:
        tell(message_for(to.error));
        return false;
    }
    // The copy is no more readable than its source: private mail stays
    // private, and a root run leaves the file to the source's owner.
    PendingFile copy(fs_);
    DosError error =
        copy.create(destination, std::move(to), replace, &from.stat);
    if (error == DosError::kExists) {
      // Another run is copying to the same name through the same
      // temporary: its file stays, and so does this source.
      tell("Sharing violation");
      return false;
    }
    if (error == DosError::kNone) {
      error = copy.copy_from(input, from.stat.size);
    }
    if (error == DosError::kNone) {
      // Another spelling of the name made meanwhile (kAmbiguous: two files
      // under one DOS name) takes the copy back.
      error = copy.commit();
    }
    if (error != DosError::kNone) {
      tell(message_for(error));
      return false;
    }
    return true;
  }

  bool del(std::vector<std::string>& arguments) {
    std::vector<std::string> names;
    if (!take_switches(arguments, "", names)) {
      return false;
    }
    if (names.empty()) {
      tell("Required parameter missing");
      return fail(CommandFault::kBadWords);
    }
    if (names.size() > 1) {
      tell("Too many parameters");
      return fail(CommandFault::kBadWords);
    }
    return del_path(
        fs_.normalise_file_name(names.front(), Wildcards::kAllowed));
  }

  // Deletes what the normalised `path` names.
  bool del_path(std::string_view path) {
    const PathParts where = path_parts(path);
    if (!has_wildcards(where.component)) {
      // DOS would empty a named directory after asking; a spool setting
      // gone wrong must not do that unasked: the removal refuses it.
      const DosError error = fs_.remove(path);
      if (error != DosError::kNone) {
        tell(message_for(error));
        return false;
      }
      return true;
    }
    std::vector<std::string> matches;
    if (DosError error =
            list_matches(where.directory, where.component, matches);
        error != DosError::kNone) {
      tell(message_for(error));
      return false;
    }
    if (matches.empty()) {
      tell("File not found");
      return false;
    }
    bool all = true;
    for (const std::string& name : matches) {
      const DosError error = fs_.remove(join_dos(where.directory, name));
      if (error != DosError::kNone) {
        tell(message_for(error));
        all = false;
      }
    }
    return all;
  }

  DosFs& fs_;
  ByteSink& out_;
  LocalTimeFn local_time_;
  std::size_t names_at_once_;
  CopyOverwrite overwrite_;
};

// Opens the file standard output is redirected to: ">" replaces it, ">>"
// appends. Appending rewrites the old bytes first, since a host handle
// has no seek; redirect files are small.
DosError open_redirect(DosFs& fs, const std::string& path, Redirect how,
                       HostHandle& out) {
  HostFs& host = fs.host();
  Resolved resolved = fs.resolve(path);
  if (resolved.error == DosError::kFileNotFound) {
    const DosError error = fs.create(path, out.handle());
    if (error != DosError::kExists) {
      return error;
    }
    resolved = fs.resolve(path);  // made by someone else meanwhile
  }
  if (resolved.error != DosError::kNone) {
    return resolved.error;
  }
  std::string old;
  if (how == Redirect::kAppend) {
    HostHandle input(host);
    Resolved found;
    if (DosError error = fs.open_to_read(path, input.handle(), found);
        error != DosError::kNone) {
      return error;
    }
    char buffer[4096];
    for (;;) {
      std::size_t done = 0;
      if (DosError error =
              host.read(input.handle(), buffer, sizeof buffer, done);
          error != DosError::kNone) {
        return error;
      }
      if (done == 0) {
        break;
      }
      old.append(buffer, done);
    }
  }
  if (DosError error = fs.open_to_write(resolved, out.handle());
      error != DosError::kNone) {
    return error;
  }
  if (how == Redirect::kReplace) {
    return host.truncate(out.handle(), 0);
  }
  FileSink sink(host, out.handle());
  sink.write(old);
  sink.flush();
  return sink.failed() ? DosError::kNoSpace : DosError::kNone;
}

}  // namespace

LocalTime host_local_time(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  // localtime() looks at the time zone's file again on every call (a stat
  // per listed file); localtime_r() reads it once.
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) {
    return universal_time(seconds);
  }
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

CopyOverwrite copy_overwrite_from(std::string_view copycmd) {
  CopyOverwrite overwrite = CopyOverwrite::kReplace;
  while (!copycmd.empty()) {
    const std::size_t start = copycmd.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      break;
    }
    copycmd.remove_prefix(start);
    const std::size_t end =
        std::min(copycmd.find_first_of(" \t"), copycmd.size());
    const std::string word = upper_case(copycmd.substr(0, end));
    copycmd.remove_prefix(end);
    if (word == "/Y") {
      overwrite = CopyOverwrite::kReplace;
    } else if (word == "/-Y") {
      overwrite = CopyOverwrite::kRefuse;
    }
  }
  return overwrite;
}

LocalTime universal_time(std::int64_t seconds) {
  namespace chrono = std::chrono;
  const chrono::sys_seconds when{chrono::seconds{seconds}};
  const chrono::sys_days day = chrono::floor<chrono::days>(when);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{when - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count())};
}

Interpreter::Interpreter(DosFs& fs, ByteSink& out, LocalTimeFn local_time,
                         std::size_t names_at_once)
    : fs_(fs),
      out_(out),
      local_time_(local_time),
      names_at_once_(std::max<std::size_t>(names_at_once, 1)) {}

bool Interpreter::run_into(std::string_view command_line, std::string& output) {
  class Appending : public ByteSink {
   public:
    explicit Appending(std::string& to) : to_(to) {}
    void write(std::string_view bytes) override { to_.append(bytes); }

   private:
    std::string& to_;
  } sink(output);
  ParsedCommand command = parse_command(command_line);
  if (command.missing_target || command.redirect != Redirect::kNone) {
    say(sink, "Syntax error");
    last_fault_ = CommandFault::kBadWords;
    return false;
  }
  Session session(fs_, sink, local_time_, names_at_once_, overwrite_,
                  /*listing=*/true);
  const bool done = session.run(command.words);
  last_fault_ = session.fault();
  return done;
}

std::optional<bool> Interpreter::copy_file(const CommandFile& from,
                                           const CommandFile& to) {
  const std::optional<NamedFile> source = read_as_word(from);
  const std::optional<NamedFile> destination = read_as_word(to);
  if (!source || !destination) {
    return std::nullopt;
  }
  Session session(fs_, out_, local_time_, names_at_once_, overwrite_);
  const bool done = session.run_copy(*source, *destination);
  last_fault_ = session.fault();
  return done;
}

std::optional<bool> Interpreter::delete_file(const CommandFile& file) {
  const std::optional<NamedFile> named = read_as_word(file);
  if (!named) {
    return std::nullopt;
  }
  Session session(fs_, out_, local_time_, names_at_once_, overwrite_);
  const bool done = session.run_delete(*named);
  last_fault_ = session.fault();
  return done;
}

bool Interpreter::run(std::string_view command_line) {
  ParsedCommand command = parse_command(command_line);
  if (command.missing_target) {
    say(out_, "Syntax error");
    last_fault_ = CommandFault::kBadWords;
    return false;
  }
  if (command.redirect == Redirect::kNone) {
    Session session(fs_, out_, local_time_, names_at_once_, overwrite_);
    const bool done = session.run(command.words);
    last_fault_ = session.fault();
    return done;
  }
  const Normalised target = fs_.try_normalise(command.target);
  if (!target) {
    say(out_, message_for(target.refusal));
    last_fault_ = fault_for(target.refusal);
    return false;
  }
  HostHandle handle(fs_.host());
  if (const DosError error =
          open_redirect(fs_, target.path, command.redirect, handle);
      error != DosError::kNone) {
    say(out_, "File creation error");
    last_fault_ = output_fault(error);
    return false;
  }
  FileSink sink(fs_.host(), handle.handle());
  Session session(fs_, sink, local_time_, names_at_once_, overwrite_,
                  /*listing=*/true);
  const bool done = session.run(command.words);
  sink.flush();
  const DosError closed = handle.close();
  // A listing that could not be written whole is a failure of its own,
  // whatever the command did.
  if (sink.failed()) {
    last_fault_ = output_fault(sink.error());
  } else if (closed != DosError::kNone) {
    last_fault_ = output_fault(closed);
  } else {
    last_fault_ = session.fault();
  }
  return done && !sink.failed() && closed == DosError::kNone;
}

}  // namespace spool
