// The page job against the fake platform: what becomes of the file the
// converter writes, whatever the converter answers, and which pages get the
// encoding option and which the converter's wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "content/alike_pages.h"
#include "content/content_rules.h"
#include "driver/conversion.h"
#include "driver/fake_platform.h"
#include "platform/launcher.h"

namespace mirrorpdf {
namespace {

using testing::fake_system;

const std::u16string PAGE = u"/t/pb/p.html";
const std::u16string TARGET = u"/t/pb2/p.pdf";
const std::u16string WRITTEN = u"/t/pb2/p.pdf.partial";
const std::string COMPLETE = "%PDF-1.4\n%x\nstartxref\n9\n%%EOF\n";

// Runs the tool over one page of the given content.
void run_one(const std::string& page, const std::string& converter_writes, int launch_result) {
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {{{u"p.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  fake_system().files[PAGE] = page;
  fake_system().files[TARGET] = "older";
  fake_system().converter_writes = converter_writes;
  fake_system().launch_result = launch_result;
  run_conversion(u"/t/");
  ASSERT_EQ(fake_system().launched.size(), 1u);
}

TEST(PageJob, WhatTheConverterLeftReplacesTheTargetOnlyWhenCompleteAndStaysWhereItWasNotSeenToEnd) {
  struct Case {
    const char* label;
    std::string writes;
    int result;
    std::string target;                   // what the target holds afterwards
    std::vector<std::u16string> removed;  // in order; the first before the start
    bool written_stays;
  };
  const Case cases[] = {
      {"complete", COMPLETE, 1, COMPLETE, {WRITTEN}, false},
      {"half", COMPLETE.substr(0, 12), 1, "older", {WRITTEN, WRITTEN}, false},
      {"nothing, not started", "", 0, "older", {WRITTEN, WRITTEN}, false},
      // It may still hold the file: neither judged nor removed.
      {"complete, not seen to end", COMPLETE, LAUNCH_NOT_ENDED, "older", {WRITTEN}, true},
      {"half, not seen to end", COMPLETE.substr(0, 12), LAUNCH_NOT_ENDED, "older", {WRITTEN}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run_one("<p>page</p>", c.writes, c.result);
    EXPECT_EQ(fake_system().launched[0].back(), WRITTEN);
    EXPECT_EQ(fake_system().files[TARGET], c.target);
    EXPECT_EQ(fake_system().removed, c.removed);
    EXPECT_EQ(fake_system().files.count(WRITTEN), c.written_stays ? 1u : 0u);
  }
}

// A one-page PDF whose page holds a link annotation per URI, each with its
// action inside it, as the converter writes them.
std::string pdf_with_links(const std::vector<std::string>& uris) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
  std::string annots;
  for (const std::string& uri : uris) {
    annots += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /A << /Type /Action "
        "/S /URI /URI (" +
        uri + ") >> >>");
  }
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [" + annots + "] >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// The URIs of the links a PDF holds, its update read as a reader would: the
// newest version of each object wins.
std::vector<std::string> uris_in(const std::string& pdf) {
  std::map<int, std::string> newest;  // object number -> its URI
  for (std::size_t at = pdf.find(" 0 obj\n"); at != std::string::npos; at = pdf.find(" 0 obj\n", at + 1)) {
    const std::size_t start = pdf.rfind('\n', at) + 1;
    const std::size_t uri = pdf.find("/URI (", at);
    const std::size_t end = pdf.find("endobj", at);
    if (uri == std::string::npos || uri > end) continue;
    newest[std::stoi(pdf.substr(start, at - start))] = pdf.substr(uri + 6, pdf.find(") >>", uri) - uri - 6);
  }
  std::vector<std::string> uris;
  for (const auto& [object, uri] : newest) uris.push_back(uri);
  return uris;
}

TEST(PageJob, LinksToPagesOfTheTreeLeadToTheirPdfsAndTheConvertersBytesStay) {
  const std::string converted =
      pdf_with_links({"file:///t/pb/sub/q.html#part", "file:///t/pb/missing.html", "https://example.com/",
                      "file:///t/pb/style.css", "file:///t/pb/a%3Fb/r.html"});
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {
      {{u"p.html", ENTRY_FILE}, {u"sub", ENTRY_FOLDER}, {u"a?b", ENTRY_FOLDER}},
      u"",
      testing::Identity::KNOWN,
      0};
  fake_system().folders[u"/t/pb/sub"] = {{{u"q.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  // A POSIX name is literal: '?' is a letter like any other.
  fake_system().folders[u"/t/pb/a?b"] = {{{u"r.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  fake_system().files[u"/t/pb/a?b/r.html"] = "<p>r</p>";
  fake_system().files[PAGE] = "<p>page</p>";
  fake_system().files[u"/t/pb/sub/q.html"] = "";  // empty, and still a page
  fake_system().files[u"/t/pb/style.css"] = "p {}";
  fake_system().converter_writes = converted;
  run_conversion(u"/t/");

  const std::string& target = fake_system().files[TARGET];
  ASSERT_GT(target.size(), converted.size());
  EXPECT_EQ(target.substr(0, converted.size()), converted);
  EXPECT_TRUE(complete_pdf(target.substr(0, PDF_HEAD_SIZE), target.substr(target.size() - PDF_TAIL_SIZE),
                           static_cast<std::int64_t>(target.size())));
  EXPECT_EQ(uris_in(target),
            (std::vector<std::string>{"sub/q.pdf", "file:///t/pb/missing.html", "https://example.com/",
                                      "file:///t/pb/style.css", "a%3Fb/r.pdf"}));
  // The same link from the page it names leads to its own PDF.
  EXPECT_EQ(uris_in(fake_system().files[u"/t/pb2/sub/q.pdf"]).front(), "q.pdf");

  // An update that cannot be written leaves the converter's PDF to stand.
  fake_system().files[u"/t/pb2/p.pdf"] = "older";
  fake_system().append_fails = true;
  run_conversion(u"/t/");
  EXPECT_EQ(fake_system().files[TARGET], converted);
  // Memory that runs out in the link step costs no PDF either.
  fake_system().files[TARGET] = "older";
  fake_system().append_fails = false;
  fake_system().range_reads_run_out_of_memory = true;
  run_conversion(u"/t/");
  EXPECT_EQ(fake_system().files[TARGET], converted);
  fake_system().range_reads_run_out_of_memory = false;
  fake_system().append_fails = true;
  // One that could not be taken back either leaves no PDF to stand: the
  // target stays as it was.
  fake_system().files[TARGET] = "older";
  fake_system().append_breaks_file = true;
  run_conversion(u"/t/");
  EXPECT_EQ(fake_system().files[TARGET], "older");
}

// The Windows builds' links: Latin-1, '?' for each letter Latin-1 lacks,
// names without case. The real names come from the folder's listing.
TEST(PageJob, WindowsBuildsLinksFindTheirPagesByTheFoldersOwnNames) {
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {{{u"Caf\u00e9.html", ENTRY_FILE},
                                      {u"dom a.html", ENTRY_FILE},
                                      {u"dom b.html", ENTRY_FILE},
                                      {u"notes.txt", ENTRY_FILE},
                                      {u"Sub", ENTRY_FOLDER},
                                      {u"dzia\u0142", ENTRY_FOLDER},
                                      {u"dzia\u0144", ENTRY_FILE}},
                                     u"",
                                     testing::Identity::KNOWN,
                                     0};
  fake_system().folders[u"/t/pb/Sub"] = {{{u"Page.HTML", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  fake_system().folders[u"/t/pb/dzia\u0142"] = {
      {{u"strona.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  const std::vector<std::pair<std::string, std::string>> links = {
      {"file:///t/pb/Caf%E9.html#x", "Caf%C3%A9.pdf"},
      {"file:///t/pb/caf?.html", "Caf%C3%A9.pdf"},  // one page answers
      {"file:///t/pb/Sub/PAGE.html", "Sub/Page.pdf"},
      {"file:///t/pb/dzia?/strona.html", "dzia%C5%82/strona.pdf"},  // one folder answers; a file does not
      {"file:///t/pb/dom%20?.html", "file:///t/pb/dom%20?.html"},   // two pages answer
      {"file:///t/pb/notes?txt.html", "file:///t/pb/notes?txt.html"},
      {"file:///t/pb/missing.html", "file:///t/pb/missing.html"},
  };
  std::vector<std::string> uris, expected;
  for (const auto& [uri, leads_to] : links) {
    uris.push_back(uri);
    expected.push_back(leads_to);
  }
  const std::u16string written = u"/t/pb2/index.pdf.partial";
  const std::string converted = pdf_with_links(uris);
  fake_system().files[written] = converted;

  ConversionRun run;
  run.source_root = u"/t/pb/";
  run.target_root = u"/t/pb2/";
  run.allowed_folder = u"/t/pb";
  run.link_form = LinkForm::WINDOWS;
  const HandedPaths handed{u"/t/pb", u"/t/pb/index.html", written, 1};
  ASSERT_TRUE(link_pages(run, handed, u"/t/pb/index.html", written, converted.size()));
  EXPECT_EQ(uris_in(fake_system().files[written]), expected);
  EXPECT_EQ(fake_system().open_listings, 0);
}

TEST(PageJob, TheEncodingOptionFollowsTheWholePage) {
  const std::string block(PAGE_BLOCK_SIZE - 1, 'a');
  const std::pair<std::string, bool> pages[] = {
      {"<p>plain</p>", false},
      {"<p>Gr\xc3\xbc\xc3\x9f"
       "e</p>",
       true},
      {"<p>Gr\xfc\xdf"
       "e</p>",
       false},
      {block + "\xc3\xa9", true},             // split between the first two blocks
      {block + "a" + block + "\xe9", false},  // broken in the third block
      // Broken in the first block, by a byte the second could seem to mend.
      {"\xc3(" + block.substr(1) + "\xa9", false},
      // UTF-16, whose byte order mark the converter reads.
      {std::string("\xff\xfe<\0p\0>\0\x1f\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04", 18), false},
  };
  for (const auto& [page, flagged] : pages) {
    run_one(page, COMPLETE, 1);
    const std::u16string& parameters = fake_system().parameters.at(0);
    EXPECT_EQ(parameters.find(u" --encoding utf-8 ") != std::u16string::npos, flagged)
        << page.size() << " bytes";
    EXPECT_EQ(parameters.find(u"--encoding") != std::u16string::npos, flagged);
  }
  // A page that cannot be read is handed over as any other.
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {{{u"p.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  run_conversion(u"/t/");
  ASSERT_EQ(fake_system().parameters.size(), 1u);
  EXPECT_EQ(fake_system().parameters[0].find(u"--encoding"), std::u16string::npos);
}

// The options between the folder the converter may read and the page, for
// pages still or not, UTF-8 or not; the page is read to its end for both.
TEST(PageJob, AStillPageIsPrintedWithoutTheConvertersWait) {
  const std::string block(PAGE_BLOCK_SIZE, 'a');
  const std::pair<std::string, std::u16string> pages[] = {
      {"<p>plain</p>", u" --javascript-delay 0 "},
      {"<p>Gr\xc3\xbc\xc3\x9f</p>", u" --encoding utf-8 --javascript-delay 0 "},
      {"<p>Gr\xfc\xdf</p>", u" --javascript-delay 0 "},
      {"<script>go()</script>", u" "},
      {"<p onclick=go()>Gr\xc3\xbc\xc3\x9f</p>", u" --encoding utf-8 "},
      // Not UTF-8 from its first byte, a mark across its last two blocks.
      {"\xe9" + block + block.substr(5) + "<script>", u" "},
      {block.substr(2) + "<iframe>", u" "},
  };
  for (const auto& [page, options] : pages) {
    run_one(page, COMPLETE, 1);
    EXPECT_EQ(fake_system().parameters.at(0),
              u"--allow \"/t/pb\"" + options + u"\"/t/pb/p.html\" \"/t/pb2/p.pdf.partial\"")
        << page.substr(0, 40);
    EXPECT_EQ(fake_system().blocks_read, static_cast<int>((page.size() + block.size() - 1) / block.size()));
  }
  // One that cannot be read to its end may hold a mark there.
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {{{u"p.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  run_conversion(u"/t/");
  ASSERT_EQ(fake_system().parameters.size(), 1u);
  EXPECT_EQ(fake_system().parameters[0].find(u"--javascript-delay"), std::u16string::npos);
}

// Cyrillic in Windows-1251, where А to я are C0 to FF.
std::string cp1251(std::u16string_view text) {
  std::string bytes;
  for (const char16_t c : text) bytes += static_cast<char>(c >= u'А' && c <= u'я' ? c - u'А' + 0xC0 : c);
  return bytes;
}

// The encoding option each page got, by page.
std::map<std::u16string, std::u16string> encodings_given() {
  std::map<std::u16string, std::u16string> given;
  for (std::size_t run = 0; run < fake_system().launched.size(); ++run) {
    const auto& arguments = fake_system().launched[run];
    const std::u16string& parameters = fake_system().parameters[run];
    const std::size_t option = parameters.find(u" --encoding ");
    given[arguments[arguments.size() - 2]] =
        option == std::u16string::npos
            ? u""
            : parameters.substr(option + 12, parameters.find(u' ', option + 12) - option - 12);
  }
  return given;
}

// A page too short to decide its legacy encoding alone takes the one decided
// before it in its folder or a folder above; one that decides keeps its own,
// and what a folder decided ends with it.
TEST(PageJob, AShortPageTakesTheEncodingDecidedBeforeItInItsFolderOrAbove) {
  const std::string decided =
      "<html><body><h1>" + cp1251(u"Преобразование страниц") + "</h1><p>" +
      cp1251(
          u"Программа проходит по всем страницам сайта и для каждой из них запускает "
          u"конвертер, который сохраняет документ рядом, в зеркальном дереве папок. Если "
          u"страница не указывает свою кодировку, её определяют по самим байтам текста.") +
      "</p></body></html>";
  // Alone, two letters are too few to tell anything.
  const std::string too_short = "<title>" + cp1251(u"Да") + "</title>";
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {
      {{u"a.html", ENTRY_FILE}, {u"sub", ENTRY_FOLDER}, {u"z.html", ENTRY_FILE}},
      u"",
      testing::Identity::KNOWN,
      0};
  fake_system().folders[u"/t/pb/sub"] = {
      {{u"short.html", ENTRY_FILE}, {u"deep", ENTRY_FOLDER}}, u"", testing::Identity::KNOWN, 0};
  fake_system().folders[u"/t/pb/sub/deep"] = {
      {{u"short.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  fake_system().folders[u"/t/pb/first"] = {
      {{u"short.html", ENTRY_FILE}, {u"long.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  fake_system().files[u"/t/pb/a.html"] = too_short;
  fake_system().files[u"/t/pb/sub/short.html"] = too_short;
  fake_system().files[u"/t/pb/sub/deep/short.html"] = decided;
  fake_system().files[u"/t/pb/z.html"] = too_short;
  run_conversion(u"/t/");
  auto given = encodings_given();
  EXPECT_EQ(given[u"/t/pb/a.html"], u"");  // nothing decided before it
  EXPECT_EQ(given[u"/t/pb/sub/short.html"], u"");
  EXPECT_EQ(given[u"/t/pb/sub/deep/short.html"], u"windows-1251");  // decided alone
  EXPECT_EQ(given[u"/t/pb/z.html"], u"");                           // what sub/deep decided ended with it

  // Decided first in the folder above, the same short pages take it.
  fake_system().launched.clear();
  fake_system().parameters.clear();
  fake_system().files[u"/t/pb/a.html"] = decided;
  fake_system().files[u"/t/pb/sub/deep/short.html"] = too_short;
  run_conversion(u"/t/");
  given = encodings_given();
  for (const char16_t* page :
       {u"/t/pb/a.html", u"/t/pb/sub/short.html", u"/t/pb/sub/deep/short.html", u"/t/pb/z.html"})
    EXPECT_EQ(given[page], u"windows-1251")
        << std::string(page, page + std::char_traits<char16_t>::length(page));

  // Below a folder named for a host (as mirrors keep it), the host's country
  // favours its own encodings.
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {{{u"www.example.ru", ENTRY_FOLDER}, {u"www.example.com", ENTRY_FOLDER}},
                                     u"",
                                     testing::Identity::KNOWN,
                                     0};
  for (const std::u16string host : {u"www.example.ru", u"www.example.com"}) {
    fake_system().folders[u"/t/pb/" + host] = {{{u"news", ENTRY_FOLDER}}, u"", testing::Identity::KNOWN, 0};
    fake_system().folders[u"/t/pb/" + host + u"/news"] = {
        {{u"a.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
    fake_system().files[u"/t/pb/" + host + u"/news/a.html"] = too_short;
  }
  run_conversion(u"/t/");
  given = encodings_given();
  EXPECT_EQ(given[u"/t/pb/www.example.ru/news/a.html"], u"windows-1251");
  EXPECT_EQ(given[u"/t/pb/www.example.com/news/a.html"], u"");

  // A guess from a page too short to decide is passed on to nobody.
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {
      {{u"a.html", ENTRY_FILE}, {u"b.html", ENTRY_FILE}}, u"", testing::Identity::KNOWN, 0};
  fake_system().files[u"/t/pb/a.html"] = "<title>" + cp1251(u"Мир") + "</title>";
  fake_system().files[u"/t/pb/b.html"] = too_short;
  run_conversion(u"/t/");
  given = encodings_given();
  EXPECT_EQ(given[u"/t/pb/a.html"], u"windows-1251");  // its own guess
  EXPECT_EQ(given[u"/t/pb/b.html"], u"");
}

// A page read as nothing in particular leaves what its folder decided to the
// pages after it.
TEST(PageJob, APageThatTakesNoEncodingLeavesItsFoldersToThoseAfterIt) {
  fake_system() = {};
  fake_system().folders[u"/t/pb"] = {
      {{u"a.html", ENTRY_FILE}, {u"b.html", ENTRY_FILE}, {u"c.html", ENTRY_FILE}},
      u"",
      testing::Identity::KNOWN,
      0};
  fake_system().files[u"/t/pb/a.html"] =
      "<p>" +
      cp1251(
          u"Программа проходит по всем страницам сайта и для каждой из них запускает конвертер, который "
          u"сохраняет документ рядом, в зеркальном дереве папок.") +
      "</p>";
  fake_system().files[u"/t/pb/b.html"] = "<title>Caf\xe9</title>";  // Western, and too short to decide
  fake_system().files[u"/t/pb/c.html"] = "<title>" + cp1251(u"Да") + "</title>";
  run_conversion(u"/t/");
  const auto given = encodings_given();
  EXPECT_EQ(given.at(u"/t/pb/a.html"), u"windows-1251");
  EXPECT_EQ(given.at(u"/t/pb/b.html"), u"");
  EXPECT_EQ(given.at(u"/t/pb/c.html"), u"windows-1251");
}

// A page that reads the same in Windows-1252 and in its folder's encoding
// (Czech with only the letters both share) leaves the folder its encoding:
// the short page after it takes it, and each page reads as written.
TEST(PageJob, APageThatReadsAlikeInWindows1252LeavesItsFolderItsEncoding) {
  // The encoding an option names, as the converter reads it.
  const auto named = [](const std::u16string& option) {
    int encoding = ENCODING_NONE;
    while (encoding < ENCODING_COUNT && converter_encoding_name(static_cast<Encoding>(encoding)) != option)
      ++encoding;
    return static_cast<Encoding>(encoding);
  };
  for (const testing::AlikeSite& site : testing::ALIKE_SITES) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(site.alike)));
    const std::string deciding = "<p>" + testing::encoded(site.deciding, site.encoding) + "</p>";
    const std::string alike = "<p>" + testing::encoded(site.alike, site.encoding) + "</p>";
    const std::string short_page = "<title>" + testing::encoded(site.short_page, site.encoding) + "</title>";
    fake_system() = {};
    fake_system().folders[u"/t/pb"] = {
        {{u"a.html", ENTRY_FILE}, {u"b.html", ENTRY_FILE}, {u"c.html", ENTRY_FILE}},
        u"",
        testing::Identity::KNOWN,
        0};
    fake_system().files[u"/t/pb/a.html"] = deciding;
    fake_system().files[u"/t/pb/b.html"] = alike;
    fake_system().files[u"/t/pb/c.html"] = short_page;
    run_conversion(u"/t/");
    const auto given = encodings_given();
    ASSERT_NE(given.at(u"/t/pb/a.html"), u"");
    EXPECT_EQ(given.at(u"/t/pb/c.html"), given.at(u"/t/pb/a.html"));
    for (const auto& [page, bytes] : {std::pair{u"/t/pb/a.html", deciding}, std::pair{u"/t/pb/b.html", alike},
                                      std::pair{u"/t/pb/c.html", short_page}})
      EXPECT_EQ(testing::decoded(bytes, named(given.at(page))), testing::decoded(bytes, site.encoding));
  }
}

// 80 cannot begin a UTF-8 character, so its first high byte rules such a page
// out as UTF-8 at once: the page is still told its legacy encoding.
TEST(PageJob, APageRuledOutAsUtf8AtItsFirstHighByteIsStillToldItsEncoding) {
  // Ђ is 80 in Windows-1251.
  run_one("<p>\x80" +
              cp1251(u"ура: программа проходит по всем страницам сайта и для каждой из них "
                     u"запускает конвертер, который сохраняет документ рядом.") +
              "</p>",
          COMPLETE, 1);
  EXPECT_NE(fake_system().parameters.at(0).find(u" --encoding windows-1251 "), std::u16string::npos)
      << std::string(fake_system().parameters[0].begin(), fake_system().parameters[0].end());
}

}  // namespace
}  // namespace mirrorpdf
