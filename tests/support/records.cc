#include "support/records.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "driver/text_rules.h"
#include "platform/process.h"
#include "support/hex.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace mirrorpdf::testing {

std::vector<RecordedRun> read_records(const std::filesystem::path& log) {
  std::vector<RecordedRun> runs;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "run") {
      runs.emplace_back();
      continue;
    }
    if (runs.empty() || line == "end") continue;
    if (line == "overlap") {
      runs.back().overlap = true;
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "arg") {
      runs.back().arguments.push_back(unhex(value));
    } else if (key == "shell_arg") {
      runs.back().shell_arguments.push_back(unhex(value));
    } else if (key == "cmdline" || key == "cwd" || key == "program" || key == "output_long") {
      runs.back().fields[key] = unhex(value);
    } else {
      runs.back().fields[key] = value;
    }
  }
  return runs;
}

std::u16string recorder_path() {
#ifdef _WIN32
  return folder_of(own_program_path()) + u"recorder.exe";
#else
  return folder_of(own_program_path()) + u"recorder";
#endif
}

bool process_gone(const std::string& pid_text) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid_text)));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  std::ifstream stat("/proc/" + pid_text + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  return text.empty() || (name_end != std::string::npos && text.substr(name_end, 3) == ") Z");
#endif
}

}  // namespace mirrorpdf::testing
