#include "platform/win32/handed_path.h"

#include <gtest/gtest.h>

namespace mirrorpdf {
namespace {

TEST(HandedPath, ExactWhereReadableShortWhereThatIsReadableAndNeverAnotherFile) {
  struct Case {
    bool carried;
    bool rewritten;
    ShortForm short_form;
    Handed expected;
  };
  const Case cases[] = {
      // The code page carries it: the command line stays as it was, whatever
      // the short form.
      {true, false, ShortForm::USABLE, Handed::EXACT},
      {true, false, ShortForm::NONE, Handed::EXACT},
      // Letters the code page lacks: the short form where it is readable,
      // else the exact path, which is no worse than before.
      {false, false, ShortForm::USABLE, Handed::SHORT},
      {false, false, ShortForm::SAME, Handed::EXACT},  // no 8.3 names here
      {false, false, ShortForm::UNUSABLE, Handed::EXACT},
      {false, false, ShortForm::NONE, Handed::EXACT},
      // A name the plain form rewrites (a trailing dot, a device name): its
      // short form where readable, else nothing, never another file.
      {true, true, ShortForm::USABLE, Handed::SHORT},
      {true, true, ShortForm::SAME, Handed::PASS_OVER},
      {true, true, ShortForm::UNUSABLE, Handed::PASS_OVER},
      {false, true, ShortForm::NONE, Handed::PASS_OVER},
      {false, true, ShortForm::USABLE, Handed::SHORT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_handed(c.carried, c.rewritten, c.short_form), c.expected)
        << c.carried << " " << c.rewritten << " " << static_cast<int>(c.short_form);
  }
}

TEST(HandedPath, AShortFormIsUsableOnlyWhereItIsReadAsTheSameFile) {
  struct Case {
    const char16_t* short_form;
    bool carried;
    bool rewritten;
    bool same_file;
    ShortForm expected;
  };
  const std::u16string exact = u"C:\\site\\Влад.html";
  const Case cases[] = {
      {u"", true, false, true, ShortForm::NONE},
      {u"C:\\site\\Влад.html", false, false, true, ShortForm::SAME},
      {u"C:\\site\\6E2A~1.HTM", true, false, true, ShortForm::USABLE},
      {u"C:\\site\\6E2A~1.HTM", false, false, true, ShortForm::UNUSABLE},  // the code page loses it
      {u"C:\\site\\NUL.HTM", true, true, true, ShortForm::UNUSABLE},       // a device in plain form
      {u"C:\\site\\X\\A.HTM", true, false, false, ShortForm::UNUSABLE},    // another file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_short(exact, c.short_form, c.carried, c.rewritten, c.same_file), c.expected)
        << static_cast<int>(c.expected);
  }
}

TEST(HandedPath, AProgramPastThePlainLimitStartsByItsShortForm) {
  const std::u16string at_limit = u"C:\\" + std::u16string(256 - 16, u'd') + u"\\wkhtmltopdf.exe";
  const std::u16string past = u"C:\\" + std::u16string(257 - 16, u'd') + u"\\wkhtmltopdf.exe";
  ASSERT_EQ(at_limit.size(), 259u);
  const std::u16string short_form = u"C:\\DDDD~1\\WKHT~1.EXE";
  struct Case {
    std::u16string program;
    std::u16string short_form;
    std::u16string expected;
  };
  const Case cases[] = {
      {at_limit, short_form, at_limit},                          // the system starts it as it is
      {past, short_form, short_form},                            // refused as it is
      {past, u"", past},                                         // no short form: tried as it is
      {u"\"" + past + u"\"", short_form, u"\"" + past + u"\""},  // a quoted text is the caller's own
  };
  for (const Case& c : cases) EXPECT_TRUE(program_to_start(c.program, c.short_form) == c.expected);
}

TEST(HandedPath, PlainFormOfWhatTheSystemAnswers) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"\\\\?\\C:\\SITE~1\\A.HTM", u"C:\\SITE~1\\A.HTM"},
      {u"\\\\?\\UNC\\server\\share\\A~1.HTM", u"\\\\server\\share\\A~1.HTM"},
      {u"C:\\SITE~1\\A.HTM", u"C:\\SITE~1\\A.HTM"},
      {u"\\\\server\\share\\a", u"\\\\server\\share\\a"},
      // No plain form: left as it is.
      {u"\\\\?\\Volume{1234}\\a", u"\\\\?\\Volume{1234}\\a"},
      {u"\\\\.\\C:\\a", u"\\\\.\\C:\\a"},
      {u"", u""},
  };
  for (const auto& [answered, plain] : cases) EXPECT_TRUE(plain_form(answered) == plain);
}

}  // namespace
}  // namespace mirrorpdf
