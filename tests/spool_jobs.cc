/*
 * Makes up spool jobs for both directions and judges the spools after a run. waffle_jobs and
 * ufgate_jobs give each job the files to put in the source spool and the files expected in the
 * destination. put_sources writes the former to disk, spool_files reads a directory back under
 * upper-case names, and spool_problems compares two such readings with the jobs. Names follow from
 * a job's index, while shapes and data come from the caller's generator, so the same generator
 * state gives the same jobs.
 */
#include "tests/spool_jobs.h"

#include <cstdio>
#include <map>

#include "base/bytes.h"

namespace spool::testing {
namespace {

// The width is a minimum: 7 in width 2 gives "07", but 1000 in width 3 gives all four digits.
std::string digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

// Both ends of the range count, so a file may be empty, and its bytes may include zeros and line
// ends.
std::string random_bytes(std::mt19937& random, std::size_t max_bytes) {
  std::uniform_int_distribution<std::size_t> length(0, max_bytes);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length(random), '\0');
  for (char& c : bytes) {
    c = static_cast<char>(byte(random));
  }
  return bytes;
}

// The execute file as pushjobs writes it into the Ufgate spool.
std::string rewritten(const std::string& execute, const std::string& ext) {
  std::string out;
  std::size_t start = 0;
  while (start < execute.size()) {
    std::size_t end = execute.find('\n', start);
    // The LF stays with its line, and a last line without one is taken to the end of the text. A
    // line is therefore never empty and line[0] can be read.
    end = end == std::string::npos ? execute.size() : end + 1;
    const std::string line = execute.substr(start, end - start);
    if (line[0] == 'F' || line[0] == 'I') {
      // With ext "100", "F d_abcdef.500" becomes "F D.gatexyz10000". Everything after the first
      // two bytes is replaced, so a CR LF line comes out with LF alone while its neighbours keep
      // their CR.
      out += line.substr(0, 2) + "D.gatexyz" + ext + "00\n";
    } else {
      out += line;
    }
    start = end;
  }
  return out;
}

// The length is tested first because substr would throw on a name shorter than four bytes.
bool is_leftover_temporary(const std::string& name) {
  return name.starts_with(".") ||
         (name.size() >= 4 && name.substr(name.size() - 4) == ".$$$");
}

// The spool's keys must be upper case already. Files beyond the wanted ones do not matter here;
// check_files looks for those.
bool whole_in(const FileMap& wanted, const FileMap& spool) {
  for (const auto& [name, bytes] : wanted) {
    const auto it = spool.find(upper_case(name));
    if (it == spool.end() || it->second != bytes) {
      return false;
    }
  }
  return true;
}

// Upper-case name -> the bytes a job keeps under it.
FileMap index_of(const std::vector<SpoolJob>& jobs, FileMap SpoolJob::*files) {
  FileMap index;
  for (const SpoolJob& job : jobs) {
    for (const auto& [name, bytes] : job.*files) {
      // Two jobs with the same file name would leave only the later one's bytes, so the builders
      // have to keep names distinct.
      index[upper_case(name)] = bytes;
    }
  }
  return index;
}

// Reports files no job owns and files with the wrong bytes. A missing file is left to whole_in,
// and temporaries are passed over since an interrupted run may leave them.
void check_files(const char* side, const FileMap& spool, const FileMap& index,
                 std::vector<std::string>& problems) {
  for (const auto& [name, bytes] : spool) {
    if (is_leftover_temporary(name)) {
      continue;
    }
    const auto it = index.find(name);
    if (it == index.end()) {
      problems.push_back(std::string(side) + ": " + name + " is no job's file");
    } else if (it->second != bytes) {
      // The number is the size of the file found, not how many bytes differ.
      problems.push_back(std::string(side) + ": " + name + " holds " +
                         std::to_string(bytes.size()) + " other bytes");
    }
  }
}

}  // namespace

std::vector<SpoolJob> waffle_jobs(std::mt19937& random, const JobShape& shape) {
  std::vector<SpoolJob> jobs;
  std::uniform_int_distribution<int> variant(0, 5);
  for (int i = 0; i < shape.count; ++i) {
    // Job 0 is x_abcdef.100 with data d_abcdef.500, and arrives as 10000.X and 10000.D. Both
    // extensions keep three digits for up to 500 jobs.
    const std::string ext = digits(100 + i, 3);
    const std::string suffix = digits(500 + i, 3);
    const std::string data_line = "d_abcdef." + suffix;
    std::string execute;
    bool has_data = true;
    // A requested size overrides the other shapes and draws nothing for the variant. Whole lines
    // are added until the size is reached, so the file may end up to a line longer, and no data
    // file goes with it.
    if (shape.execute_bytes > 0) {
      has_data = false;
      execute = "U user host\n";
      while (execute.size() < shape.execute_bytes) {
        execute += "C rmail someone.with.a.long.address" + ext + "\n";
      }
    } else {
      // A complete job takes the default branch, with an F line and data, without a draw.
      // Otherwise 3, 4 and 5 land there too, half of the draws.
      switch (shape.complete ? 5 : variant(random)) {
        case 0:
          execute = "U user host\nC rmail user" + ext + "\n";
          has_data = false;
          break;
        case 1:
          execute = "U user host\nI " + data_line + "\nC rnews\n";
          break;
        case 2:
          execute = "U user host\r\nF " + data_line + "\r\nC rmail x\r\n";
          break;
        default:
          execute =
              "U user host\nF " + data_line + "\nC rmail user" + ext + "\n";
          break;
      }
    }
    SpoolJob job;
    // The keys are upper case, as spool_files returns them, although the source file itself is
    // written in lower case.
    job.source_key = "X_ABCDEF." + ext;
    job.destination_key = ext + "00.X";
    job.source["x_abcdef." + ext] = execute;
    job.destination[job.destination_key] = rewritten(execute, ext);
    if (has_data) {
      const std::string data = random_bytes(random, shape.max_data_bytes);
      job.source[data_line] = data;
      job.destination[ext + "00.D"] = data;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::vector<SpoolJob> ufgate_jobs(std::mt19937& random, const JobShape& shape) {
  std::vector<SpoolJob> jobs;
  std::uniform_int_distribution<int> variant(0, 4);
  for (int i = 0; i < shape.count; ++i) {
    // Byte 1 and bytes 4 and 5 name the Waffle command file: distinct
    // for every job.
    const std::string letter(1, static_cast<char>('A' + i / 100));
    const std::string number = digits(i % 100, 2);
    // Job 123 has letter B and number 23: base B0023, arriving as C_ABCDEF.B23. The letters stay
    // within A to Z for up to 2600 jobs.
    const std::string base = letter + "00" + number;
    SpoolJob job;
    job.source_key = base + ".C";
    job.destination_key = "C_ABCDEF." + letter + number;
    const std::string command =
        "U user host\nF " + base + ".dat\nC rmail u" + number + "\n";
    job.source[base + ".C"] = command;
    job.destination[job.destination_key] = command;
    // Shape 0 has no .dat file, though its command still names one, and shape 1 has no .xqt; the
    // others have both.
    const int shape_of_job = shape.complete ? 4 : variant(random);
    if (shape_of_job != 0) {
      const std::string data = random_bytes(random, shape.max_data_bytes);
      job.source[base + ".dat"] = data;
      job.destination[base + ".DAT"] = data;
    }
    if (shape_of_job != 1) {
      const std::string xqt = "C rmail user" + number + "\n";
      job.source[base + ".xqt"] = xqt;
      job.destination[base + ".XQT"] = xqt;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void put_sources(const std::vector<SpoolJob>& jobs,
                 const std::string& directory) {
  for (const SpoolJob& job : jobs) {
    for (const auto& [name, bytes] : job.source) {
      write_file(directory + "/" + name, bytes);
    }
  }
}

// Names that differ only in case fall together into one entry, the last one read.
FileMap spool_files(const std::string& directory) {
  FileMap files;
  for (const auto& name : list_dir(directory)) {
    files[upper_case(name)] = read_file(directory + "/" + name);
  }
  return files;
}

std::vector<std::string> spool_problems(const std::vector<SpoolJob>& jobs,
                                        const FileMap& source,
                                        const FileMap& destination,
                                        Finished finished) {
  std::vector<std::string> problems;
  for (const SpoolJob& job : jobs) {
    const bool at_source = whole_in(job.source, source);
    const bool at_destination = whole_in(job.destination, destination);
    // Being whole in both spools is allowed while a run is unfinished, as when it stops between
    // copying and deleting.
    if (!at_source && !at_destination) {
      problems.push_back(job.source_key + ": whole in neither spool");
    }
    if (finished == Finished::kYes) {
      if (!at_destination) {
        problems.push_back(job.source_key + ": has not arrived whole");
      }
      // Only the key file is asked for, so this test says nothing of a job's other files left at
      // the source.
      if (source.contains(job.source_key)) {
        problems.push_back(job.source_key + ": still in the source spool");
      }
    }
  }
  // These checks hold for unfinished runs as well: a half-written file may exist under a temporary
  // name, but not under its final one.
  check_files("source", source, index_of(jobs, &SpoolJob::source), problems);
  check_files("destination", destination,
              index_of(jobs, &SpoolJob::destination), problems);
  return problems;
}

// No problems give an empty text.
std::string describe(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& problem : problems) {
    text += problem + "\n";
  }
  return text;
}

}  // namespace spool::testing
