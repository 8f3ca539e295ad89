// The Windows tool with a converter that reads its command line through the
// ANSI code page, as the real one does: every page reaches it, whatever
// letters its path holds, and becomes its PDF under its own name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tool_run.h"
#include "support/tiny_pdf.h"

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using testing::path_of;
using testing::read_file;
using testing::Site;
using testing::write_file;

// Code page 1252, as on a Western Windows: Wine takes it from the Unix
// locale, which cmake/wine-run sets. Anything else would test another case.
void expect_western_code_page() { ASSERT_EQ(GetACP(), 1252u) << "cmake/wine-run sets LANG=C.UTF-8"; }

fs::path ansi_converter() {
  wchar_t own[4096];
  const DWORD length = GetModuleFileNameW(nullptr, own, 4096);
  return fs::path(std::wstring(own, length)).parent_path() / "ansi_converter.exe";
}

void use_ansi_converter(const Site& site) {
  fs::copy_file(ansi_converter(), site.tool / testing::CONVERTER_NAME);
}

std::string content_of(const std::string& page) { return "<p>" + page + "</p>"; }

// Cyrillic, CJK and Thai names, one whose letters 1252 only best-fits, a
// folder with such a name, and one the code page carries.
const std::vector<std::pair<std::string, std::string>> PAGES = {
    {"Влад.html", "Влад.pdf"}, {"日本 page.html", "日本 page.pdf"},     {"ภาษา.htm", "ภาษา.pdf"},
    {"łódź.html", "łódź.pdf"}, {"Ελλάδα/page.html", "Ελλάδα/page.pdf"}, {"café.html", "café.pdf"},
};

TEST(AnsiConverter, EveryPageBecomesItsPdfUnderItsOwnName) {
  expect_western_code_page();
  Site site(false);
  use_ansi_converter(site);
  for (const auto& [page, pdf] : PAGES) write_file(site.pb(page), content_of(page));
  const auto runs = site.run();
  EXPECT_EQ(runs.size(), PAGES.size());
  for (const auto& [page, pdf] : PAGES) {
    SCOPED_TRACE(page);
    EXPECT_EQ(read_file(site.pb2(pdf)), testing::pdf_holding(content_of(page)));
  }
  // Where the code page carries every path the command line is as it was.
  const std::string converter = testing::utf8_of(site.tool) + "\\" + testing::native(testing::CONVERTER_NAME);
  bool found = false;
  for (const auto& run : runs) {
    // The page's own text is UTF-8 beyond ASCII.
    if (run.arguments.size() != 8 || run.arguments[6] != site.source_text("café.html")) continue;
    found = true;
    EXPECT_EQ(run.fields.at("cmdline"), "\"" + converter + "\" --allow \"" + site.allowed_text() +
                                            "\" --encoding utf-8 --javascript-delay 0 \"" +
                                            site.source_text("café.html") + "\" \"" +
                                            site.written_text("café.pdf") + "\"");
  }
  EXPECT_TRUE(found) << "café.html was not handed over exactly";
}

TEST(AnsiConverter, AToolFolderTheCodePageCannotCarry) {
  expect_western_code_page();
  Site site(false, "tool Влад");
  use_ansi_converter(site);
  for (const std::string page : {"a.html", "sub/b.html"}) write_file(site.pb(page), content_of(page));
  site.run();
  EXPECT_EQ(read_file(site.pb2("a.pdf")), testing::pdf_holding(content_of("a.html")));
  EXPECT_EQ(read_file(site.pb2("sub/b.pdf")), testing::pdf_holding(content_of("sub/b.html")));
}

// Letters 1252 lacks but "best fits" to others, which the converter would
// read as those: 'ł' as 'l' (another page, another PDF written over),
// fullwidth '．．＼' as "..\" (a target outside pb2) and '＂' as '"' (a
// name that adds arguments of its own). Each page is converted under its
// own name, or passed over; nothing else is read or written. Wine makes
// short names on every volume: where a volume makes none the pages are
// passed over, which choose_handed's table shows.
const std::vector<std::pair<std::string, std::string>> LOOK_ALIKES = {
    {"lodz.html", "lodz.pdf"},
    {"łodz.html", "łodz.pdf"},
    {"．．＼．．＼．．＼escaped.html", "．．＼．．＼．．＼escaped.pdf"},
    {"a＂ --enable-local-file-access ＂b.html", "a＂ --enable-local-file-access ＂b.pdf"},
    {"．．＼up/page.html", "．．＼up/page.pdf"},
    {"x＂ --quiet ＂y/page.html", "x＂ --quiet ＂y/page.pdf"},
    {"l/page.html", "l/page.pdf"},
    {"ł/page.html", "ł/page.pdf"},
};

void expect_look_alikes_converted(const std::string& tool_folder) {
  expect_western_code_page();
  Site site(false, tool_folder);
  use_ansi_converter(site);
  for (const auto& [page, pdf] : LOOK_ALIKES) write_file(site.pb(page), content_of(page));
  // Checks that nothing outside pb2 changed and no file there but the
  // targets handed over, and that each converter got its page and file to
  // write last, after the options.
  const auto runs = site.run();
  EXPECT_EQ(runs.size(), LOOK_ALIKES.size());
  for (const auto& [page, pdf] : LOOK_ALIKES) {
    SCOPED_TRACE(page);
    EXPECT_EQ(read_file(site.pb2(pdf)), testing::pdf_holding(content_of(page)));
  }
  for (const auto& run : runs) {
    ASSERT_GE(run.arguments.size(), 4u);
    EXPECT_EQ(run.arguments[0], "--allow");
    for (const std::string& argument : run.arguments) {
      // As the converter read them: nothing the code page made up.
      EXPECT_EQ(argument.find('"'), std::string::npos) << argument;
      EXPECT_EQ(argument.find(".."), std::string::npos) << argument;
      EXPECT_EQ(argument.find("--enable"), std::string::npos) << argument;
    }
  }
}

TEST(AnsiConverter, LookAlikesTheCodePageWouldBestFitReachNothingElse) {
  expect_look_alikes_converted(testing::TOOL_FOLDER);
}

TEST(AnsiConverter, LookAlikesInTheToolsOwnFolder) { expect_look_alikes_converted("tool ＂ --quiet ＂ ł"); }

TEST(AnsiConverter, AFailedConversionLeavesNothingAndAnOlderPdfStays) {
  expect_western_code_page();
  Site site(false);
  use_ansi_converter(site);
  for (const auto& [page, pdf] : PAGES) write_file(site.pb(page), content_of(page));
  write_file(site.pb2("日本 page.pdf"), "an older PDF");
  site.run("exit7");
  for (const auto& [page, pdf] : PAGES) {
    if (pdf == "日本 page.pdf") continue;
    EXPECT_FALSE(fs::exists(site.pb2(pdf))) << pdf;
  }
  EXPECT_EQ(read_file(site.pb2("日本 page.pdf")), "an older PDF");
}

}  // namespace
}  // namespace mirrorpdf
