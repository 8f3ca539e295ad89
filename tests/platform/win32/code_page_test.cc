// Which paths the ANSI code page carries: the rest are handed to the
// converter in another form, or not at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/short_form.h"

namespace mirrorpdf {
namespace {

TEST(CodePage, APathIsCarriedOnlyWhenEveryLetterComesBackAsItWas) {
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are those of code page 1252, not " << GetACP();
  struct Case {
    std::u16string path;
    bool carried;
  };
  const Case cases[] = {
      {u"", true},
      {u"C:\\pb\\sub\\page.html", true},
      {u"C:\\pb\\caf\u00e9 \u20ac\u00a0x.html", true},  // é, € and a no-break space are in it
      {u"C:\\pb\\\u0421\u0442\u0440.html", false},      // Cyrillic would read "???"
      {u"C:\\pb\\\ufb01le.html", false},                // the ligature would be read as "fi"
      {u"C:\\pb\\\u0100.html", false},                  // A with macron would be read as A
      {u"C:\\pb\\\xd800x.html", false},                 // half a surrogate pair
  };
  for (const Case& c : cases)
    EXPECT_EQ(carried_by_code_page(c.path), c.carried) << std::string(c.path.begin(), c.path.end());
}

}  // namespace
}  // namespace mirrorpdf
