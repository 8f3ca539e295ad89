// Runs the encoding detector over a corpus laid out as sites, the way a walk
// meets the pages: a page's folder and the folders above it lend it the
// encoding the pages before it decided. Reads the list of pages (paths
// relative to root, '/' separated, in walk order) and writes a line per page:
//   path  alone  in-site  alone-with-hint  in-site-with-hint
// naming the converter's option ("-" for none, "utf-8" for pages the
// detector is not asked about). The hint comes from a host folder
// "www.example.<tld>" put above the site, tld the list's second column.
//
//   encoding_runner ROOT LIST
//   encoding_runner --time FILE   ms to detect FILE's bytes, best of 20
//   encoding_runner --explain FILE   each encoding's cost in bits
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/content_rules.h"
#include "content/encoding_detector.h"
#include "content/host_hints.h"

using namespace mirrorpdf;

namespace {

// Odd, so that characters and pairs fall across blocks.
constexpr std::size_t BLOCK = 4093;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string option_name(Encoding encoding) {
  // The converter's default is given no option, as the page job does.
  std::u16string_view name = encoding == ENCODING_WINDOWS_1252 ? u"" : encoding_label(encoding);
  return name.empty() ? "-" : std::string(name.begin(), name.end());
}

EncodingDetector detector_of(const std::string& bytes) {
  EncodingDetector detector;
  for (std::size_t at = 0; at < bytes.size(); at += BLOCK) {
    feed_encoding_detector(detector, std::string_view(bytes).substr(at, BLOCK));
  }
  return detector;
}

// The decided encodings per folder, as the walk passes them down.
struct Sites {
  std::map<std::string, Encoding> decided;

  Encoding inherited(const std::string& path) const {
    for (std::string folder = path; !folder.empty();) {
      std::size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
      auto found = decided.find(folder);
      if (found != decided.end()) return found->second;
    }
    return ENCODING_NONE;
  }
};

int time_file(const std::string& path) {
  std::string bytes = read_file(path);
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    auto start = std::chrono::steady_clock::now();
    EncodingDetector detector = detector_of(bytes);
    EncodingVerdict verdict = detect_encoding(detector, {}, ENCODING_NONE);
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    if (round == 0) std::printf("%s ", option_name(verdict.encoding).c_str());
  }
  std::printf("%.3f\n", best);
  return 0;
}

// Each encoding's cost, for working on the tables.
int explain_file(const std::string& path) {
  EncodingDetector detector = detector_of(read_file(path));
  for (int i = 0; i < SINGLE_BYTE_CANDIDATE_COUNT; ++i) {
    Encoding encoding = static_cast<Encoding>(SINGLE_BYTE_CANDIDATES[i].encoding);
    std::printf("%-14s model %2d %s%s %u\n", option_name(encoding).c_str(), SINGLE_BYTE_CANDIDATES[i].model,
                detector.ruled_out >> encoding & 1 ? "out " : "",
                detector.models_left >> i & 1 ? "" : "dropped", unsigned(detector.single_byte_costs[i] / 4));
  }
  for (int db = 0; db < DOUBLE_BYTE_COUNT; ++db) {
    Encoding encoding = static_cast<Encoding>(FIRST_DOUBLE_BYTE + db);
    std::printf("%-14s %s %u\n", option_name(encoding).c_str(),
                detector.ruled_out >> encoding & 1 ? "out " : "",
                unsigned(detector.double_byte_costs[db] / 4));
  }
  EncodingVerdict verdict = detect_encoding(detector, {}, ENCODING_NONE);
  std::printf("verdict %s %s\n", option_name(verdict.encoding).c_str(), verdict.decided ? "decided" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--time") return time_file(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--explain") return explain_file(argv[2]);
  if (argc != 3) {
    std::cerr << "usage: encoding_runner ROOT LIST | --time FILE\n";
    return 2;
  }
  std::string root = argv[1];
  std::ifstream list(argv[2]);
  Sites plain, hinted;
  std::string line;
  while (std::getline(list, line)) {
    std::size_t tab = line.find('\t');
    std::string path = line.substr(0, tab);
    std::string host =
        "www.example." + (tab == std::string::npos ? std::string("com") : line.substr(tab + 1));
    std::string bytes = read_file(root + "/" + path);
    Utf8Scan scan;
    scan_utf8(scan, bytes);
    if (utf8_beyond_ascii(scan) || !scan.beyond_ascii) {
      std::printf("%s\tutf-8\tutf-8\tutf-8\tutf-8\n", path.c_str());
      continue;
    }
    EncodingDetector detector = detector_of(bytes);
    std::string hinted_path = host + "/" + path;
    EncodingHint hint = encoding_hint_of(widen(hinted_path));
    EncodingVerdict alone = detect_encoding(detector, {}, ENCODING_NONE);
    EncodingVerdict in_site = detect_encoding(detector, {}, plain.inherited(path));
    EncodingVerdict alone_hinted = detect_encoding(detector, hint, ENCODING_NONE);
    EncodingVerdict site_hinted = detect_encoding(detector, hint, hinted.inherited(hinted_path));
    std::string folder = path.substr(0, path.rfind('/'));
    if (in_site.decided) plain.decided[folder] = in_site.encoding;
    if (site_hinted.decided) hinted.decided[host + "/" + folder] = site_hinted.encoding;
    std::printf("%s\t%s\t%s\t%s\t%s\n", path.c_str(), option_name(alone.encoding).c_str(),
                option_name(in_site.encoding).c_str(), option_name(alone_hinted.encoding).c_str(),
                option_name(site_hinted.encoding).c_str());
  }
  return 0;
}
