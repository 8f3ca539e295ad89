// A converter for the Windows build under Wine: takes the Windows arguments
// the tool hands over (options, then the page and the file to write), maps
// the paths among them to this machine's paths and runs the host's own
// wkhtmltopdf on them, so the Windows tool makes real PDFs here. The links
// of those PDFs are made to read as the Windows builds write them
// (windows_links.py): file:///C:/... in Latin-1, resolved against the page's
// path as the tool handed it, 8.3 short names and all.
//
// Like the recorder it acts only inside the folder named by
// MIRRORPDF_RECORD_ROOT: a target that, once links and ".." are resolved on
// the host, lies outside it is not converted but logged as "outside" (hex)
// in the log named by MIRRORPDF_RECORD. Without a root it converts nothing.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/utf8_wide.h"
#include "support/wine_host.h"

namespace {

using mirrorpdf::testing::hex;
using mirrorpdf::testing::utf8_of_wide;
using mirrorpdf::testing::wide_of_utf8;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using mirrorpdf::testing::host_path_of;
  // Like the converter: options first, the page and its target last.
  if (argc < 3) return 2;
  const std::wstring page = argv[argc - 2];
  const std::string target = host_path_of(argv[argc - 1]);
  const std::wstring root_text = wide_of_utf8(std::getenv("MIRRORPDF_RECORD_ROOT"));
  const std::string root = root_text.empty() ? std::string() : host_path_of(root_text);
  // The page as a drive path; each level of it beside its host path, for
  // the view that lets the host's converter read it by the same names.
  if (page.size() < 4 || page[1] != L':' || page[2] != L'\\') return 3;
  const std::wstring drive = page.substr(0, 2);
  const std::string drive_host = host_path_of(drive + L"\\");
  if (target.empty() || root.empty() || drive_host.empty()) return 3;
  std::vector<std::string> command{
      "/bin/sh",
      "-c",
      "root=$(realpath -e -- \"$1\") && place=$(realpath -m -- \"$2\") && case \"$place\" in \"$root\"/?*) "
      ";; *) exit 99 ;; esac && shift 2 && exec /usr/bin/python3 \"$0\" \"$root\" \"$place\" \"$@\"",
      MIRRORPDF_WINDOWS_LINKS,
      root,
      target,
      utf8_of_wide(drive.c_str()),
      drive_host};
  std::wstring level = drive;
  for (std::size_t start = 3; start < page.size();) {
    const std::size_t end = std::min(page.find(L'\\', start), page.size());
    if (end > start) {
      const std::wstring name = page.substr(start, end - start);
      level += L"\\" + name;
      const std::string host = host_path_of(level);
      if (host.empty()) return 3;
      command.push_back(utf8_of_wide(name.c_str()));
      command.push_back(host);
    }
    start = end + 1;
  }
  command.push_back("--");
  // Every option is passed on; the folder after --allow as the host's own
  // path, which the host's converter needs.
  for (int i = 1; i < argc - 2; ++i) {
    const std::wstring argument = argv[i];
    const bool folder = std::wstring(argv[i - 1]) == L"--allow";
    const std::string host = folder ? host_path_of(argument) : utf8_of_wide(argument.c_str());
    if (host.empty()) return 3;
    command.push_back(host);
  }
  // Decided on the host, where links are seen as links: the target's folder
  // resolved, and the root, must nest.
  const int status = mirrorpdf::testing::run_on_host(command);
  if (status == 99) {
    const std::wstring log = wide_of_utf8(std::getenv("MIRRORPDF_RECORD"));
    if (!log.empty())
      std::ofstream(std::filesystem::path(log), std::ios::app) << "outside " << hex(target) << "\n";
  }
  return status < 0 ? 4 : status;
}
