#include "platform/win32/handed_paths_rules.h"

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
      // never the exact path, whose letters the program would read as
      // others. SAME is a volume that makes no 8.3 names (exFAT, ReFS, NTFS
      // with 8.3 names turned off).
      {false, false, ShortForm::USABLE, Handed::SHORT},
      {false, false, ShortForm::SAME, Handed::PASS_OVER},
      {false, false, ShortForm::UNUSABLE, Handed::PASS_OVER},
      {false, false, ShortForm::NONE, Handed::PASS_OVER},
      // A name the plain form rewrites (a trailing dot, a device name): its
      // short form where readable, else nothing, never another file.
      {true, true, ShortForm::USABLE, Handed::SHORT},
      {true, true, ShortForm::SAME, Handed::PASS_OVER},
      {true, true, ShortForm::UNUSABLE, Handed::PASS_OVER},
      {true, true, ShortForm::NONE, Handed::PASS_OVER},
      {false, true, ShortForm::NONE, Handed::PASS_OVER},
      {false, true, ShortForm::SAME, Handed::PASS_OVER},
      {false, true, ShortForm::UNUSABLE, Handed::PASS_OVER},
      {false, true, ShortForm::USABLE, Handed::SHORT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_handed(c.carried, c.rewritten, c.short_form), c.expected)
        << c.carried << " " << c.rewritten << " " << static_cast<int>(c.short_form);
  }
}

TEST(HandedPath, TheAllowedFolderTakesTheInputsFormAndIsNeverHandedUnreadable) {
  struct Case {
    Handed input;
    bool carried;
    bool rewritten;
    ShortForm short_form;
    Handed expected;
  };
  const Case cases[] = {
      // An input handed as it stands: the folder too, where it can be read.
      {Handed::EXACT, true, false, ShortForm::NONE, Handed::EXACT},
      {Handed::EXACT, true, false, ShortForm::USABLE, Handed::EXACT},
      // An input handed short: the folder short too, where it has a readable
      // short form, so the program matches the one with the other; as it
      // stands where it has none but the code page carries it.
      {Handed::SHORT, true, false, ShortForm::USABLE, Handed::SHORT},
      {Handed::SHORT, true, false, ShortForm::SAME, Handed::EXACT},
      {Handed::SHORT, true, false, ShortForm::UNUSABLE, Handed::EXACT},
      {Handed::SHORT, true, false, ShortForm::NONE, Handed::EXACT},
      // A folder the code page cannot carry (the tool's own folder): short,
      // or the page is passed over, whatever the input's form.
      {Handed::SHORT, false, false, ShortForm::USABLE, Handed::SHORT},
      {Handed::EXACT, false, false, ShortForm::USABLE, Handed::SHORT},
      {Handed::SHORT, false, false, ShortForm::SAME, Handed::PASS_OVER},
      {Handed::SHORT, false, false, ShortForm::UNUSABLE, Handed::PASS_OVER},
      {Handed::SHORT, false, false, ShortForm::NONE, Handed::PASS_OVER},
      {Handed::EXACT, false, false, ShortForm::SAME, Handed::PASS_OVER},
      // A folder the plain form would read as another (a tool folder "x."):
      // the program would be allowed another folder.
      {Handed::EXACT, true, true, ShortForm::SAME, Handed::PASS_OVER},
      {Handed::EXACT, true, true, ShortForm::USABLE, Handed::SHORT},
      // No input, no folder.
      {Handed::PASS_OVER, true, false, ShortForm::USABLE, Handed::PASS_OVER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_folder_handed(c.input, c.carried, c.rewritten, c.short_form), c.expected)
        << static_cast<int>(c.input) << " " << c.carried << " " << c.rewritten << " "
        << static_cast<int>(c.short_form);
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

TEST(HandedPath, AProgramPastThePlainLimitOrNotCarriedStartsByItsShortForm) {
  const std::u16string at_limit = u"C:\\" + std::u16string(256 - 16, u'd') + u"\\wkhtmltopdf.exe";
  const std::u16string past = u"C:\\" + std::u16string(257 - 16, u'd') + u"\\wkhtmltopdf.exe";
  ASSERT_EQ(at_limit.size(), 259u);
  const std::u16string short_form = u"C:\\DDDD~1\\WKHT~1.EXE";
  const std::u16string lost = u"C:\\tool \uff02x\\bin\\wkhtmltopdf.exe";
  struct Case {
    std::u16string program;
    bool carried;
    std::u16string short_form;
    std::u16string expected;
  };
  const Case cases[] = {
      {at_limit, true, short_form, at_limit},                          // the system starts it as it is
      {past, true, short_form, short_form},                            // refused as it is
      {past, true, u"", past},                                         // no short form: tried as it is
      {u"\"" + past + u"\"", true, short_form, u"\"" + past + u"\""},  // a quoted text is the caller's own
      {lost, false, short_form, short_form},                           // its name would be read otherwise
      {lost, false, u"", lost},  // no short form: the pages are passed over already
  };
  for (const Case& c : cases) EXPECT_TRUE(program_to_start(c.program, c.carried, c.short_form) == c.expected);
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

TEST(HandedPath, TheToolsOwnPathIsHandedPlainWhereThatNamesItWithinMaxPath) {
  const std::u16string tool = u"\\mirrorpdf.exe";
  const std::u16string fits = u"C:\\" + std::u16string(259 - 3 - tool.size(), u'd') + tool;
  const std::u16string past = u"C:\\" + std::u16string(260 - 3 - tool.size(), u'd') + tool;
  ASSERT_EQ(fits.size(), 259u);
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"\\\\?\\C:\\tool\\mirrorpdf.exe", u"C:\\tool\\mirrorpdf.exe"},
      {u"\\\\?\\UNC\\server\\share\\mirrorpdf.exe", u"\\\\server\\share\\mirrorpdf.exe"},
      {u"\\\\?\\" + fits, fits},
      {u"C:\\tool\\mirrorpdf.exe", u"C:\\tool\\mirrorpdf.exe"},
      // Past MAX_PATH: the plain form would not open.
      {u"\\\\?\\" + past, u"\\\\?\\" + past},
      // Names the plain form reads as others.
      {u"\\\\?\\C:\\tool.\\mirrorpdf.exe", u"\\\\?\\C:\\tool.\\mirrorpdf.exe"},
      {u"\\\\?\\C:\\tool \\mirrorpdf.exe", u"\\\\?\\C:\\tool \\mirrorpdf.exe"},
      {u"\\\\?\\C:\\aux\\..\\mirrorpdf.exe", u"\\\\?\\C:\\aux\\..\\mirrorpdf.exe"},
      {u"\\\\?\\C:\\tool\\con.exe", u"\\\\?\\C:\\tool\\con.exe"},
      // No plain form at all.
      {u"\\\\?\\Volume{1234}\\mirrorpdf.exe", u"\\\\?\\Volume{1234}\\mirrorpdf.exe"},
  };
  for (const auto& [answered, handed] : cases)
    EXPECT_TRUE(own_path_to_hand(answered) == handed) << std::string(answered.begin(), answered.end());
}

}  // namespace
}  // namespace mirrorpdf
