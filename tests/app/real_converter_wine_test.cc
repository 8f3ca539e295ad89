// The Windows tool under Wine with the real converter: the bridge beside it
// as bin\wkhtmltopdf.exe runs this machine's wkhtmltopdf, and the PDFs it
// leaves look like their pages and hold their text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace mirrorpdf
