#include <gtest/gtest.h>

#include "driver/conversion.h"
#include "platform/names.h"

namespace mirrorpdf {
namespace {

TEST(TargetOf, SamePathUnderTheTargetRootWithPdfExtension) {
  const std::u16string s(1, NATIVE_SYNTAX.separator);
  ConversionRun run;
  run.source_root = s + u"t" + s + u"pb" + s;
  run.target_root = s + u"t" + s + u"pb2" + s;
  struct Case {
    std::u16string relative, name, expected;
  };
  const Case cases[] = {
      {u"page.html", u"page.html", u"page.pdf"},
      {u"INDEX.HTML", u"INDEX.HTML", u"INDEX.pdf"},  // only the extension's characters change
      {u"sub" + s + u"page.htm", u"page.htm", u"sub" + s + u"page.pdf"},
      {u"a.b.Html", u"a.b.Html", u"a.b.pdf"},
      // The root's text recurring further down stays where it is.
      {u"x" + s + u"t" + s + u"pb" + s + u"p.html", u"p.html", u"x" + s + u"t" + s + u"pb" + s + u"p.pdf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_of(run, c.name, run.source_root + c.relative), run.target_root + c.expected);
}

}  // namespace
}  // namespace mirrorpdf

namespace mirrorpdf {
namespace {

TEST(WrittenPath, BesideTheTargetAndCutToFitTheNameLimit) {
  const std::u16string folder = std::u16string(u"/t/pb2") + NATIVE_SYNTAX.separator;
  EXPECT_EQ(written_path_of(folder + u"page.pdf"), folder + u"page.pdf.partial");
  // 255 units in all: the longest name that still fits.
  const std::u16string longest(255 - 12, u'l');
  EXPECT_EQ(written_path_of(folder + longest + u".pdf"), folder + longest + u".pdf.partial");
  EXPECT_EQ(written_path_of(folder + longest + u"x.pdf"), folder + longest + u".pdf.partial");
  EXPECT_EQ(written_path_of(folder + std::u16string(251, u'm') + u".pdf"),
            folder + std::u16string(255 - 12, u'm') + u".pdf.partial");
  // Never half a surrogate pair, whichever the pair (the first, an emoji,
  // the last).
  for (const std::u16string pair : {u"\U00010000", u"\U0001F600", u"\U0010FFFF"}) {
    std::u16string pairs;
    for (int i = 0; i < 130; ++i) pairs += pair;
    const std::u16string written = written_path_of(folder + pairs + u".pdf");
    const std::u16string name = written.substr(folder.size());
    EXPECT_TRUE(name.ends_with(u".pdf.partial"));
    EXPECT_LE(name_size(name), NAME_LIMIT);
    EXPECT_GT(name_size(name), NAME_LIMIT - 5);
    EXPECT_EQ(name.substr(name.size() - 14, 2), pair) << "cut inside a pair";
  }
}

// The converter's own default gets no option; every other encoding its name.
TEST(PageOptions, ConverterEncodingNames) {
  EXPECT_EQ(converter_encoding_name(ENCODING_NONE), u"");
  EXPECT_EQ(converter_encoding_name(ENCODING_WINDOWS_1252), u"");
  for (int e = ENCODING_WINDOWS_1250; e < ENCODING_COUNT; ++e) {
    const auto encoding = static_cast<Encoding>(e);
    EXPECT_FALSE(converter_encoding_name(encoding).empty()) << e;
    EXPECT_EQ(converter_encoding_name(encoding), encoding_label(encoding)) << e;
  }
}

}  // namespace
}  // namespace mirrorpdf
