// The tool with the real converter: the PDFs it leaves look like their
// pages (their own stylesheet and image, nothing from outside pb) and hold
// their text.
#include <gtest/gtest.h>

#include <cstdlib>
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

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TempFolder;

const fs::path CONVERTER = "/usr/bin/wkhtmltopdf";
const fs::path PDF_TO_TEXT = "/usr/bin/pdftotext";
const fs::path PDF_TO_PPM = "/usr/bin/pdftoppm";
const fs::path QPDF = "/usr/bin/qpdf";

TEST(RealConverter, EveryPageBecomesAPdfThatLooksLikeItAndHoldsItsText) {
  ASSERT_TRUE(fs::exists(CONVERTER)) << "scripts/deps installs wkhtmltopdf";
  ASSERT_TRUE(fs::exists(PDF_TO_TEXT) && fs::exists(PDF_TO_PPM)) << "scripts/deps installs poppler-utils";
  TempFolder temp;
  const fs::path tool = temp.root / "tool";
  fs::create_directories(tool / "bin");
  fs::copy_file(MIRRORPDF_BINARY, tool / "mirrorpdf");
  fs::create_symlink(CONVERTER, tool / "bin" / "wkhtmltopdf");
  const auto pages =
      testing::write_styled_site(tool, testing::file_address((tool / "elsewhere.png").string()));

  const auto tool_run =
      testing::run_confined(tool / "mirrorpdf", {}, temp.root, {temp.root}, {}, std::chrono::seconds(60));
  EXPECT_TRUE(tool_run.started) << tool_run.errors;
  EXPECT_EQ(tool_run.exit_code, 0);
  EXPECT_EQ(tool_run.output + tool_run.errors, "");

  for (const auto& page : pages) {
    const fs::path pdf = tool / "pb2" / page.target;
    SCOPED_TRACE(pdf.string());
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const auto text = run_program(PDF_TO_TEXT, {pdf.string(), "-"}, temp.root);
    EXPECT_EQ(text.exit_code, 0) << text.errors;
    EXPECT_NE(text.output.find(page.words), std::string::npos) << text.output;

    const fs::path picture = temp.root / "first-page";
    const auto render = run_program(
        PDF_TO_PPM, {"-r", "30", "-f", "1", "-l", "1", "-singlefile", pdf.string(), picture.string()},
        temp.root);
    ASSERT_EQ(render.exit_code, 0) << render.errors;
    testing::expect_looks_like_its_page(testing::read_ppm(fs::path(picture).replace_extension(".ppm")));
  }
}

// Sets up a tool folder whose converter is the given program; returns it.
fs::path tool_with_converter(const TempFolder& temp, const fs::path& converter,
                             const std::string& name = "tool") {
  const fs::path tool = temp.root / name;
  fs::create_directories(tool / "bin");
  fs::copy_file(MIRRORPDF_BINARY, tool / "mirrorpdf");
  fs::create_symlink(converter, tool / "bin" / "wkhtmltopdf");
  return tool;
}

void run_tool(const TempFolder& temp, const fs::path& tool) {
  const auto tool_run =
      testing::run_confined(tool / "mirrorpdf", {}, temp.root, {temp.root}, {}, std::chrono::seconds(120));
  EXPECT_TRUE(tool_run.started) << tool_run.errors;
  EXPECT_FALSE(tool_run.timed_out);
  EXPECT_EQ(tool_run.exit_code, 0);
  EXPECT_EQ(tool_run.output + tool_run.errors, "");
}

std::string text_of_pdf(const fs::path& pdf, const fs::path& folder) {
  const auto text = run_program(PDF_TO_TEXT, {pdf.string(), "-"}, folder);
  EXPECT_EQ(text.exit_code, 0) << text.errors;
  return text.output;
}

// A page that declares no encoding shows its text as a browser shows it:
// UTF-8 as UTF-8, Windows-1252 as Windows-1252, and a declared encoding as
// declared.
TEST(RealConverter, EveryPageShowsItsTextAsABrowserShowsIt) {
  ASSERT_TRUE(fs::exists(CONVERTER) && fs::exists(PDF_TO_TEXT));
  TempFolder temp;
  const fs::path tool = tool_with_converter(temp, CONVERTER);
  const auto pages = testing::write_encoding_site(tool);
  run_tool(temp, tool);
  for (const auto& page : pages) {
    SCOPED_TRACE(page.source.string());
    const fs::path pdf = tool / "pb2" / page.target;
    ASSERT_TRUE(fs::is_regular_file(pdf));
    EXPECT_NE(text_of_pdf(pdf, temp.root).find(page.shown), std::string::npos) << text_of_pdf(pdf, temp.root);
  }
}

// The first page of a PDF as pdftoppm draws it (PPM bytes).
std::string drawn(const fs::path& pdf, const fs::path& folder) {
  const fs::path picture = folder / "drawn";
  const auto render = run_program(
      PDF_TO_PPM, {"-r", "40", "-f", "1", "-l", "1", "-singlefile", pdf.string(), picture.string()}, folder);
  EXPECT_EQ(render.exit_code, 0) << render.errors;
  return testing::read_file(fs::path(picture).replace_extension(".ppm"));
}

// A still page, printed without the converter's wait, looks exactly as
// after it; on every page where something moves the converter still waits
// and the PDF shows what came late.
TEST(RealConverter, AStillPageLooksAsAfterTheWaitAndAMovingOneShowsWhatCameLate) {
  ASSERT_TRUE(fs::exists(CONVERTER) && fs::exists(PDF_TO_TEXT) && fs::exists(PDF_TO_PPM));
  TempFolder temp;
  const fs::path tool = tool_with_converter(temp, CONVERTER);
  const auto pages = testing::write_timed_site(tool);
  run_tool(temp, tool);
  for (const auto& page : pages) {
    SCOPED_TRACE(page.source.string());
    const fs::path pdf = tool / "pb2" / page.target;
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const std::string text = text_of_pdf(pdf, temp.root);
    if (!page.late.empty()) {
      EXPECT_NE(text.find(page.late), std::string::npos) << text;
      continue;
    }
    EXPECT_NE(text.find("Nothing on it moves"), std::string::npos) << text;
    const fs::path waited = temp.root / "waited.pdf";
    ASSERT_EQ(run_program(CONVERTER,
                          {"--quiet", "--allow", (tool / "pb").string(), (tool / "pb" / page.source).string(),
                           waited.string()},
                          temp.root)
                  .exit_code,
              0);
    const std::string picture = drawn(pdf, temp.root);
    EXPECT_GT(picture.size(), 1000u);
    EXPECT_TRUE(picture == drawn(waited, temp.root)) << "drawn otherwise than after the wait";
  }
}

// Pages in every legacy encoding the converter can be told, undeclared, from
// translations the detector never saw: each PDF shows its page's letters and
// no other.
TEST(RealConverter, LegacyPagesShowTheirTextAsABrowserShowsIt) {
  ASSERT_TRUE(fs::exists(CONVERTER) && fs::exists(PDF_TO_TEXT));
  TempFolder temp;
  const fs::path tool = tool_with_converter(temp, CONVERTER);
  const auto made =
      run_program("/usr/bin/python3", {MIRRORPDF_LEGACY_SAMPLE, "make", tool.string()}, temp.root);
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  run_tool(temp, tool);
  const auto checked =
      run_program("/usr/bin/python3", {MIRRORPDF_LEGACY_SAMPLE, "check", tool.string()}, temp.root);
  EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
}

// The converter killed while it writes a long page (as a crash, a log-off or
// a restart at night would end it): the older PDF stays byte for byte, and
// the next page's complete PDF still replaces its older one.
TEST(RealConverter, KilledWhileItWritesTheOlderPdfStays) {
  ASSERT_TRUE(fs::exists(CONVERTER) && fs::exists(PDF_TO_TEXT));
  TempFolder temp;
  // Kills the real converter once the long page's output passes 100 kB,
  // and leaves a mark that it did.
  const fs::path killer = temp.root / "killing-converter";
  testing::write_file(killer,
                      "#!/bin/sh\n"
                      "for last; do :; done\n"
                      "case \"$last\" in\n"
                      "  */long.pdf.partial)\n"
                      "    " +
                          CONVERTER.string() +
                          " \"$@\" & pid=$!\n"
                          "    while kill -0 $pid 2>/dev/null; do\n"
                          "      size=$(stat -c %s \"$last\" 2>/dev/null || echo 0)\n"
                          "      if [ \"$size\" -gt 100000 ]; then\n"
                          "        kill -9 $pid; echo \"$size\" > \"" +
                          (temp.root / "killed").string() +
                          "\"; exit 137\n"
                          "      fi\n"
                          "      sleep 0.02\n"
                          "    done\n"
                          "    wait $pid ;;\n"
                          "  *) exec " +
                          CONVERTER.string() +
                          " \"$@\" ;;\n"
                          "esac\n");
  fs::permissions(killer, fs::perms::owner_all);
  const fs::path tool = tool_with_converter(temp, killer);
  std::string long_page = "<html><body>";
  for (int i = 0; i < 20000; ++i)
    long_page += "<p>Paragraph " + std::to_string(i) + " of a long page, with words enough for a line.</p>\n";
  testing::write_file(tool / "pb" / "long.html", long_page + "</body></html>");
  testing::write_file(tool / "pb" / "short.html", "<p>The newer short page</p>");
  // Yesterday's PDFs, complete.
  fs::create_directories(tool / "pb2");
  for (const char* name : {"long", "short"}) {
    const fs::path old_page = temp.root / (std::string(name) + "-yesterday.html");
    testing::write_file(old_page, std::string("<p>Yesterday's ") + name + " page</p>");
    ASSERT_EQ(run_program(CONVERTER, {"--quiet", old_page.string(), (tool / "pb2" / name).string() + ".pdf"},
                          temp.root)
                  .exit_code,
              0);
  }
  const std::string older_long = testing::read_file(tool / "pb2" / "long.pdf");
  ASSERT_EQ(older_long.substr(0, 5), "%PDF-");

  run_tool(temp, tool);
  ASSERT_TRUE(fs::exists(temp.root / "killed")) << "the converter finished before it could be killed";
  EXPECT_EQ(testing::read_file(tool / "pb2" / "long.pdf"), older_long);
  EXPECT_NE(text_of_pdf(tool / "pb2" / "short.pdf", temp.root).find("The newer short page"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(tool / "pb2" / "long.pdf.partial"));
  EXPECT_FALSE(fs::exists(tool / "pb2" / "short.pdf.partial"));
}

// Node, from Debian or from another package; empty when there is none.
fs::path node_program() {
  if (fs::exists("/usr/bin/node")) return "/usr/bin/node";
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "node";
    if (candidate.is_absolute() && fs::is_regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// A link as a browser's viewer reads it: pdf.js, through pdf_links.mjs.
struct ReadLink {
  std::string kind;      // uri, dest or other
  std::string uri;       // a URI's bytes as the PDF holds them
  std::string resolved;  // the URL it resolves to against the PDF's own file: URL
  fs::path path;         // that URL's file, for a file: URL
};

// Every link of each PDF, by its path, in the order of its pages and their
// annotations.
std::map<std::string, std::vector<ReadLink>> links_of(const std::vector<fs::path>& pdfs,
                                                      const fs::path& folder) {
  std::vector<std::string> arguments{MIRRORPDF_PDF_LINKS, MIRRORPDF_PDFJS};
  for (const auto& pdf : pdfs) arguments.push_back(pdf.string());
  const auto read = run_program(node_program(), arguments, folder, {}, std::chrono::seconds(120));
  EXPECT_EQ(read.exit_code, 0) << read.output << read.errors;
  std::map<std::string, std::vector<ReadLink>> links;
  std::size_t start = 0;
  while (start < read.output.size()) {
    std::size_t end = read.output.find('\n', start);
    if (end == std::string::npos) end = read.output.size();
    std::vector<std::string> fields;
    for (std::size_t at = start;;) {
      const std::size_t tab = read.output.find('\t', at);
      if (tab == std::string::npos || tab > end) {
        fields.push_back(read.output.substr(at, end - at));
        break;
      }
      fields.push_back(read.output.substr(at, tab - at));
      at = tab + 1;
    }
    start = end + 1;
    EXPECT_TRUE(fields.size() == 3 || fields.size() == 6) << read.output;
    if (fields.size() < 3) continue;
    ReadLink link{fields[2], "", "", ""};
    if (fields.size() == 6) {
      link.uri = fields[3];
      link.resolved = fields[4];
      link.path = fields[5];
    }
    links[fields[0]].push_back(link);
  }
  return links;
}

// The converter's own PDF within the file the tool left: up to the end of
// the first %%EOF line, after which an appended update begins.
std::string converter_part(const std::string& pdf) {
  std::size_t end = pdf.find("%%EOF");
  if (end == std::string::npos) return pdf;
  end += 5;
  if (end < pdf.size() && pdf[end] == '\r') ++end;
  if (end < pdf.size() && pdf[end] == '\n') ++end;
  return pdf.substr(0, end);
}

struct SiteLink {
  std::string href;  // as the page writes it
  // The PDF below pb2 it must open; empty where the link is to stay as the
  // converter wrote it, which is then left: with a scheme as it is, else a
  // path below the tool folder as its file: URL.
  std::string opens;
  std::string left;
};

struct SitePage {
  std::string source;  // below pb
  std::string target;  // below pb2
  std::vector<SiteLink> links;
};

// A site linked in every direction is converted and its pb2 moved
// elsewhere; there a browser's viewer follows every link: each to a page of
// the tree opens that page's moved PDF, every other one is the converter's
// URI as it wrote it. The update that made them so follows the converter's
// own PDF, appended, and changes nothing a reader sees.
TEST(RealConverter, TheMovedMirrorIsClickedThroughAsABrowsersViewerFollowsItsLinks) {
  ASSERT_TRUE(fs::exists(CONVERTER) && fs::exists(PDF_TO_TEXT) && fs::exists(PDF_TO_PPM));
  ASSERT_TRUE(fs::exists(QPDF)) << "scripts/deps installs qpdf";
  ASSERT_FALSE(node_program().empty()) << "scripts/deps links installs Node";
  ASSERT_TRUE(fs::exists(fs::path(MIRRORPDF_PDFJS) / "legacy" / "build" / "pdf.mjs"))
      << "scripts/deps links installs pdf.js into " << MIRRORPDF_PDFJS;
  const std::string naive_page = "na\xc3\xafve page";  // a space and a non-ASCII letter
  const std::vector<SitePage> site = {
      {"index.html",
       "index.pdf",
       {{"same.html", "same.pdf", ""},
        {"sub/child.html", "sub/child.pdf", ""},
        {"index.html", "index.pdf", ""},
        {"#top", "index.pdf", ""},
        {"same.html#part", "same.pdf", ""},
        {"same.html?q=1", "same.pdf", ""},
        {"Upper.HTML", "Upper.pdf", ""},
        {"sub/" + naive_page + ".html", "sub/" + naive_page + ".pdf", ""},
        {"album.html/inner.html", "album.html/inner.pdf", ""},
        {"sub/odd%231%3F2%253.html", "sub/odd#1?2%3.pdf", ""},
        {"./a:b.html", "a:b.pdf", ""},
        {"missing.html", "", "pb/missing.html"},
        {"notes.txt", "", "pb/notes.txt"},
        {"http://example.com/page.html", "", "http://example.com/page.html"},
        {"../outside.html", "", "outside.html"}}},
      {"sub/child.html",
       "sub/child.pdf",
       {{"../index.html", "index.pdf", ""},
        {"../other/far.html", "other/far.pdf", ""},
        {naive_page + ".html", "sub/" + naive_page + ".pdf", ""},
        {"deep/leaf.html", "sub/deep/leaf.pdf", ""},
        {"../../outside.html", "", "outside.html"}}},
      {"sub/" + naive_page + ".html",
       "sub/" + naive_page + ".pdf",
       {{naive_page + ".html", "sub/" + naive_page + ".pdf", ""}, {"../Upper.HTML", "Upper.pdf", ""}}},
      {"sub/deep/leaf.html",
       "sub/deep/leaf.pdf",
       {{"../../other/far.html", "other/far.pdf", ""}, {"../../same.html", "same.pdf", ""}}},
      {"other/far.html", "other/far.pdf", {{"../sub/child.html", "sub/child.pdf", ""}}},
      {"Upper.HTML", "Upper.pdf", {{"sub/deep/leaf.html", "sub/deep/leaf.pdf", ""}}},
      {"album.html/inner.html", "album.html/inner.pdf", {{"../index.html", "index.pdf", ""}}},
      {"same.html", "same.pdf", {}},
      // Names that hold what a URI reference reads otherwise: a query, a
      // fragment, an escape, a scheme.
      {"sub/odd#1?2%3.html", "sub/odd#1?2%3.pdf", {{"odd%231%3F2%253.html#x", "sub/odd#1?2%3.pdf", ""}}},
      {"a:b.html", "a:b.pdf", {{"./a:b.html", "a:b.pdf", ""}}},
      // Nothing to rewrite: the converter's PDF stays as it is.
      {"plain.html",
       "plain.pdf",
       {{"album.html", "", "pb/album.html"},
        {"Same.html", "", "pb/Same.html"},
        {"../pb.old/page.html", "", "pb.old/page.html"},
        {"mailto:someone@example.com", "", "mailto:someone@example.com"}}},
  };

  TempFolder temp;
  const fs::path tool = tool_with_converter(temp, CONVERTER, "the site \xc3\xbc");
  for (const auto& page : site) {
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body><h1>Page " + page.source + "</h1>\n";
    for (std::size_t at = 0; at < page.links.size(); ++at)
      html += "<p><a href=\"" + page.links[at].href + "\">Link " + std::to_string(at + 1) + "</a></p>\n";
    testing::write_file(tool / "pb" / page.source, html + "<p id=\"part\">The end</p></body></html>\n");
  }
  testing::write_file(tool / "pb" / "notes.txt", "Notes, not a page\n");
  testing::write_file(tool / "outside.html", "<h1>Beside pb</h1>\n");
  testing::write_file(tool / "pb.old" / "page.html", "<h1>In a folder whose name begins as pb's</h1>\n");
  run_tool(temp, tool);

  const fs::path moved = temp.root / "moved \xc3\xa4" / "mirror";
  fs::create_directories(moved.parent_path());
  fs::rename(tool / "pb2", moved);

  // What the converter wrote, cut from each PDF, and what the tool made of it.
  std::vector<fs::path> pdfs;
  std::vector<fs::path> converter_pdfs;
  for (std::size_t at = 0; at < site.size(); ++at) {
    const fs::path pdf = moved / site[at].target;
    const std::string bytes = testing::read_file(pdf);
    ASSERT_EQ(bytes.substr(0, 5), "%PDF-") << pdf;
    pdfs.push_back(pdf);
    converter_pdfs.push_back(temp.root / "converter" / (std::to_string(at) + ".pdf"));
    testing::write_file(converter_pdfs.back(), converter_part(bytes));
  }
  std::vector<fs::path> every_pdf = pdfs;
  every_pdf.insert(every_pdf.end(), converter_pdfs.begin(), converter_pdfs.end());
  auto links = links_of(every_pdf, temp.root);

  const std::string pb_address = testing::file_address((tool / "pb").string()) + "/";
  for (std::size_t at = 0; at < site.size(); ++at) {
    const SitePage& page = site[at];
    SCOPED_TRACE(page.source);
    const std::string bytes = testing::read_file(pdfs[at]);
    const std::string converters = testing::read_file(converter_pdfs[at]);
    bool rewritten = false;
    for (const auto& link : page.links) rewritten = rewritten || !link.opens.empty();
    if (rewritten)
      EXPECT_GT(bytes.size(), converters.size()) << "no update appended";
    else
      EXPECT_EQ(bytes.size(), converters.size()) << "an update where no link changes";

    const auto checked = run_program(QPDF, {"--check", pdfs[at].string()}, temp.root);
    EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
    EXPECT_EQ(text_of_pdf(pdfs[at], temp.root), text_of_pdf(converter_pdfs[at], temp.root));
    EXPECT_NE(text_of_pdf(pdfs[at], temp.root).find("Page " + page.source), std::string::npos);
    const std::string picture = drawn(pdfs[at], temp.root);
    EXPECT_GT(picture.size(), 1000u);
    EXPECT_TRUE(picture == drawn(converter_pdfs[at], temp.root))
        << "drawn otherwise than the converter's PDF";

    const auto& read = links[pdfs[at].string()];
    const auto& written = links[converter_pdfs[at].string()];
    ASSERT_EQ(read.size(), page.links.size());
    ASSERT_EQ(written.size(), page.links.size());
    for (std::size_t link = 0; link < page.links.size(); ++link) {
      const SiteLink& expected = page.links[link];
      SCOPED_TRACE(expected.href);
      EXPECT_EQ(read[link].kind, "uri");
      if (!expected.opens.empty()) {
        EXPECT_EQ(written[link].uri.substr(0, pb_address.size()), pb_address) << written[link].uri;
        EXPECT_EQ(read[link].path, moved / expected.opens) << read[link].uri << " -> " << read[link].resolved;
        EXPECT_TRUE(fs::is_regular_file(read[link].path)) << read[link].resolved;
      } else {
        const std::string left = expected.left.find(':') != std::string::npos
                                     ? expected.left
                                     : testing::file_address((tool / expected.left).string());
        EXPECT_EQ(read[link].uri, left);
        EXPECT_EQ(read[link].uri, written[link].uri);
      }
    }
  }
}

}  // namespace
}  // namespace mirrorpdf
