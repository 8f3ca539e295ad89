#include "links/link_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirrorpdf {
namespace {

std::string utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t c = text[at];
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++at] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string shown(const PathNames& names) {
  std::string out = "{";
  for (const std::u16string& name : names) out += "\"" + utf8(name) + "\" ";
  return out + "}";
}

// Debian's converter on a tree at /site/pb, the page in "sub dir".
const LinkContext POSIX_PAGE =
    link_context(LinkForm::POSIX, u"/site/pb/", u"/site/pb", u"/site/pb/sub dir", u"/site/pb/sub dir/");
// A Windows build handed the short form of a tool folder and page folder the
// code page cannot carry.
const LinkContext SHORT_PAGE =
    link_context(LinkForm::WINDOWS, u"C:\\SITE~1\\PB", u"C:\\site \u0142\\pb", u"C:\\SITE~1\\PB\\SUBFOL~1",
                 u"C:\\site \u0142\\pb\\subfolder \u044B");
// A Windows build handed long paths, the page folder's letters carried by
// a Cyrillic code page but written '?' in links.
const LinkContext PLAIN_PAGE =
    link_context(LinkForm::WINDOWS, u"C:\\\u00C9t\u00E9\\pb\\", u"C:\\\u00C9t\u00E9\\pb",
                 u"C:\\\u00C9t\u00E9\\pb\\\u044B\u044B", u"C:\\\u00C9t\u00E9\\pb\\\u044B\u044B");
// A handed page folder whose short name reads like a page's.
const LinkContext DOTTED_PAGE =
    link_context(LinkForm::WINDOWS, u"C:\\pb", u"C:\\pb", u"C:\\pb\\X~1.HTM", u"C:\\pb\\x.html files");
// A root of letters Latin-1 pairs by case (U+0178 with U+00FF) and one it
// does not pair.
const LinkContext CASED_PAGE = link_context(LinkForm::WINDOWS, u"C:\\\u0178\u00D7", u"C:\\\u0178\u00D7",
                                            u"C:\\\u0178\u00D7", u"C:\\\u0178\u00D7");
// Handed paths that are not the real ones (a link or a mount may make them
// so on POSIX too): a '?' is a letter there, read as the real name.
const LinkContext MOVED_PAGE = link_context(LinkForm::POSIX, u"/h/pb", u"/r/pb", u"/h/pb/q?", u"/r/pb/Q?");
const LinkContext NO_PAGE{};
const LinkContext UNEVEN_PAGE = link_context(LinkForm::POSIX, u"/h/pb", u"/h/pb", u"/h/pb/a/b", u"/h/pb/A");
const LinkContext SHARE_PAGE =
    link_context(LinkForm::WINDOWS, u"\\\\server\\share\\pb", u"\\\\server\\share\\pb",
                 u"\\\\server\\share\\pb\\a", u"\\\\server\\share\\pb\\a");

struct PageCase {
  const LinkContext* context;
  const char* uri;
  PathNames page;  // empty: no page of the tree
};

TEST(LinkedPage, NamesThePageBelowTheRootOrNothing) {
  const PageCase cases[] = {
      // Real output of Debian's converter, its path changed to the fixture's.
      {&POSIX_PAGE,
       "file:///site/pb/sub%20dir/b%23c%25d%3Fe%20%C3%A9.html#frag",
       {u"sub dir", u"b#c%d?e \u00E9.html"}},
      {&POSIX_PAGE,
       "file:///site/pb/sub%20dir/b%23c%25d%3Fe%20%C3%A9.html?q=1#frag",
       {u"sub dir", u"b#c%d?e \u00E9.html"}},
      {&POSIX_PAGE, "file:///site/pb/%C3%9Cn%C3%AF.HTML", {u"\u00DCn\u00EF.HTML"}},
      {&POSIX_PAGE, "file:///site/pb/sub%20dir/x&y=z;@!$'()*+,.html", {u"sub dir", u"x&y=z;@!$'()*+,.html"}},
      {&POSIX_PAGE, "file:///site/pb/a.html#local", {u"a.html"}},
      {&POSIX_PAGE, "file:///site/outside.html", {}},
      {&POSIX_PAGE, "file:///site/pb/st.css", {}},
      {&POSIX_PAGE, "file:///site/pb/sub%20dir/", {}},
      {&POSIX_PAGE, "http://example.com/x.html", {}},
      {&POSIX_PAGE, "mailto:a@b", {}},
      // Same folder, below it, a sibling tree, upper-case extensions.
      {&POSIX_PAGE, "file:///site/pb/sub%20dir/b.htm", {u"sub dir", u"b.htm"}},
      {&POSIX_PAGE, "file:///site/pb/sub%20dir/deeper/c.Htm", {u"sub dir", u"deeper", u"c.Htm"}},
      {&POSIX_PAGE, "file:///site/pb/other/x/y.HTML?a/b.pdf", {u"other", u"x", u"y.HTML"}},
      // Scheme and authority.
      {&POSIX_PAGE, "FILE:///site/pb/a.html", {u"a.html"}},
      {&POSIX_PAGE, "file://localhost/site/pb/a.html", {u"a.html"}},
      {&POSIX_PAGE, "file://LocalHost/site/pb/a.html", {u"a.html"}},
      {&POSIX_PAGE, "file:/site/pb/a.html", {u"a.html"}},
      {&POSIX_PAGE, "file://server/site/pb/a.html", {}},
      {&POSIX_PAGE, "file://site/pb/a.html", {}},
      {&POSIX_PAGE, "file://localhostx/site/pb/a.html", {}},
      {&POSIX_PAGE, "file:site/pb/a.html", {}},
      {&POSIX_PAGE, "files:///site/pb/a.html", {}},
      {&POSIX_PAGE, "sub%20dir/b.html", {}},
      {&POSIX_PAGE, "#local", {}},
      {&POSIX_PAGE, "", {}},
      // Not pages.
      {&POSIX_PAGE, "file:///site/pb/doc.pdf", {}},
      {&POSIX_PAGE, "file:///site/pb/README", {}},
      {&POSIX_PAGE, "file:///site/pb/.html", {}},
      {&POSIX_PAGE, "file:///site/pb/x.html5", {}},
      {&POSIX_PAGE, "file:///site/pb/x.ht", {}},
      {&POSIX_PAGE, "file:///site/pb/x.html/.", {}},
      {&POSIX_PAGE, "file:///site/pb/x.html/b/..", {}},
      {&POSIX_PAGE, "file:///site/pb/x.html%2F", {}},
      // The root itself, its look-alikes, and ways out of it.
      {&POSIX_PAGE, "file:///site/pb.html", {}},
      {&POSIX_PAGE, "file:///site/pbx/a.html", {}},
      {&POSIX_PAGE, "file:///site/PB/a.html", {}},
      {&POSIX_PAGE, "file:///pb/a.html", {}},
      {&POSIX_PAGE, "file:///site/pb/../outside.html", {}},
      {&POSIX_PAGE, "file:///site/pb/%2E%2E/outside.html", {}},
      {&POSIX_PAGE, "file:///site/pb/../pb/a.html", {}},
      {&POSIX_PAGE, "file:///../site/pb/a.html", {}},
      {&POSIX_PAGE, "file:///site/pb/sub%20dir/../a.html", {u"a.html"}},
      {&POSIX_PAGE, "file:///site/./pb/x/./../a.html", {u"a.html"}},
      {&POSIX_PAGE, "file:///site//pb///a.html", {u"a.html"}},
      // Bytes: a '%' that escapes nothing, a byte outside UTF-8 named as the
      // POSIX backend names it, a separator, NUL.
      {&POSIX_PAGE, "file:///site/pb/100%.html", {u"100%.html"}},
      {&POSIX_PAGE, "file:///site/pb/%zz%4.html", {u"%zz%4.html"}},
      {&POSIX_PAGE, "file:///site/pb/%FF%C3.html", {u"\xDCFF\xDCC3.html"}},
      {&POSIX_PAGE, "file:///site/pb/%F0%9F%98%80%F0%90%80%80.html", {u"\U0001F600\U00010000.html"}},
      {&POSIX_PAGE, "file:///site/pb/sub%2Fa.html", {u"sub", u"a.html"}},
      {&POSIX_PAGE, "file:///site/pb/a%00.html", {}},
      {&POSIX_PAGE, "file:///site/pb\\a.html", {}},
      {&POSIX_PAGE, "file:///site/pb/%c3%af%C3%AF.html", {u"\u00EF\u00EF.html"}},
      {&POSIX_PAGE, "file:///site/pb/%C0%AE%C0%AE/x.html", {u"\xDCC0\xDCAE\xDCC0\xDCAE", u"x.html"}},
      {&POSIX_PAGE,
       "file:///site/pb/%ED%A0%80%F4%90%80%80.html",
       {u"\xDCED\xDCA0\xDC80\xDCF4\xDC90\xDC80\xDC80.html"}},
      {&POSIX_PAGE, "file:///site/pb/%E2%82%DF%BF.html", {u"\xDCE2\xDC82\u07FF.html"}},
      {&POSIX_PAGE, "file:///site/pb/%E0%80%AE.html", {u"\xDCE0\xDC80\xDCAE.html"}},
      {&POSIX_PAGE, "file:///site/pb/x.php?page.html", {}},
      // Handed paths other than the real ones; contexts that know nothing or
      // disagree with themselves.
      {&MOVED_PAGE, "file:///h/pb/q%3F/x.html", {u"Q?", u"x.html"}},
      {&MOVED_PAGE, "file:///r/pb/q%3F/x.html", {u"q?", u"x.html"}},
      {&NO_PAGE, "file:///x.html", {}},
      {&UNEVEN_PAGE, "file:///h/pb/a/b/x.html", {u"A", u"b", u"x.html"}},

      // Windows builds: short handed folders read as the real ones, in any
      // case, whichever separator.
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/SUBFOL~1/page.html", {u"subfolder \u044B", u"page.html"}},
      {&SHORT_PAGE,
       "file:///c:/site~1/pb/Subfol~1/deeper/X.HTM#top",
       {u"subfolder \u044B", u"deeper", u"X.HTM"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/other.html", {u"other.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/OTHER~1/x.html", {u"OTHER~1", u"x.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1\\PB\\SUBFOL~1%5Cx.html", {u"subfolder \u044B", u"x.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/SUBFOL~1.html", {u"SUBFOL~1.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/../PB/x.html", {}},
      {&SHORT_PAGE, "file:///C:/SITE~1/x.html", {}},
      {&SHORT_PAGE, "file:///D:/SITE~1/PB/x.html", {}},
      // The real root's long form, its letter beyond Latin-1 as '?'.
      {&SHORT_PAGE, "file:///C:/site%20?/pb/x.html", {u"x.html"}},
      {&SHORT_PAGE, "file:///C:/site%20%3F/PB/x.html", {u"x.html"}},
      {&SHORT_PAGE, "file:///C:/site%20?\?/pb/x.html", {}},
      // Latin-1 bytes, and '?' for what Latin-1 lacks, raw or escaped; a
      // raw '?' right after a page's name starts the query.
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/caf%E9.html", {u"caf\u00E9.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/%3F%3F.html", {u"??.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/??.html?x=1?y", {u"??.html"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/a?.Htm?x=1", {u"a?.Htm"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/a%2EHTML?x.html", {u"a.HTML"}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/a.html%3F", {}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/x.ht?l", {}},
      {&SHORT_PAGE, "file:///C:/SITE~1/PB/?/x.html", {u"?", u"x.html"}},
      // Latin-1's letters compare without case; a '?' of the page folder is
      // left for the caller to match, another folder may be meant.
      {&PLAIN_PAGE, "file:///C:/%C9T%C9/PB/x.html", {u"x.html"}},
      {&PLAIN_PAGE, "file:///C:/%E9t%E9/pb/x.html", {u"x.html"}},
      {&PLAIN_PAGE, "file:///C:/Ete/pb/x.html", {}},
      {&PLAIN_PAGE, "file:///C:/%C9t%E9/pb/?\?/x.html", {u"??", u"x.html"}},
      {&DOTTED_PAGE, "file:///C:/pb/X~1.HTM", {u"X~1.HTM"}},
      {&DOTTED_PAGE, "file:///C:/pb/X~1.HTM/y.html", {u"x.html files", u"y.html"}},
      {&CASED_PAGE, "file:///C:/%FF%D7/x.html", {u"x.html"}},
      {&CASED_PAGE, "file:///C:/%FF%F7/x.html", {}},
      {&CASED_PAGE, "file:///C:/%DF%D7/x.html", {}},
      // Shares.
      {&SHARE_PAGE, "file://server/share/pb/a/x.html", {u"a", u"x.html"}},
      {&SHARE_PAGE, "file://SERVER/Share/pb/x.html", {u"x.html"}},
      {&SHARE_PAGE, "file:////server/share/pb/x.html", {u"x.html"}},
      {&SHARE_PAGE, "file://other/share/pb/x.html", {}},
      {&SHARE_PAGE, "file:///server/share/pb/x.html", {}},
      {&SHARE_PAGE, "file:///%3F%3Fserver/share/pb/x.html", {}},
      {&SHARE_PAGE, "file://server/share/../share/pb/x.html", {}},
  };
  for (const PageCase& c : cases) {
    EXPECT_EQ(shown(linked_page(c.uri, *c.context)), shown(c.page)) << c.uri;
  }
}

// Whatever the converter wrote, cut off anywhere: read within its bytes
// (the address sanitizer sees a byte read past the end).
TEST(LinkedPage, ReadsNoFurtherThanTheUri) {
  const std::string whole = "file://localhost/site/pb/sub%20dir/%C3%A9%E2%82%AC%F0%9F%98%80.html?q#f";
  for (const LinkContext* context : {&POSIX_PAGE, &SHORT_PAGE}) {
    for (std::size_t size = 0; size <= whole.size(); ++size) {
      const std::vector<char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      const PathNames page = linked_page(std::string_view(cut.data(), cut.size()), *context);
      // Cut after ".htm" it names a page too.
      const std::size_t page_end = whole.find('?');
      if (context == &POSIX_PAGE && size >= page_end - 1)
        EXPECT_EQ(shown(page), shown({u"sub dir", size == page_end - 1 ? u"\u00E9\u20AC\U0001F600.htm"
                                                                       : u"\u00E9\u20AC\U0001F600.html"}))
            << size;
      else
        EXPECT_TRUE(page.empty()) << size;
    }
  }
}

TEST(LinkedPage, ContextPathsReadInTheirPlatformsSyntax) {
  struct Case {
    LinkForm form;
    std::u16string_view path;
    PathNames names;
  } cases[] = {
      {LinkForm::POSIX, u"/site//pb/", {u"site", u"pb"}},
      {LinkForm::POSIX, u"/site\\pb", {u"site\\pb"}},
      {LinkForm::WINDOWS, u"C:\\tool/pb\\", {u"C:", u"tool", u"pb"}},
      {LinkForm::WINDOWS, u"\\\\?\\C:\\tool\\pb", {u"C:", u"tool", u"pb"}},
      {LinkForm::WINDOWS, u"\\\\?\\unc\\server\\share", {u"\\\\server", u"share"}},
      {LinkForm::WINDOWS, u"//server/share", {u"\\\\server", u"share"}},
      {LinkForm::WINDOWS, u"\\\\?\\", {}},
      {LinkForm::WINDOWS, u"\\\\", {}},
      {LinkForm::WINDOWS, u"\\\\?\\UNCx\\a", {u"UNCx", u"a"}},
      {LinkForm::WINDOWS, u"\\\\?\\xNC\\a", {u"xNC", u"a"}},
      {LinkForm::WINDOWS, u"\\\\?\\UxC\\a", {u"UxC", u"a"}},
      {LinkForm::WINDOWS, u"\\\\?\\UNx\\a", {u"UNx", u"a"}},
      {LinkForm::WINDOWS, u"\\\\x\\share", {u"\\\\x", u"share"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(path_names(c.path, c.form)), shown(c.names)) << utf8(c.path);

  // An extended handed root reads links to the plain path.
  const LinkContext extended =
      link_context(LinkForm::WINDOWS, u"\\\\?\\C:\\pb", u"C:\\pb", u"\\\\?\\C:\\pb\\", u"C:\\pb\\");
  EXPECT_EQ(shown(linked_page("file:///C:/pb/x.html", extended)), shown({u"x.html"}));
}

// How the caller settles a name with '?': the one entry of the folder
// (lowered, as the caller lowers them) that the pattern matches.
std::vector<std::u16string> matches(const std::vector<std::u16string>& entries, std::u16string_view pattern,
                                    LinkForm form) {
  std::vector<std::u16string> found;
  for (const std::u16string& entry : entries)
    if (name_matches(entry, pattern, form)) found.push_back(entry);
  return found;
}

TEST(NameMatches, QuestionMarksTakeOneUnitOnWindowsOnly) {
  const std::vector<std::u16string> folder = {u"\u044B\u044B.html", u"\u044F\u044F.html", u"\u044B.html",
                                              u"caf\u00E9.html",    u"cafe.html",         u"\U0001F600.html",
                                              u"ab?.html",          u"abc.html",          u"\u044B.htmlx"};
  struct Case {
    LinkForm form;
    std::u16string_view pattern;
    std::vector<std::u16string> found;
  } cases[] = {
      {LinkForm::WINDOWS, u"?.html", {u"\u044B.html"}},
      // A pattern cut from a longer text ends where it ends.
      {LinkForm::WINDOWS, std::u16string_view(u"?.htmlx", 6), {u"\u044B.html"}},
      {LinkForm::WINDOWS, u"??.html", {u"\u044B\u044B.html", u"\u044F\u044F.html", u"\U0001F600.html"}},
      {LinkForm::WINDOWS, u"caf\u00E9.html", {u"caf\u00E9.html"}},
      {LinkForm::WINDOWS, u"caf?.html", {u"caf\u00E9.html", u"cafe.html"}},
      {LinkForm::WINDOWS, u"???.html", {u"ab?.html", u"abc.html"}},
      {LinkForm::WINDOWS, u"caf??.html", {}},
      {LinkForm::WINDOWS, u"x?.html", {}},
      {LinkForm::WINDOWS, u"caf.html", {}},
      {LinkForm::POSIX, u"ab?.html", {u"ab?.html"}},
      {LinkForm::POSIX, u"?.html", {}},
      {LinkForm::POSIX, u"cafe.html", {u"cafe.html"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(matches(folder, c.pattern, c.form)), shown(c.found)) << utf8(c.pattern);
}

// Resolves a relative reference against a base URI with an empty query as
// RFC 3986 resolves one (merge, then remove the dot segments); the
// reference must not read as having a scheme or an authority.
std::string resolved(const std::string& base, const std::string& reference) {
  const std::size_t first_end = std::min(reference.find('/'), reference.size());
  if (reference.substr(0, first_end).find(':') != std::string::npos) return "<scheme>";
  if (reference.substr(0, 1) == "/" || reference.find_first_of("?#") != std::string::npos)
    return "<not a path>";
  const std::size_t path_start = base.find('/', std::string("file://").size());
  std::string input = base.substr(path_start, base.rfind('/') + 1 - path_start) + reference;
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      output.erase(std::min(output.rfind('/'), output.size()));
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output += input.substr(0, end);
      input.erase(0, end);
    }
  }
  return base.substr(0, path_start) + output;
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

TEST(RelativeReference, LeadsFromThePdfsFolderToTheTarget) {
  struct Case {
    PathNames from;
    PathNames to;
    std::string reference;
  } cases[] = {
      {{u"a"}, {u"a", u"b.pdf"}, "b.pdf"},
      {{u"a"}, {u"a", u"self.pdf"}, "self.pdf"},
      {{}, {u"index.pdf"}, "index.pdf"},
      {{}, {u"sub", u"x.pdf"}, "sub/x.pdf"},
      {{u"a", u"b"}, {u"x.pdf"}, "../../x.pdf"},
      {{u"a", u"b"}, {u"a", u"c", u"d", u"x.pdf"}, "../c/d/x.pdf"},
      {{u"a", u"b"}, {u"a", u"b", u"c", u"x.pdf"}, "c/x.pdf"},
      {{u"a", u"b"}, {u"a", u"bb", u"x.pdf"}, "../bb/x.pdf"},
      {{u"a", u"b"}, {u"b", u"a", u"x.pdf"}, "../../b/a/x.pdf"},
      // A folder of the same name as the target is no shared folder.
      {{u"x.pdf"}, {u"x.pdf"}, "../x.pdf"},
      {{u"sub dir"}, {u"sub dir", u"b#c%d?e \u00E9.pdf"}, "b%23c%25d%3Fe%20%C3%A9.pdf"},
      {{}, {u"x&y=z;@!$'()*+,~-_09.pdf"}, "x&y=z;@!$'()*+,~-_09.pdf"},
      {{}, {u"a\"<>[]\\^`{|}\x7F\t.pdf"}, "a%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D%7F%09.pdf"},
      {{}, {u"\u0444\u20AC\U0001F600.pdf"}, "%D1%84%E2%82%AC%F0%9F%98%80.pdf"},
      {{}, {u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000"}, "%7F%C2%80%DF%BF%E0%A0%80%EF%BF%BF%F0%90%80%80"},
      {{}, {u"a:b.pdf"}, "./a:b.pdf"},
      {{}, {u"c:d", u"x.pdf"}, "./c:d/x.pdf"},
      {{}, {u"sub", u"a:b.pdf"}, "sub/a:b.pdf"},
      {{u"x"}, {u"a:b.pdf"}, "../a:b.pdf"},
  };
  const std::string base_root = "file:///t/pb2/";
  for (const Case& c : cases) {
    for (LinkForm form : {LinkForm::POSIX, LinkForm::WINDOWS}) {
      const std::string reference = relative_reference(c.from, c.to, form);
      EXPECT_EQ(reference, c.reference) << shown(c.to);
      // Resolved against the PDF, it leads to the target, name by name.
      std::string base = base_root;
      for (const std::u16string& name : c.from) base += utf8(name) + "/";
      const std::string target = resolved(base + "here.pdf", reference);
      ASSERT_TRUE(target.starts_with(base_root)) << target;
      std::string expected;
      for (const std::u16string& name : c.to) expected += (expected.empty() ? "" : "/") + utf8(name);
      std::vector<std::string> names;
      std::string_view rest = std::string_view(target).substr(base_root.size());
      for (std::size_t end; (end = rest.find('/')) != std::string_view::npos; rest.remove_prefix(end + 1))
        names.push_back(decoded(rest.substr(0, end)));
      names.push_back(decoded(rest));
      std::string got;
      for (const std::string& name : names) got += (got.empty() ? "" : "/") + name;
      EXPECT_EQ(got, expected) << reference;
    }
  }
}

TEST(RelativeReference, RefusesNamesNoSegmentCanHold) {
  struct Case {
    LinkForm form;
    PathNames to;
    std::string reference;
  } cases[] = {
      // POSIX names a byte outside UTF-8 so; it goes back to the byte.
      {LinkForm::POSIX, {u"\xDCFF\xDC80.pdf"}, "../%FF%80.pdf"},
      {LinkForm::WINDOWS, {u"\xDCFF.pdf"}, ""},
      {LinkForm::WINDOWS, {u"\xDFFF.pdf"}, ""},
      {LinkForm::POSIX, {u"\xDC7F.pdf"}, ""},
      {LinkForm::POSIX, {u"\xD800.pdf"}, ""},
      {LinkForm::POSIX, {u"a\xD83D"}, ""},
      {LinkForm::WINDOWS, {u"\xDE00\xD83D.pdf"}, ""},
      {LinkForm::POSIX, {u"", u"x.pdf"}, ""},
      {LinkForm::POSIX, {u".", u"x.pdf"}, ""},
      {LinkForm::POSIX, {u"..", u"x.pdf"}, ""},
      {LinkForm::POSIX, {u"sub", u".."}, ""},
      {LinkForm::POSIX, {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relative_reference({u"sub"}, c.to, c.form), c.reference) << shown(c.to);
  EXPECT_EQ(relative_reference({u"sub"}, {u"sub", u"..x.pdf"}, LinkForm::POSIX), "..x.pdf");
}

// The reading and the reference together, as the PDF step uses them: a
// link of the page "sub dir/b#c%d?e é.html", read from the converter's real
// output, leads from its PDF to the linked page's.
TEST(LinkTargets, RealLinksLeadFromPdfToPdf) {
  const PathNames here = {u"sub dir"};
  const auto reference = [&](const char* uri) {
    PathNames page = linked_page(uri, POSIX_PAGE);
    if (page.empty()) return std::string("<none>");
    std::u16string& name = page.back();
    name = name.substr(0, name.rfind(u'.') + 1) + u"pdf";
    return relative_reference(here, page, LinkForm::POSIX);
  };
  EXPECT_EQ(reference("file:///site/pb/sub%20dir/b%23c%25d%3Fe%20%C3%A9.html#frag"),
            "b%23c%25d%3Fe%20%C3%A9.pdf");
  EXPECT_EQ(reference("file:///site/pb/a.html"), "../a.pdf");
  EXPECT_EQ(reference("file:///site/pb/%C3%9Cn%C3%AF.HTML"), "../%C3%9Cn%C3%AF.pdf");
  EXPECT_EQ(reference("file:///site/outside.html"), "<none>");
}

}  // namespace
}  // namespace mirrorpdf
