#pragma once

// A working tree for an end-to-end run of pushjobs or pulljobs: drive C
// mapped to a temporary directory holding the working directory (with
// convert.ctl), the Waffle spool C:\WAFFLE and the Ufgate spool C:\UFGATE.

#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace spool::testing {

using FileMap = std::map<std::string, std::string>;  // name -> bytes

inline constexpr const char* kJobsSettings =
    "spool Waffle c:\\waffle\\\r\n"
    "spool Ufgate c:\\ufgate\\\r\n"
    "Waffle UUCPHost abcdef.org\r\n"
    "Ufgate UUCPHost gatexyz\r\n";

class JobTree {
 public:
  explicit JobTree(const std::string& settings = kJobsSettings);

  std::string work() const { return dir_ / "work"; }
  std::string waffle() const { return dir_ / "waffle"; }
  std::string ufgate() const { return dir_ / "ufgate"; }
  const std::string& root() const { return dir_.path(); }

  void add(const std::string& directory, const FileMap& files) const;
  /// Every file of a directory with its bytes.
  FileMap contents(const std::string& directory) const;

  /// Runs a program in the working directory, standard output to a pipe;
  /// `extra_environment` adds entries (COMSPEC=...), `arguments` are the
  /// program's ("--dry-run").
  ProgramRun run(const std::string& program,
                 const std::vector<std::string>& extra_environment = {},
                 const std::vector<std::string>& arguments = {}) const;

 private:
  ScopedTempDir dir_;
};

/// The COMSPEC entry that makes the programs run doscmd, or none.
std::vector<std::string> comspec_entry(bool comspec);

/// User nobody, and the tool that runs a program as that user.
inline constexpr unsigned kNobody = 65534;
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";
/// Gives the whole tree to nobody (as root); false when it cannot.
[[nodiscard]] bool give_tree_to_nobody(const JobTree& tree);
/// Runs the program in the tree as user nobody (through setpriv, as root):
/// root may write where nobody may not, and leases on files nobody does
/// not own are refused.
ProgramRun run_as_nobody(const JobTree& tree, const char* program, bool comspec,
                         const std::vector<std::string>& arguments = {});

/// The start-up report of each program for kJobsSettings, as the stream
/// route writes it.
std::string pushjobs_report();
std::string pulljobs_report();

}  // namespace spool::testing
