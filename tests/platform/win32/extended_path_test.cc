#include "platform/win32/extended_path.h"

#include <gtest/gtest.h>

#include <string>

namespace mirrorpdf {
namespace {

// Readable names for the texts below.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ExtendedPath, OnlyAbsolutePathsPastTheLimitAreWidened) {
  const std::u16string deep(300, u'd');  // one component past every limit
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      // Within the limit: the plain form, whatever it holds.
      {u"C:\\a\\..\\b/c", u"C:\\a\\..\\b/c"},
      {u"\\\\server\\share\\x", u"\\\\server\\share\\x"},
      {u"", u""},
      // Drive and share paths.
      {u"C:\\" + deep, u"\\\\?\\C:\\" + deep},
      {u"z:\\" + deep + u"\\*.*", u"\\\\?\\z:\\" + deep + u"\\*.*"},
      {u"\\\\server\\share\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep},
      // What the system would have done to the plain path first.
      {u"C:/" + deep + u"/x", u"\\\\?\\C:\\" + deep + u"\\x"},
      {u"C:\\\\" + deep + u"\\\\\\x", u"\\\\?\\C:\\" + deep + u"\\x"},
      {u"C:\\.\\" + deep + u"\\.\\x", u"\\\\?\\C:\\" + deep + u"\\x"},
      {u"C:\\" + deep + u"\\gone\\..\\x", u"\\\\?\\C:\\" + deep + u"\\x"},
      {u"C:\\..\\..\\" + deep, u"\\\\?\\C:\\" + deep},  // never above the root
      {u"C:\\" + deep + u"\\x\\", u"\\\\?\\C:\\" + deep + u"\\x\\"},
      {u"C:\\" + deep + u"\\..", u"\\\\?\\C:\\"},
      {u"//server/share/" + deep + u"/..\\x", u"\\\\?\\UNC\\server\\share\\x"},
      {u"\\\\server\\share\\..\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep},
      // Names the system would not resolve stay as they are.
      {u"C:\\" + deep + u"\\...\\x.\\ y", u"\\\\?\\C:\\" + deep + u"\\...\\x.\\ y"},
      // Already extended or a device: the caller's form is kept.
      {u"\\\\?\\C:\\" + deep + u"\\..\\x", u"\\\\?\\C:\\" + deep + u"\\..\\x"},
      {u"\\\\?\\UNC\\server\\share\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep},
      {u"\\\\.\\C:\\" + deep, u"\\\\.\\C:\\" + deep},
      {u"//?/C:/" + deep, u"//?/C:/" + deep},
      // Relative to a current folder or drive: no extended form names them.
      {deep + u"\\x", deep + u"\\x"},
      {u"\\" + deep, u"\\" + deep},
      {u"C:" + deep, u"C:" + deep},
      {u"..\\" + deep, u"..\\" + deep},
      {u"1:\\" + deep, u"1:\\" + deep},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extended_path(c.path, PLAIN_PATH_LIMIT), c.expected) << narrow(c.path);
}

TEST(ExtendedPath, EachLimitIsTheLongestPlainPathKept) {
  const std::u16string root = u"C:\\";
  for (const std::size_t limit : {PLAIN_PATH_LIMIT, PLAIN_NEW_FOLDER_LIMIT}) {
    const std::u16string longest = root + std::u16string(limit - root.size(), u'x');
    EXPECT_EQ(extended_path(longest, limit), longest) << limit;
    EXPECT_EQ(extended_path(longest + u"y", limit), u"\\\\?\\" + longest + u"y") << limit;
  }
  EXPECT_EQ(PLAIN_PATH_LIMIT, 259u);        // MAX_PATH less the terminator
  EXPECT_EQ(PLAIN_NEW_FOLDER_LIMIT, 247u);  // less room for an 8.3 name
}

TEST(LiteralPath, EveryAbsolutePathIsExtendedWhateverItsLength) {
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      // Names the plain form would rewrite reach the system as they are.
      {u"C:\\pb2\\x.", u"\\\\?\\C:\\pb2\\x."},
      {u"C:\\pb2\\x \\page.pdf", u"\\\\?\\C:\\pb2\\x \\page.pdf"},
      {u"C:\\pb2\\aux", u"\\\\?\\C:\\pb2\\aux"},
      {u"C:\\pb\\con.html", u"\\\\?\\C:\\pb\\con.html"},
      {u"C:\\pb\\*.*", u"\\\\?\\C:\\pb\\*.*"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"\\\\server\\share\\nul", u"\\\\?\\UNC\\server\\share\\nul"},
      // Separators and steps are still resolved as the plain form would.
      {u"C:/a/./b/../c", u"\\\\?\\C:\\a\\c"},
      // Forms no extended path names the same way.
      {u"", u""},
      {u"pb\\x.", u"pb\\x."},
      {u"C:x.", u"C:x."},
      {u"\\x.", u"\\x."},
      {u"\\\\?\\C:\\x.", u"\\\\?\\C:\\x."},
      {u"\\\\.\\nul", u"\\\\.\\nul"},
  };
  for (const Case& c : cases) EXPECT_EQ(literal_path(c.path), c.expected) << narrow(c.path);
}

TEST(PlainFormRewrites, TrailingDotsAndSpacesAnywhereDeviceNamesLast) {
  struct Case {
    std::u16string path;
    bool rewritten;
  };
  const Case cases[] = {
      {u"C:\\pb\\x\\page.html", false},
      {u"C:\\pb\\x.\\page.html", true},
      {u"C:\\pb\\x...\\page.html", true},
      {u"C:\\pb\\x \\page.html", true},
      {u"C:\\pb\\x. .\\page.html", true},
      {u"C:\\pb\\page.html.", true},
      {u"C:\\pb\\page.html ", true},
      {u"C:\\pb\\ x\\.x\\x.y", false},  // leading spaces and dots stay
      // Devices, in any case, with any extension, with spaces before it.
      {u"C:\\pb\\con.html", true},
      {u"C:\\pb\\CON", true},
      {u"C:\\pb\\nul.htm", true},
      {u"C:\\pb\\Nul.tar.gz", true},
      {u"C:\\pb\\aux", true},
      {u"C:\\pb\\aux\\page.html", false},  // only the last name is a device
      {u"C:\\pb\\nul.x\\con.y\\page.html", false},
      {u"C:\\pb\\prn .html", true},
      {u"C:\\pb\\com1.html", true},
      {u"C:\\pb\\LPT9", true},
      {u"C:\\pb\\com\u00b9.html", true},
      {u"C:\\pb\\lpt\u00b3", true},
      {u"C:\\pb\\conout$.html", true},
      {u"C:\\pb/CONIN$", true},
      // Near misses.
      {u"C:\\pb\\com0.html", false},
      {u"C:\\pb\\com10.html", false},
      {u"C:\\pb\\lpt\u2074.html", false},
      {u"C:\\pb\\console.html", false},
      {u"C:\\pb\\auxiliary\\nully.htm", false},
      {u"C:\\pb\\x.con", false},
      {u"C:\\pb\\con-x.html", false},
      // Steps, roots and forms taken as they are.
      {u"C:\\pb\\.\\a\\..\\b.html", false},
      {u"C:\\", false},
      {u"\\\\server\\share\\page.html", false},
      {u"\\\\?\\C:\\pb\\x.\\con.html", false},
      {u"//?/C:/pb/x./page.html", true},
      {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_form_rewrites(c.path), c.rewritten) << narrow(c.path);
}

}  // namespace
}  // namespace mirrorpdf
