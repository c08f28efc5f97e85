#pragma once

// DOS file services over the host: finding the host file behind a DOS
// path (case-insensitively, FAT padding blanks not counting), opening,
// creating, removing, renaming and listing, all by one lookup. Every
// operation that names a file takes a normalised DOS path (drive, colon,
// backslash, upper-case 8.3 components), as normalise_file_name() makes.
//
// What the layer remembers of a directory is kept exact by the kernel's
// own report of every change (see directory_cache.h); where the host
// cannot report every change, the host is asked every time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "dosfs/directory_cache.h"
#include "dosfs/dos_path.h"
#include "dosfs/drives.h"
#include "dosfs/host_fs.h"

namespace spool {

/// Where a normalised DOS path lives on the host.
struct Resolved {
  /// kNone: a regular file or a directory is at `host_path` (`stat` says
  /// which). kNotAFile: something else is (a link, a FIFO, a device).
  /// kAmbiguous: two host files answer to the name, `host_path` and
  /// `twin_path`. kFileNotFound: the directory exists and `host_path` is
  /// the name to create the file under (upper case, padding dropped).
  /// kPathNotFound: a directory of the path is missing, or its drive is
  /// not mapped. kAccessDenied and the like: the host refused a look.
  DosError error = DosError::kNone;
  std::string host_path;
  std::string twin_path;
  HostStat stat;
  /// The host directory that holds (or would hold) the file; empty with
  /// kPathNotFound.
  std::string host_directory;

  bool is_file() const { return error == DosError::kNone && stat.is_regular(); }
  bool is_directory() const {
    return error == DosError::kNone && stat.is_directory();
  }
};

class DosFs {
 public:
  /// Drive roots come from DOSDRIVE_A .. DOSDRIVE_Z in `environment`
  /// ("NAME=value" entries); with none set, drive C is the host root.
  DosFs(HostFs& host, const std::vector<std::string>& environment);
  DosFs(const DosFs&) = delete;
  DosFs& operator=(const DosFs&) = delete;

  HostFs& host() { return host_; }

  /// The full DOS path of `name` (see dos_path.h). FatalError 64 for a
  /// name that breaks a naming rule, 68 when the drive's current directory
  /// cannot be told.
  Bytes normalise_file_name(std::string_view name,
                            Wildcards wildcards = Wildcards::kRefused);

  /// Finds the host entry of a normalised DOS path: each component is
  /// looked up case-insensitively, blanks that pad a base name or an
  /// extension not counting; a host name no DOS entry could hold never
  /// answers to a DOS name. Directories on the way may be links to
  /// directories; the last component is never followed unless it is a
  /// link to a directory (a spool directory may be one).
  Resolved resolve(std::string_view dos_path);

  /// Opens the regular file a normalised DOS path names for reading, the
  /// open itself being the lookup. `where` is what was found; on success
  /// `where.stat` is the open file's. kFileNotFound, kPathNotFound,
  /// kNotAFile, kAmbiguous, kAccessDenied (a directory) and the host's
  /// refusals.
  DosError open_to_read(std::string_view dos_path, int& handle,
                        Resolved& where);
  /// Opens the regular file `where` (resolve()'s kNone) names for writing,
  /// not truncated. kNotAFile when it is no longer one.
  DosError open_to_write(const Resolved& where, int& handle);
  /// Creates a new file under a normalised DOS path, exclusively: kExists
  /// when the name is taken in any spelling (or is taken meanwhile).
  /// `like`: the stat of the file it copies, whose permissions (and, for
  /// a root run, owner) it takes (HostFs::open).
  DosError create(std::string_view dos_path, int& handle,
                  const HostStat* like = nullptr);
  /// Creates a file that only this program writes (a temporary name) under
  /// a normalised DOS path, exclusively, and locks it (HostFs::lock_open)
  /// before anything is written: the lock, held until `handle` is closed,
  /// tells every other run that the file is live. Keep the handle open
  /// until the file is renamed into place or removed. A regular file of
  /// that name that nobody holds locked, left by a run that was cut off,
  /// is removed first; one another run holds locked (it is writing it) is
  /// kExists and stays; anything else there (a link, a FIFO) is kNotAFile
  /// and stays. Where the file system has no locks, every regular file of
  /// the name is taken for a leftover. `like` as for create().
  DosError create_temporary(std::string_view dos_path, int& handle,
                            const HostStat* like = nullptr);

  /// Removes the regular file a normalised DOS path names: kAccessDenied
  /// for a directory, kNotAFile for anything else but a file, kAmbiguous,
  /// kFileNotFound.
  DosError remove(std::string_view dos_path);
  enum class Durable { kNo, kYes };
  /// Renames a regular file; `to` is created under its normalised name and
  /// never replaces anything (kExists when it is taken, by the kernel's
  /// word). With Durable::kYes the directory's new entry is flushed to the
  /// disk too; a flush that fails takes the rename back and is returned,
  /// so that a file is never reported both moved and not moved.
  DosError rename(std::string_view from_dos, std::string_view to_dos,
                  Durable durable = Durable::kNo);
  /// Opens a new file without a name in the directory of `dos_path`, to be
  /// given that name by link_into_place() once whole (HostFs::
  /// create_unnamed). kOther where the host has no such files. `like` as
  /// for create().
  DosError create_unnamed(std::string_view dos_path, int& handle,
                          const HostStat* like = nullptr);
  /// The host path a DOS name (as a user wrote it) stands for, to name it
  /// in a message: the file or directory as found, or, for one that is not
  /// there, the drive's host directory and the rest of the path; "" for
  /// a name the DOS rules refuse or a drive that is not mapped.
  std::string host_path_of(std::string_view dos_name);
  /// Why `dos_name` has no host path when its drive is the cause
  /// (Drives::unmapped_reason()); "" otherwise.
  std::string unmapped_reason(std::string_view dos_name) const {
    return drives_.unmapped_reason(dos_name);
  }
  /// Locks the directory a normalised DOS path names (HostFs::
  /// lock_directory); `host_path` gets its host path, "" when it cannot be
  /// found.
  HostFs::Lock lock_directory(std::string_view dos_directory,
                              std::string& host_path);
  /// Gives the nameless file `handle` the name `to_dos`, never replacing
  /// anything: kExists when a file answers to the name, or when another
  /// spelling of it was made meanwhile (the file is then taken back). The
  /// directory is flushed after with Durable::kYes; a flush that fails
  /// takes the name back and is returned.
  DosError link_into_place(int handle, std::string_view to_dos,
                           Durable durable);

  /// The entries of the directory a normalised DOS path names (its last
  /// component is a directory, or the root), with their kinds, links not
  /// followed. kPathNotFound when it is no directory, kAmbiguous when two
  /// host entries answer to its name.
  DosError list_directory(std::string_view dos_directory,
                          const DirectoryVisitor& visit);

  /// While one lives, the lookups of one step (a job's destinations, the
  /// files of one DIR) are answered as of one moment: the kernel's reports
  /// of changes are read once, at the first of them, rather than before
  /// each. A lookup that must see changes made since (after a file was put
  /// in place) is made after it ends.
  class AtOnce {
   public:
    explicit AtOnce(DosFs& fs) : fs_(fs) { ++fs_.at_once_; }
    ~AtOnce() {
      if (--fs_.at_once_ == 0) {
        fs_.caught_up_ = false;
      }
    }
    AtOnce(const AtOnce&) = delete;
    AtOnce& operator=(const AtOnce&) = delete;

   private:
    DosFs& fs_;
  };

  /// While one lives (a job, one command), each remembered directory is
  /// confirmed to be the one its path names once, at its first use,
  /// rather than at every lookup (DirectoryCache::begin_step). Within it
  /// a directory replaced meanwhile is no loss: the kernel refuses new
  /// names in a directory that was removed, and a directory moved or
  /// reached by a link pointed elsewhere still exists where it went.
  class Step {
   public:
    explicit Step(DosFs& fs) : fs_(fs) { fs_.cache_.begin_step(); }
    ~Step() { fs_.cache_.end_step(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    DosFs& fs_;
  };

  /// Whether a host file other than `ours` (just put in place under the
  /// normalised DOS path `dos_path`) answers to that name now: another
  /// spelling made while it was put there.
  bool has_twin(std::string_view dos_path, const std::string& ours);

  /// A file this program holds open for reading (a job's source, watched
  /// for writers), lent to the next COPY of exactly the normalised DOS path
  /// `dos_path`: the file copied is then the file checked, and it is not
  /// opened again. The handle stays the lender's, at the start of the
  /// file; the borrower reads it and never closes it.
  void lend(std::string_view dos_path, int handle, const Resolved& where);
  /// The file held open as `handle` is at `host_path` under the
  /// normalised DOS path `dos_path` (a job's source, held and watched for
  /// writers): its removal needs no look at that spelling again, the
  /// kernel's answer to the removal being the look. Until end_loans_of().
  void hold(std::string_view dos_path, int handle,
            const std::string& host_path);
  /// Ends every loan and hold of `handle` (before it is closed).
  void end_loans_of(int handle);
  /// Takes the loan of `dos_path`, if there is one: `handle` and `where`
  /// as open_to_read() would give them.
  [[nodiscard]] bool borrow(std::string_view dos_path, int& handle,
                            Resolved& where);

  /// A program other than this one has changed the host directories (a
  /// command run in a child process): drop what is remembered of them.
  /// (The kernel's report covers that too; dropping spares reading a long
  /// queue of another process's changes.)
  void forget_directories();

  /// The lookups below go by host paths, for the layer's own helpers.
  /// Creates `host_name` in `host_directory` as create_temporary() does.
  DosError create_temporary_at(const std::string& host_directory,
                               std::string_view host_name, int& handle,
                               std::string& host_path,
                               const HostStat* like = nullptr);
  /// Removes a host file this program made (a temporary).
  DosError remove_host_file(const std::string& host_path);

 private:
  // How many times a removal or rename looks a name up again when the
  // spelling it found is gone by the time it acts.
  static constexpr int kLooksAgain = 3;
  // Whether an act on a spelling just found failed because the spelling
  // went meanwhile, and the name is to be looked up again.
  static bool looks_again(DosError error, int look);
  // Creates the temporary `host_path` exclusively and locks it: kExists
  // when the name is taken, or when another run took the new file for a
  // leftover before its lock was had (that run removes it).
  DosError create_locked(const std::string& host_path, int& handle,
                         const HostStat* like);
  // Removes the regular file at a temporary's name when it is a dead run's
  // leftover (nobody holds it locked, or nothing can be locked here):
  // kExists when a live run holds it, kFileNotFound when it is gone,
  // kNotAFile when it is no regular file.
  DosError clear_leftover(const std::string& host_path);
  // How a candidate spelling is tried: a look, or an open for reading.
  enum class Probe { kStat, kOpenToRead };
  Resolved lookup(std::string_view dos_path, Probe probe, int* handle,
                  const std::string* known = nullptr);
  // The host directory of the DOS directory part `dos_directory`, looked
  // up component by component (remembered while its listing is watched).
  // `mapped`: it was found by what is remembered of it.
  DosError find_directory(std::string_view dos_directory,
                          std::string& host_directory, bool& mapped);
  // The directory the DOS component `component` names in `directory`, by
  // the search of spellings every name takes; `next` stays empty when
  // there is none. kAccessDenied when the host refused a look.
  DosError find_subdirectory(const std::string& directory,
                             std::string_view component,
                             std::optional<std::string>& next);
  // The host entry of DOS name `name` in `host_directory`.
  // `known`: a host path known to be there as a regular file, not looked
  // at again.
  // What a look found out about itself: sure; a remembered spelling the
  // host no longer has (the directory changed since its reports were
  // read); a name of a reading of the directory gone when looked at.
  enum class Look { kSure, kStale, kVanished };
  Look find_in(const std::string& host_directory, std::string_view name,
               Probe probe, int* handle, Resolved& out,
               const std::string* known);
  // The host entries a look found answering to one DOS name.
  struct Finds;
  // Looks at one spelling's path as `probe` says, adding what answers to
  // `finds`; false when the host refused the look (finds.refused).
  bool look_at(const std::string& path, Probe probe, const std::string* known,
               Finds& finds);
  // What the entries found make of the name in `out` (its error, host
  // path, stat, twin and handle), and of the look.
  Look judge(const std::string& host_directory, const std::string& key,
             bool asks_dos_name, bool remembered, Finds& finds, int* handle,
             Resolved& out);

  // Whether `device` was seen to answer every spelling with one file.
  bool folds_spellings(std::uint64_t device) const;
  // Whether the two or more host spellings found for one name are one
  // file: the same inode, or a directory reading that holds the name's key
  // once.
  bool one_file_under_spellings(const std::string& host_directory,
                                const std::string& key, bool asks_dos_name,
                                Finds& finds);

  HostFs& host_;
  Drives drives_;
  // The devices seen to answer every spelling of a name with one file
  // under inode numbers of their own (exFAT through FUSE): a name found
  // there under its upper-case spelling is looked for under no other.
  std::vector<std::uint64_t> folding_devices_;
  DirectoryCache cache_;
  // The host directory of each DOS directory looked up, while the cache
  // keeps its listing.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const {
      return std::hash<std::string_view>{}(path);
    }
  };
  std::unordered_map<std::string, std::string, PathHash, std::equal_to<>>
      directories_;
  struct Loan {
    std::string dos_path;
    int handle;
    Resolved where;
  };
  std::vector<Loan> loans_;  // a job's few sources
  struct Held {
    std::string dos_path;
    int handle;
    std::string host_path;
  };
  std::vector<Held> held_;  // the same few
  int at_once_ = 0;
  bool caught_up_ = false;
};

/// A file written under a temporary name in its destination's directory
/// and put in place whole: a job file is then either whole or absent,
/// never cut short by a full disk or a crash. Destroyed uncommitted, it
/// removes the temporary file. A named temporary stays open, and locked,
/// until it is renamed into place or removed, so that no other run takes
/// it for a leftover.
class PendingFile {
 public:
  explicit PendingFile(DosFs& fs) : fs_(fs), handle_(fs.host()) {}
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Creates the file in `host_directory`, to be put in place by commit()
  /// as `replace` says. With Replace::kNo it has no name until then, where
  /// the host can make such a file; else, and with Replace::kYes, it is
  /// `temp_name` there (DosFs::create_temporary_at: kExists when another
  /// run is writing a file of that name). `like`: the stat of
  /// the file copied, whose permissions (and, for a root run, owner) the
  /// file takes.
  [[nodiscard]] DosError create(const std::string& host_directory,
                                std::string_view temp_name, Replace replace,
                                const HostStat* like = nullptr);
  int handle() { return handle_.handle(); }
  /// Flushes the data and puts the file in place as `final_path`, in the
  /// same directory: a nameless file is given the name (never replacing
  /// anything), a named one renamed (replacing only with Replace::kYes). The
  /// directory is flushed after. A failure once the file has its name (the
  /// close, the directory's flush) takes the name back where nothing was
  /// replaced: a failed commit leaves nothing at `final_path`.
  [[nodiscard]] DosError commit(const std::string& final_path);

 private:
  DosFs& fs_;
  HostHandle handle_;
  std::string path_;
  Replace replace_ = Replace::kNo;
  bool unnamed_ = false;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace spool
