// The built tool as a user runs it: copied into a folder of its own with a
// tree beside it, started from another current folder, with the recording
// stand-in as its converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/tool_run.h"
#include "support/folder_link.h"
#include "support/tiny_pdf.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using testing::argument_lists;
using testing::CONVERTER_NAME;
using testing::expect_conversions;
using testing::names_in;
using testing::PageCase;
using testing::path_of;
using testing::read_file;
using testing::RecordedRun;
using testing::Site;
using testing::snapshot;
using testing::utf8_of;
using testing::write_file;

TEST(EndToEnd, WithoutSourceTreeMakesOnlyTheTargetRoot) {
  Site site;
  EXPECT_TRUE(site.run().empty());
  EXPECT_TRUE(fs::is_directory(site.tool / "pb2"));
  EXPECT_TRUE(fs::is_empty(site.tool / "pb2"));
}

TEST(EndToEnd, TargetRootThatIsAFileStaysAndPagesAreStillHandedOver) {
  Site site;
  write_file(site.tool / "pb2", "not a folder");
  site.page("a.html");
  site.page("sub/b.htm");
  const auto runs = site.run();
  EXPECT_EQ(argument_lists(runs), (std::vector<std::vector<std::string>>{
                                      {"--allow", site.allowed_text(), "--javascript-delay", "0",
                                       site.source_text("a.html"), site.written_text("a.pdf")},
                                      {"--allow", site.allowed_text(), "--javascript-delay", "0",
                                       site.source_text("sub/b.htm"), site.written_text("sub/b.pdf")}}));
  EXPECT_TRUE(fs::is_regular_file(site.tool / "pb2"));
  EXPECT_EQ(read_file(site.tool / "pb2"), "not a folder");
}

TEST(EndToEnd, PagesAreChosenByExtensionInAnyCaseAndGetTheirExactTwoPaths) {
  Site site;
  std::vector<PageCase> cases = {
      {"page.html", "page.pdf"},
      {"upper/page.HTM", "upper/page.pdf"},
      {"mixed/page.Html", "mixed/page.pdf"},
      {"INDEX.HTML", "INDEX.pdf"},
      {"two.dots.htm", "two.dots.pdf"},
      {"a folder with spaces/my page.html", "a folder with spaces/my page.pdf"},
      {"\xc3\xbcnic\xc3\xb8"
       "de p\xc3\xa4ge.htm",
       "\xc3\xbcnic\xc3\xb8"
       "de p\xc3\xa4ge.pdf"},
      {"x.html/inside.html", "x.html/inside.pdf"},  // a folder, walked but not converted
      {"page.shtml", ""},
      {"page.xhtml", ""},
      {"page.html.bak", ""},
      {"page.htmlx", ""},
      {".html", ""},
      {"sub/.htm", ""},
      {"page.ht ml", ""},
      {"page.pdf", ""},
      {"page.", ""},
      {"README", ""},
  };
#ifndef _WIN32
  // Names only POSIX allows: the converter still gets exactly the two paths.
  cases.push_back({"it's \"quoted\" back\\slash.html", "it's \"quoted\" back\\slash.pdf"});
  cases.push_back({"$(touch ran) `touch ran`.html", "$(touch ran) `touch ran`.pdf"});
  cases.push_back({"new\nline.htm", "new\nline.pdf"});
  cases.push_back({"caf\xe9 latin-1.html", "caf\xe9 latin-1.pdf"});  // not UTF-8: the bytes survive
  cases.push_back({"-dash.html", "-dash.pdf"});
  cases.push_back({"trailing space.html ", ""});
  // No path is cut short, however long.
  const std::string long_name(120, 'n');
  cases.push_back({long_name + "/" + long_name + "/" + long_name + ".html",
                   long_name + "/" + long_name + "/" + long_name + ".pdf"});
  // Special entries are never pages, whatever their names.
  fs::create_directories(site.pb(""));
  ASSERT_EQ(mkfifo(site.pb("fifo.html").c_str(), 0600), 0);
  cases.push_back({"fifo.html", ""});
  fs::create_symlink("nowhere.html", site.pb("dead.html"));
  cases.push_back({"dead.html", ""});
  // A link to a page is a page.
  fs::create_symlink("page.html", site.pb("alias.html"));
  cases.push_back({"alias.html", "alias.pdf"});
#endif
  expect_conversions(site, cases);
  EXPECT_FALSE(fs::exists(site.elsewhere / "ran"));
  EXPECT_FALSE(fs::exists(site.tool / "ran"));
}

TEST(EndToEnd, TargetFoldersAreMadeOnlyOnTheWayToPagesAndExistingFilesStay) {
  Site site;
  fs::create_directories(site.pb("empty"));
  fs::create_directories(site.pb("no pages/deeper/deepest"));
  write_file(site.pb("no pages/readme.txt"), "text");
  write_file(site.pb("no pages/deeper/page.html.orig"), "old");
  site.page("a/b/c/page.html");  // nothing in a and b themselves
  site.page("top.htm");
  write_file(site.pb2("kept/old.txt"), "mine");
  write_file(site.pb2("a/notes.txt"), "also mine");

  EXPECT_EQ(site.run().size(), 2u);
  EXPECT_EQ(names_in(snapshot(site.tool / "pb2")),
            (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/page.pdf", "a/notes.txt", "kept/",
                                      "kept/old.txt", "top.pdf"}));
  EXPECT_EQ(read_file(site.pb2("kept/old.txt")), "mine");
  EXPECT_EQ(read_file(site.pb2("a/notes.txt")), "also mine");
}

#ifndef _WIN32
TEST(EndToEnd, TargetFoldersGetEveryPermissionTheUmaskLeaves) {
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    Site site;
    const mode_t saved = umask(mask);
    expect_conversions(site, {{"a/b/page.html", "a/b/page.pdf"}});
    umask(saved);
    for (const char* folder : {"", "a", "a/b"}) {
      struct stat status {};
      ASSERT_EQ(stat(site.pb2(folder).c_str(), &status), 0) << folder;
      EXPECT_EQ(status.st_mode & 07777, 0777 & ~mask) << "pb2/" << folder;
    }
  }
}
#endif

TEST(EndToEnd, RootNamesRecurringInsideTheTreeAreKept) {
  Site site;
  std::vector<PageCase> cases = {
      {"x/pb/page.html", "x/pb/page.pdf"},
      {"pb/pb2/pb/deep.htm", "pb/pb2/pb/deep.pdf"},
  };
#ifndef _WIN32
  // The source root's whole absolute text again inside the tree.
  const std::string again = "x" + utf8_of(site.tool) + "/pb/again.html";
  cases.push_back({again, again.substr(0, again.size() - 4) + "pdf"});
#endif
  expect_conversions(site, cases);
}

TEST(EndToEnd, WalkIsDepthFirstInListingOrder) {
  Site site;
  std::vector<PageCase> cases;
  for (const char* name : {"f", "g", "h", "i", "j", "k"}) {
    cases.push_back({std::string(name) + ".html", std::string(name) + ".pdf"});
    cases.push_back({std::string(name) + "/" + name + ".html", std::string(name) + "/" + name + ".pdf"});
    cases.push_back({std::string(name) + "/" + name + "/p.htm", std::string(name) + "/" + name + "/p.pdf"});
  }
  for (const PageCase& c : cases) site.page(c.source);
  // Only a folder listed before a page of the same folder tells a walk that
  // takes a folder's pages first from one that goes down at once.
  bool folder_first = false;
  bool seen_folder = false;
  for (const std::string& name : testing::listing_of(site.pb(""))) {
    seen_folder = seen_folder || fs::is_directory(site.pb(name));
    folder_first = folder_first || (seen_folder && !fs::is_directory(site.pb(name)));
  }
  ASSERT_TRUE(folder_first) << "the listing gives every page before every folder";
  testing::expect_handed_over(site, cases);
}

TEST(EndToEnd, ConverterRunsOneAtATimeAndEachIsWaitedFor) {
  Site site;
  // The slow stand-in writes its target only after a pause, so a target
  // missing at exit or an overlap means a run was not waited for.
  expect_conversions(site, {{"a.html", "a.pdf"}, {"sub/b.htm", "sub/b.pdf"}, {"sub/c/d.html", "sub/c/d.pdf"}},
                     "slow");
}

TEST(EndToEnd, NoisyConverterIsStartedHidden) {
  Site site;
  site.page("a.html");
  site.page("sub/b.html");
  const auto runs = site.run("noisy");  // checks that nothing reached the tool's streams
  ASSERT_EQ(runs.size(), 2u);
#ifdef _WIN32
  for (const RecordedRun& run : runs) {
    EXPECT_EQ(run.fields.at("show"), "0");  // SW_HIDE
    // No working folder is given: the converter starts where the tool did.
    EXPECT_EQ(path_of(run.fields.at("cwd")), site.elsewhere);
  }
#else
  for (const RecordedRun& run : runs) {
    EXPECT_EQ(run.fields.at("stdout_null"), "1");
    EXPECT_EQ(run.fields.at("own_session"), "1");
  }
#endif
}

TEST(EndToEnd, ArgumentsAreIgnored) {
  Site site;
  site.page("a.html");
  const auto runs = site.run("", {"--help", "-o", utf8_of(site.elsewhere), "pb"});
  EXPECT_EQ(
      argument_lists(runs),
      (std::vector<std::vector<std::string>>{{"--allow", site.allowed_text(), "--javascript-delay", "0",
                                              site.source_text("a.html"), site.written_text("a.pdf")}}));
}

#ifdef _WIN32
TEST(EndToEnd, WindowsNamesAreHandedOverAsTheyAre) {
  Site site;
  // Characters a command processor would act on, and a path longer than 260
  // characters, which no step may cut.
  const std::string long_name(120, 'n');
  expect_conversions(site, {
                               {"100% ^caret^ & bang!.html", "100% ^caret^ & bang!.pdf"},
                               {"semi;colon,comma=equals.htm", "semi;colon,comma=equals.pdf"},
                               {"it's (round) [square] {curly}.html", "it's (round) [square] {curly}.pdf"},
                               {"%PATH%/page.html", "%PATH%/page.pdf"},
                               {long_name + "/" + long_name + "/" + long_name + ".html",
                                long_name + "/" + long_name + "/" + long_name + ".pdf"},
                           });
}
#endif

TEST(EndToEnd, LinksToFoldersAreWalkedExceptLinksBackIntoTheWalk) {
  Site site;
  site.page("a/page.html");
  site.page("../outside/o.html");
  struct Link {
    const char* at;        // below the tool's folder
    const char* to;        // the same
    const char* relative;  // on POSIX, the link's own text where not absolute
  };
  const Link links[] = {
      {"pb/a/up", "pb", ".."},              // to an ancestor
      {"pb/a/self", "pb/a", "."},           // to itself
      {"pb/b", "pb/a", "a"},                // to a sibling: no cycle
      {"pb/out", "outside", "../outside"},  // out of pb
      {"outside/back", "pb", nullptr},      // outside, back to pb
  };
  std::vector<std::unique_ptr<testing::FolderLink>> made;
  for (const Link& link : links) {
    fs::path target = site.tool / path_of(testing::native(link.to));
#ifndef _WIN32
    if (link.relative != nullptr) target = link.relative;
#endif
    made.push_back(
        std::make_unique<testing::FolderLink>(target, site.tool / path_of(testing::native(link.at))));
    ASSERT_TRUE(made.back()->made) << link.at;
  }

  expect_conversions(
      site, {{"a/page.html", "a/page.pdf"}, {"b/page.html", "b/page.pdf"}, {"out/o.html", "out/o.pdf"}});
  EXPECT_EQ(names_in(snapshot(site.tool / "pb2")),
            (std::vector<std::string>{"a/", "a/page.pdf", "b/", "b/page.pdf", "out/", "out/o.pdf"}));
}

// A converter that dies while it writes, or writes something that is no
// complete PDF, never costs the user the PDF that stood there, nor leaves a
// broken one where there was none; only a complete PDF replaces it, whatever
// the converter's exit status.
TEST(EndToEnd, OnlyACompletePdfReplacesTheOlderOne) {
  struct Case {
    const char* mode;
    const char* what;
    bool complete;
  };
  const Case cases[] = {
      {"", "a complete PDF, exit status 0", true},
      {"exit7", "a complete PDF, exit status 7", true},
      {"half_killed", "half a PDF, then killed", false},
      {"half", "half a PDF, exit status 0", false},
      {"empty", "an empty file, exit status 0", false},
      {"nothing_exit1", "nothing written, exit status 1", false},
  };
  const std::string older = testing::pdf_holding("older");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    site.page("had/page.html");
    site.page("new/page.html");
    site.page("left/page.html");
    write_file(site.pb2("had/page.pdf"), older);
    // Left behind by a run that was cut off: never taken for this run's PDF.
    write_file(site.pb2("left/page.pdf.partial"), testing::pdf_holding("left behind"));
    const auto runs = site.run(c.mode);
    EXPECT_EQ(runs.size(), 3u);
    for (const char* pdf : {"had/page.pdf", "new/page.pdf", "left/page.pdf"}) {
      const std::string page = fs::path(pdf).replace_extension("html").generic_string();
      const std::string converted = testing::pdf_holding("converted " + site.source_text(page));
      const bool had = std::string(pdf) == "had/page.pdf";
      if (c.complete) {
        EXPECT_EQ(read_file(site.pb2(pdf)), converted) << pdf;
      } else if (had) {
        EXPECT_EQ(read_file(site.pb2(pdf)), older) << pdf;
      } else {
        EXPECT_FALSE(fs::exists(site.pb2(pdf))) << pdf;
      }
    }
    // Nothing else in pb2: every file beside a target is gone.
    const std::vector<std::string> expected =
        c.complete ? std::vector<std::string>{"had/",          "had/page.pdf", "left/",
                                              "left/page.pdf", "new/",         "new/page.pdf"}
                   : std::vector<std::string>{"had/", "had/page.pdf", "left/", "new/"};
    EXPECT_EQ(names_in(snapshot(site.tool / "pb2")), expected);
  }
}

// A page whose bytes are UTF-8 beyond ASCII is read as UTF-8 by the
// converter unless it declares otherwise; every other page gets today's
// exact arguments.
TEST(EndToEnd, APageThatIsUtf8BeyondAsciiGetsTheEncodingOption) {
  Site site;
  const std::string kb64(64 * 1024, 'a');
  const std::pair<const char*, std::string> pages[] = {
      {"ascii.html", "<p>Gr&uuml;&szlig;e</p>"},
      {"utf8.html",
       "<p>Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln</p>"},
      {"cp1252.html", "<p>\x93Zitat\x94 kostet 5 \x80</p>"},
      // Beyond the first block, and a sequence split between two blocks.
      {"late utf8.html", kb64.substr(1) + "\xc3\xa9"},
      {"late cp1252.html", "\xc3\xa9" + kb64 + "\xe9"},
      {"empty.html", ""},
  };
  for (const auto& [name, content] : pages) write_file(site.pb(name), content);
  std::vector<std::vector<std::string>> expected;
  for (const auto& [name, content] : pages) {
    const bool utf8 = std::string(name).find("utf8") != std::string::npos;
    std::vector<std::string> arguments{"--allow", site.allowed_text()};
    if (utf8) arguments.insert(arguments.end(), {"--encoding", "utf-8"});
    arguments.insert(arguments.end(), {"--javascript-delay", "0"});
    arguments.push_back(site.source_text(name));
    arguments.push_back(site.written_text(fs::path(name).replace_extension("pdf").string()));
    expected.push_back(arguments);
  }
  std::sort(expected.begin(), expected.end());
  // Site::run checks the exact command line on Windows too.
  EXPECT_EQ(argument_lists(site.run()), expected);
}

// A page on which nothing can change once it has loaded tells the converter
// not to wait, after the encoding option; every other page gets no such
// option. Site::run checks the exact command line on Windows too.
TEST(EndToEnd, AStillPageTellsTheConverterNotToWait) {
  Site site;
  const std::string kb64(64 * 1024, 'a');
  struct Page {
    const char* name;
    std::string content;
    bool utf8;
    bool still;
  };
  const Page pages[] = {
      {"still.html", "<h1>Still</h1><p>plain, with a script in words</p>", false, true},
      {"still utf8.html",
       "<p>Gr\xc3\xbc\xc3\x9f"
       "e</p>",
       true, true},
      {"empty.html", "", false, true},
      {"script.html", "<p>x</p><script>go()</script>", false, false},
      {"handler utf8.html",
       "<p onclick=\"go()\">Gr\xc3\xbc\xc3\x9f"
       "e</p>",
       true, false},
      {"frame.htm", "<IFRAME SRC=a.html>", false, false},
      {"refresh.html", "<meta http-equiv=Refresh content=0>", false, false},
      {"late mark.html", kb64.substr(2) + "<svg>", false, false},
      {"utf16.html", std::string("\xff\xfe<\0p\0>\0", 8), false, false},
  };
  std::vector<std::vector<std::string>> expected;
  for (const Page& page : pages) {
    write_file(site.pb(page.name), page.content);
    std::vector<std::string> arguments{"--allow", site.allowed_text()};
    if (page.utf8) arguments.insert(arguments.end(), {"--encoding", "utf-8"});
    if (page.still) arguments.insert(arguments.end(), {"--javascript-delay", "0"});
    arguments.push_back(site.source_text(page.name));
    arguments.push_back(site.written_text(fs::path(page.name).replace_extension("pdf").string()));
    expected.push_back(arguments);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(argument_lists(site.run()), expected);
}

// Text in three legacy code pages, for the letters used below: Cyrillic in
// 1251, Greek in 1253, Latin-1 with typographic quotes and the euro in 1252.
std::string legacy(std::u16string_view text, int code_page) {
  std::string bytes;
  for (const char16_t c : text) {
    int byte = c < 0x80 ? c : '?';
    if (code_page == 1251 && c >= u'А' && c <= u'я') byte = c - u'А' + 0xC0;
    if (code_page == 1253 && c >= u'Α' && c <= u'ώ') byte = c - u'Α' + 0xC1;
    if (code_page == 1253 && c == u'Ά') byte = 0xA2;
    if (code_page == 1253 && c == u'Ό') byte = 0xBC;
    if (code_page == 1252 && c >= 0xA0 && c <= 0xFF) byte = c;
    for (const auto& [letter, code] :
         {std::pair{u'€', 0x80}, {u'’', 0x92}, {u'“', 0x93}, {u'”', 0x94}, {u'–', 0x96}})
      if (code_page == 1252 && c == letter) byte = code;
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

// A page that declares no encoding and is no UTF-8 gets the legacy encoding
// its text is in, by the name the converter knows; a Western or ASCII page
// gets no option; a page too short to tell alone takes its host's country's
// encoding (the listing order is the file system's: what a folder decided
// before a page is tested on the walk alone).
TEST(EndToEnd, ALegacyPageGetsItsEncodingByName) {
  Site site;
  const std::u16string cyrillic =
      u"Программа проходит по всем страницам сайта и для каждой из них запускает конвертер, который "
      u"сохраняет документ рядом, в зеркальном дереве папок. Если страница не указывает свою кодировку, "
      u"ее определяют по самим байтам текста.";
  const std::u16string greek =
      u"Άρθρο. Το πρόγραμμα διατρέχει όλες τις σελίδες του ιστότοπου και για καθεμία εκκινεί τον "
      u"μετατροπέα, ο οποίος αποθηκεύει το έγγραφο σε ένα κατοπτρικό δέντρο φακέλων. Όταν η σελίδα δεν "
      u"δηλώνει την κωδικοποίησή της, αυτή αναγνωρίζεται από τα ίδια τα byte του κειμένου.";
  const std::u16string western =
      u"“Größe” kostet 5 € – the café’s menu: crème brûlée, señor, smörgåsbord, Ærø, naïve façade.";
  struct Page {
    const char* name;
    std::string content;
    const char* option;  // empty: none
  };
  const Page pages[] = {
      {"www.example.ru/a.html", "<p>" + legacy(cyrillic, 1251) + "</p>", "windows-1251"},
      {"www.example.ru/b.html", "<title>" + legacy(u"Да", 1251) + "</title>", "windows-1251"},
      {"el/a.html", "<p>" + legacy(greek, 1253) + "</p>", "windows-1253"},
      {"de/a.html", "<p>" + legacy(western, 1252) + "</p>", ""},
      {"de/ascii.html", "<p>Gr&ouml;&szlig;e</p>", ""},
      {"fr/short.html", "<p>" + legacy(u"café", 1252) + "</p>", ""},
  };
  std::vector<std::vector<std::string>> expected;
  for (const Page& page : pages) {
    write_file(site.pb(page.name), page.content);
    std::vector<std::string> arguments{"--allow", site.allowed_text()};
    if (*page.option != '\0') arguments.insert(arguments.end(), {"--encoding", page.option});
    arguments.insert(arguments.end(),
                     {"--javascript-delay", "0", site.source_text(page.name),
                      site.written_text(fs::path(page.name).replace_extension("pdf").string())});
    expected.push_back(arguments);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(argument_lists(site.run()), expected);
}

}  // namespace
}  // namespace mirrorpdf
