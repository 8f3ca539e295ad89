// The link rewriter reads a converted PDF's links through its reader alone
// and appends an update that leads each mapped link to its new URI: read
// back, the update holds exactly the changed objects, each as written but
// for its URI, under a table whose /Prev leads to the file as it was. What it
// does not fully understand it leaves alone.
#include "links/pdf_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "support/run_program.h"
#include "support/temp_folder.h"
#endif

namespace mirrorpdf {
namespace {

// ---- Readers and a mapping -------------------------------------------------

// A file in memory, read in pieces of at most piece bytes.
struct Source {
  // most defaults to SIZE_MAX, so a read gives all it is asked for, up to the end.
  explicit Source(std::string file, std::size_t most = SIZE_MAX) : bytes(std::move(file)), piece(most) {}
  std::string bytes;
  std::size_t piece;
  // Counts reads that get past the offset check; a probe run sets the range of failing to try.
  std::size_t reads = 0;
  // Stays SIZE_MAX unless a test picks a read; the read with that number fails after being
  // counted.
  std::size_t failing = SIZE_MAX;  // the read, counted from 0, that fails
  // Sticky: one read past the end marks the whole run.
  bool past_end = false;           // a read asked for bytes beyond the end
};

bool read_source(void* context, std::uint64_t offset, std::size_t count, std::string* out) {
  Source& source = *static_cast<Source*>(context);
  // Short-circuiting keeps size - offset from being computed when offset is past the end, where it
  // would wrap.
  source.past_end = source.past_end || offset > source.bytes.size() || count > source.bytes.size() - offset;
  if (offset > source.bytes.size()) return false;
  // The answer is the least of what was asked, the piece size and what remains; a 100-byte file
  // read at 90 for 50 bytes in pieces of 7 gives 7.
  const std::size_t n =
      std::min({count, source.piece, static_cast<std::size_t>(source.bytes.size() - offset)});
  // Counting before failing makes read number failing the one that fails, whatever came before it.
  if (source.reads++ == source.failing) return false;
  *out = source.bytes.substr(offset, n);
  return true;
}

// Links whose URI begins with from lead to `to` followed by the rest.
struct Mapping {
  // The default prefix matches the site folder the converted file links into, so its local links
  // are mapped.
  std::string from = "file:///tmp/pdf_links_site/";
  std::string to = "../";
  std::vector<std::string> asked;
};

bool map_uri(void* context, std::string_view uri, std::string* replacement) {
  Mapping& mapping = *static_cast<Mapping*>(context);
  // Every URI asked about is recorded in call order, mapped or not, so tests can check each link
  // is asked once, in page order.
  mapping.asked.emplace_back(uri);
  // Returning false leaves replacement as it was, which the pdfinfo test relies on.
  if (!uri.starts_with(mapping.from)) return false;
  *replacement = mapping.to + std::string(uri.substr(mapping.from.size()));
  return true;
}

// Neither asks for bytes beyond the end of the file.
std::string update_of(const std::string& pdf, Mapping& mapping) {
  // The whole file in one read, so any read past the end comes from the rewriter's offsets, not
  // from pieces.
  Source source{pdf};
  std::string update = link_update(pdf.size(), read_source, &source, map_uri, &mapping);
  EXPECT_FALSE(source.past_end);
  return update;
}

bool links_of(const std::string& pdf, PdfLinks* links) {
  Source source{pdf};
  // Same reader as update_of, so both paths are held to the file's bounds.
  const bool read = read_pdf_links(pdf.size(), read_source, &source, links);
  EXPECT_FALSE(source.past_end);
  return read;
}

// ---- Files ------------------------------------------------------------------

// Debian's wkhtmltopdf 0.12.6 (`wkhtmltopdf --quiet index.html index.pdf`)
// over /tmp/pdf_links_site, whose index.html holds, on three pages, links to
// b.html, sub/c.html, https://example.org/a(1), sub/d%C3%A9j%C3%A0.html,
// b.html#top, notes.txt and mailto:x@example.org; then sub/c.html and
// ../outside.html; then none. The link annotations are objects 8 to 14, 20
// and 21, each with its action inside; the pages' /Annots are objects.
std::string converted() {
  // The converter's output is read as raw bytes from the test data folder; text mode could alter
  // its line ends and offsets.
  std::ifstream in(std::filesystem::path(MIRRORPDF_LINKS_DATA) / "converted.pdf", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each link's holding object and URI in page order; objects 20 and 21 sit on the second page.
const std::vector<std::pair<std::uint32_t, std::string>> CONVERTED_LINKS = {
    {8, "file:///tmp/pdf_links_site/b.html"},
    {9, "file:///tmp/pdf_links_site/sub/c.html"},
    {10, "https://example.org/a(1)"},
    {11, "file:///tmp/pdf_links_site/sub/d%C3%A9j%C3%A0.html"},
    {12, "file:///tmp/pdf_links_site/b.html#top"},
    {13, "file:///tmp/pdf_links_site/notes.txt"},
    {14, "mailto:x@example.org"},
    {20, "file:///tmp/pdf_links_site/sub/c.html"},
    {21, "file:///tmp/outside.html"},
};

// Pads with zeros to width and keeps longer text whole: digits(42, 10) is "0000000042", the form a
// table entry's offset takes.
std::string digits(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width - std::min(width, text.size()), '0') + text;
}

// A PDF laid out as the converter does it: objects 1 to n in order, one
// table, a trailer with /Size and what is given.
std::string make_pdf(const std::vector<std::string>& objects, const std::string& trailer = "/Root 1 0 R") {
  // Each offset is taken before its object's header, so entry k points at "k 0 obj".
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The table starts right after the last "endobj" line, the offset startxref names.
  const std::size_t xref = pdf.size();
  // One subsection from 0: a free entry for object 0, then one 20-byte entry per object, so /Size
  // is the object count plus one.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) pdf += digits(offset, 10) + " 00000 n \n";
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

const std::string CATALOG = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string ONE_PAGE = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

std::string page(const std::string& annots) {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots " + annots + " >>";
}

std::string link(const std::string& action) {
  return "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A " + action + " >>";
}

std::string uri_action(const std::string& uri) { return "<< /Type /Action /S /URI /URI " + uri + " >>"; }

// One page whose links are objects 4 on, each a link with a URI action
// holding the given string as written.
std::string pdf_with_uris(const std::vector<std::string>& uris) {
  // The page is third but is written last, because its /Annots must name the link objects numbered
  // after it.
  std::vector<std::string> objects = {CATALOG, ONE_PAGE, ""};
  std::string annots = "[";
  for (const std::string& uri : uris) {
    // The link about to be pushed becomes object size + 1, which is 4 for the first.
    annots += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(link(uri_action(uri)));
  }
  objects[2] = page(annots + "]");
  return make_pdf(objects);
}

// The text with its first from replaced by to, which is as long where the
// cross-reference table's offsets must stay right.
std::string replaced(std::string text, const std::string& from, const std::string& to,
                     bool same_length = true) {
  // Only the first occurrence is replaced; a missing text fails the test and leaves the text as it
  // was.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Replacing with equal length keeps every later byte, and so every table offset, where make_pdf
  // put it.
  EXPECT_TRUE(!same_length || from.size() == to.size()) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One page with one link the mapping would change, but for what is given.
struct Parts {
  // With every default, simple() gives objects 1 to 4 whose one link the default mapping changes
  // to "../a".
  std::string trailer = "/Root 1 0 R";
  std::string pages = ONE_PAGE;
  std::string annots = "[4 0 R]";
  std::string annotation = link(uri_action("(file:///tmp/pdf_links_site/a)"));
  // These become objects 5 on, after the annotation.
  std::vector<std::string> more = {};  // objects 5 on
};

std::string simple(const Parts& parts = {}) {
  // Numbers follow position: catalog 1, pages 2, page 3, annotation 4.
  std::vector<std::string> objects = {CATALOG, parts.pages, page(parts.annots), parts.annotation};
  objects.insert(objects.end(), parts.more.begin(), parts.more.end());
  return make_pdf(objects, parts.trailer);
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  // Same length for the same reason as replaced: the offsets must not move.
  EXPECT_EQ(from.size(), to.size()) << from;
  // The search resumes past each replacement, so text brought in by to is never matched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// ---- Reading an update back -------------------------------------------------

// What link_update promises, read back from the file it makes: every link
// still there, the mapped ones with their new URI in a new version of the
// object that holds them, as written but for the URIs, every other object
// where it was, and the new table, read by hand, listing exactly the new
// versions, its /Prev the table before it.
void expect_sound_update(const std::string& original, const std::string& update, const Mapping& mapping) {
  ASSERT_FALSE(update.empty());
  const std::string file = original + update;
  // The update must add a newline only when the original does not end a line; either way, the
  // object number that follows starts a line.
  const bool ends_a_line = original.back() == '\n' || original.back() == '\r';
  EXPECT_EQ(update.substr(0, ends_a_line ? 0 : 1), ends_a_line ? "" : "\n");
  EXPECT_TRUE(update[ends_a_line ? 0 : 1] >= '1' && update[ends_a_line ? 0 : 1] <= '9') << update;

  PdfLinks before, after;
  ASSERT_TRUE(links_of(original, &before));
  ASSERT_TRUE(links_of(file, &after));
  // The update keeps /Size; its /Prev chain is the old table followed by the old chain.
  EXPECT_EQ(after.objects, before.objects);
  ASSERT_FALSE(after.prev.empty());
  EXPECT_EQ(after.prev[0], before.xref);
  EXPECT_EQ(std::vector<std::uint64_t>(after.prev.begin() + 1, after.prev.end()), before.prev);

  // A copy, so asking again for replacements leaves the caller's recorded calls as they were.
  Mapping again = mapping;
  std::set<std::uint32_t> changed;
  ASSERT_EQ(after.links.size(), before.links.size());
  for (std::size_t i = 0; i < before.links.size(); ++i) {
    const PdfLink &old = before.links[i], &now = after.links[i];
    SCOPED_TRACE(old.uri);
    EXPECT_EQ(now.object, old.object);
    EXPECT_EQ(now.generation, old.generation);
    std::string replacement;
    // A URI mapped to itself counts as unchanged, so its object must not be rewritten.
    if (map_uri(&again, old.uri, &replacement) && replacement != old.uri) {
      EXPECT_EQ(now.uri, replacement);
      changed.insert(old.object);
    } else {
      EXPECT_EQ(now.uri, old.uri);
    }
  }

  // Each object changed: its old and new bytes alike but for the URIs.
  for (const std::uint32_t object : changed) {
    SCOPED_TRACE(object);
    std::vector<const PdfLink*> olds, nows;
    for (std::size_t i = 0; i < before.links.size(); ++i)
      if (before.links[i].object == object) {
        olds.push_back(&before.links[i]);
        nows.push_back(&after.links[i]);
      }
    auto by_place = [](const PdfLink* a, const PdfLink* b) { return a->uri_begin < b->uri_begin; };
    std::sort(olds.begin(), olds.end(), by_place);
    std::sort(nows.begin(), nows.end(), by_place);
    std::uint64_t old_at = olds[0]->object_begin, now_at = nows[0]->object_begin;
    // A changed object's new version must lie in the update, past the original bytes.
    EXPECT_GE(now_at, original.size());
    for (std::size_t i = 0; i <= olds.size(); ++i) {
      // With two URIs there are three segments: start to first URI, first URI's end to second URI,
      // second URI's end to the object's end.
      const std::uint64_t old_end = i < olds.size() ? olds[i]->uri_begin : olds[0]->object_end;
      const std::uint64_t now_end = i < nows.size() ? nows[i]->uri_begin : nows[0]->object_end;
      EXPECT_EQ(file.substr(now_at, now_end - now_at), original.substr(old_at, old_end - old_at));
      if (i < olds.size()) {
        old_at = olds[i]->uri_end;
        now_at = nows[i]->uri_end;
      }
    }
  }

  // Every other object where it was.
  Source old_source{original}, new_source{file};
  std::vector<std::uint64_t> old_offsets, new_offsets;
  ASSERT_TRUE(pdf_object_offsets(original.size(), read_source, &old_source, &old_offsets));
  ASSERT_TRUE(pdf_object_offsets(file.size(), read_source, &new_source, &new_offsets));
  ASSERT_EQ(new_offsets.size(), old_offsets.size());
  for (std::uint32_t n = 0; n < old_offsets.size(); ++n)
    if (changed.count(n) == 0) {
      EXPECT_EQ(new_offsets[n], old_offsets[n]) << "object " << n;
    }

  // The new table and trailer, read by hand.
  std::smatch tail;
  // The trailer must list /Size and /Root first, anything after, /Prev last, and end the file with
  // startxref and %%EOF.
  ASSERT_TRUE(std::regex_search(update, tail,
                                std::regex("trailer\n<< /Size (\\d+) /Root (\\d+ \\d+ R)(.*) /Prev (\\d+) "
                                           ">>\nstartxref\n(\\d+)\n%%EOF\n$")))
      << update;
  EXPECT_EQ(std::stoull(tail[1]), before.objects);
  EXPECT_EQ(std::stoull(tail[4]), before.xref);
  // startxref must name where the reader found the new table, and a real "xref" keyword must be
  // there.
  const std::uint64_t xref = std::stoull(tail[5]);
  EXPECT_EQ(after.xref, xref);
  ASSERT_EQ(file.substr(xref, 5), "xref\n");
  std::istringstream table(file.substr(xref + 5));
  std::set<std::uint32_t> listed;
  std::uint32_t first, count;
  // Each subsection header is "first count"; get() skips the line break before its entries, and
  // the loop ends when "trailer" stops number parsing.
  while (table >> first >> count) {
    table.get();
    for (std::uint32_t n = first; n < first + count; ++n) {
      std::string entry(20, ' ');
      table.read(entry.data(), 20);
      // Entries must be 20 bytes ending in CR LF and in use: the update lists no free objects.
      ASSERT_TRUE(std::regex_match(entry, std::regex("\\d{10} \\d{5} n\r\n"))) << entry;
      const std::uint64_t offset = std::stoull(entry.substr(0, 10));
      EXPECT_EQ(new_offsets.at(n), offset);
      // Each listed offset must open with that object's number and a space.
      EXPECT_EQ(file.substr(offset, std::to_string(n).size() + 1), std::to_string(n) + " ") << "object " << n;
      listed.insert(n);
    }
  }
  // The table must list the changed objects and nothing else.
  EXPECT_EQ(listed, changed);
}

// ---- Files understood -------------------------------------------------------

struct Understood {
  const char* name;
  std::string pdf;
  // Only links the reader accepts, so a link it skips is absent here.
  std::vector<std::pair<std::uint32_t, std::string>> links;  // holder and URI, in page order
  // Counted from links, so it must equal how many URIs start with the default mapping's prefix.
  std::size_t changed;                                       // links the mapping changes
};

std::vector<Understood> understood_files() {
  // The first update maps only sub/ links, so the second run reads the update's table, follows
  // /Prev to the converter's own, and finds 3 links left for the default mapping: objects 8, 12
  // and 13.
  const std::string real = converted();
  Mapping first;
  first.from = "file:///tmp/pdf_links_site/sub/";
  first.to = "first/";
  const std::string updated = real + update_of(real, first);
  auto links_after_first = CONVERTED_LINKS;
  for (auto& [object, uri] : links_after_first)
    if (uri.starts_with(first.from)) uri = first.to + uri.substr(first.from.size());

  // Each case gives the links the reader must find, in page order, and how many the default
  // mapping changes; escape cases give the decoded strings, and only links of URI actions in link
  // annotations count.
  return {
      {"converter output", real, CONVERTED_LINKS, 6},
      {"converter output without its last end of line", real.substr(0, real.size() - 1), CONVERTED_LINKS, 6},
      // Read through the first update's table, then its /Prev.
      {"converter output already updated", updated, links_after_first, 3},
      {"no links",
       make_pdf({CATALOG, ONE_PAGE, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}),
       {},
       0},
      {"no links, empty /Annots", make_pdf({CATALOG, ONE_PAGE, page("[]")}), {}, 0},
      {"escapes in the literal string",
       pdf_with_uris({"(file:///tmp/pdf_links_site/"
                      "a\\(b\\)\\\\c\\101\\0612\\\nd\\r\\n(e)\\q\\t\\b\\f\\7777\\\r\nz\\18)",
                      "(file:///tmp/pdf_links_site/x\r\ny\rz\n)"}),
       {{4,
         "file:///tmp/pdf_links_site/a(b)\\cA12d\r\n(e)q\t\b\f\xff"
         "7z\x01"
         "8"},
        {5, "file:///tmp/pdf_links_site/x\ny\nz\n"}},
       2},
      // The link left as it is, the next one mapped.
      {"a URI in a hex string",
       pdf_with_uris({"<66696c653a2f2f2f746d702f7064665f6c696e6b735f736974652f6120>",
                      "(file:///tmp/pdf_links_site/b)"}),
       {{5, "file:///tmp/pdf_links_site/b"}},
       1},
      {"names written with escapes",
       make_pdf({CATALOG, ONE_PAGE, page("[4 0 R]"),
                 "<< /Subtype /Lin#6b /A << /S /#55RI /URI (file:///tmp/pdf_links_site/n) >> >>"}),
       {{4, "file:///tmp/pdf_links_site/n"}},
       1},
      {"an indirect action",
       make_pdf(
           {CATALOG, ONE_PAGE, page("[4 0 R]"), link("5 0 R"), uri_action("(file:///tmp/pdf_links_site/i)")}),
       {{5, "file:///tmp/pdf_links_site/i"}},
       1},
      {"an indirect URI string",
       make_pdf(
           {CATALOG, ONE_PAGE, page("[4 0 R]"), link(uri_action("5 0 R")), "(file:///tmp/pdf_links_site/s)"}),
       {{5, "file:///tmp/pdf_links_site/s"}},
       1},
      // Mapped once, written once.
      {"one action shared by two links",
       make_pdf({CATALOG, ONE_PAGE, page("[4 0 R 5 0 R]"), link("6 0 R"), link("6 0 R"),
                 uri_action("(file:///tmp/pdf_links_site/shared)")}),
       {{6, "file:///tmp/pdf_links_site/shared"}},
       1},
      // Annotations written inside the page: the page holds the URIs.
      {"annotations inside the page, and one beside them",
       make_pdf({CATALOG, ONE_PAGE,
                 page("[" + link(uri_action("(file:///tmp/pdf_links_site/p)")) + " 4 0 R " +
                      link(uri_action("(file:///tmp/pdf_links_site/q)")) + "]"),
                 link(uri_action("(file:///tmp/pdf_links_site/r)"))}),
       {{3, "file:///tmp/pdf_links_site/p"},
        {4, "file:///tmp/pdf_links_site/r"},
        {3, "file:///tmp/pdf_links_site/q"}},
       3},
      {"other actions and annotations",
       make_pdf({CATALOG, ONE_PAGE, page("[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R]"),
                 link("<< /S /GoTo /D [3 0 R /Fit] >>"),
                 "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>",
                 "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /A " +
                     uri_action("(file:///tmp/pdf_links_site/w)") + " >>",
                 link("<< /S /Launch /URI (file:///tmp/pdf_links_site/l) >>"), link(uri_action("42")),
                 link(uri_action("(file:///tmp/pdf_links_site/kept)"))}),
       {{9, "file:///tmp/pdf_links_site/kept"}},
       1},
      {"a page tree of two levels with its arrays as objects, generations not 0",
       [] {
         // Object 8's header and its table entry both get generation 3; the last entry in the
         // table is object 8's.
         std::string pdf =
             make_pdf({CATALOG, "<< /Type /Pages /Kids 4 0 R /Count 2 >>",
                       "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 /Parent 2 0 R >>", "[3 0 R]", page("[]"),
                       page("7 0 R"), "[8 3 R]", link(uri_action("(file:///tmp/pdf_links_site/deep)"))});
         pdf.replace(pdf.find("8 0 obj"), 7, "8 3 obj");
         pdf.replace(pdf.rfind(" 00000 n \n"), 10, " 00003 n \n");
         return pdf;
       }(),
       {{8, "file:///tmp/pdf_links_site/deep"}},
       1},
      // Read in windows that grow until each fits.
      {"a long annotation and a long trailer",
       make_pdf({CATALOG, ONE_PAGE, page("[4 0 R]"),
                 "<< /Subtype /Link /Contents (" + std::string(5000, 'c') + ") /A " +
                     uri_action("(file:///tmp/pdf_links_site/long)") + " >>"},
                "/Root 1 0 R /ID [<" + std::string(3000, 'a') + "> <01>]"),
       {{4, "file:///tmp/pdf_links_site/long"}},
       1},
      {"a table with CR LF and a space after the count",
       replaced_all(
           replaced_all(replaced(simple(), "xref\n0 5\n", "xref\r\n0 5 \r\n", false), " n \n", " n\r\n"),
           " f \n", " f\r\n"),
       {{4, "file:///tmp/pdf_links_site/a"}},
       1},
      {"a table with CR alone",
       replaced_all(replaced_all(replaced(simple(), "xref\n0 5\n", "xref\r0 5\r", false), " n \n", " n \r"),
                    " f \n", " f \r"),
       {{4, "file:///tmp/pdf_links_site/a"}},
       1},
      {"comments and null",
       simple({.annotation = "<< /Subtype /Link % a comment\r/Contents null /A %another\n" +
                             uri_action("(file:///tmp/pdf_links_site/c)") + "%\n>>"}),
       {{4, "file:///tmp/pdf_links_site/c"}},
       1},
      {"/Info and /ID kept",
       make_pdf({CATALOG, ONE_PAGE, page("[4 0 R]"), link(uri_action("(file:///tmp/pdf_links_site/t)")),
                 "<< /Title (t) >>"},
                "/Root 1 0 R /Info 5 0 R /ID [<0102> <0304>]"),
       {{4, "file:///tmp/pdf_links_site/t"}},
       1},
  };
}

// Each understood file is read, then updated, and the update checked as sound; files with nothing
// to change must give an empty update.
TEST(LinkUpdate, ReadsTheLinksAndWritesAnUpdateThatReadsBack) {
  for (const Understood& file : understood_files()) {
    SCOPED_TRACE(file.name);
    PdfLinks links;
    ASSERT_TRUE(links_of(file.pdf, &links));
    std::vector<std::pair<std::uint32_t, std::string>> read;
    for (const PdfLink& l : links.links) read.push_back({l.object, l.uri});
    EXPECT_EQ(read, file.links);

    Mapping mapping;
    const std::string update = update_of(file.pdf, mapping);
    // Every link is asked about once.
    std::vector<std::string> uris;
    for (const auto& [object, uri] : file.links) uris.push_back(uri);
    // A URI shared through one action object is asked once, so asked follows the file's links
    // exactly.
    EXPECT_EQ(mapping.asked, uris);
    if (file.changed == 0) {
      EXPECT_EQ(update, "");
      continue;
    }
    expect_sound_update(file.pdf, update, mapping);
    std::size_t changed = 0;
    // Counts the URIs the default mapping would change, checked against each case's expected
    // number.
    for (const auto& [object, uri] : file.links) changed += uri.starts_with(mapping.from);
    EXPECT_EQ(changed, file.changed);
  }
}

// The converter's own formatting of a changed object must survive, down to its spacing and line
// breaks.
TEST(LinkUpdate, KeepsWhatTheConverterWroteAroundTheUri) {
  const std::string real = converted();
  Mapping mapping;
  const std::string update = update_of(real, mapping);
  // The first changed object as a whole, as the converter's own was.
  const std::string first = update.substr(0, update.find("endobj\n") + 7);
  EXPECT_EQ(
      first,
      "8 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [14.2500000  816.500000  20.2500000  827.750000 ]\n"
      "/Border [0 0 0]\n/A <<\n/Type /Action\n/S /URI\n/URI (../b.html)\n>>\n>>\nendobj\n");
  // The new trailer copies the converter's /Size, /Root and /Info, then points /Prev at the
  // converter's table.
  EXPECT_NE(update.find("trailer\n<< /Size 37 /Root 2 0 R /Info 1 0 R /Prev 10907 >>"), std::string::npos);

  // /ID as written.
  Mapping other;
  const std::string with_id =
      make_pdf({CATALOG, ONE_PAGE, page("[4 0 R]"), link(uri_action("(file:///tmp/pdf_links_site/t)"))},
               "/Root 1 0 R /ID [<0102> <0304>]");
  // /ID is carried over as written, before /Prev.
  EXPECT_NE(update_of(with_id, other).find("<< /Size 5 /Root 1 0 R /ID [<0102> <0304>] /Prev "),
            std::string::npos);
}

TEST(LinkUpdate, WritesAnyNewUriAsALiteralStringThatReadsBackTheSame) {
  // Unbalanced parentheses and backslashes, CR and LF in mixed forms, NUL, a high byte, PDF
  // delimiters (ten bytes with the NUL) and an empty URI must each read back unchanged.
  for (const std::string& to : {std::string("a(b)c\\d)(("), std::string("line\rbreak\nand\r\n"),
                                std::string("%\0\xff/<>[]#", 10), std::string("")}) {
    const std::string pdf = pdf_with_uris({"(file:///tmp/pdf_links_site/x)"});
    Mapping mapping;
    mapping.from = "file:///tmp/pdf_links_site/x";
    mapping.to = to;
    const std::string update = update_of(pdf, mapping);
    expect_sound_update(pdf, update, mapping);
  }
}

TEST(LinkUpdate, LeavesTheFileWhenNoLinkChanges) {
  const std::string real = converted();
  // Mapping each local link to itself and mapping nothing both change no URI.
  for (const std::string& to : {std::string("file:///tmp/pdf_links_site/"), std::string("")}) {
    Mapping mapping;
    mapping.from = to.empty() ? "nothing:" : to;  // mapped to itself, or not at all
    mapping.to = to;
    EXPECT_EQ(update_of(real, mapping), "");
    // Even then every link is asked about.
    EXPECT_EQ(mapping.asked.size(), CONVERTED_LINKS.size());
  }
}

// ---- Files given up on --------------------------------------------------------

struct GivenUp {
  const char* name;
  std::string pdf;
};

std::vector<GivenUp> files_given_up() {
  const std::string real = converted();
  const std::string base = simple();
  // Offset of the table keyword in simple(), past the newline in front of it.
  const std::size_t xref = base.find("\nxref\n") + 1;
  const std::string startxref = "startxref\n" + std::to_string(xref) + "\n";
  // The base file's objects, then an XRef stream object with the trailer keys, where the table
  // would be.
  const std::string xref_stream =
      base.substr(0, xref) +
      "5 0 obj\n<< /Type /XRef /Size 6 /W [1 2 1] /Root 1 0 R /Length 0 >>\nstream\n\n"
      "endstream\nendobj\n" +
      startxref + "%%EOF\n";
  // The 18 bytes of object 4's entry without its line end; cases alter its type letter or spacing.
  const std::string entry_4 = digits(base.find("4 0 obj"), 10) + " 00000 n";
  Mapping mapping;
  // A converted file with one update; its /Prev and /Info text is changed to give bad chains.
  const std::string updated = real + update_of(real, mapping);
  std::string empty_subsections;
  // 65,537 empty subsections, one more than 2^16.
  for (int i = 0; i <= 1 << 16; ++i) empty_subsections += "0 0\n";
  return {
      {"empty", ""},
      {"a cross-reference stream", xref_stream},
      {"a table that also names a cross-reference stream", simple({.trailer = "/Root 1 0 R /XRefStm 0"})},
      {"encrypted", simple({.trailer = "/Root 1 0 R /Encrypt << /Filter /Standard >>"})},
      {"truncated in the middle", real.substr(0, real.size() / 2)},
      {"truncated in its last line", real.substr(0, real.size() - 3)},
      {"no startxref", replaced(base, "startxref", "startxrex")},
      {"startxref beyond the file", replaced(base, startxref, "startxref\n99999\n", false)},
      {"startxref not at a table", replaced(base, startxref, "startxref\n9\n", false)},
      {"something after %%EOF", base + "x"},
      {"no /Root", replaced(base, "/Root 1 0 R", "           ")},
      {"a /Root that is no reference", simple({.trailer = "/Root " + CATALOG})},
      {"an /ID that is no array", simple({.trailer = "/Root 1 0 R /ID 1 0 R"})},
      {"a table beyond /Size", replaced(simple({.more = {"null"}}), "/Size 6", "/Size 5")},
      {"a table longer than the file", replaced(base, "0 5\n", "0 9\n")},
      {"a subsection of more than 2^32 entries", replaced(base, "0 5\n", "0 4294967301\n", false)},
      {"subsections that overlap", replaced(base, "trailer\n", "4 1\n" + entry_4 + " \ntrailer\n", false)},
      {"entries of 19 bytes", replaced(base, " n \n", " n\n", false)},
      {"an entry that is neither n nor f", replaced(base, entry_4, entry_4.substr(0, 17) + "x")},
      {"an entry without its second space", replaced(base, entry_4, entry_4.substr(0, 16) + "0n")},
      {"an entry that points at another object",
       replaced(base, entry_4, digits(base.find("3 0 obj"), 10) + " 00000 n")},
      {"an entry that points beyond the file", replaced(base, entry_4, "0099999999 00000 n")},
      {"an entry that points one byte off",
       replaced(base, entry_4, digits(base.find("4 0 obj") - 1, 10) + " 00000 n")},
      {"an annotation that is free", replaced(base, entry_4, entry_4.substr(0, 17) + "f")},
      {"an annotation of another generation", replaced(base, "[4 0 R]", "[4 1 R]")},
      {"an object of another generation than its entry", replaced(base, "4 0 obj", "4 1 obj")},
      {"an annotation that is no dictionary", simple({.annotation = "[/Subtype /Link]"})},
      {"an action that is not there", simple({.annotation = link("9 0 R")})},
      {"a /Subtype that is not there", simple({.annotation = "<< /Subtype 9 0 R >>"})},
      {"an /S that is not there", simple({.annotation = link("<< /S 9 0 R /URI (a) >>")})},
      {"a /Type that is not there", simple({.pages = "<< /Type 9 0 R /Kids [3 0 R] /Count 1 >>"})},
      {"a kid that is not there", simple({.pages = "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 1 >>"})},
      {"a catalog with /Pages twice",
       replaced(simple({.more = {"<< /Pages 2 0 R /Pages 2 0 R >>"}}), "/Root 1 0 R", "/Root 5 0 R")},
      {"a page tree node that is no dictionary", simple({.pages = "[/Type /Pages /Kids [3 0 R] /Count 1]"})},
      {"a catalog that is no dictionary",
       replaced(simple({.more = {"[/Pages 2 0 R]"}}), "/Root 1 0 R", "/Root 5 0 R")},
      {"an annotation that is a stream", simple({.annotation = "<< /Length 0 >>\nstream\n\nendstream"})},
      {"a dictionary left open", simple({.annotation = "<< /Subtype /Link /A << /S /URI /URI (x) >>"})},
      {"a dictionary with a key and no value",
       simple({.annotation = "<< /Subtype /Link /A " + uri_action("(x)") + " /Border >>"})},
      {"a literal string left open", simple({.annotation = link(uri_action("(file:///a"))})},
      {"a hex string with a letter beyond f", simple({.annotation = link(uri_action("<6g>"))})},
      {"a name cut in its escape", simple({.annotation = "<< /Subtype /Link /X /a#4 >>"})},
      {"a name with an escape of no hex digits", simple({.annotation = "<< /Subtype /Link /X /a#xy >>"})},
      {"a number with two points", simple({.annotation = "<< /Subtype /Link /Rect [0 0 1 1.2.3] >>"})},
      {"an integer of 19 digits",
       simple({.annotation = "<< /Subtype /Link /Rect [0 0 1 1234567890123456789] >>"})},
      {"a keyword that means nothing", simple({.annotation = "<< /Subtype /Link /X nothing >>"})},
      {"a reference cut short", simple({.annots = "[4 R]  "})},
      {"a key given twice", simple({.annotation = link("<< /S /URI /URI (a) /URI (b) >>")})},
      {"an object that holds two values", simple({.annotation = link(uri_action("(a)")) + " 7"})},
      {"a reference to a reference", simple({.annotation = link(uri_action("5 0 R")),
                                             .more = {"6 0 R", "(file:///tmp/pdf_links_site/a)"}})},
      {"deep nesting",
       simple({.annotation = "<< /Subtype /Link /X " + std::string(40, '[') + std::string(40, ']') + " >>"})},
      {"a huge object", simple({.annotation = link(uri_action("(" + std::string(1 << 21, 'a') + ")"))})},
      {"a page tree loop", simple({.pages = "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"})},
      {"a /Count that is wrong", simple({.pages = "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"})},
      {"a /Count below 0", simple({.pages = "<< /Type /Pages /Kids [3 0 R] /Count -1 >>"})},
      {"an absurd /Count", simple({.pages = "<< /Type /Pages /Kids [3 0 R] /Count 99999999999 >>"})},
      {"a page tree node of no type", simple({.pages = "<< /Kids [3 0 R] /Count 1 >>"})},
      {"/Annots that is no array", simple({.annots = "4"})},
      {"/Annots that is not there", simple({.annots = "9 0 R"})},
      {"more subsections than are kept", replaced(base, "xref\n", "xref\n" + empty_subsections, false)},
      {"/Prev that leads to itself",
       replaced(base, "/Root 1 0 R", "/Root 1 0 R /Prev " + std::to_string(xref), false)},
      {"/Prev that leads nowhere", replaced(updated, "/Prev 10907", "/Prev 10906")},
      {"an older table encrypted", replaced(updated, "/Info 1 0 R\n", "/Encrypt []\n")},
  };
}

// No case may read, ask about any URI or give an update; each is simple() or converted output with
// one thing wrong.
TEST(LinkUpdate, GivesUpOnWhatItDoesNotFullyUnderstand) {
  // Each case is made from a file with a link that every URI is mapped from.
  PdfLinks base;
  // The base file reads with one link, so each case fails by its own change.
  ASSERT_TRUE(links_of(simple(), &base));
  ASSERT_EQ(base.links.size(), 1u);
  for (const GivenUp& file : files_given_up()) {
    SCOPED_TRACE(file.name);
    Mapping mapping;
    // An empty prefix maps every URI, so any link that got through would be asked about.
    mapping.from = "";
    PdfLinks links;
    EXPECT_FALSE(links_of(file.pdf, &links));
    EXPECT_EQ(update_of(file.pdf, mapping), "");
    EXPECT_TRUE(mapping.asked.empty());
  }
}

// Each bound of what a file may make the rewriter read and hold, met and
// passed by one.
std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A link, then objects 5 on with more Pages nodes each the only kid of the
// one before, the last with the page.
std::string tree_of_depth(std::size_t levels) {
  // Object 2 is the first level; each added node, numbered size + 1 as pushed, names the next,
  // size + 2. For 3 levels: 2 names 5, 5 names 6, 6 names page 3.
  std::vector<std::string> objects = {CATALOG, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>", "",
                                      link(uri_action("(a)"))};
  for (std::size_t level = 1; level < levels; ++level)
    objects.push_back("<< /Type /Pages /Kids [" + std::to_string(objects.size() + 2) + " 0 R] /Count 1 >>");
  // The deepest node's kid becomes the page.
  objects.back().replace(objects.back().find('['), objects.back().find(']') - objects.back().find('[') + 1,
                         "[3 0 R]");
  objects[2] = page("[4 0 R]");
  return make_pdf(objects);
}

// An annotation of the given size from its number through "endobj".
std::string annotation_of_size(std::size_t bytes) {
  // The frame is what an empty-URI link takes from "4 0 obj" to "endobj"; the padding brings the
  // total to bytes.
  const std::string frame = "4 0 obj\n" + link(uri_action("()")) + "\nendobj";
  return link(uri_action("(" + std::string(bytes - frame.size(), 'a') + ")"));
}

// The file followed by sections that change nothing, each leading to the
// one before.
std::string with_empty_sections(std::string pdf, std::size_t sections) {
  for (std::size_t i = 0; i < sections; ++i) {
    // Each new section has an empty table and a /Prev naming the startxref before it, so tables
    // chain back to the first.
    const std::size_t tail = pdf.rfind("startxref\n") + 10;
    const std::string prev = pdf.substr(tail, pdf.find('\n', tail) - tail);
    const std::size_t at = pdf.size();
    pdf += "xref\ntrailer\n<< /Size 5 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(at) +
           "\n%%EOF\n";
  }
  return pdf;
}

// Pages that all name one page of about 1 MB.
std::string many_large_pages(std::size_t kids) {
  // Every kid is the same page, padded past 1 MB, so the page is loaded once per kid; 33 loads fit
  // the byte bound and 34 do not.
  return simple({.pages = "<< /Type /Pages /Kids [" + repeated("3 0 R ", kids) + "] /Count " +
                          std::to_string(kids) + " >>",
                 .annots = "[4 0 R] /Pad (" + std::string(1000000, 'p') + ")"});
}

TEST(LinkUpdate, StopsAtItsBoundsAndNotBefore) {
  struct Bound {
    const char* name;
    std::string at, beyond;
  };
  // Each pair sits just inside and just outside one bound: 2^16 annotations, a tree of 2^14 nodes
  // with the root, 64 levels, 31 nested arrays in the annotation, 2^20 bytes per object with the
  // byte after endobj, 64 tables.
  const Bound bounds[] = {
      {"annotations", simple({.annots = "[" + repeated("<< >> ", 1 << 16) + "]"}),
       simple({.annots = "[" + repeated("<< >> ", (1 << 16) + 1) + "]"})},
      {"page tree nodes",
       simple({.pages = "<< /Type /Pages /Kids [" + repeated("3 0 R ", (1 << 14) - 1) + "] /Count 16383 >>",
               .annots = "[]"}),
       simple({.pages = "<< /Type /Pages /Kids [" + repeated("3 0 R ", 1 << 14) + "] /Count 16384 >>",
               .annots = "[]"})},
      {"page tree depth", tree_of_depth(64), tree_of_depth(65)},
      {"nesting",
       simple({.annotation = "<< /Subtype /Link /X " + std::string(31, '[') + std::string(31, ']') + " >>"}),
       simple({.annotation = "<< /Subtype /Link /X " + std::string(32, '[') + std::string(32, ']') + " >>"})},
      // The byte after "endobj" is read too.
      {"object size", simple({.annotation = annotation_of_size((1 << 20) - 1)}),
       simple({.annotation = annotation_of_size(1 << 20)})},
      {"tables", with_empty_sections(simple(), 63), with_empty_sections(simple(), 64)},
      {"bytes loaded", many_large_pages(33), many_large_pages(34)},
  };
  for (const Bound& bound : bounds) {
    SCOPED_TRACE(bound.name);
    PdfLinks links;
    EXPECT_TRUE(links_of(bound.at, &links));
    EXPECT_FALSE(links_of(bound.beyond, &links));
  }
}

// ---- What is read -------------------------------------------------------------

// The converter's layout with a content stream of stream_bytes before the
// page and its three links, the stream made up as it is read.
struct BigPdf {
  // head and tail are real bytes; the stream between them is made up.
  std::string head, tail;
  std::uint64_t tail_begin = 0, size = 0;
  // bytes_read counts every byte given, stream_read only stream bytes.
  std::uint64_t bytes_read = 0, stream_read = 0;
};

BigPdf big_pdf(std::uint64_t stream_bytes) {
  BigPdf big;
  // Object 1 is a stream whose /Length covers the made-up bytes.
  big.head = "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(stream_bytes) + " >>\nstream\n";
  big.tail = "\nendstream\nendobj\n";
  big.tail_begin = big.head.size() + stream_bytes;
  const std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 3 0 R >>",
                                           "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                           page("[5 0 R 6 0 R 7 0 R]"),
                                           link(uri_action("(file:///tmp/pdf_links_site/5)")),
                                           link(uri_action("(file:///tmp/pdf_links_site/6)")),
                                           link(uri_action("(file:///tmp/pdf_links_site/7)"))};
  // Object 1 starts at 9, after the 9-byte "%PDF-1.4\n".
  std::vector<std::uint64_t> offsets = {9};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Objects 2 to 7 follow the stream; their offsets count from tail_begin.
    offsets.push_back(big.tail_begin + big.tail.size());
    big.tail += std::to_string(i + 2) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::uint64_t xref = big.tail_begin + big.tail.size();
  big.tail += "xref\n0 8\n0000000000 65535 f \n";
  for (const std::uint64_t offset : offsets) big.tail += digits(offset, 10) + " 00000 n \n";
  big.tail += "trailer\n<< /Size 8 /Root 2 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  big.size = big.tail_begin + big.tail.size();
  return big;
}

bool read_big(void* context, std::uint64_t offset, std::size_t count, std::string* out) {
  BigPdf& big = *static_cast<BigPdf*>(context);
  out->clear();
  // Answers stop at the file's end, so counting goes no further.
  const std::uint64_t end = std::min<std::uint64_t>(offset + count, big.size);
  big.bytes_read += end - offset;
  for (std::uint64_t at = offset; at < end; ++at) {
    if (at < big.head.size()) {
      *out += big.head[at];
    } else if (at < big.tail_begin) {
      // Each stream byte given is counted, so the test can check the stream was barely read.
      ++big.stream_read;
      *out += 'x';
    } else {
      *out += big.tail[at - big.tail_begin];
    }
  }
  return true;
}

TEST(LinkUpdate, ReadsOnlyWhatLeadsToTheLinks) {
  // With a 50 MB stream, reading it all would break both bounds below.
  BigPdf big = big_pdf(50000000);
  Mapping mapping;
  const std::string update = link_update(big.size, read_big, &big, map_uri, &mapping);
  EXPECT_EQ(mapping.asked.size(), 3u);
  // Link 6 is mapped to "../6", so the update was made.
  EXPECT_NE(update.find("/URI (../6)"), std::string::npos) << update;
  // Of the stream, at most what the look for startxref at the end takes.
  EXPECT_LE(big.stream_read, 1024u);
  // Everything read, stream and objects together, stays under 16 KiB.
  EXPECT_LT(big.bytes_read, 16384u);
}

TEST(LinkUpdate, GivesUpWhereAnOffsetWouldNeedMoreThanTenDigits) {
  // Where the new table starts in the update, and what the file holds
  // besides its stream, are the same for any stream of ten digits.
  BigPdf probe = big_pdf(9000000000);
  Mapping probe_mapping;
  const std::string probe_update = link_update(probe.size, read_big, &probe, map_uri, &probe_mapping);
  const std::uint64_t table_in_update = probe_update.find("xref\n");
  ASSERT_NE(table_in_update, std::string::npos);
  // The bytes of the file other than its stream.
  const std::uint64_t besides = probe.size - 9000000000;

  // Sized so the new table lands at 9999999999, the largest ten-digit offset.
  BigPdf fits = big_pdf(9999999999 - table_in_update - besides);
  Mapping mapping;
  EXPECT_NE(link_update(fits.size, read_big, &fits, map_uri, &mapping).find("startxref\n9999999999\n"),
            std::string::npos);
  // One byte more puts the table at 10000000000, which a table entry's ten digits cannot hold, so
  // no update is given.
  BigPdf beyond = big_pdf(9999999999 - table_in_update - besides + 1);
  EXPECT_EQ(link_update(beyond.size, read_big, &beyond, map_uri, &mapping), "");
}

// Objects and trailers are read in windows that grow: each is read right
// wherever a window ends in it.
TEST(LinkUpdate, ReadsAnObjectWhereverAWindowEndsInIt) {
  // Padding from 380 to 559 slides where a read window ends across the annotation and the
  // trailer's /ID.
  for (std::size_t pad = 380; pad < 560; ++pad) {
    SCOPED_TRACE(pad);
    const std::string pdf =
        make_pdf({CATALOG, ONE_PAGE, page("[4 0 R]"),
                  "<< /Subtype /Link /Contents (" + std::string(pad, 'c') +
                      ") /A << /S /URI /URI (file:///tmp/pdf_links_site/\\(x\r\n) >> /Border [0 0 0] >>"},
                 "/Root 1 0 R /ID [<" + std::string(pad, 'a') + "> <01>]");
    PdfLinks links;
    ASSERT_TRUE(links_of(pdf, &links));
    ASSERT_EQ(links.links.size(), 1u);
    // The escaped parenthesis reads as "(" and the CR LF inside the string reads as one LF.
    EXPECT_EQ(links.links[0].uri, "file:///tmp/pdf_links_site/(x\n");
    Mapping mapping;
    expect_sound_update(pdf, update_of(pdf, mapping), mapping);
  }
}

TEST(LinkUpdate, TakesTheReaderAtItsWord) {
  const std::string real = converted();
  Mapping whole_mapping;
  const std::string whole = update_of(real, whole_mapping);
  ASSERT_FALSE(whole.empty());

  // However the reader cuts its answers, the same update.
  for (const std::size_t piece : {1u, 7u, 511u, 513u}) {
    Source source{real, piece};
    Mapping mapping;
    EXPECT_EQ(link_update(real.size(), read_source, &source, map_uri, &mapping), whole) << piece;
  }

  // Any one read that fails, or a file shorter than said: nothing.
  Source probe{real};
  Mapping probe_mapping;
  // The probe counts reads in a full run, bounding which read to fail.
  link_update(real.size(), read_source, &probe, map_uri, &probe_mapping);
  for (std::size_t failing = 0; failing < probe.reads; ++failing) {
    Source source{real};
    source.failing = failing;
    Mapping mapping;
    EXPECT_EQ(link_update(real.size(), read_source, &source, map_uri, &mapping), "") << failing;
  }
  Source longer{real};
  Mapping mapping;
  // A claimed size 10 bytes past the real end makes reads come up short.
  EXPECT_EQ(link_update(real.size() + 10, read_source, &longer, map_uri, &mapping), "");

  // A reader that answers more than it was asked.
  const auto generous = [](void* context, std::uint64_t offset, std::size_t count, std::string* out) {
    const std::string& bytes = *static_cast<const std::string*>(context);
    *out = bytes.substr(offset, count + 1);
    return true;
  };
  std::string copy = real;
  EXPECT_EQ(link_update(real.size(), generous, &copy, map_uri, &mapping), "");
}

#ifndef _WIN32
// Other readers see the same document after the update, with the new URIs:
// qpdf finds nothing wrong, poppler the same text and pixels.
TEST(LinkUpdate, OtherReadersSeeTheSameDocumentWithTheNewLinks) {
  namespace fs = std::filesystem;
  // The tools must be installed; scripts/deps installs them.
  for (const char* tool : {"/usr/bin/qpdf", "/usr/bin/pdftotext", "/usr/bin/pdftoppm", "/usr/bin/pdfinfo"})
    ASSERT_TRUE(fs::exists(tool)) << "scripts/deps installs " << tool;
  testing::TempFolder temp;
  const std::string real = converted();
  Mapping mapping;
  testing::write_file(temp.root / "before.pdf", real);
  testing::write_file(temp.root / "after.pdf", real + update_of(real, mapping));

  // qpdf --check must pass on the file with its update.
  const auto check = testing::run_program("/usr/bin/qpdf", {"--check", "after.pdf"}, temp.root);
  EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;

  const auto links = testing::run_program("/usr/bin/pdfinfo", {"-url", "after.pdf"}, temp.root);
  ASSERT_EQ(links.exit_code, 0) << links.errors;
  std::vector<std::pair<int, std::string>> expected, listed;
  for (const auto& [object, uri] : CONVERTED_LINKS) {
    std::string now = uri;
    map_uri(&mapping, uri, &now);
    // Links below object 20 sit on page 1 and the rest on page 2; now stays the old URI when the
    // mapping gives nothing.
    expected.push_back({object < 20 ? 1 : 2, now});
  }
  std::istringstream lines(links.output);
  // Keeps only pdfinfo's annotation lines: page number, then URI.
  const std::regex annotation("\\s*(\\d+)\\s+Annotation\\s+(.*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, annotation)) listed.push_back({std::stoi(match[1]), match[2]});
  }
  EXPECT_EQ(listed, expected) << links.output;

  // Text and pixels at 20 dpi for both files, compared after.
  for (const std::string name : {"before", "after"}) {
    const auto text = testing::run_program("/usr/bin/pdftotext", {name + ".pdf", name + ".txt"}, temp.root);
    EXPECT_EQ(text.exit_code, 0) << text.errors;
    const auto pixels =
        testing::run_program("/usr/bin/pdftoppm", {"-r", "20", name + ".pdf", name}, temp.root);
    EXPECT_EQ(pixels.exit_code, 0) << pixels.errors;
  }
  EXPECT_EQ(testing::read_file(temp.root / "after.txt"), testing::read_file(temp.root / "before.txt"));
  // Each of the three pages must render, and render alike before and after.
  for (const std::string page : {"-1.ppm", "-2.ppm", "-3.ppm"}) {
    const std::string before = testing::read_file(temp.root / ("before" + page));
    EXPECT_FALSE(before.empty()) << page;
    EXPECT_EQ(testing::read_file(temp.root / ("after" + page)), before) << page;
  }
}
#endif

}  // namespace
}  // namespace mirrorpdf
