/*
 * Builds a temporary drive C for end-to-end job tests and starts programs in it. The constructor
 * lays down the settings and both spools, `add` fills a directory, a run works on it, and
 * `contents` reads the result back for comparison. Programs start either as the current user or,
 * once the tree has been handed over, as nobody through setpriv. Both ways set `DOSDRIVE_C` to the
 * tree's root, so DOS paths in the settings land inside it.
 */
#include "tests/job_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace spool::testing {

JobTree::JobTree(const std::string& settings) {
  write_file(work() + "/convert.ctl", settings);
  std::filesystem::create_directories(waffle());
  std::filesystem::create_directories(ufgate());
}

void JobTree::add(const std::string& directory, const FileMap& files) const {
  for (const auto& [name, bytes] : files) {
    write_file(directory + "/" + name, bytes);
  }
}

// Keys are bare names, as `add` takes them, so the result compares directly with the map that
// filled the directory.
FileMap JobTree::contents(const std::string& directory) const {
  FileMap files;
  for (const auto& name : list_dir(directory)) {
    files[name] = read_file(directory + "/" + name);
  }
  return files;
}

ProgramRun JobTree::run(const std::string& program,
                        const std::vector<std::string>& extra_environment,
                        const std::vector<std::string>& arguments) const {
  ProgramOptions options;
  options.arguments = arguments;
  options.working_directory = work();
  options.environment = {"DOSDRIVE_C=" + root(), "PATH=/usr/bin:/bin"};
  options.environment.insert(options.environment.end(),
                             extra_environment.begin(),
                             extra_environment.end());
  return run_program(program, options);
}

std::vector<std::string> comspec_entry(bool comspec) {
  if (!comspec) {
    return {};
  }
  return {std::string("COMSPEC=") + DOSCMD_BIN};
}

bool give_tree_to_nobody(const JobTree& tree) {
  namespace fs = std::filesystem;
  // The recursive iterator below does not yield its starting directory, so the root changes owner
  // separately.
  if (::chown(tree.root().c_str(), kNobody, kNobody) != 0) {
    return false;
  }
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    // `lchown` changes a symbolic link itself, never its target, which may lie outside the tree.
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
      return false;
    }
  }
  return true;
}

namespace {

// A program as user nobody can start it: copied once into a directory
// anyone may enter, wherever the build lies (a clone in a home directory
// others may not enter). "" when it cannot be copied.
std::string reachable_copy(const std::string& binary) {
  namespace fs = std::filesystem;
  // Static, so the copies outlast each call and later runs reuse them.
  static ScopedTempDir dir;
  static const bool opened = ::chmod(dir.path().c_str(), 0755) == 0;
  static std::map<std::string, std::string> copies;
  if (!opened) {
    return {};
  }
  if (const auto it = copies.find(binary); it != copies.end()) {
    return it->second;
  }
  // The count keeps equal file names apart: a/tool and b/tool become 0-tool and 1-tool.
  const std::string copy = dir / (std::to_string(copies.size()) + "-" +
                                  fs::path(binary).filename().string());
  std::error_code error;
  fs::copy_file(binary, copy, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) {
    return {};
  }
  copies[binary] = copy;
  return copy;
}

}  // namespace

ProgramRun run_as_nobody(const JobTree& tree, const char* program, bool comspec,
                         const std::vector<std::string>& arguments) {
  ProgramOptions options;
  options.working_directory = tree.work();
  options.environment = {"DOSDRIVE_C=" + tree.root(), "PATH=/usr/bin:/bin"};
  if (comspec) {
    // Nobody must be able to start the command interpreter too, hence a copy here, unlike in
    // `comspec_entry`.
    options.environment.push_back("COMSPEC=" + reachable_copy(DOSCMD_BIN));
  }
  // Order matters: setpriv's own options, then the program, then that program's arguments.
  // Clearing the groups drops root's supplementary ones, which would otherwise still grant access.
  options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                       reachable_copy(program)};
  options.arguments.insert(options.arguments.end(), arguments.begin(),
                           arguments.end());
  return run_program(kSetpriv, options);
}

namespace {
// The host names follow `kJobsSettings` in altered form: abcdef.org shows as abcdef_org, gatexyz
// as gatexyzS. Changing those settings means changing this text.
std::string report(const std::string& title) {
  return title +
         " - spoolbridge for Linux\r\n"
         "Moves UUCP mail and news jobs between the two spools.\r\n"
         "\r\n"
         "w c:\\waffle\\ for abcdef_org\r\n"
         "u c:\\ufgate\\ for gatexyzS\r\n"
         "\r\n"
         "\r\n";
}
}  // namespace

std::string pushjobs_report() {
  return report("Waffle v1.61 to Ufgate v1.03");
}
std::string pulljobs_report() {
  return report("Ufgate 1.03 to Waffle v1.61");
}

}  // namespace spool::testing
