// A stand-in converter that reads its command line as most Windows programs
// do, through the C runtime's main(argc, argv): the arguments arrive in the
// ANSI code page, and every letter the code page lacks is lost. It opens
// its last argument but one with fopen and writes its content, in a PDF
// (pdf_holding), to its last, so a page whose path did not survive is not
// converted.
//
// It logs like the recorder to MIRRORPDF_RECORD: "arg" (each argument as it
// arrived, turned back into UTF-8 by the code page), "cmdline", "shell_arg",
// "output_long" (the long form of the file to write, where it exists), all
// hex-encoded, and "startflags". It writes only below MIRRORPDF_RECORD_ROOT; a target
// elsewhere is logged as "outside" and left alone. MIRRORPDF_RECORD_MODE
// "exit7" exits with 7 before it writes anything.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/hex.h"
#include "support/tiny_pdf.h"
#include "support/utf8_wide.h"

namespace {

using mirrorpdf::testing::hex;
using mirrorpdf::testing::utf8_of_wide;

std::string utf8_of_ansi(const char* text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
  return utf8_of_wide(wide.c_str());
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The full path in the code page, lower-cased for a comparison that
// ignores case as Windows does.
std::string full_lower(const std::string& path) {
  char full[4096];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return {};
  std::string out(full, length);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record = "run\n";
  for (int i = 1; i < argc; ++i) record += "arg " + hex(utf8_of_ansi(argv[i])) + "\n";
  record += "cmdline " + hex(utf8_of_wide(GetCommandLineW())) + "\n";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  record += "startflags " + std::to_string(startup.dwFlags) + "\n";
  int shell_count = 0;
  if (wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &shell_count)) {
    for (int i = 1; i < shell_count; ++i) record += "shell_arg " + hex(utf8_of_wide(split[i])) + "\n";
    // The file to write, while it exists, in its long form.
    wchar_t long_form[4096];
    const DWORD length = shell_count >= 3 ? GetLongPathNameW(split[shell_count - 1], long_form, 4096) : 0;
    if (length > 0 && length < 4096) record += "output_long " + hex(utf8_of_wide(long_form)) + "\n";
    LocalFree(split);
  }

  // The root in both its forms: the target may come in its short form.
  const std::string named_root = environment("MIRRORPDF_RECORD_ROOT");
  char short_root[4096];
  const DWORD short_length = GetShortPathNameA(named_root.c_str(), short_root, sizeof short_root);
  const std::string target = argc >= 3 ? full_lower(argv[argc - 1]) : std::string();
  bool inside = false;
  for (const std::string& root :
       {full_lower(named_root),
        short_length > 0 && short_length < sizeof short_root ? full_lower(short_root) : std::string()}) {
    inside = inside || (!root.empty() && target.size() > root.size() + 1 && target.starts_with(root) &&
                        target[root.size()] == '\\');
  }
  if (argc >= 3 && !inside) record += "outside " + hex(utf8_of_ansi(argv[argc - 1])) + "\n";
  record += "end\n";
  const std::string log = environment("MIRRORPDF_RECORD");
  if (FILE* out = log.empty() ? nullptr : std::fopen(log.c_str(), "ab")) {
    std::fwrite(record.data(), 1, record.size(), out);
    std::fclose(out);
  }

  if (environment("MIRRORPDF_RECORD_MODE") == "exit7") return 7;
  if (argc < 3 || !inside) return 2;
  FILE* page = std::fopen(argv[argc - 2], "rb");
  if (page == nullptr) return 3;
  std::string content;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, page)) > 0;) content.append(buffer, got);
  std::fclose(page);
  FILE* pdf = std::fopen(argv[argc - 1], "wb");
  if (pdf == nullptr) return 4;
  const std::string written = mirrorpdf::testing::pdf_holding(content);
  std::fwrite(written.data(), 1, written.size(), pdf);
  std::fclose(pdf);
  return 0;
}
