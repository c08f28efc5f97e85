// The DOS file layer over spools that other programs change while it
// works. A drive C holds two spool directories and files under every
// spelling a DOS name can have on the host; the input is a sequence of the
// layer's operations, each with one foreign change (a file created,
// removed or renamed, in any spelling) made at the start of a chosen host
// call. One layer object lives through the whole sequence, so that what it
// remembers of the directories is put to the test.
//
// After each operation:
//  - its answer and the files it leaves are those of a new layer object,
//    remembering nothing, doing the same on a copy of the host either just
//    before the foreign change or just after it: the operation took effect
//    at one instant, before the change or after it;
//  - no foreign file was written or removed, but by a removal (or a
//    temporary's creation) the operation named it for;
//  - no file was made beside another of the same DOS name (case folded)
//    that was there when the operation began. A host name no DOS entry
//    can hold ("PAD  .T", with blanks) answers no DOS name: it is no twin.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/dos_fs.h"
#include "dosfs/dos_name.h"
#include "dosfs/dos_path.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/memory_host_fs.h"

namespace spool {
namespace {

using fuzzing::check;
using testing::MemoryHostFs;

const std::vector<std::string> kEnvironment = {"DOSDRIVE_C=/c"};

// The DOS directories an operation names (the last is missing), and the
// host directories foreign changes are made in.
constexpr std::string_view kDosDirectories[] = {"C:\\", "C:\\SPOOL\\",
                                                "C:\\UUCP\\", "C:\\NODIR\\"};
constexpr int kHostDirectoryCount = 3;
const char* const kHostDirectories[] = {"/c", "/c/SPOOL", "/c/uucp"};

// The DOS names an operation is about; the host holds each under other
// spellings (see make_host).
constexpr std::string_view kNames[] = {
    "D_AB.123", "X_HUB.301", "MIXED.TXT", "PAD.T", "TWIN.DAT",
    "LINK.DAT", "FIFO.DAT",  "NEW.TMP",   "SPOOL", "UUCP"};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// How the run's host behaves, from the input's first byte.
struct Setup {
  bool watchable = true;
  bool few_events = false;    // the event queue overflows soon
  bool linked_spool = false;  // C:\UUCP is a link to a directory elsewhere
  bool refuse_spool = false;  // C:\SPOOL cannot be watched
  // The layer every answer is held against asks the host every time (the
  // plain path), rather than watching where the host lets it.
  bool plain_reference = false;
};

int next_foreign = 0;

// The host names each directory's files are stored under.
std::string real_directory(const Setup& setup, int directory) {
  if (directory == 2 && setup.linked_spool) {
    return "/elsewhere/uucp";
  }
  return kHostDirectories[directory];
}

// Where the host keeps the entry a path names (through the link, when
// C:\UUCP is one).
std::string stored_path(const Setup& setup, std::string path) {
  if (setup.linked_spool && path.starts_with("/c/uucp/")) {
    path = "/elsewhere/uucp/" + path.substr(8);
  }
  return path;
}

void add_foreign(MemoryHostFs& host, const std::string& path) {
  host.add_file(path, "F" + std::to_string(next_foreign++));
}

std::unique_ptr<MemoryHostFs> make_host(const Setup& setup) {
  auto host = std::make_unique<MemoryHostFs>();
  host->set_working_directory("/c");
  host->add_directory("/c/SPOOL");
  if (setup.linked_spool) {
    host->add_directory("/elsewhere/uucp");
    host->add_symlink("/c/uucp", "/elsewhere/uucp");
  } else {
    host->add_directory("/c/uucp");
  }
  add_foreign(*host, "/c/D_AB.123");
  add_foreign(*host, "/c/x_hub.301");
  add_foreign(*host, "/c/Mixed.Txt");
  add_foreign(*host, "/c/PAD  .T");
  add_foreign(*host, "/c/SPOOL/D_AB.123");
  add_foreign(*host, "/c/SPOOL/x_hub.301");
  add_foreign(*host, "/c/SPOOL/TWIN.DAT");
  add_foreign(*host, "/c/SPOOL/twin.dat");
  host->add_symlink("/c/SPOOL/LINK.DAT", "D_AB.123");
  add_foreign(*host, "/c/uucp/Mixed.Txt");
  add_foreign(*host, "/c/uucp/PAD  .T");
  add_foreign(*host, "/c/uucp/d_ab.123");
  host->add_symlink("/c/uucp/link.dat", "/nowhere");
  host->add_special("/c/uucp/FIFO.DAT");
  host->set_watchable(setup.watchable);
  if (setup.few_events) {
    host->set_event_limit(3);
  }
  if (setup.refuse_spool) {
    host->refuse_watch("/c/SPOOL");
  }
  return host;
}

// A spelling of `name` as another program may have stored it: upper case,
// lower case, mixed case, or with the blanks that pad a FAT entry.
std::string spelled(std::string_view name, std::uint8_t how) {
  std::string out;
  const unsigned mask = how >> 2;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    switch (how & 3) {
      case 0:
        out += c;
        break;
      case 1:
        out += to_lower_ascii(c);
        break;
      case 2:
        out += (mask >> (i % 6)) & 1 ? to_lower_ascii(c) : c;
        break;
      default:
        if (c == '.') {
          out.append(1 + (mask & 1), ' ');
        }
        out += (mask & 2) ? to_lower_ascii(c) : c;
        break;
    }
  }
  if ((how & 3) == 3 && name.find('.') == std::string_view::npos) {
    out += "  ";
  }
  return out;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

enum class OpKind {
  kResolve,
  kOpenToRead,
  kCreate,
  kCreateTemporary,
  kRemove,
  kRename,
  kList,
};

struct Op {
  OpKind kind = OpKind::kResolve;
  bool flag = false;  // list: the directory itself; rename: Durable::kYes
  std::string path;   // a normalised DOS path
  std::string to;     // rename's new name
  int directory = 0;
  std::string_view name;
};

// The foreign change asked for, as the input gives it.
struct ChangeWanted {
  enum class Kind {
    kNone,
    kCreate,
    kRemove,
    kRename,
    // More files made at once than one read of the reports holds.
    kBurst,
    // The directory's files moved to a new directory, which is then
    // renamed over it: the same names in another directory.
    kReplace,
  } kind = Kind::kNone;
  int call = 0;  // made at the start of the operation's call number `call`
  int directory = 0;
  int name = 0;
  std::uint8_t spelling = 0;
  int to_directory = 0;
  int to_name = 0;
  std::uint8_t to_spelling = 0;
};

// The foreign change as it was made, by host paths, so that it can be
// made again on a copy of the host.
struct Change {
  ChangeWanted::Kind kind = ChangeWanted::Kind::kNone;
  std::string path;
  std::string to;
  std::string data;
  std::vector<std::string> burst;  // kBurst: the files made
};

constexpr int kBurstFiles = 40;

std::string dos_path(int directory, std::string_view name) {
  return join_dos(kDosDirectories[directory], name);
}

Op read_op(Input& in, ChangeWanted& change) {
  Op op;
  const std::uint8_t what = in.byte();
  op.kind = static_cast<OpKind>((what & 7) % 7);
  op.flag = (what & 8) != 0;
  change.call = what >> 4;
  const std::uint8_t a = in.byte();
  op.directory = a & 3;
  op.name = kNames[(a >> 2) % kNameCount];
  op.path = dos_path(op.directory, op.name);
  const std::uint8_t b = in.byte();
  op.to = dos_path(b & 3, kNames[(b >> 2) % kNameCount]);
  if (op.kind == OpKind::kList && op.flag) {
    op.path = std::string(kDosDirectories[op.directory]);
  }
  const std::uint8_t c = in.byte();
  change.kind = static_cast<ChangeWanted::Kind>(c & 3);
  change.directory = ((c >> 2) & 3) % kHostDirectoryCount;
  change.name = (c >> 4) % kNameCount;
  change.spelling = in.byte();
  const std::uint8_t d = in.byte();
  change.to_directory = (d & 3) % kHostDirectoryCount;
  change.to_name = (d >> 2) % kNameCount;
  change.to_spelling = in.byte();
  // No change of a name: perhaps one of the whole directory (not the
  // drive's root).
  if (change.kind == ChangeWanted::Kind::kNone && change.to_spelling >= 0xC0) {
    switch ((change.to_spelling >> 4) & 3) {
      case 0:
        change.kind = ChangeWanted::Kind::kBurst;
        break;
      case 1:
        change.kind = ChangeWanted::Kind::kReplace;
        change.directory = 1 + change.directory % 2;
        break;
      default:
        break;
    }
  }
  return op;
}

// Which existing file of `directory` a removal or rename takes: one that
// answers to the name asked for when there is one, any file else.
std::optional<std::string> pick_file(const MemoryHostFs& host,
                                     const std::string& directory, int name,
                                     std::uint8_t choice) {
  std::vector<std::string> files;
  std::vector<std::string> matching;
  const std::string key = folded_key(kNames[name]);
  for (const std::string& entry : host.names(directory)) {
    if (host.kind_of(join_host(directory, entry)) != FileKind::kRegular) {
      continue;
    }
    files.push_back(entry);
    if (folded_key(entry) == key) {
      matching.push_back(entry);
    }
  }
  const std::vector<std::string>& from = matching.empty() ? files : matching;
  if (from.empty()) {
    return std::nullopt;
  }
  return join_host(directory, from[choice % from.size()]);
}

Change make_change(const MemoryHostFs& host, const ChangeWanted& wanted) {
  Change change;
  change.kind = wanted.kind;
  const std::string directory = kHostDirectories[wanted.directory];
  switch (wanted.kind) {
    case ChangeWanted::Kind::kNone:
      break;
    case ChangeWanted::Kind::kCreate:
      change.path =
          join_host(directory, spelled(kNames[wanted.name], wanted.spelling));
      change.data = "F" + std::to_string(next_foreign++);
      break;
    case ChangeWanted::Kind::kBurst:
      for (int i = 0; i < kBurstFiles; ++i) {
        change.burst.push_back(
            join_host(directory, "B" + std::to_string(next_foreign) + "_" +
                                     std::to_string(i) + ".BRS"));
      }
      change.data = "F" + std::to_string(next_foreign++);
      break;
    case ChangeWanted::Kind::kReplace:
      change.path = host.kind_of(directory) == FileKind::kOther
                        ? "/elsewhere/uucp"  // the link's directory
                        : directory;
      change.to = change.path + "-" + std::to_string(next_foreign++);
      break;
    case ChangeWanted::Kind::kRemove:
    case ChangeWanted::Kind::kRename:
      if (const auto path =
              pick_file(host, directory, wanted.name, wanted.spelling)) {
        change.path = *path;
      } else {
        change.kind = ChangeWanted::Kind::kNone;
      }
      change.to =
          join_host(kHostDirectories[wanted.to_directory],
                    spelled(kNames[wanted.to_name], wanted.to_spelling));
      break;
  }
  return change;
}

// Makes the change as another program would: it creates exclusively and
// renames without replacing. What it removed is left in `removed`.
void apply(MemoryHostFs& host, const Change& change,
           std::optional<std::string>* removed = nullptr) {
  switch (change.kind) {
    case ChangeWanted::Kind::kNone:
      break;
    case ChangeWanted::Kind::kCreate:
      if (!host.kind_of(change.path)) {
        host.add_file(change.path, change.data);
      }
      break;
    case ChangeWanted::Kind::kRemove:
      if (host.kind_of(change.path) == FileKind::kRegular) {
        if (removed != nullptr) {
          *removed = host.contents(change.path);
        }
        host.remove_entry(change.path);
      }
      break;
    case ChangeWanted::Kind::kRename:
      if (host.kind_of(change.path) == FileKind::kRegular &&
          !host.kind_of(change.to)) {
        host.rename_entry(change.path, change.to);
      }
      break;
    case ChangeWanted::Kind::kBurst:
      for (std::size_t i = 0; i < change.burst.size(); ++i) {
        if (!host.kind_of(change.burst[i])) {
          host.add_file(change.burst[i], change.data + "." + std::to_string(i));
        }
      }
      break;
    case ChangeWanted::Kind::kReplace:
      if (host.kind_of(change.path) == FileKind::kDirectory &&
          !host.kind_of(change.to)) {
        host.add_directory(change.to);
        for (const std::string& name : host.names(change.path)) {
          host.rename_entry(join_host(change.path, name),
                            join_host(change.to, name));
        }
        host.rename_entry(change.to, change.path);
      }
      break;
  }
}

// What an operation answered: everything the layer hands a caller.
struct Answer {
  DosError error = DosError::kNone;
  std::string host_path;
  std::string twin_path;
  std::string host_directory;
  FileKind kind = FileKind::kRegular;
  std::uint64_t size = 0;
  std::string bytes;                 // what an open for reading reads
  std::vector<std::string> listing;  // "name kind", sorted

  bool operator==(const Answer&) const = default;
};

void take(const Resolved& where, Answer& out) {
  out.error = where.error;
  out.host_directory = where.host_directory();
  if (where.error == DosError::kAmbiguous) {
    return;  // which two of the spellings it names is the host's order
  }
  out.host_path = where.host_path;
  out.twin_path = where.twin_path;
  out.kind = where.stat.kind;
  out.size = where.stat.size;
}

// Writes a job's bytes to a new file and closes it, as a job does.
void fill(HostFs& host, int handle, const std::string& bytes) {
  std::size_t done = 0;
  (void)host.write(handle, bytes.data(), bytes.size(), done);
  (void)host.close(handle);
}

Answer perform(DosFs& fs, const Op& op, int serial) {
  HostFs& host = fs.host();
  Answer out;
  const std::string mine = "mine " + std::to_string(serial);
  switch (op.kind) {
    case OpKind::kResolve:
      take(fs.resolve(op.path), out);
      break;
    case OpKind::kOpenToRead: {
      int handle = -1;
      Resolved where;
      const DosError error = fs.open_to_read(op.path, handle, where);
      take(where, out);
      out.error = error;
      if (handle >= 0) {
        char buffer[64];
        std::size_t done = 0;
        while (host.read(handle, buffer, sizeof buffer, done) ==
                   DosError::kNone &&
               done > 0) {
          out.bytes.append(buffer, done);
        }
        (void)host.close(handle);
      }
      break;
    }
    case OpKind::kCreate:
    case OpKind::kCreateTemporary: {
      int handle = -1;
      out.error = op.kind == OpKind::kCreate
                      ? fs.create(op.path, handle)
                      : fs.create_temporary(op.path, handle);
      if (out.error == DosError::kNone) {
        fill(host, handle, mine);
      }
      break;
    }
    case OpKind::kRemove:
      out.error = fs.remove(op.path);
      break;
    case OpKind::kRename:
      out.error = fs.rename(
          op.path, op.to, op.flag ? DosFs::Durable::kYes : DosFs::Durable::kNo);
      break;
    case OpKind::kList:
      out.error =
          fs.list_directory(op.path, [&](std::string_view name, FileKind kind) {
            out.listing.push_back(std::string(name) + " " +
                                  std::to_string(static_cast<int>(kind)));
          });
      std::sort(out.listing.begin(), out.listing.end());
      break;
  }
  return out;
}

// Every entry of the host and what it holds.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const MemoryHostFs& host) {
  Tree out;
  for (const std::string& path : host.paths()) {
    if (const auto data = host.contents(path)) {
      out[path] = "file " + *data;
    } else {
      out[path] = host.kind_of(path) == FileKind::kDirectory ? "dir" : "other";
    }
  }
  return out;
}

// One history of the operation: what a layer remembering nothing answers
// and leaves when the change comes before the operation or after it.
struct History {
  Answer answer;
  Tree tree;
};

// A copy of the host for a fresh layer; with `plain` it watches nothing,
// so that the layer asks it every time: the plain path every remembered
// answer must agree with.
std::unique_ptr<MemoryHostFs> fresh_copy(const MemoryHostFs& start,
                                         bool plain) {
  std::unique_ptr<MemoryHostFs> host = start.snapshot();
  if (plain) {
    host->set_watchable(false);
  }
  return host;
}

History fresh_run(const MemoryHostFs& start, bool plain, const Op& op,
                  int serial, const Change* before, const Change* after) {
  const std::unique_ptr<MemoryHostFs> host = fresh_copy(start, plain);
  if (before != nullptr) {
    apply(*host, *before);
  }
  History out;
  {
    DosFs fs(*host, kEnvironment);
    out.answer = perform(fs, op, serial);
  }
  if (after != nullptr) {
    apply(*host, *after);
  }
  out.tree = tree_of(*host);
  return out;
}

// A temporary's creation is two steps by its contract, a look with the
// leftover's removal, and an exclusive creation; another program may take
// the name between them: the history with the change in that gap. With
// `taken_when_made`, the change comes just after the creation instead,
// before the file is locked, and the creation is made again. With
// `retried`, a creation refused because the change took the name is
// followed by the whole making again (the file there tried for a
// leftover). nullopt when the look ends the operation.
std::optional<History> temporary_in_two_steps(const MemoryHostFs& start,
                                              bool plain, const Op& op,
                                              int serial, const Change& change,
                                              bool taken_when_made,
                                              bool retried) {
  const std::unique_ptr<MemoryHostFs> host = fresh_copy(start, plain);
  History out;
  std::string path;
  {
    DosFs fs(*host, kEnvironment);
    const Resolved where = fs.resolve(op.path);
    if (where.error != DosError::kFileNotFound &&
        (!where.is_file() || fs.remove(op.path) != DosError::kNone)) {
      return std::nullopt;
    }
    path = join_host(where.host_directory(),
                     unpadded(split_dos_path(op.path).second));
  }
  int handle = -1;
  if (taken_when_made) {
    // Made, and taken by the other program (renamed or removed) before
    // this one could lock it: it is left to that program, and made anew.
    if (host->open(path, HostOpen::kCreateNew, handle) != DosError::kNone) {
      return std::nullopt;
    }
    (void)host->close(handle);
  }
  apply(*host, change);
  if (retried) {
    // The name taken again when it was made: the whole making once more,
    // the file there now tried for a leftover like the first.
    DosFs fs(*host, kEnvironment);
    out.answer = perform(fs, op, serial);
  } else {
    out.answer.error = host->open(path, HostOpen::kCreateNew, handle);
    if (out.answer.error == DosError::kNone) {
      fill(*host, handle, "mine " + std::to_string(serial));
    }
  }
  out.tree = tree_of(*host);
  return out;
}

// A rename looks up its source, then its new name: another program may
// change the directories between the two looks. The history with the
// change in that gap, for a rename that goes ahead; nullopt when either
// look ends it (a refusal: see the check).
std::optional<History> rename_in_two_steps(const MemoryHostFs& start,
                                           bool plain, const Op& op,
                                           const Change& change) {
  const std::unique_ptr<MemoryHostFs> host = fresh_copy(start, plain);
  Resolved from;
  {
    DosFs fs(*host, kEnvironment);
    from = fs.resolve(op.path);
  }
  if (!from.is_file()) {
    return std::nullopt;
  }
  apply(*host, change);
  History out;
  {
    DosFs fs(*host, kEnvironment);
    const Resolved to = fs.resolve(op.to);
    if (to.error != DosError::kFileNotFound) {
      return std::nullopt;
    }
    out.answer.error = host->rename(from.host_path, to.host_path, Replace::kNo);
    // Another spelling of the new name beside the file renamed there: the
    // rename takes itself back.
    if (out.answer.error == DosError::kNone &&
        fs.resolve(op.to).error == DosError::kAmbiguous) {
      return std::nullopt;
    }
  }
  out.tree = tree_of(*host);
  return out;
}

// The foreign files (by their bytes, each file's own) and where they are.
std::map<std::string, std::string> foreign_files(const Tree& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : tree) {
    if (what.starts_with("file F")) {
      out[what] = path;
    }
  }
  return out;
}

// The operations of the run so far, for the report of a broken check.
std::vector<std::string> steps;

void report(const char* what, const Op& op, const std::string& detail) {
  for (const std::string& step : steps) {
    std::fprintf(stderr, "%s\n", step.c_str());
  }
  std::fprintf(stderr, "%s: %s %s -> %s\n", what, op.path.c_str(),
               op.to.c_str(), detail.c_str());
}

std::string describe(const Answer& a) {
  std::string out = "error " + std::to_string(static_cast<int>(a.error)) +
                    " path '" + a.host_path + "' twin '" + a.twin_path +
                    "' dir '" + a.host_directory + "' kind " +
                    std::to_string(static_cast<int>(a.kind)) + " bytes '" +
                    a.bytes + "' list";
  for (const std::string& entry : a.listing) {
    out += " [" + entry + "]";
  }
  return out;
}

std::string describe(const Tree& tree, const Tree& other) {
  std::string out;
  for (const auto& [path, what] : tree) {
    const auto it = other.find(path);
    if (it == other.end() || it->second != what) {
      out += " +" + path + "(" + what + ")";
    }
  }
  for (const auto& [path, what] : other) {
    if (!tree.contains(path)) {
      out += " -" + path;
    }
  }
  return out;
}

// How many host entries of `tree` answer to the DOS path (one of the
// operations' directories and names).
int answering(const Setup& setup, const Tree& tree,
              const std::string& dos_path) {
  const auto [directory, name] = split_dos_path(dos_path);
  for (int d = 0; d < kHostDirectoryCount; ++d) {
    if (directory != kDosDirectories[d]) {
      continue;
    }
    const std::string stored =
        stored_path(setup, kHostDirectories[d] + std::string("/"));
    int count = 0;
    for (const auto& [path, what] : tree) {
      const auto [host_directory, host_name] = split_host_path(path);
      if (std::string(host_directory) + "/" == stored &&
          is_dos_name(host_name) && folded_key(host_name) == folded_key(name)) {
        ++count;
      }
    }
    return count;
  }
  return 0;
}

bool has_twins(const Setup& setup, const Tree& tree,
               const std::string& dos_path) {
  return answering(setup, tree, dos_path) >= 2;
}

void check_operation(MemoryHostFs& host, DosFs& fs, const Setup& setup,
                     const Op& op, const ChangeWanted& wanted, int serial) {
  const std::unique_ptr<MemoryHostFs> start = host.snapshot();
  const Tree tree_before = tree_of(*start);

  // The operation, with the foreign change made at the start of its
  // `wanted.call`th host call.
  int calls = 0;
  std::optional<Change> change;
  std::optional<std::string> removed;
  if (wanted.kind != ChangeWanted::Kind::kNone) {
    host.set_interference([&](std::string_view call, const std::string& path) {
      if (std::getenv("LIVE_FS_TRACE") != nullptr) {
        std::fprintf(stderr, "  call %d: %.*s %s\n", calls,
                     static_cast<int>(call.size()), call.data(), path.c_str());
      }
      if (calls++ == wanted.call) {
        change = make_change(host, wanted);
        apply(host, *change, &removed);
      }
    });
  }
  const Answer answer = perform(fs, op, serial);
  host.set_interference(nullptr);
  steps.push_back("op " + std::to_string(static_cast<int>(op.kind)) + " " +
                  op.path + " " + op.to + (op.flag ? " (variant)" : "") +
                  ": error " + std::to_string(static_cast<int>(answer.error)) +
                  (change ? ", change " +
                                std::to_string(static_cast<int>(change->kind)) +
                                " '" + change->path + "' '" + change->to +
                                "' at call " + std::to_string(wanted.call)
                          : std::string()));
  const Tree tree = tree_of(host);

  // Asked every time, a layer reads a directory only for a miss: of two
  // host files under one DOS name it may take the one it tries first,
  // where a layer that remembers the directory sees both. Refusing the
  // name then, and changing nothing, agrees with the plain path too.
  Tree unchanged = tree_before;
  if (change) {
    const std::unique_ptr<MemoryHostFs> copy = start->snapshot();
    apply(*copy, *change);
    unchanged = tree_of(*copy);
  }
  // `plain`: the reference asked the host every time.
  const auto agrees = [&](const History& reference, bool plain) {
    if (answer == reference.answer && tree == reference.tree) {
      return true;
    }
    // A rename looks up its source and then its new name: a new name
    // taken by the change between the two looks refuses it, rightly.
    if (change && op.kind == OpKind::kRename &&
        answer.error == DosError::kExists && tree == unchanged &&
        answering(setup, unchanged, op.to) > 0) {
      return true;
    }
    return (plain || !setup.watchable) &&
           answer.error == DosError::kAmbiguous &&
           reference.answer.error != DosError::kAmbiguous &&
           tree == unchanged &&
           (has_twins(setup, tree_before, op.path) ||
            has_twins(setup, tree_before, op.to) ||
            has_twins(setup, tree, op.path) || has_twins(setup, tree, op.to));
  };

  // The operation took effect at one instant: before the change or after,
  // as a fresh layer does it. A layer that may be asking the host every
  // time (it cannot watch, or a short event queue overflowed and made it
  // forget) may answer as a fresh layer on either path does.
  const bool may_be_plain =
      !setup.watchable || setup.few_events || setup.refuse_spool;
  std::vector<bool> paths{setup.plain_reference};
  if (may_be_plain) {
    paths.push_back(!setup.plain_reference);
  }
  std::string seen;
  bool took_effect = false;
  for (const bool plain : paths) {
    if (!change) {
      const History fresh =
          fresh_run(*start, plain, op, serial, nullptr, nullptr);
      took_effect = took_effect || agrees(fresh, plain);
      seen += " / fresh " + describe(fresh.answer) + " tree" +
              describe(tree, fresh.tree);
      continue;
    }
    const History first =
        fresh_run(*start, plain, op, serial, nullptr, &*change);
    const History second =
        fresh_run(*start, plain, op, serial, &*change, nullptr);
    took_effect = took_effect || agrees(first, plain) || agrees(second, plain);
    if (!took_effect && op.kind == OpKind::kCreateTemporary) {
      for (const bool taken : {false, true}) {
        for (const bool retried : {false, true}) {
          const auto gap = temporary_in_two_steps(*start, plain, op, serial,
                                                  *change, taken, retried);
          took_effect = took_effect ||
                        (gap && answer == gap->answer && tree == gap->tree);
        }
      }
    }
    if (!took_effect && op.kind == OpKind::kRename) {
      const auto gap = rename_in_two_steps(*start, plain, op, *change);
      took_effect = gap && answer == gap->answer && tree == gap->tree;
    }
    seen += " / before " + describe(first.answer) + " / after " +
            describe(second.answer) + " / tree vs before" +
            describe(tree, first.tree) + " / tree vs after" +
            describe(tree, second.tree);
  }
  if (!took_effect) {
    report(
        change ? "neither before nor after the change"
               : "the answer differs from a fresh layer's",
        op,
        (change ? "change " + std::to_string(static_cast<int>(change->kind)) +
                      " '" + change->path + "' '" + change->to + "' at call " +
                      std::to_string(wanted.call) + ": "
                : std::string()) +
            describe(answer) + seen);
    check(false,
          "the operation took effect at one instant, as a fresh layer's");
  }

  // No foreign file written or removed but by an operation that named it.
  const auto named = [&](const std::string& path) {
    if (op.kind != OpKind::kRemove && op.kind != OpKind::kCreateTemporary) {
      return false;
    }
    if (op.directory >= kHostDirectoryCount) {
      return false;
    }
    const auto [directory, name] = split_host_path(path);
    return directory == real_directory(setup, op.directory) &&
           folded_key(name) == folded_key(op.name);
  };
  const auto files_after = foreign_files(tree);
  for (const auto& [bytes, path] : foreign_files(tree_before)) {
    if (files_after.contains(bytes)) {
      continue;
    }
    if (removed && "file " + *removed == bytes) {
      continue;  // the foreign program's own removal
    }
    bool excused = named(path);
    if (change && change->kind == ChangeWanted::Kind::kRename) {
      // Renamed by the foreign program first, under its new name.
      excused = excused || named(stored_path(setup, change->to));
    }
    if (!excused) {
      report("a foreign file was lost", op, path + " " + bytes);
      check(false, "no foreign file is written or removed unasked");
    }
  }

  // No file made beside one of the same DOS name that was there: no DOS
  // name of a directory answers to more host entries than before, but by
  // the foreign change's own entry. (A file made anew in place of one of
  // two twins that were there already adds none.)
  std::string foreign_made;
  if (change && change->kind == ChangeWanted::Kind::kCreate) {
    foreign_made = change->path;
  } else if (change && change->kind == ChangeWanted::Kind::kRename) {
    foreign_made = change->to;
  }
  foreign_made = stored_path(setup, foreign_made);
  // A layer asking the host every time tries the upper- and lower-case
  // spellings and reads the directory only for a miss: a mixed-case name
  // beside a spelling it finds is not seen, and not counted for it.
  const auto visible = [&](std::string_view name) {
    std::string upper(name);
    std::string lower(name);
    for (char& c : upper) {
      c = to_upper_ascii(c);
    }
    for (char& c : lower) {
      c = to_lower_ascii(c);
    }
    return !may_be_plain || name == upper || name == lower;
  };
  using Counts = std::map<std::pair<std::string, std::string>, int>;
  const auto count = [&](const Tree& of, Counts& out) {
    for (const auto& [path, what] : of) {
      const auto [directory, name] = split_host_path(path);
      if (path != foreign_made && is_dos_name(name) && visible(name)) {
        ++out[{std::string(directory), folded_key(name)}];
      }
    }
  };
  Counts before;
  Counts after;
  count(tree_before, before);
  count(tree, after);
  for (const auto& [where, entries] : after) {
    const auto old = before.find(where);
    const int was = old == before.end() ? 0 : old->second;
    if (entries > 1 && entries > was) {
      report("a file was made beside one of its DOS name", op,
             where.first + " " + where.second + ": " + std::to_string(was) +
                 " entries, now " + std::to_string(entries));
      check(false, "no file is made beside one of the same DOS name");
    }
  }
}

}  // namespace
}  // namespace spool

// The input: a byte of setup (bit 0: the host cannot watch; bit 1: its
// event queue is short; bit 2: C:\UUCP is a link; bit 3: C:\SPOOL cannot
// be watched; bit 4: answers are held against the plain path), then seven bytes
// for each operation: the kind (bits 0-2, bit 3 a variant) and the host call
// the change comes at (bits 4-7); the DOS directory (bits 0-1) and name (bits
// 2-5) it is about; a second directory and name for a rename; the change's kind
// (bits 0-1), directory (bits 2-3) and name (bits 4-7); its spelling; the
// directory and name a renamed file gets; its spelling.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace spool;
  constexpr int kMaxOperations = 24;
  Input in(data, size);
  const std::uint8_t shape = in.byte();
  Setup setup;
  setup.watchable = (shape & 1) == 0;
  setup.few_events = (shape & 2) != 0;
  setup.linked_spool = (shape & 4) != 0;
  setup.refuse_spool = (shape & 8) != 0;
  setup.plain_reference = (shape & 16) != 0;
  next_foreign = 0;
  steps.clear();
  const std::unique_ptr<testing::MemoryHostFs> host = make_host(setup);
  {
    DosFs fs(*host, kEnvironment);
    for (int serial = 0; serial < kMaxOperations && !in.empty(); ++serial) {
      ChangeWanted wanted;
      const Op op = read_op(in, wanted);
      check_operation(*host, fs, setup, op, wanted, serial);
    }
  }
  return 0;
}
