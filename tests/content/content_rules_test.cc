/*
 * Tests three rules on fetched content: whether a PDF's first bytes, last bytes and size show a
 * whole file; whether an HTML page is valid UTF-8 holding at least one non-ASCII character; and
 * whether a page is "still", free of any mark that moves or runs on its own. The two page rules
 * keep a scan state that is filled by one or more calls on consecutive blocks and only then asked
 * for its verdict. The split tests feed the same page in two parts or a byte at a time and expect
 * the whole page's verdict, so that state must carry partial sequences and marks across block
 * boundaries.
 */
#include "content/content_rules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace mirrorpdf {
namespace {

// A file of the given content, judged as the page job reads it: its first
// bytes, its last bytes, its size.
bool complete(const std::string& file) {
  // Clamping to the file's size keeps the tail's start in range on short files: an empty file
  // gives tail 0 and an empty view, while the head's substr clamps on its own.
  const std::size_t tail = std::min(file.size(), PDF_TAIL_SIZE);
  return complete_pdf(std::string_view(file).substr(0, PDF_HEAD_SIZE),
                      std::string_view(file).substr(file.size() - tail),
                      static_cast<std::int64_t>(file.size()));
}

// BODY is 76 bytes, so END's offset 42 points inside it; the offset cases below are built on that
// length.
const std::string BODY =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 1\ntrailer\n<< /Size 1 >>\n";
const std::string END = "startxref\n42\n%%EOF";

TEST(CompletePdf, Table) {
  struct Case {
    const char* label;
    std::string file;
    bool complete;
  };
  // In "offset as large as the file", the offset is 76 + 18 = 94, and the file is 76 + 10
  // ("startxref\n") + 2 digits + 6 ("\n%%EOF") = 94 bytes, so it is rejected. The next case's
  // offset of 93 passes: the offset must be less than the file's size.
  const Case cases[] = {
      {"whole", BODY + END + "\n", true},
      {"as the converter ends it", BODY + "startxref\n42 \n%%EOF\n", true},
      {"CR LF line ends", BODY + "startxref\r\n42\r\n%%EOF\r\n", true},
      {"CR line ends", BODY + "startxref\r42\r%%EOF", true},
      {"no line end after %%EOF", BODY + END, true},
      {"spaces and line ends after %%EOF", BODY + END + " \r\n \n  ", true},
      {"no %PDF- at the start", "%PDX-1.4\n" + BODY.substr(9) + END, false},
      {"%PDF- not at the start", " " + BODY + END, false},
      {"empty", "", false},
      {"only the head", "%PDF-", false},
      {"offset as large as the file", BODY + "startxref\n" + std::to_string(BODY.size() + 18) + "\n%%EOF",
       false},
      {"offset one less than the file", BODY + "startxref\n" + std::to_string(BODY.size() + 17) + "\n%%EOF",
       true},
      {"offset with too many digits", BODY + "startxref\n0000000000000000000042\n%%EOF", false},
      {"offset in 18 digits", BODY + "startxref\n000000000000000042\n%%EOF", true},
      {"offset in 19 digits", BODY + "startxref\n0000000000000000042\n%%EOF", false},
      {"no offset", BODY + "startxref\n\n%%EOF", false},
      {"offset not a number", BODY + "startxref\n4x2\n%%EOF", false},
      {"no line end before the offset", BODY + "startxref42\n%%EOF", false},
      {"no line end before %%EOF", BODY + "startxref\n42%%EOF", false},
      {"%%EOF alone", BODY + "%%EOF\n", false},
      // A link whose address holds %%EOF, in a file cut just after it.
      {"%%EOF inside an address", BODY + "<< /URI (http://x/%%EOF", false},
      {"%%EOF followed by more", BODY + END + "\n1 0 obj", false},
      {"something else before startxref", BODY + "xstartxref\n42\n%%EOF", true},
  };
  // The label is streamed so that a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(complete(c.file), c.complete) << c.label;

  // The offset is read from the tail alone, whatever lies before it.
  const std::string before_tail = "1942\n%%EOF";
  // The tail view starts at "42", so no startxref and no line end before the offset lie inside it;
  // the "19" before it is never seen, and the size of 1000 alone cannot make the file complete.
  EXPECT_FALSE(complete_pdf(BODY, std::string_view(before_tail).substr(2), 1000));

  // Cut anywhere, a whole file is no longer complete, except where only
  // trailing white space went.
  const std::string whole = BODY + END + "\n";
  // Stopping at size + 1 < whole.size() leaves out the one cut that drops only the final "\n".
  // That cut is BODY + END, which the table already shows is complete.
  for (std::size_t size = 0; size + 1 < whole.size(); ++size)
    EXPECT_FALSE(complete(whole.substr(0, size))) << "cut to " << size;

  // The end must lie within the last PDF_TAIL_SIZE bytes, where readers look.
  const std::string tail = "startxref\n42\n%%EOF";
  // The padding makes startxref begin on the tail's very first byte, since tail plus spaces is
  // exactly PDF_TAIL_SIZE bytes. One more space pushes its "s" out of the window.
  const std::string within = BODY + tail + std::string(PDF_TAIL_SIZE - tail.size(), ' ');
  EXPECT_TRUE(complete(within));
  EXPECT_FALSE(complete(within + " "));
}

// Builds raw bytes from ints, each truncated to char, so values of 0x80 and above become high
// bytes without hex escapes in literals that could run into following characters.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (const int value : values) text += static_cast<char>(value);
  return text;
}

// One scan over the whole page, the reference the split tests compare against.
bool flagged(const std::string& page) {
  Utf8Scan scan;
  scan_utf8(scan, page);
  return utf8_beyond_ascii(scan);
}

TEST(Utf8Page, Table) {
  struct Case {
    const char* label;
    std::string page;
    bool flag;
  };
  // The flag is set only when every byte forms valid UTF-8 and at least one character lies beyond
  // ASCII. Overlong forms, surrogates, code points above U+10FFFF, cut sequences, and a single bad
  // byte after a megabyte of good text all clear it. A UTF-8 byte order mark alone is enough to
  // set it.
  const Case cases[] = {
      {"pure ASCII", "<p>plain &amp; simple</p>\x7f", false},
      {"empty", "", false},
      {"U+0080", bytes({0xC2, 0x80}), true},
      {"U+07FF", bytes({0xDF, 0xBF}), true},
      {"U+0800", bytes({0xE0, 0xA0, 0x80}), true},
      {"U+FFFF", bytes({0xEF, 0xBF, 0xBF}), true},
      {"U+10000", bytes({0xF0, 0x90, 0x80, 0x80}), true},
      {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {"U+110000", bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {"overlong C0 80", bytes({0xC0, 0x80}), false},
      {"overlong C1 BF", bytes({0xC1, 0xBF}), false},
      {"overlong E0 80 80", bytes({0xE0, 0x80, 0x80}), false},
      {"overlong E0 9F BF", bytes({0xE0, 0x9F, 0xBF}), false},
      {"overlong F0 8F BF BF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
      {"U+D7FF", bytes({0xED, 0x9F, 0xBF}), true},
      {"surrogate ED A0 80", bytes({0xED, 0xA0, 0x80}), false},
      {"surrogate ED BF BF", bytes({0xED, 0xBF, 0xBF}), false},
      {"U+E000", bytes({0xEE, 0x80, 0x80}), true},
      {"lone continuation byte", "a" + bytes({0x80}) + "b", false},
      // No lead byte, though three continuation bytes follow as after F0.
      {"continuation byte before three more", bytes({0x80, 0x90, 0x80, 0x80}), false},
      {"C1 before three continuation bytes", bytes({0xC1, 0x90, 0x80, 0x80}), false},
      {"sequence cut at the end", "Gr" + bytes({0xC3}), false},
      {"four-byte sequence cut at the end", bytes({0xF0, 0x90, 0x80}), false},
      {"lead byte then ASCII", bytes({0xC3}) + "a", false},
      {"Windows-1252 letters", "Gr" + bytes({0xFC, 0xDF}) + "e " + bytes({0x80}), false},
      {"UTF-8 letters",
       "Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln \xce\xb1 \xd0\x96 \xe2\x82\xac",
       true},
      {"UTF-8 byte order mark", bytes({0xEF, 0xBB, 0xBF}) + "<p>ascii</p>", true},
      {"UTF-16 with its byte order mark", bytes({0xFF, 0xFE, '<', 0, 'p', 0, '>', 0}), false},
      {"UTF-8 after a megabyte of ASCII", std::string(1 << 20, 'a') + "\xc3\xa9", true},
      {"invalid after a megabyte of UTF-8", std::string(1 << 20, 'a') + "\xc3\xa9" + bytes({0xE9}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(flagged(c.page), c.flag) << c.label;
}

TEST(Utf8Page, ASequenceSplitBetweenBlocksIsJudgedAsOne) {
  const std::string pages[] = {"x\xc3\xa9y", "x\xe2\x82\xacy", "x\xf0\x9f\x98\x80y", "x\xed\xbf\xbfy",
                               "x\xc0\x80y"};
  for (const std::string& page : pages) {
    // Running up to and including page.size() also feeds an empty first or second block, which
    // must leave the state unchanged.
    for (std::size_t at = 0; at <= page.size(); ++at) {
      Utf8Scan scan;
      scan_utf8(scan, std::string_view(page).substr(0, at));
      scan_utf8(scan, std::string_view(page).substr(at));
      EXPECT_EQ(utf8_beyond_ascii(scan), flagged(page)) << "split at " << at;
    }
    // And one byte at a time.
    Utf8Scan scan;
    // Feeding one byte at a time leaves every multi-byte sequence pending between calls.
    for (const char c : page) scan_utf8(scan, std::string_view(&c, 1));
    EXPECT_EQ(utf8_beyond_ascii(scan), flagged(page));
  }
  // These anchors check that the pages cover both outcomes, so agreement under splitting is not
  // met by a scan that always answers the same.
  EXPECT_TRUE(flagged(pages[0]));
  EXPECT_FALSE(flagged(pages[3]));
}

// Scan then verdict, in that order, on a fresh state.
bool still(std::string_view page) {
  StillScan scan;
  scan_still(scan, page);
  return still_page(scan);
}

// Each mark as written in lower, upper and mixed case; the page around it
// changes nothing.
TEST(StillPage, EveryMarkInAnyCaseMakesAPageMove) {
  // Each entry holds one mark: script, a javascript: link, an on* handler, frames, objects,
  // embeds, applets, meta refresh (with the attribute in either order), marquee, SVG in a tag,
  // image or CSS url, video and audio.
  const std::string marks[] = {
      "<script>",
      "<script src=a.js>",
      "<a href=\"javascript:go()\">",
      "<body onload=\"f()\">",
      "<p onclick=f()>",
      "<p\nonmouseover\t =f()>",
      "<iframe src=a.html>",
      "<frame src=a.html>",
      "<frameset>",
      "<object data=a>",
      "<embed src=a.swf>",
      "<applet code=A>",
      "<meta http-equiv=\"refresh\" content=\"0; url=b.html\">",
      "<meta http-equiv=refresh content=1>",
      "<meta content='a>b' http-equiv=refresh>",
      "<marquee>news</marquee>",
      "<p style=\"overflow: -webkit-marquee\">",
      "<svg viewBox=\"0 0 1 1\">",
      "<img src=\"a.svg\">",
      "<img src=\"a.svgz\">",
      "<p style=\"background: url(a.svg)\">",
      "<video src=a.mp4>",
      "<audio src=a.ogg>",
  };
  for (const std::string& mark : marks) {
    std::string upper = mark, mixed = mark;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Uppercasing every even index gives mixed case. For example, "<script>" becomes "<ScRiPt>",
    // since index 0 is "<".
    for (std::size_t i = 0; i < mixed.size(); i += 2)
      mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    // The mark sits between ordinary markup, so the test shows that context neither hides it nor
    // causes it.
    for (const std::string& written : {mark, upper, mixed})
      EXPECT_FALSE(still("<html><body><p>Text</p>" + written + "<p>more</p></body></html>")) << written;
  }
}

TEST(StillPage, WhatIsNoMark) {
  struct Case {
    const char* label;
    std::string page;
    bool still;
  };
  // A word beginning with "on" counts as a handler only where it does not continue a letter,
  // digit, "-" or "_", is followed by letters, and then meets "=" after nothing but white space. A
  // NUL byte or a UTF-16 or UTF-32 byte order mark at the start also makes a page not still, while
  // the same bytes later in the page, or a UTF-8 mark, do not.
  const Case cases[] = {
      {"empty", "", true},
      {"plain page", "<html><head><title>T</title></head><body><p>Text</p></body></html>", true},
      {"the words in plain text", "<p>A script, a frame, a refresh, audio and video, javascript</p>", true},
      {"meta charset", "<meta charset=\"windows-1252\"><p>x</p>", true},
      {"meta refresh only after its closing >", "<meta name=a><p>refresh</p>", true},
      {"refresh in text before any tag", "Press refresh now. <p>x</p>", true},
      {"\"on\" inside a word", "<button name=x>Patton=great</button> <p class=icon=x>", true},
      {"\"on\" with no letters after it", "<p>on = off</p>", true},
      {"\"on\" continuing a word after - or _", "<p data-onload=x my_onclick=y>", true},
      {"\"on\" continuing a word after a digit", "<p>a0onload=b 9onclick=c Zonfoo=d</p>", true},
      {"\"on\" and letters, then more than white space before =", "<p>online, x=1; onto-a=2 one\f.=3</p>",
       true},
      {"every kind of white space before =", "<p onclick \t\n\f\r= f>", false},
      {"\"on\" then letters but no =", "<p>online now, only one</p>", true},
      {"stylesheet and images", "<link rel=stylesheet href=s.css><img src=a.png><img src=a.gif>", true},
      {"CSS animation", "<style>p{animation:spin 1s infinite}@keyframes spin{}</style>", true},
      {"handler at the page's start", "onload=f()", false},
      {"handler after /", "<p/onclick=f()>", false},
      {"handler after a non-ASCII letter", "<p>\xc3\xa9onclick=f()</p>", false},
      {"a NUL byte", std::string("<p>a\0b</p>", 10), false},
      {"UTF-16 LE byte order mark", "\xff\xfe<\0p\0>\0", false},
      {"UTF-16 LE byte order mark, no NUL", "\xff\xfe\x41\x42", false},
      {"UTF-16 BE byte order mark", "\xfe\xff\x04\x16", false},
      {"UTF-32 LE byte order mark", std::string("\xff\xfe\0\0", 4), false},
      {"UTF-32 BE byte order mark", std::string("\0\0\xfe\xff", 4), false},
      {"UTF-8 byte order mark", "\xef\xbb\xbf<p>x</p>", true},
      {"FF FE later in the page", "<p>\xff\xfe</p>", true},
      // Latin-1 letters where a byte order mark's bytes would stand.
      {"FF first, no FE after it", "\xff<p>x</p>", true},
      {"FE second, no FF before it", "x\xfe<p>", true},
      {"FE first, no FF after it", "\xfe<p>x</p>", true},
      {"FF second, no FE before it", "x\xff<p>", true},
      {"a mark after a megabyte", std::string(1 << 20, 'a') + "<script>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(still(c.page), c.still) << c.label;
}

// However the page is cut into blocks, the same answer.
TEST(StillPage, AMarkSplitBetweenBlocksIsFound) {
  // Each page places a mark, a near-miss or a byte order mark where a split can fall inside it, so
  // the scan must remember partial words and the page's first bytes across calls.
  const std::string pages[] = {
      "<p>x</p><SCRIPT>",   "<a href=JavaScript:x>",
      "<p onclick =f>",     "<meta http-equiv=Refresh>",
      "<p>-webkit-marquee", "<img src=a.svg>",
      "<p>on = off</p>",    "<meta name=x>refresh",
      "\xff\xfe<\0",        "button=",
  };
  for (const std::string& page : pages) {
    // The verdict on the unsplit page is the expected answer for every way of cutting it.
    const bool whole = still(page);
    for (std::size_t at = 0; at <= page.size(); ++at) {
      StillScan scan;
      scan_still(scan, std::string_view(page).substr(0, at));
      scan_still(scan, std::string_view(page).substr(at));
      EXPECT_EQ(still_page(scan), whole) << page << " split at " << at;
    }
    StillScan scan;
    for (const char c : page) scan_still(scan, std::string_view(&c, 1));
    EXPECT_EQ(still_page(scan), whole) << page << " a byte at a time";
  }
  // pages[0] holds an uppercase script tag and pages[6] only "on = off", so both verdicts are
  // exercised by the split checks above.
  EXPECT_FALSE(still(pages[0]));
  EXPECT_TRUE(still(pages[6]));
}

}  // namespace
}  // namespace mirrorpdf
