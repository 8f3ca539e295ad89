// The page job's link step alone, over the PDFs a real converter wrote for a
// site: how long it takes in all, and the harness's own peak memory after
// one pass over every PDF and after a second (flat: the step holds nothing
// from one page to the next, so the second pass adds nothing).
//
//   link_share TOOL_FOLDER RAW_FOLDER
//
// TOOL_FOLDER holds pb/ as the tool walked it; RAW_FOLDER mirrors pb2/ with
// the converter's own PDFs (before the step). Each is copied beside itself
// and linked as the tool would. Prints one line: PDFs, links changed, the
// most in one PDF, seconds (the first pass), peak kB after the first pass,
// peak kB after the second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/conversion.h"

namespace fs = std::filesystem;

namespace {

std::u16string text_of(const fs::path& path) {
  const std::u8string bytes = path.u8string();
  std::u16string text;
  // Names here are ASCII or UTF-8; the POSIX backend reads UTF-8.
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = bytes[at];
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= more == 0 ? 0x7F : 0x3F >> more;
    for (++at; more-- > 0 && at < bytes.size(); ++at) c = (c << 6) | (bytes[at] & 0x3F);
    if (c >= 0x10000) {
      text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      text += static_cast<char16_t>(c);
    }
  }
  return text;
}

long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path tool = fs::absolute(argv[1]);
  const fs::path raw = fs::absolute(argv[2]);
  mirrorpdf::ConversionRun run;
  run.source_root = text_of(tool / "pb") + u"/";
  run.target_root = text_of(tool / "pb2") + u"/";
  run.allowed_folder = text_of(tool / "pb");

  std::vector<fs::path> pdfs;
  for (const auto& entry : fs::recursive_directory_iterator(raw))
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") pdfs.push_back(entry.path());

  std::chrono::steady_clock::duration spent{};
  long links = 0, most = 0, first_peak = -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const fs::path& raw_pdf : pdfs) {
      const fs::path relative = fs::relative(raw_pdf, raw);
      fs::path page = tool / "pb" / relative;
      page.replace_extension(".html");
      if (!fs::exists(page)) page.replace_extension(".htm");
      const fs::path written = fs::path(raw_pdf).concat(".partial");
      fs::copy_file(raw_pdf, written, fs::copy_options::overwrite_existing);
      const auto size = fs::file_size(written);
      const mirrorpdf::HandedPaths handed{run.allowed_folder, text_of(page), text_of(written), 1};
      const auto start = std::chrono::steady_clock::now();
      mirrorpdf::link_pages(run, handed, text_of(page), text_of(written), size);
      if (pass == 0) spent += std::chrono::steady_clock::now() - start;
      // Each changed link is one new object in the update.
      if (pass == 0 && fs::file_size(written) > size) {
        std::ifstream in(written, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(size));
        const std::string update((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        long here = 0;
        for (std::size_t at = update.find(" obj"); at != std::string::npos; at = update.find(" obj", at + 1))
          ++here;
        links += here;
        most = std::max(most, here);
      }
      fs::remove(written);
    }
    if (pass == 0) first_peak = peak_kb();
  }
  std::printf("%zu %ld %ld %.3f %ld %ld\n", pdfs.size(), links, most,
              std::chrono::duration<double>(spent).count(), first_peak, peak_kb());
  return 0;
}
