// Reading the recorder's log back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mirrorpdf::testing {

struct RecordedRun {
  std::vector<std::string> arguments;  // UTF-8 on Windows, bytes on POSIX
  // Windows: the command line as CommandLineToArgvW splits it, program left
  // out; the C runtime's own split is arguments.
  std::vector<std::string> shell_arguments;
  std::map<std::string, std::string> fields;  // cmdline, show, cwd, own_session, ...
  bool overlap = false;
};

std::vector<RecordedRun> read_records(const std::filesystem::path& log);

// The recorder beside the running test executable.
std::u16string recorder_path();

// Whether a process whose pid the recorder logged is neither running nor
// waiting to run: gone, or (POSIX) a zombie that only waits for its parent
// to take its status.
bool process_gone(const std::string& pid_text);

}  // namespace mirrorpdf::testing
