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
#include <utility>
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
  const std::string& host_directory() const {
    return directory != nullptr ? *directory : no_directory();
  }
  /// The same, shared with the layer's map of directories (every lookup in
  /// one directory names the one string).
  std::shared_ptr<const std::string> directory;

  bool is_file() const { return error == DosError::kNone && stat.is_regular(); }
  bool is_directory() const {
    return error == DosError::kNone && stat.is_directory();
  }

 private:
  static const std::string& no_directory();
};

class DosFs : public HandleCloser {
 public:
  /// Drive roots come from DOSDRIVE_A .. DOSDRIVE_Z in `environment`
  /// ("NAME=value" entries); with none set, drive C is the host root.
  DosFs(HostFs& host, const std::vector<std::string>& environment);
  DosFs(const DosFs&) = delete;
  DosFs& operator=(const DosFs&) = delete;

  HostFs& host() { return host_; }
  /// Closes a handle this layer gave (a HostHandle closes through it).
  DosError close(int handle) override { return host_.close(handle); }

  /// The full DOS path of `name` (see dos_path.h). FatalError 64 for a
  /// name that breaks a naming rule, 68 when the drive's current directory
  /// cannot be told.
  Bytes normalise_file_name(std::string_view name,
                            Wildcards wildcards = Wildcards::kRefused);
  /// The same, the refusal returned (64, 68): whether a name is one is
  /// asked here, never by catching the failure.
  Normalised try_normalise(std::string_view name,
                           Wildcards wildcards = Wildcards::kRefused);

  /// Finds the host entry of a normalised DOS path: each component is
  /// looked up case-insensitively, blanks that pad a base name or an
  /// extension not counting; a host name no DOS entry could hold never
  /// answers to a DOS name. Directories on the way may be links to
  /// directories; the last component is never followed unless it is a
  /// link to a directory (a spool directory may be one).
  Resolved resolve(std::string_view dos_path);
  /// The same, made in `out` (whose buffers are used again): a caller that
  /// looks up one name after another keeps one Resolved for them all.
  void resolve(std::string_view dos_path, Resolved& out);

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
  /// when the name is taken in any spelling, or is taken meanwhile (another
  /// spelling made while the file was made: the new file is taken back).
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
  /// word, or when another spelling of it was made meanwhile: the file then
  /// goes back). With Durable::kYes the directory's new entry is flushed to
  /// the disk too; a flush that fails takes the rename back and is
  /// returned, so that a file is never reported both moved and not moved.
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
  /// directory is flushed after with Durable::kYes, and the handle closed
  /// once the file is in place; a flush or close that fails takes the name
  /// back and is returned. `handle` is -1 once closed; on a failure before
  /// the close it is still the caller's to close.
  DosError link_into_place(int& handle, std::string_view to_dos,
                           Durable durable);

  /// The entries of the directory a normalised DOS path names (its last
  /// component is a directory, or the root), with their kinds, links not
  /// followed. kPathNotFound when it is no directory, kAmbiguous when two
  /// host entries answer to its name.
  DosError list_directory(std::string_view dos_directory,
                          const DirectoryVisitor& visit);

  /// While one lives, lookups (a job's destinations, the files of one
  /// DIR) are answered as of one moment: the kernel's reports of changes
  /// are read once, at the first of them, rather than before each. This
  /// program's own changes are applied as it makes them
  /// (DirectoryCache::own_change). The reports are read again where a
  /// lookup must see everything up to its moment: the look for a twin of a
  /// file just put in place, a look the host contradicted (a name found
  /// free was taken, a spelling found was gone), the looks at the names a
  /// listing of the host gave, and after another program's command.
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
  /// rather than at every lookup (DirectoryCache::begin_step), and the
  /// step's lookups are answered at once (AtOnce). Within it a directory
  /// replaced meanwhile is no loss: the kernel refuses new names in a
  /// directory that was removed, and a directory moved or reached by a
  /// link pointed elsewhere still exists where it went.
  class Step {
   public:
    explicit Step(DosFs& fs) : fs_(fs), one_moment_(fs) {
      fs_.cache_.begin_step();
    }
    ~Step() { fs_.cache_.end_step(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    DosFs& fs_;
    AtOnce one_moment_;
  };

  /// While one lives, a file put in place durably (Durable::kYes) leaves
  /// its directory's flush to flush(): files that count only together (a
  /// job's companions, before the file that makes the job) share one.
  /// Until flush() says kNone they are not sure to be on the disk, and a
  /// caller whose flush fails, or that never makes it, takes them back
  /// itself. A command run in another program flushes its own.
  class SharedFlush {
   public:
    explicit SharedFlush(DosFs& fs)
        : fs_(fs), outer_(std::exchange(fs.shared_flush_, this)) {}
    ~SharedFlush() { fs_.shared_flush_ = outer_; }
    SharedFlush(const SharedFlush&) = delete;
    SharedFlush& operator=(const SharedFlush&) = delete;

    /// Flushes each directory a file was put in place in since the scope
    /// began or the last flush(): kNone, or the first failure.
    [[nodiscard]] DosError flush();

   private:
    friend class DosFs;
    DosFs& fs_;
    SharedFlush* outer_;
    std::vector<std::string> owed_;  // host directories
  };

  /// A file this program holds open for reading (a job's source, watched
  /// for writers), lent to the next COPY of exactly the normalised DOS path
  /// `dos_path`: the file copied is then the file checked, and it is not
  /// opened again. The handle stays the lender's, at the start of the
  /// file; the borrower reads it and never closes it. `where`: what its
  /// open found, handed to the borrower.
  void lend(std::string_view dos_path, int handle, const Resolved& where);
  /// The file held open as `handle` is at `host_path` under the
  /// normalised DOS path `dos_path` (a job's source, held and watched for
  /// writers): its removal needs no look at that spelling again, the
  /// kernel's answer to the removal being the look. Until end_loans_of();
  /// both strings are kept, not copied, and outlive the hold.
  void hold(std::string_view dos_path, int handle,
            const std::string& host_path);
  /// Ends every loan and hold of `handle` (before it is closed).
  void end_loans_of(int handle);
  /// Takes the loan of `dos_path`, if there is one: `handle` and `where`
  /// as open_to_read() would give them.
  [[nodiscard]] bool borrow(std::string_view dos_path, int& handle,
                            Resolved& where);

  /// A program other than this one may have changed the host directories
  /// (a command run in a child process). What is remembered stays: the
  /// kernel reports the child's changes as it reports anyone's. But the
  /// step's readings of directories that cannot be remembered are taken
  /// again at their next use, and every remembered directory is confirmed
  /// again, as at the start of a step.
  void after_other_program() {
    cache_.new_epoch();
    caught_up_ = false;  // the child's changes are seen at the next lookup
  }

  /// For one command run for a caller that has looked up every name it
  /// hands the command just before, twins and all, and looks for twins
  /// after it (doscmd started by the programs): nothing of a directory is
  /// remembered or read for a lookup, each name being looked at under its
  /// upper- and lower-case spelling alone, and a miss of `free_path` (a
  /// normalised DOS path the caller found free; "" for none) reads no
  /// directory either. A twin in another letter case is then the caller's
  /// to find.
  void trust_caller(std::string free_path) {
    cache_.stop_remembering();
    trusting_ = true;
    caller_free_ = std::move(free_path);
  }
  /// After a command that copied to `dos_path` (a normalised DOS path this
  /// program found free): when another host file answers to the name too,
  /// the copy, made under the upper-case spelling, is removed again. True
  /// when a twin was found.
  bool take_back_beside_twin(std::string_view dos_path);

 private:
  friend class PendingFile;

  // The host contradicted a look (a name found free is taken, a spelling
  // found is gone): the next lookup reads the kernel's reports again,
  // also within an AtOnce.
  void contradicted() { caught_up_ = false; }
  // Applies this program's own change at `host_path`, which the kernel
  // confirmed, to what is remembered (DirectoryCache::own_change).
  void own_change(const std::string& host_path, WatchEvent::Kind kind);
  // Removes the host file `host_path`, the removal applied to what is
  // remembered once the kernel made it.
  DosError remove_own(const std::string& host_path);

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
  // Creates the host name `host_name` in `host_directory` (a PendingFile's
  // temporary) as create_temporary() does; `host_path` gets its path.
  DosError create_temporary_at(const std::string& host_directory,
                               std::string_view host_name, int& handle,
                               std::string& host_path, const HostStat* like);

  // How a file gets its name in put_in_place().
  enum class Put {
    kCreate,  // made there, exclusively (create())
    kLink,    // a nameless file, given the name
    kRename,  // a PendingFile's named temporary, renamed as `replace` says
    kMove,    // a file moved there (rename()): taken back, it goes back
  };
  struct Placing {
    Put put;
    std::string_view to_dos;     // the normalised DOS name the file gets
    const Resolved& to;          // its lookup: free, or the file replaced
    HostHandle* file = nullptr;  // its handle (kCreate: made here)
    const std::string* from = nullptr;  // kRename, kMove: its host path now
    Replace replace = Replace::kNo;
    const HostStat* like = nullptr;  // kCreate: as for create()
    Durable durable = Durable::kNo;
    bool closes = false;  // the handle is closed once the file is in place
    bool named = false;   // set once the file has had the name
  };
  // The one way a file is put in place under a DOS name, for every caller:
  // the name given by the kernel's word (never replacing anything but with
  // Replace::kYes), then a look for another spelling of the name made
  // meanwhile (kAmbiguous), then with Durable::kYes the directory's flush
  // (owed to a SharedFlush while one lives), then, where `closes` says, the
  // handle's close. A failure after the name
  // was given takes the file back (removed, or a moved file moved back),
  // unless it replaced a file: nothing is then left under the name.
  DosError put_in_place(Placing& placing);
  // Whether a host file other than `ours` (just put in place under the
  // normalised DOS path `dos_path`) answers to that name now: another
  // spelling made while it was put there.
  bool has_twin(std::string_view dos_path, const std::string& ours);

  // How a candidate spelling is tried: a look, or an open for reading.
  enum class Probe { kStat, kOpenToRead };
  // Fills `out` (its buffers used again) with what the lookup found.
  void lookup(std::string_view dos_path, Probe probe, int* handle,
              const std::string* known, Resolved& out);
  // The host directory of the DOS directory part `dos_directory`, looked
  // up component by component (kept while the directory is known by its
  // identity, DirectoryCache::knows).
  // `mapped`: it was found by what is remembered of it, `remembered` the
  // cache's directory then (DirectoryCache::knows).
  DosError find_directory(std::string_view dos_directory,
                          std::shared_ptr<const std::string>& host_directory,
                          bool& mapped, DirectoryCache::Directory*& remembered);
  // The directory the DOS component `component` names in `directory`, by
  // the search of spellings every name takes; `next` stays empty when
  // there is none, else `identity` is its look. kAccessDenied when the
  // host refused a look.
  DosError find_subdirectory(const std::string& directory,
                             std::string_view component,
                             std::optional<std::string>& next,
                             HostStat& identity);
  // The host entry of DOS name `name` in `host_directory`.
  // `known`: a host path known to be there as a regular file, not looked
  // at again.
  // What a look found out about itself: sure; a remembered spelling the
  // host no longer has (the directory changed since its reports were
  // read); a name of a reading of the directory gone when looked at.
  enum class Look { kSure, kStale, kVanished };
  // `remembered`: the cache's directory, as find_directory() found it.
  Look find_in(const std::string& host_directory, std::string_view name,
               Probe probe, int* handle, Resolved& out,
               const std::string* known, DirectoryCache::Directory* remembered);
  // The host entries a look found answering to one DOS name: how many, and
  // the first two.
  struct Finds {
    int count = 0;
    std::string path[2];
    HostStat stat[2];
    int opened = -1;  // the file opened for reading, with Probe::kOpenToRead
    int tried = 0;    // spellings looked at
    int listed = 0;   // of them, names of a reading of the directory
    DosError refused = DosError::kNone;  // the host refused a look

    // Empty, its buffers kept for the next look.
    void reset() {
      count = 0;
      opened = -1;
      tried = 0;
      listed = 0;
      refused = DosError::kNone;
    }
    // Takes `found` over (the buffer it was made in is left empty, holding
    // the room of the one it swapped with).
    void add(std::string& found, const HostStat& st) {
      if (count < 2) {
        path[count].swap(found);
        stat[count] = st;
        found.clear();
      }
      ++count;
    }
  };
  // Looks at one spelling's path as `probe` says, adding what answers to
  // `finds` (which takes `path` over); false when the host refused the
  // look (finds.refused).
  bool look_at(std::string& path, Probe probe, const std::string* known,
               Finds& finds);
  // What the entries found make of the name in `out` (its error, host
  // path, stat, twin and handle), and of the look.
  Look judge(const std::string& host_directory, const std::string& key,
             bool remembered, Finds& finds, int* handle, Resolved& out);

  // Whether `device` was seen to answer every spelling with one file.
  bool folds_spellings(std::uint64_t device) const;
  // Whether the two or more host spellings found for one name are one
  // file: the same inode, or a directory reading that holds the name's key
  // once.
  bool one_file_under_spellings(const std::string& host_directory,
                                const std::string& key, Finds& finds);

  HostFs& host_;
  Drives drives_;
  // The devices seen to answer every spelling of a name with one file
  // under inode numbers of their own (exFAT through FUSE): a name found
  // there under its upper-case spelling is looked for under no other.
  std::vector<std::uint64_t> folding_devices_;
  DirectoryCache cache_;
  // The host directory of each DOS directory looked up, while the cache
  // knows it: a few (the spools, the working directory), each lookup's
  // Resolved sharing its host path.
  struct Mapped {
    std::string dos_directory;
    std::shared_ptr<const std::string> host_directory;
  };
  std::vector<Mapped> directories_;
  std::size_t last_mapped_ = 0;  // looked at first
  // What a lookup works in, used again by the next: the name's folded key,
  // the path of a spelling tried, the entries found.
  std::string key_;
  std::string spelling_path_;
  Finds finds_;
  // The lookups this layer makes for itself, each used by one caller that
  // makes no other lookup while it holds it (has_twin() is made inside
  // put_in_place(), whose name is `placed_`).
  Resolved looked_;
  Resolved placed_;
  // A loan or a hold is found by the name as the lookup finds it: the
  // blanks that pad a base name or an extension (a listing's "A0045.C  ")
  // do not count. The path's directory part, and its name unpadded.
  struct LoanQuery;
  struct LoanName {
    LoanName() = default;
    explicit LoanName(std::string_view dos_path) { assign(dos_path); }
    // Made of `dos_path`, in the room it has.
    void assign(std::string_view dos_path);
    // Whether the path `query` asks for is the path `own_path` this was
    // made of names.
    bool names(std::string_view own_path, LoanQuery& query) const;
    std::size_t directory_size = 0;
    std::string last;
    bool plain = true;  // `own_path` is its own unpadded form
  };
  // A path asked for among the loans and holds: where no blank pads it (nor
  // the path it is compared with) its bytes are its name, and its LoanName
  // is made only where one does.
  struct LoanQuery {
    explicit LoanQuery(std::string_view path);
    std::string_view dos_path;
    bool plain;
    std::optional<LoanName> name;
  };
  struct Loan {
    std::string dos_path;
    LoanName name;
    int handle = -1;
    // The loan's place in the order loans are made, which is the order they
    // are borrowed in; 0: ended, room kept for the next.
    std::uint64_t lent = 0;
    Resolved where;
  };
  std::vector<Loan> loans_;  // a job's few sources
  std::uint64_t loans_made_ = 0;
  struct Held {
    std::string_view dos_path;  // the holder's
    LoanName name;
    int handle;
    const std::string* host_path;  // the holder's
  };
  std::vector<Held> held_;  // the same few
  int at_once_ = 0;
  bool caught_up_ = false;
  SharedFlush* shared_flush_ = nullptr;
  // trust_caller(): the caller's free name, and whether the lookup in hand
  // is of it.
  bool trusting_ = false;
  std::string caller_free_;
  bool looking_up_free_ = false;
};

/// A file written whole before it is put in place under its DOS name in
/// its destination's directory: a job file is then either whole or
/// absent, never cut short by a full disk or a crash. Destroyed
/// uncommitted, it removes its temporary file. A named temporary stays
/// open, and locked, until it is renamed into place or removed, so that no
/// other run takes it for a leftover.
class PendingFile {
 public:
  explicit PendingFile(DosFs& fs) : fs_(fs), handle_(fs) {}
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Creates the file that commit() puts in place under the normalised DOS
  /// path `dos_path`, whose lookup `there` found the name free, or (with
  /// Replace::kYes) a regular file that the new one replaces. With
  /// Replace::kNo it has no name until then, where the host can make such
  /// a file; else it is written under a temporary name in the same
  /// directory, ".copy-" and the host name (no DOS name can match it, no
  /// listing shows it), made as create_temporary() makes its files:
  /// kExists when another run is writing one of that name. `like`: the
  /// stat of the file copied, whose permissions (and, for a root run,
  /// owner) the file takes.
  [[nodiscard]] DosError create(std::string_view dos_path, Resolved there,
                                Replace replace,
                                const HostStat* like = nullptr);
  int handle() { return handle_.handle(); }
  /// Copies the open file `source` from where it stands to its end
  /// (HostFs::copy_contents; `size_seen`: its size as its open found it).
  [[nodiscard]] DosError copy_from(int source, std::uint64_t size_seen);
  /// Flushes the data and puts the file in place under its DOS name
  /// (DosFs::put_in_place): a nameless file is given the name (never
  /// replacing anything), a named one renamed (replacing only with
  /// Replace::kYes). kAmbiguous when another spelling of the name was made
  /// meanwhile. The directory is flushed and the file closed after; a
  /// failure once the file has its name takes the name back where nothing
  /// was replaced: a failed commit leaves nothing under the name.
  [[nodiscard]] DosError commit();

 private:
  DosFs& fs_;
  HostHandle handle_;
  std::string dos_path_;
  Resolved there_;
  std::string temporary_;  // a named temporary's host path
  Replace replace_ = Replace::kNo;
  bool unnamed_ = false;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace spool
