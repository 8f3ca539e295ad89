// The tool with the real converter: the PDFs it leaves look like their
// pages (their own stylesheet and image, nothing from outside pb) and hold
// their text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
fs::path tool_with_converter(const TempFolder& temp, const fs::path& converter) {
  const fs::path tool = temp.root / "tool";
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

}  // namespace
}  // namespace mirrorpdf
