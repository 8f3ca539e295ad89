// The Windows tool under Wine with the real converter: the bridge beside it
// as bin\wkhtmltopdf.exe runs this machine's wkhtmltopdf, and the PDFs it
// leaves look like their pages, hold their text, and lead to each other.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/encoding_site.h"
#include "support/picture.h"
#include "support/run_program.h"
#include "support/styled_site.h"
#include "support/temp_folder.h"
#include "support/timed_site.h"
#include "support/wine_host.h"

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using testing::host_path_of;
using testing::read_file;
using testing::run_on_host;
using testing::TempFolder;
using testing::write_file;

// The text pdftotext finds in a PDF; empty when it finds none.
std::string text_in(const fs::path& pdf) {
  const fs::path text = fs::path(pdf).replace_extension(".txt");
  if (run_on_host({"/usr/bin/pdftotext", host_path_of(pdf), host_path_of(text)}) != 0) return {};
  return read_file(text);
}

TEST(RealConverterUnderWine, EveryPageBecomesAPdfThatLooksLikeItAndHoldsItsText) {
  ASSERT_TRUE(testing::wine_host_available()) << "runs under Wine only";
  ASSERT_EQ(run_on_host({"/usr/bin/test", "-x", "/usr/bin/wkhtmltopdf"}), 0)
      << "scripts/deps installs wkhtmltopdf";
  ASSERT_EQ(run_on_host({"/usr/bin/test", "-x", "/usr/bin/pdftotext"}), 0)
      << "scripts/deps installs poppler-utils";
  TempFolder temp;
  const fs::path tool = temp.root / "the tool";
  fs::create_directories(tool / "bin");
  fs::copy_file(MIRRORPDF_BINARY, tool / "mirrorpdf.exe");
  fs::copy_file(MIRRORPDF_BRIDGE, tool / "bin" / "wkhtmltopdf.exe");
  const auto pages =
      testing::write_styled_site(tool, testing::file_address(host_path_of(tool / "elsewhere.png")));
  write_file(tool / "pb" / "notes.txt", "not a page");

  const fs::path log = temp.root / "record.log";
  const auto tool_run = testing::run_confined(
      tool / "mirrorpdf.exe", {}, temp.root, {temp.root},
      {{"MIRRORPDF_RECORD_ROOT", temp.root.string()}, {"MIRRORPDF_RECORD", log.string()}},
      std::chrono::seconds(90));
  EXPECT_TRUE(tool_run.started) << tool_run.errors;
  EXPECT_FALSE(tool_run.timed_out);
  EXPECT_EQ(tool_run.exit_code, 0);
  EXPECT_EQ(tool_run.output + tool_run.errors, "");

  for (const auto& page : pages) {
    const fs::path pdf = tool / "pb2" / page.target;
    SCOPED_TRACE(pdf.string());
    ASSERT_TRUE(fs::is_regular_file(pdf));
    EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");
    EXPECT_NE(text_in(pdf).find(page.words), std::string::npos);
    const fs::path picture = temp.root / "first-page";
    ASSERT_EQ(run_on_host({"/usr/bin/pdftoppm", "-r", "30", "-f", "1", "-l", "1", "-singlefile",
                           host_path_of(pdf), host_path_of(picture)}),
              0);
    testing::expect_looks_like_its_page(testing::read_ppm(fs::path(picture).replace_extension(".ppm")));
  }
  EXPECT_FALSE(fs::exists(tool / "pb2" / "notes.pdf"));
  EXPECT_EQ(read_file(log), "");  // the bridge logs only what it refused
}

// The Windows tool in a folder of its own below temp, the bridge as its
// converter.
fs::path tool_with_bridge(const TempFolder& temp) {
  const fs::path tool = temp.root / "the tool";
  fs::create_directories(tool / "bin");
  fs::copy_file(MIRRORPDF_BINARY, tool / "mirrorpdf.exe");
  fs::copy_file(MIRRORPDF_BRIDGE, tool / "bin" / "wkhtmltopdf.exe");
  return tool;
}

void run_tool(const TempFolder& temp, const fs::path& tool) {
  const auto tool_run =
      testing::run_confined(tool / "mirrorpdf.exe", {}, temp.root, {temp.root},
                            {{"MIRRORPDF_RECORD_ROOT", temp.root.string()}}, std::chrono::seconds(90));
  EXPECT_TRUE(tool_run.started) << tool_run.errors;
  EXPECT_EQ(tool_run.exit_code, 0);
}

// As a browser shows each page: the tool reads the page through Windows'
// file calls and hands --encoding utf-8 over the Windows command line.
TEST(RealConverterUnderWine, EveryPageShowsItsTextAsABrowserShowsIt) {
  ASSERT_TRUE(testing::wine_host_available()) << "runs under Wine only";
  TempFolder temp;
  const fs::path tool = tool_with_bridge(temp);
  const auto pages = testing::write_encoding_site(tool);
  run_tool(temp, tool);
  for (const auto& page : pages) {
    SCOPED_TRACE(page.source.string());
    const fs::path pdf = tool / "pb2" / page.target;
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const std::string text = text_in(pdf);
    EXPECT_NE(text.find(page.shown), std::string::npos) << text;
  }
}

// The first page of a PDF as pdftoppm draws it (PPM bytes); empty when it
// cannot be drawn.
std::string drawn(const fs::path& pdf) {
  const fs::path picture = fs::path(pdf).replace_extension("");
  if (run_on_host({"/usr/bin/pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-singlefile", host_path_of(pdf),
                   host_path_of(picture)}) != 0)
    return {};
  return read_file(fs::path(picture).replace_extension(".ppm"));
}

// Through the Windows command line: a still page looks exactly as after the
// converter's wait, and every page where something moves shows what came
// late.
TEST(RealConverterUnderWine, AStillPageLooksAsAfterTheWaitAndAMovingOneShowsWhatCameLate) {
  ASSERT_TRUE(testing::wine_host_available()) << "runs under Wine only";
  TempFolder temp;
  const fs::path tool = tool_with_bridge(temp);
  const auto pages = testing::write_timed_site(tool);
  run_tool(temp, tool);
  for (const auto& page : pages) {
    SCOPED_TRACE(page.source.string());
    const fs::path pdf = tool / "pb2" / page.target;
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const std::string text = text_in(pdf);
    if (!page.late.empty()) {
      EXPECT_NE(text.find(page.late), std::string::npos) << text;
      continue;
    }
    EXPECT_NE(text.find("Nothing on it moves"), std::string::npos) << text;
    const fs::path waited = temp.root / "waited.pdf";
    ASSERT_EQ(run_on_host({"/usr/bin/wkhtmltopdf", "--quiet", "--allow", host_path_of(tool / "pb"),
                           host_path_of(tool / "pb" / page.source), host_path_of(waited)}),
              0);
    const std::string picture = drawn(pdf);
    EXPECT_GT(picture.size(), 1000u);
    EXPECT_TRUE(picture == drawn(waited)) << "drawn otherwise than after the wait";
  }
}

// Pages in every legacy encoding the converter can be told, read through
// Windows' file calls, the encoding's name handed over the Windows command
// line: each PDF shows its page's letters and no other.
TEST(RealConverterUnderWine, LegacyPagesShowTheirTextAsABrowserShowsIt) {
  ASSERT_TRUE(testing::wine_host_available()) << "runs under Wine only";
  TempFolder temp;
  const fs::path tool = tool_with_bridge(temp);
  ASSERT_EQ(run_on_host({"/usr/bin/python3", MIRRORPDF_LEGACY_SAMPLE, "make", host_path_of(tool)}), 0);
  run_tool(temp, tool);
  EXPECT_EQ(run_on_host({"/usr/bin/python3", MIRRORPDF_LEGACY_SAMPLE, "check", host_path_of(tool)}), 0)
      << read_file(tool / "legacy-sample.txt");
}

// Text as UTF-8 and paths both ways ('/' between names).
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string percent_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      bytes += text[at];
    }
  }
  return bytes;
}

// Text percent-encoded but for the characters of a path that need no
// escape.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::string_view("/:-._~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      out += {'%', HEX[byte >> 4], HEX[byte & 15]};
    }
  }
  return out;
}

// A path's file: URL as a viewer on Windows has it: UTF-8, percent-encoded.
std::string url_of(const fs::path& path) { return "file:///" + escaped(utf8_of(path)); }

// A reference resolved against an absolute file: URL as a viewer resolves
// it (RFC 3986, section 5.2), without its fragment.
std::string resolved(const std::string& base, std::string reference) {
  reference.resize(std::min(reference.find('#'), reference.size()));
  const std::size_t colon = reference.find(':');
  if (colon != std::string::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(reference[0])) != 0 &&
      reference.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
          colon)
    return reference;
  // An absolute path as it is, a relative one after the base's folder.
  const std::string path =
      reference.starts_with("/") ? reference : base.substr(7, base.rfind('/') + 1 - 7) + reference;
  // The dot segments removed.
  std::vector<std::string> names;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    const bool last = end == path.size();
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    }
    if (name == "." || name == "..") {
      if (last) names.emplace_back();
    } else {
      names.push_back(name);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out = "file://";
  for (const std::string& name : names) out += "/" + name;
  return out;
}

// The link URIs of a PDF by a plain scan: each "/URI (...)" literal string
// by the object it lies in, a later object of that number (an appended
// update) replacing the earlier, in the order the objects first come.
std::vector<std::string> uris_in(const std::string& pdf) {
  std::vector<std::size_t> headers;  // where each "N G obj" is
  std::vector<std::string> numbers;
  for (std::size_t at = pdf.find(" obj"); at != std::string::npos; at = pdf.find(" obj", at + 1)) {
    std::size_t begin = pdf.find_last_not_of("0123456789 ", at - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::string number = pdf.substr(begin, pdf.find(' ', begin) - begin);
    if (number.empty() || begin >= at) continue;
    headers.push_back(at);
    numbers.push_back(number);
  }
  std::vector<std::string> order;
  std::map<std::string, std::string> uris;
  for (std::size_t at = pdf.find("/URI"); at != std::string::npos; at = pdf.find("/URI", at + 4)) {
    const std::size_t open = pdf.find_first_not_of(" \r\n", at + 4);
    if (open == std::string::npos || pdf[open] != '(') continue;
    std::string text;
    int depth = 0;
    for (std::size_t c = open; c < pdf.size(); ++c) {
      if (pdf[c] == '\\') {
        text += pdf[++c];
        continue;
      }
      if (pdf[c] == ')' && --depth == 0) break;
      if (pdf[c] != '(' || depth++ > 0) text += pdf[c];
    }
    const std::size_t holder =
        static_cast<std::size_t>(std::upper_bound(headers.begin(), headers.end(), at) - headers.begin());
    if (holder == 0) continue;
    const std::string& number = numbers[holder - 1];
    if (uris.insert_or_assign(number, text).second) order.push_back(number);
  }
  std::vector<std::string> out;
  for (const std::string& number : order) out.push_back(uris[number]);
  return out;
}

// The converter's own PDF: the file up to the end of its first %%EOF line.
std::string converters_part(const std::string& pdf) {
  std::size_t end = pdf.find("%%EOF");
  if (end == std::string::npos) return pdf;
  end += 5;
  if (end < pdf.size() && pdf[end] == '\r') ++end;
  if (end < pdf.size() && pdf[end] == '\n') ++end;
  return pdf.substr(0, end);
}

// The path as the Windows tool hands it where the code page cannot carry it.
fs::path short_form(const fs::path& path) {
  std::wstring out(MAX_PATH, L'\0');
  out.resize(GetShortPathNameW(path.c_str(), out.data(), MAX_PATH));
  return out;
}

// A link on a page of the site: what it leads to below pb, and what the
// PDF's link must then do.
struct SiteLink {
  std::string href;
  // The page below pb whose PDF it must open in the moved tree; empty where
  // the link is left as the converter wrote it, which is then written ("{pb}"
  // standing for pb's file: URL as the converter was handed pb, "{Z}" for the
  // test's folder on Wine's drive Z:). In a link, "{pb}" and "{host}" stand
  // for pb's and the test folder's absolute addresses.
  std::string opens;
  std::string written = {};
};

struct SitePage {
  std::string source;  // below pb, UTF-8
  bool handed_short;   // a name the code page cannot carry: handed in 8.3 form
  std::vector<SiteLink> links;
};

// A site linked in every direction is converted under Wine through the
// bridge, whose links read as the Windows builds write them, and its pb2
// moved elsewhere: there each link to a page of the tree opens that page's
// PDF, every other link is as the converter wrote it, and each PDF holds the
// converter's own bytes, text and looks, an update appended.
TEST(RealConverterUnderWine, TheMovedMirrorIsClickedThroughFromEveryPdf) {
  ASSERT_TRUE(testing::wine_host_available()) << "runs under Wine only";
  ASSERT_EQ(run_on_host({"/usr/bin/test", "-x", "/usr/bin/qpdf"}), 0) << "scripts/deps installs qpdf";
  const std::vector<SitePage> site{
      {"index.html",
       false,
       {{"same.html", "same.html"},
        {"same.html#part", "same.html"},
        {"{pb}/same.html", "same.html"},
        {"SAME.HTML", "same.html"},
        {"sub/inner.html", "sub/inner.html"},
        {"sub/deeper/leaf.html", "sub/deeper/leaf.html"},
        {"sibling/Next.HTML", "sibling/Next.HTML"},
        {"café menu.html", "café menu.html"},
        {"słowo.html", "słowo.html"},
        {"dział/strona.html", "dział/strona.html"},
        {"dom я.html", "", "{pb}/dom%20?.html"},
        {"grupa я/x.html", "", "{pb}/grupa%20?/x.html"},
        {"missing.html", "", "{pb}/missing.html"},
        {"missing café.html", "", "{pb}/missing%20caf%E9.html"},
        {"sub/list%202).html", "sub/list 2).html"},
        {"{host}/elsewhere.html", "", "{Z}/elsewhere.html"},
        {"http://example.com/page.html", "", "http://example.com/page.html"}}},
      {"same.html", false, {{"index.html", "index.html"}, {"same.html", "same.html"}}},
      {"sub/inner.html",
       false,
       {{"../index.html", "index.html"},
        {"../sibling/Next.HTML", "sibling/Next.HTML"},
        {"deeper/leaf.html", "sub/deeper/leaf.html"},
        {"../café%20menu.html", "café menu.html"}}},
      {"sub/list 2).html", false, {{"../missing (2.html", "", "{pb}/missing%20(2.html"}}},
      {"sub/deeper/leaf.html",
       false,
       {{"../../index.html", "index.html"},
        {"../inner.html", "sub/inner.html"},
        {"../../sibling/Next.HTML", "sibling/Next.HTML"}}},
      {"sibling/Next.HTML",
       false,
       {{"../sub/inner.html", "sub/inner.html"}, {"../słowo.html", "słowo.html"}}},
      {"café menu.html", false, {{"index.html", "index.html"}, {"dom ж.html", "", "{pb}/dom%20?.html"}}},
      {"słowo.html", true, {{"café menu.html", "café menu.html"}, {"sub/inner.html", "sub/inner.html"}}},
      {"dom я.html", true, {}},
      {"dom ж.html", true, {}},
      {"grupa я/x.html", true, {}},
      {"grupa ж/x.html", true, {}},
      {"dział/strona.html",
       true,
       {{"../index.html", "index.html"},
        {"inne.html", "dział/inne.html"},
        {"../dział/inne.html", "dział/inne.html"},
        {"../sub/inner.html", "sub/inner.html"},
        {"../słowo.html", "słowo.html"},
        {"../dom я.html", "", "{pb}/dom%20?.html"}}},
      {"dział/inne.html", true, {{"strona.html", "dział/strona.html"}}},
  };
  TempFolder temp;
  const fs::path tool = tool_with_bridge(temp);
  // pb's address as a Windows page gives it, and a host file's address,
  // which the Windows tool sees on drive Z:.
  const std::string long_pb = url_of(tool / "pb");
  const std::string host_root = escaped(host_path_of(temp.root));
  const auto placed = [&](std::string text, const std::string& pb) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{pb}", pb},
                                      {"{host}", "file://" + host_root},
                                      {"{Z}", "file:///Z:" + host_root}})
      if (text.starts_with(name)) text.replace(0, name.size(), value);
    return text;
  };
  for (std::size_t at = 0; at < site.size(); ++at) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><h1>Page " +
                       std::to_string(at) + " of the site</h1><p id=\"part\">Its words.</p>\n";
    for (std::size_t link = 0; link < site[at].links.size(); ++link)
      html += "<p><a href=\"" + placed(site[at].links[link].href, long_pb) + "\">Link " +
              std::to_string(link + 1) + "</a></p>\n";
    write_file(tool / "pb" / path_of(site[at].source), html + "</body></html>\n");
  }
  run_tool(temp, tool);
  // The bridge's own folders are gone.
  for (const auto& entry : fs::directory_iterator(temp.root)) EXPECT_EQ(entry.path().filename(), "the tool");
  // Where the converter was handed pb: as it is, or in its 8.3 form.
  const std::string short_pb = url_of(short_form(tool / "pb"));
  ASSERT_NE(short_pb, long_pb);

  const fs::path moved = temp.root / "moved" / "mirror";
  fs::create_directories(moved.parent_path());
  fs::rename(tool / "pb2", moved);
  for (const SitePage& page : site) {
    const fs::path pdf = moved / path_of(page.source).replace_extension(".pdf");
    SCOPED_TRACE(page.source);
    const std::string bytes = read_file(pdf);
    ASSERT_FALSE(bytes.empty());
    const std::string converters = converters_part(bytes);
    const fs::path own = temp.root / "own.pdf";
    write_file(own, converters);
    for (const fs::path& checked : {pdf, own})
      EXPECT_EQ(run_on_host(
                    {"/bin/sh", "-c", "exec /usr/bin/qpdf --check \"$0\" >/dev/null", host_path_of(checked)}),
                0)
          << checked;

    const std::vector<std::string> read = uris_in(bytes);
    const std::vector<std::string> written = uris_in(converters);
    ASSERT_EQ(read.size(), page.links.size());
    ASSERT_EQ(written.size(), page.links.size());
    bool rewritten = false;
    for (std::size_t at = 0; at < page.links.size(); ++at) {
      const SiteLink& link = page.links[at];
      SCOPED_TRACE(link.href);
      if (link.opens.empty()) {
        EXPECT_EQ(written[at], placed(link.written, page.handed_short ? short_pb : long_pb));
        EXPECT_EQ(read[at], written[at]);
        continue;
      }
      rewritten = true;
      const std::string url = resolved(url_of(pdf), read[at]);
      const fs::path opened = moved / path_of(link.opens).replace_extension(".pdf");
      EXPECT_EQ(url.substr(0, 8), "file:///") << read[at];
      EXPECT_EQ(percent_decoded(url.substr(8)), utf8_of(opened)) << read[at] << " from " << written[at];
      EXPECT_TRUE(fs::is_regular_file(opened));
    }
    // Only an update that changes a link is appended.
    EXPECT_EQ(bytes.size() > converters.size(), rewritten);
    EXPECT_EQ(text_in(pdf), text_in(own));
    EXPECT_NE(text_in(pdf).find("of the site"), std::string::npos);
    const std::string picture = drawn(pdf);
    EXPECT_GT(picture.size(), 1000u);
    EXPECT_TRUE(picture == drawn(own)) << "drawn otherwise than the converter's own PDF";
  }
}

}  // namespace
}  // namespace mirrorpdf
