// The tool with the real converter: the PDFs it leaves look like their
// pages (their own stylesheet and image, nothing from outside pb) and hold
// their text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/picture.h"
#include "support/run_program.h"
#include "support/styled_site.h"
#include "support/temp_folder.h"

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

}  // namespace
}  // namespace mirrorpdf
