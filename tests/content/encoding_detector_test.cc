// The encoding detector as a rule: what each encoding's telling bytes make
// of a page, what rules an encoding out, blocks split anywhere, and what a
// page takes from its site and its host's country.
#include "content/encoding_detector.h"
#include "content/host_hints.h"

#include "content/alike_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrorpdf {
namespace {

using testing::encoded;

EncodingDetector fed(std::string_view page) {
  EncodingDetector detector;
  feed_encoding_detector(detector, page);
  return detector;
}

EncodingVerdict verdict_of(std::string_view page, Encoding inherited = ENCODING_NONE,
                           EncodingHint hint = {}) {
  return detect_encoding(fed(page), hint, inherited);
}

bool ruled_out(const EncodingDetector& detector, Encoding encoding) {
  return detector.ruled_out >> encoding & 1;
}

const std::u16string RUSSIAN =
    u"<p>Не удалось открыть файл. Проверьте настройки и сохраните их, затем попробуйте ещё раз. "
    u"Программа покажет список изменений и объяснит, почему сохранение было прервано.</p>";
const std::u16string UKRAINIAN =
    u"<p>Не вдалося відкрити файл. Перевірте налаштування, збережіть їх і спробуйте ще раз. "
    u"Програма покаже перелік змін і пояснить, чому збереження було перервано.</p>";
const std::u16string POLISH =
    u"<p>Nie można otworzyć pliku. Sprawdź ustawienia, zapisz je i spróbuj jeszcze raz. Źródło "
    u"ściągnięto z sieci, a wszystkie zmiany są widoczne: właściwości źródła się zmieniły.</p>";
const std::u16string CZECH =
    u"<p>Soubor nelze otevřít. Zkontrolujte nastavení, uložte je a zkuste to znovu. "
    u"Šablona byla změněna jiným uživatelem, takže všechny změny jsou už vidět.</p>";
const std::u16string SLOVAK =
    u"<p>Súbor nie je možné otvoriť. Skontrolujte nastavenia, uložte ich a skúste to ešte raz. "
    u"Ťažkosti spôsobila zmena, ktorú urobil iný používateľ.</p>";
const std::u16string GREEK =
    u"<p>Άνοιγμα αρχείου: δεν ήταν δυνατό το άνοιγμα του αρχείου. Άκυρο όνομα. Ελέγξτε τις ρυθμίσεις, "
    u"αποθηκεύστε τις και δοκιμάστε ξανά. Άλλες αλλαγές θα εμφανιστούν στη λίστα. Άδεια χρήσης.</p>";
const std::u16string TURKISH =
    u"<p>Dosya açılamadı. Ayarları denetleyin, kaydedin ve yeniden deneyin. Değişiklikler "
    u"başka bir kullanıcı tarafından yapıldığı için şimdi görünür.</p>";
const std::u16string HEBREW =
    u"<p>לא ניתן לפתוח את הקובץ. בדקו את ההגדרות, שמרו אותן ונסו שוב. השינויים יוצגו ברשימה.</p>";
const std::u16string ARABIC =
    u"<p>تعذر فتح الملف. تحقق من الإعدادات واحفظها ثم حاول مرة أخرى. ستظهر التغييرات في القائمة.</p>";
const std::u16string LITHUANIAN =
    u"<p>Nepavyko atverti failo. Patikrinkite nuostatas, įrašykite jas ir bandykite dar kartą. "
    u"Pakeitimus atliko kitas naudotojas, todėl jie matomi sąraše.</p>";
const std::u16string THAI = u"<p>ไม่สามารถเปิดแฟ้มได้ โปรดตรวจสอบการตั้งค่า บันทึก แล้วลองอีกครั้ง</p>";
const std::u16string GERMAN =
    u"<p>Die Datei konnte nicht geöffnet werden – „Einstellungen“ prüfen, speichern und erneut "
    u"versuchen. Größere Änderungen kosten 5 € und dauern … länger.</p>";
const std::u16string FRENCH =
    u"<p>Impossible d’ouvrir le fichier : vérifiez les « paramètres », enregistrez-les et réessayez. "
    u"Les modifications coûtent 5 € — voilà tout… “Déjà vu”.</p>";
const std::u16string SPANISH =
    u"<p>No se pudo abrir el archivo. Compruebe la configuración, guárdela e inténtelo de nuevo. "
    u"¿Qué año? Señal: “añadir” cuesta 5 €.</p>";
const std::u16string SWEDISH =
    u"<p>Det gick inte att öppna filen. Kontrollera inställningarna, spara dem och försök igen. "
    u"Ändringar som gjorts av någon annan visas – även ‘små’ sådana.</p>";

struct SingleByteCase {
  const std::u16string* text;
  Encoding written_in;
  Encoding expected;  // WINDOWS_1252: no option
};

const SingleByteCase SINGLE_BYTE_CASES[] = {
    {&RUSSIAN, ENCODING_WINDOWS_1251, ENCODING_WINDOWS_1251},
    {&RUSSIAN, ENCODING_KOI8_U, ENCODING_KOI8_U},
    {&UKRAINIAN, ENCODING_WINDOWS_1251, ENCODING_WINDOWS_1251},
    {&UKRAINIAN, ENCODING_KOI8_U, ENCODING_KOI8_U},
    {&POLISH, ENCODING_WINDOWS_1250, ENCODING_WINDOWS_1250},
    {&POLISH, ENCODING_ISO_8859_2, ENCODING_ISO_8859_2},
    {&CZECH, ENCODING_WINDOWS_1250, ENCODING_WINDOWS_1250},
    {&CZECH, ENCODING_ISO_8859_2, ENCODING_ISO_8859_2},
    {&SLOVAK, ENCODING_WINDOWS_1250, ENCODING_WINDOWS_1250},
    {&SLOVAK, ENCODING_ISO_8859_2, ENCODING_ISO_8859_2},
    {&GREEK, ENCODING_WINDOWS_1253, ENCODING_WINDOWS_1253},
    {&GREEK, ENCODING_ISO_8859_7, ENCODING_ISO_8859_7},
    {&TURKISH, ENCODING_WINDOWS_1254, ENCODING_WINDOWS_1254},
    {&HEBREW, ENCODING_WINDOWS_1255, ENCODING_WINDOWS_1255},
    {&ARABIC, ENCODING_WINDOWS_1256, ENCODING_WINDOWS_1256},
    {&LITHUANIAN, ENCODING_WINDOWS_1257, ENCODING_WINDOWS_1257},
    {&THAI, ENCODING_TIS_620, ENCODING_TIS_620},
    {&GERMAN, ENCODING_WINDOWS_1252, ENCODING_WINDOWS_1252},
    {&FRENCH, ENCODING_WINDOWS_1252, ENCODING_WINDOWS_1252},
    {&SPANISH, ENCODING_WINDOWS_1252, ENCODING_WINDOWS_1252},
    {&SWEDISH, ENCODING_WINDOWS_1252, ENCODING_WINDOWS_1252},
};

// Each needs its Shift_JIS/EUC-JP, GBK/Big5/EUC-KR rival told apart.
struct DoubleByteCase {
  std::string_view bytes;
  Encoding expected;
};

// "ファイルを開くことができませんでした。設定を保存してから、もう一度お試しください。"
// "无法打开文件。请检查设置并保存后再试一次，谢谢。" and its traditional form, and a Korean
// sentence of the same sense.
const DoubleByteCase DOUBLE_BYTE_CASES[] = {
    {"\x83t\x83@\x83"
     "C\x83\x8B\x82\xF0\x8AJ\x82\xAD\x82\xB1\x82\xC6\x82\xAA\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5"
     "\x82\xB5\x82\xBD\x81"
     "B\x90\xDD\x92\xE8\x82\xF0\x95\xDB\x91\xB6\x82\xB5\x82\xC4\x82\xA9\x82\xE7\x81"
     "A\x82\xE0\x82\xA4\x88\xEA\x93x\x82\xA8\x8E\x8E\x82\xB5\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81"
     "B",
     ENCODING_SHIFT_JIS},
    {"\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB\xA4\xF2\xB3\xAB\xA4\xAF\xA4\xB3\xA4\xC8\xA4\xAC\xA4\xC7\xA4\xAD\xA4"
     "\xDE"
     "\xA4\xBB\xA4\xF3\xA4\xC7\xA4\xB7\xA4\xBF\xA1\xA3\xC0\xDF\xC4\xEA\xA4\xF2\xCA\xDD\xC2\xB8\xA4\xB7\xA4"
     "\xC6"
     "\xA4\xAB\xA4\xE9\xA1\xA2\xA4\xE2\xA4\xA6\xB0\xEC\xC5\xD9\xA4\xAA\xBB\xEE\xA4\xB7\xA4\xAF\xA4\xC0\xA4"
     "\xB5"
     "\xA4\xA4\xA1\xA3",
     ENCODING_EUC_JP},
    {"\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE\xA1\xA3\xC7\xEB\xBC\xEC\xB2\xE9\xC9\xE8\xD6\xC3\xB2"
     "\xA2"
     "\xB1\xA3\xB4\xE6\xBA\xF3\xD4\xD9\xCA\xD4\xD2\xBB\xB4\xCE\xA3\xAC\xD0\xBB\xD0\xBB\xA1\xA3",
     ENCODING_GBK},
    {"\xB5L\xAAk\xB6}\xB1\xD2\xC0\xC9\xAE\xD7\xA1"
     "C\xBD\xD0\xC0\xCB\xAC"
     "d\xB3]\xA9w\xA8\xC3\xC0x\xA6s\xAB\xE1\xA6"
     "A\xB8\xD5\xA4@\xA6\xB8\xA1"
     "A\xC1\xC2\xC1\xC2\xA1"
     "C",
     ENCODING_BIG5},
    {"\xC6\xC4\xC0\xCF\xC0\xBB \xBF\xAD \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9. \xBC\xB3\xC1\xA4\xC0\xBB "
     "\xC8\xAE\xC0\xCE\xC7\xCF\xB0\xED \xC0\xFA\xC0\xE5\xC7\xD1 \xB4\xD9\xC0\xBD \xB4\xD9\xBD\xC3 "
     "\xBD\xC3\xB5\xB5\xC7\xCF\xBD\xCA\xBD\xC3\xBF\xC0.",
     ENCODING_EUC_KR},
};

// Every case as its page: single-byte text, or double-byte bytes in markup.
struct Page {
  std::string bytes;
  Encoding expected;
};

std::vector<Page> all_pages() {
  std::vector<Page> pages;
  for (const SingleByteCase& c : SINGLE_BYTE_CASES)
    pages.push_back({encoded(*c.text, c.written_in), c.expected});
  for (const DoubleByteCase& c : DOUBLE_BYTE_CASES) {
    pages.push_back({"<title>" + std::string(c.bytes) + "</title>", c.expected});
  }
  return pages;
}

TEST(EncodingDetector, EachEncodingIsToldFromItsRivals) {
  for (const Page& page : all_pages()) {
    EncodingVerdict verdict = verdict_of(page.bytes);
    EXPECT_EQ(verdict.encoding, page.expected) << page.bytes;
    EXPECT_TRUE(verdict.decided) << page.bytes;
  }
}

TEST(EncodingDetector, WesternPagesGetNoOption) {
  for (const SingleByteCase& c : SINGLE_BYTE_CASES) {
    if (c.expected != ENCODING_WINDOWS_1252) continue;
    EncodingVerdict verdict = verdict_of(encoded(*c.text, c.written_in));
    // Decided, so the short pages after it in its folder take it.
    EXPECT_EQ(verdict.encoding, ENCODING_WINDOWS_1252);
    EXPECT_TRUE(verdict.decided);
  }
}

TEST(EncodingDetector, APageThatReadsAlikeInTheWesternEncodingGetsNoOption) {
  // Hungarian, with only the letters Windows-1250 and 1252 share, too little
  // of it to be plainly Hungarian.
  const std::u16string text = u"A kertben \u00f6t r\u00e9gi fa \u00e1ll, \u00e9s a gyerekek j\u00e1tszanak.";
  const EncodingVerdict verdict = verdict_of(encoded(text, ENCODING_WINDOWS_1250));
  EXPECT_TRUE(verdict.encoding == ENCODING_NONE || verdict.encoding == ENCODING_WINDOWS_1252)
      << int(verdict.encoding);
}

// 0x80 is the euro sign in most Windows encodings and a Cyrillic letter in
// Windows-1251: alone it decides nothing, and what follows it counts as
// after any other letter or sign.
TEST(EncodingDetector, TheEuroSignAndWhatFollowsItCount) {
  const EncodingVerdict alone = verdict_of("Price: 5 \x80 only.");
  EXPECT_EQ(alone.encoding, ENCODING_NONE);
  EXPECT_FALSE(alone.decided);
  const EncodingVerdict prices = verdict_of(
      "und \x80"
      "5 \xe0 \x80 \xe0 5 Stra\xdf"
      "e le \xc0 ");
  EXPECT_EQ(prices.encoding, ENCODING_WINDOWS_1252);
  EXPECT_TRUE(prices.decided);
}

TEST(EncodingDetector, BlocksSplitAnywhereCountAsWhole) {
  for (const Page& page : all_pages()) {
    EncodingDetector whole = fed(page.bytes);
    for (std::size_t split = 1; split < page.bytes.size(); ++split) {
      EncodingDetector parts;
      feed_encoding_detector(parts, std::string_view(page.bytes).substr(0, split));
      feed_encoding_detector(parts, std::string_view(page.bytes).substr(split));
      ASSERT_EQ(parts.ruled_out, whole.ruled_out) << split << " " << page.bytes;
      for (int i = 0; i < SINGLE_BYTE_CANDIDATE_COUNT; ++i) {
        ASSERT_EQ(parts.single_byte_costs[i], whole.single_byte_costs[i]) << split << " " << page.bytes;
      }
      for (int i = 0; i < DOUBLE_BYTE_COUNT; ++i) {
        ASSERT_EQ(parts.double_byte_costs[i], whole.double_byte_costs[i]) << split << " " << page.bytes;
      }
    }
  }
}

TEST(EncodingDetector, ShiftJisAndEucJpReadTheSameCharactersAlike) {
  // "　×÷◇◆◯ぁ亜滌漾熙": the first and last trail bytes of each half of
  // Shift_JIS's row pairs, and the first and last lead bytes; then a
  // character after trail byte 0x80 (whose neighbour is more common).
  EncodingDetector shift_jis =
      fed("\x81@\x81~\x81\x80\x81\x9E\x81\x9F\x81\xFC\x82\x9F\x88\x9F\x9F\xFC\xE0@\xEA\xA4\x8B\x80");
  EncodingDetector euc_jp =
      fed("\xA1\xA1\xA1\xDF\xA1\xE0\xA1\xFE\xA2\xA1\xA2\xFE\xA4\xA1\xB0\xA1\xDE\xFE\xDF\xA1\xF4\xA6\xB5\xE0");
  ASSERT_FALSE(ruled_out(shift_jis, ENCODING_SHIFT_JIS));
  ASSERT_FALSE(ruled_out(euc_jp, ENCODING_EUC_JP));
  EXPECT_EQ(shift_jis.double_byte_costs[ENCODING_SHIFT_JIS - FIRST_DOUBLE_BYTE],
            euc_jp.double_byte_costs[ENCODING_EUC_JP - FIRST_DOUBLE_BYTE]);
}

// Characters outside the common sets stay possible, at the cost of rare
// ones: Shift_JIS's IBM extensions (lead bytes FA to FC) and half-width
// katakana (A1 to DF), and EUC-JP's three-byte JIS X 0212.
TEST(EncodingDetector, RareCharactersKeepTheirEncoding) {
  const std::string japanese(DOUBLE_BYTE_CASES[0].bytes);
  for (const char* rare : {"\xFA\x40", "\xFA\xFC", "\xFC\x4B", "\xCA\xDF"}) {
    const EncodingDetector detector = fed(japanese + rare + japanese);
    EXPECT_FALSE(ruled_out(detector, ENCODING_SHIFT_JIS)) << rare;
    EXPECT_EQ(detect_encoding(detector, {}, ENCODING_NONE).encoding, ENCODING_SHIFT_JIS);
  }
  // Each costs what a half-width katakana costs, the rare characters' price.
  const auto cost = [](std::string_view bytes, Encoding encoding) {
    return fed(bytes).double_byte_costs[encoding - FIRST_DOUBLE_BYTE];
  };
  for (const char* rare : {"\xFA\x40", "\xFB\x80", "\xFC\x4B", "\xA1", "\xDF"})
    EXPECT_EQ(cost(rare, ENCODING_SHIFT_JIS), cost("\xB1", ENCODING_SHIFT_JIS)) << rare;
  EXPECT_EQ(cost("\x8F\xB0\xA1", ENCODING_EUC_JP), cost("\x8E\xB1", ENCODING_EUC_JP));
  const std::string euc(DOUBLE_BYTE_CASES[1].bytes);
  const EncodingDetector detector = fed(euc + "\x8F\xB0\xA1" + euc);
  EXPECT_FALSE(ruled_out(detector, ENCODING_EUC_JP));
  EXPECT_EQ(detect_encoding(detector, {}, ENCODING_NONE).encoding, ENCODING_EUC_JP);
}

// A long page soon leaves only its own script's readings to score, so its
// cost per byte stays that of a short one.
TEST(EncodingDetector, ALongPageScoresOnlyTheReadingsStillInTheRunning) {
  std::string page;
  for (int i = 0; i < 20; ++i) page += encoded(RUSSIAN, ENCODING_WINDOWS_1251);
  const EncodingDetector detector = fed(page);
  ASSERT_NE(detector.models_left, 0u);
  for (int i = 0; i < SINGLE_BYTE_CANDIDATE_COUNT; ++i) {
    if (detector.models_left >> i & 1) {
      EXPECT_TRUE(SINGLE_BYTE_CANDIDATES[i].encoding == ENCODING_WINDOWS_1251 ||
                  SINGLE_BYTE_CANDIDATES[i].encoding == ENCODING_KOI8_U)
          << "model " << i << " still scored";
    }
  }
  EXPECT_EQ(detect_encoding(detector, {}, ENCODING_NONE).encoding, ENCODING_WINDOWS_1251);
}

// Dropping readings takes a pass over them all, so it is done once every 512
// high bytes (a pass at every byte more than doubles the time a long page
// takes): a page with fewer is scored by every reading.
TEST(EncodingDetector, ReadingsAreDroppedOnlyEvery512HighBytes) {
  std::string page;
  for (int i = 0; i < 3; ++i) page += encoded(RUSSIAN, ENCODING_WINDOWS_1251);
  const EncodingDetector detector = fed(page);
  for (int i = 0; i < SINGLE_BYTE_CANDIDATE_COUNT; ++i) {
    if (ruled_out(detector, static_cast<Encoding>(SINGLE_BYTE_CANDIDATES[i].encoding))) continue;
    EXPECT_TRUE(detector.models_left >> i & 1) << "model " << i << " dropped";
  }
  EXPECT_EQ(detect_encoding(detector, {}, ENCODING_NONE).encoding, ENCODING_WINDOWS_1251);
}

TEST(EncodingDetector, TextAfterAMegabyteOfAsciiCounts) {
  std::string page(1 << 20, 'a');
  for (std::size_t i = 0; i < page.size(); i += 80) page[i] = '\n';
  page += encoded(RUSSIAN, ENCODING_KOI8_U);
  EncodingDetector detector;
  for (std::size_t at = 0; at < page.size(); at += 4096) {
    feed_encoding_detector(detector, std::string_view(page).substr(at, 4096));
  }
  EXPECT_EQ(detect_encoding(detector, {}, ENCODING_NONE).encoding, ENCODING_KOI8_U);
}

// A byte an encoding leaves unmapped, makes a C1 control, or a broken
// sequence rules that encoding out, and only such encodings.
struct RuleOut {
  std::string bytes;
  Encoding out;
  Encoding kept;
};

// Each double-byte encoding's first row holds the signs its texts are full
// of (the full stop; for Korean, which ends sentences with ASCII's, the
// quotes): they cost less than a character seldom written.
TEST(EncodingDetector, TheCommonestSignsCostLessThanRareCharacters) {
  struct Case {
    Encoding encoding;
    const char* common_sign;
    const char* rare;
  };
  const Case cases[] = {
      {ENCODING_GBK, "\xA1\xA3", "\xF7\xFE"},        // 。
      {ENCODING_GBK, "\xD1\xA1", "\xF7\xFE"},        // 选, the first cell of its row
      {ENCODING_BIG5, "\xA1\x43", "\xF9\xD5"},       // 。
      {ENCODING_EUC_KR, "\xA1\xB0", "\xFD\xFE"},     // “
      {ENCODING_EUC_KR, "\xB0\xA1", "\xFD\xFE"},     // 가, the first cell of its row
      {ENCODING_EUC_JP, "\xA1\xA3", "\xF4\xA6"},     // 。
      {ENCODING_SHIFT_JIS, "\x81\x42", "\xEA\xA4"},  // 。
  };

  for (const Case& c : cases) {
    const int db = c.encoding - FIRST_DOUBLE_BYTE;
    const EncodingDetector common = fed(c.common_sign);
    const EncodingDetector rare = fed(c.rare);
    ASSERT_FALSE(ruled_out(common, c.encoding) || ruled_out(rare, c.encoding)) << int(c.encoding);
    EXPECT_LT(common.double_byte_costs[db], rare.double_byte_costs[db]) << int(c.encoding);
  }
}

TEST(EncodingDetector, ImpossibleBytesRuleEncodingsOut) {
  const RuleOut cases[] = {
      {"caf\xE9 \x85", ENCODING_ISO_8859_2, ENCODING_WINDOWS_1250},  // C1 there, an ellipsis here
      {"\x93quote\x94", ENCODING_ISO_8859_7, ENCODING_WINDOWS_1253},
      {"\x81", ENCODING_WINDOWS_1252, ENCODING_WINDOWS_1251},  // unmapped there, a letter here
      {"\x98", ENCODING_WINDOWS_1251, ENCODING_WINDOWS_1252},
      {"\xAA", ENCODING_WINDOWS_1253, ENCODING_ISO_8859_7},
      {"\xA4\x41", ENCODING_EUC_JP, ENCODING_SHIFT_JIS},  // no trail byte there; two katakana here
      {"\x82\xA0", ENCODING_EUC_JP, ENCODING_SHIFT_JIS},
      {"\x8E\xE0", ENCODING_EUC_JP, ENCODING_GBK},  // no half-width katakana there
      {"\xA4\xA2 \xA1\x7F", ENCODING_EUC_KR, ENCODING_SHIFT_JIS},
      {"\xF0\x40", ENCODING_SHIFT_JIS, ENCODING_GBK},  // Shift_JIS's user area
      {"\xB0\x30", ENCODING_GBK, ENCODING_WINDOWS_1252},
      {"\xA1\x80", ENCODING_BIG5, ENCODING_GBK},
      // No character begins with 80 in any of them; the euro sign here.
      {"\x80 ", ENCODING_BIG5, ENCODING_WINDOWS_1252},
      {"\x80 ", ENCODING_GBK, ENCODING_WINDOWS_1252},
      {"\x80 ", ENCODING_EUC_KR, ENCODING_WINDOWS_1252},
      {"\x80 ", ENCODING_EUC_JP, ENCODING_WINDOWS_1252},
      {"\x80 ", ENCODING_SHIFT_JIS, ENCODING_WINDOWS_1252},
      {"\xC8\x41", ENCODING_EUC_KR, ENCODING_GBK},  // the Windows extension ends before this lead
      {"\xAA\xA1", ENCODING_GBK, ENCODING_BIG5},    // a user-defined GB 2312 row
      {"\xDB", ENCODING_TIS_620, ENCODING_WINDOWS_1252},
      {"\xFF", ENCODING_GBK, ENCODING_WINDOWS_1252},         // no lead byte there; a letter here
      {"\x81\x40 \xFE\x4F", ENCODING_EUC_KR, ENCODING_GBK},  // GBK's first and last lead bytes
  };
  for (const RuleOut& c : cases) {
    EncodingDetector detector = fed(c.bytes);
    EXPECT_TRUE(ruled_out(detector, c.out)) << c.bytes << " " << int(c.out);
    EXPECT_FALSE(ruled_out(detector, c.kept)) << c.bytes << " " << int(c.kept);
  }
}

TEST(EncodingDetector, AnEncodingRuledOutIsNeverGiven) {
  // Russian in windows-1251 but for one byte that windows-1251 leaves unmapped.
  EncodingVerdict verdict =
      verdict_of(encoded(RUSSIAN, ENCODING_WINDOWS_1251) + "\x98", ENCODING_WINDOWS_1251);
  EXPECT_NE(verdict.encoding, ENCODING_WINDOWS_1251);
  // Each double-byte page cut inside its last character, however long it
  // is: a page never ends halfway through one.
  for (const DoubleByteCase& c : DOUBLE_BYTE_CASES) {
    EXPECT_EQ(verdict_of(c.bytes).encoding, c.expected);
    // The page's first byte begins a character in its encoding.
    EXPECT_NE(verdict_of(std::string(c.bytes) + c.bytes[0]).encoding, c.expected);
  }
  EXPECT_NE(verdict_of("\xC3\xA9" + std::string(64 * 1024, 'a') + "\xE9").encoding, ENCODING_EUC_JP);
}

TEST(EncodingDetector, ShortPagesTakeTheirSitesEncoding) {
  // "Файл" (file): four letters, in both Cyrillic encodings.
  for (Encoding written_in : {ENCODING_WINDOWS_1251, ENCODING_KOI8_U}) {
    std::string title = "<title>" + encoded(u"Файл", written_in) + "</title>";
    EncodingVerdict alone = verdict_of(title);
    EXPECT_FALSE(alone.decided);
    EncodingVerdict in_site = verdict_of(title, written_in);
    EXPECT_EQ(in_site.encoding, written_in);
    EXPECT_FALSE(in_site.decided);
  }
  // Four letters alone already beat a double-byte reading of their bytes
  // ("Окно" in KOI8-U is two valid kanji in EUC-JP) and the Western default.
  for (std::u16string_view word : {u"Окно", u"Файл", u"Сеть"}) {
    EXPECT_EQ(verdict_of("<title>" + encoded(word, ENCODING_KOI8_U) + "</title>").encoding, ENCODING_KOI8_U);
  }
  // A decided page keeps its own.
  EncodingVerdict decided = verdict_of(encoded(RUSSIAN, ENCODING_WINDOWS_1251), ENCODING_KOI8_U);
  EXPECT_EQ(decided.encoding, ENCODING_WINDOWS_1251);
  EXPECT_TRUE(decided.decided);
  // Not an inherited encoding the page's bytes rule out: 0x98 is unmapped in windows-1251.
  EXPECT_NE(verdict_of("<title>\xC6\x98</title>", ENCODING_WINDOWS_1251).encoding, ENCODING_WINDOWS_1251);
  // A site whose pages read alike in both twins passed on one of them; a
  // short page whose own letters tell them apart takes the other, and keeps
  // the one passed on where they are its own.
  const std::pair<Encoding, std::u16string> twins[] = {{ENCODING_ISO_8859_7, u"Άρθρο"},
                                                       {ENCODING_WINDOWS_1253, u"Άρθρο"},
                                                       {ENCODING_ISO_8859_2, u"Świat"},
                                                       {ENCODING_WINDOWS_1250, u"Świat"}};
  for (const auto& [written_in, word] : twins) {
    const Encoding other = written_in == ENCODING_ISO_8859_7     ? ENCODING_WINDOWS_1253
                           : written_in == ENCODING_WINDOWS_1253 ? ENCODING_ISO_8859_7
                           : written_in == ENCODING_ISO_8859_2   ? ENCODING_WINDOWS_1250
                                                                 : ENCODING_ISO_8859_2;
    const std::string title = "<title>" + encoded(word, written_in) + "</title>";
    EXPECT_EQ(verdict_of(title, other).encoding, written_in) << int(written_in);
    EXPECT_EQ(verdict_of(title, written_in).encoding, written_in) << int(written_in);
  }
}

// A page whose text reads the same in Windows-1252 and in the encoding its
// folder holds decides nothing for the folder: the short pages after it
// take the folder's encoding as they did before it. The folder is followed
// as the walk follows it: a decided page's encoding becomes the folder's.
TEST(EncodingDetector, APageThatReadsAlikeInWindows1252LeavesItsFolderItsEncoding) {
  for (const testing::AlikeSite& site : testing::ALIKE_SITES) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(site.alike)));
    const std::string alike = "<p>" + encoded(site.alike, site.encoding) + "</p>";
    const std::string short_page = "<title>" + encoded(site.short_page, site.encoding) + "</title>";
    // Alone, the alike page decides, and Windows-1252 would read the short
    // one otherwise.
    ASSERT_TRUE(verdict_of(alike).decided);
    ASSERT_NE(testing::decoded(short_page, verdict_of(short_page, ENCODING_WINDOWS_1252).encoding),
              testing::decoded(short_page, site.encoding));

    Encoding folder = site.encoding;
    const EncodingVerdict verdict = verdict_of(alike, folder);
    EXPECT_FALSE(verdict.decided);
    EXPECT_EQ(testing::decoded(alike, verdict.encoding), testing::decoded(alike, site.encoding));
    if (verdict.decided) folder = verdict.encoding;
    EXPECT_EQ(verdict_of(short_page, folder).encoding, site.encoding);
  }
}

// Costs are whole numbers, so real titles meet each boundary of the verdict
// exactly; each row is a held-out title on which the boundary named turns.
TEST(EncodingDetector, TitlesOnTheBoundariesOfTheVerdict) {
  const struct {
    const char* boundary;
    std::u16string_view title;
    Encoding written_in;
    Encoding inherited;
    std::u16string_view path;  // its host's country, if any
    Encoding expected;
    bool decided;
  } rows[] = {
      // Readings that cost the same: the first of them in the table's order.
      {"cheapest", u"Viditeľný zameriavač", ENCODING_WINDOWS_1250, ENCODING_NONE, u"", ENCODING_WINDOWS_1250,
       false},
      {"cheapest", u"Σύστηµα αρχείων δικτύου (NFS)", ENCODING_WINDOWS_1253, ENCODING_WINDOWS_1252, u"",
       ENCODING_WINDOWS_1253, false},
      // Exactly the margin to decide alone decides.
      {"decide", u"Nastaveno zkracování", ENCODING_WINDOWS_1250, ENCODING_NONE, u"", ENCODING_WINDOWS_1252,
       true},
      {"decide", u"Medžio linijų raštas", ENCODING_WINDOWS_1257, ENCODING_NONE, u"", ENCODING_WINDOWS_1257,
       true},
      // A page that decides keeps its own reading whatever its folder holds,
      // and passes it on only where the folder's reads it otherwise.
      {"decided", u"Roztažení dvou prstů", ENCODING_WINDOWS_1250, ENCODING_ISO_8859_2,
       u"www.example.cz/a.html", ENCODING_WINDOWS_1250, true},
      {"decided", u"Přijímá jako výchozí", ENCODING_WINDOWS_1250, ENCODING_ISO_8859_2, u"",
       ENCODING_WINDOWS_1250, false},
      // Twins that cost the same: the one passed on.
      {"twin", u"Viditeľný zameriavač", ENCODING_WINDOWS_1250, ENCODING_WINDOWS_1250, u"",
       ENCODING_WINDOWS_1250, false},
      {"twin", u"Začetni položaj okna", ENCODING_ISO_8859_2, ENCODING_ISO_8859_2, u"", ENCODING_ISO_8859_2,
       false},
      // Letters that cost as much in Windows-1252 as in the site's encoding
      // are behind by exactly the Western head start: the site's is kept.
      {"inherit", u"Gyorsbillentyűcsoport", ENCODING_WINDOWS_1250, ENCODING_WINDOWS_1250, u"",
       ENCODING_WINDOWS_1250, false},
      {"inherit", u"Spalva, kurią pasirinkote.", ENCODING_WINDOWS_1257, ENCODING_WINDOWS_1257, u"",
       ENCODING_WINDOWS_1257, false},
      {"inherit", u"Uzun Köşe (Standart)", ENCODING_WINDOWS_1254, ENCODING_WINDOWS_1254, u"",
       ENCODING_WINDOWS_1254, false},
      // With nothing to inherit, exactly the margin over Windows-1252 guesses.
      {"guess", u"GFMT může obsahovat:", ENCODING_WINDOWS_1250, ENCODING_NONE, u"", ENCODING_WINDOWS_1250,
       false},
      {"guess", u"Pokazivač je vidljiv", ENCODING_WINDOWS_1250, ENCODING_NONE, u"www.example.hr/a.html",
       ENCODING_WINDOWS_1250, false},
      // A reading alike in Windows-1252 that beats it by exactly the margin
      // to decide is given as it is.
      {"western", u"Tabulátor beállítása", ENCODING_WINDOWS_1250, ENCODING_NONE, u"www.example.hu/a.html",
       ENCODING_WINDOWS_1250, true},
      {"western", u"Düzenleyiciyi göster", ENCODING_WINDOWS_1254, ENCODING_NONE, u"www.example.tr/a.html",
       ENCODING_WINDOWS_1254, true},
  };
  for (const auto& row : rows) {
    const std::string page = "<title>" + encoded(row.title, row.written_in) + "</title>";
    const EncodingVerdict verdict = verdict_of(page, row.inherited, encoding_hint_of(row.path));
    EXPECT_EQ(verdict.encoding, row.expected) << row.boundary << ": " << page;
    EXPECT_EQ(verdict.decided, row.decided) << row.boundary << ": " << page;
  }
}

TEST(EncodingDetector, HintsComeFromTheNearestHostFolder) {
  constexpr std::uint32_t CYRILLIC = 1u << ENCODING_WINDOWS_1251 | 1u << ENCODING_KOI8_U;
  constexpr std::uint32_t CENTRAL = 1u << ENCODING_WINDOWS_1250 | 1u << ENCODING_ISO_8859_2;
  constexpr std::uint32_t JAPANESE = 1u << ENCODING_SHIFT_JIS | 1u << ENCODING_EUC_JP;
  const struct {
    std::u16string_view path;
    std::uint32_t favoured;  // 0: no hint at all
  } cases[] = {
      {u"www.example.ru/news/index.html", CYRILLIC},
      {u"www.example.RU\\news\\index.html", CYRILLIC},
      {u"www.example.ua/a.html", CYRILLIC},  // the first and last letters, both cases
      {u"www.example.UA/a.html", CYRILLIC},
      {u"www.example.uz/a.html", CYRILLIC},
      {u"www.example.UZ/a.html", CYRILLIC},
      {u"example.jp:8080/a.html", JAPANESE},
      {u"mirror/www.example.com/www.example.cz/a.html", CENTRAL},
      {u"www.example.cz/www.example.com/a.html", 0},  // the nearest is generic
      {u"www.example.ru/www.example.museum/a.html", 0},
      {u"www.example.ru/notes.x/a.html", CYRILLIC},  // no domain of one letter, or of seven
      {u"www.example.ru/www.example.digital/a.html", CYRILLIC},
      {u"www.example.tw/a.html", 1u << ENCODING_BIG5},
      {u"www.example.de/a.html", 1u << ENCODING_WINDOWS_1252},
      {u"docs/page.ru", 0},  // the page's own name is no folder
      {u"v1.2/a.html", 0},
      {u"www.example.ru/build.r2/a.html", CYRILLIC},  // no domain with a digit
      {u".ru/a.html", 0},
      {u"www.example.de/.ru/a.html", 1u << ENCODING_WINDOWS_1252},  // a hidden folder is no host
      {u"www.example.zz/a.html", 0},
      {u"a.html", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoding_hint_of(c.path).favoured, c.favoured) << std::string(c.path.begin(), c.path.end());
}

TEST(EncodingDetector, AHintTipsAPageTooShortToDecide) {
  // "Да" (yes) in KOI8-U: two letters are too few to beat the Western
  // default alone, but not on a Ukrainian host; a German one changes nothing.
  std::string title = "<title>" + encoded(u"Да", ENCODING_KOI8_U) + "</title>";
  EncodingDetector detector = fed(title);
  EXPECT_EQ(detect_encoding(detector, {}, ENCODING_NONE).encoding, ENCODING_NONE);
  EXPECT_EQ(detect_encoding(detector, encoding_hint_of(u"www.example.ua/a.html"), ENCODING_NONE).encoding,
            ENCODING_KOI8_U);
  EXPECT_EQ(detect_encoding(detector, encoding_hint_of(u"www.example.de/a.html"), ENCODING_NONE).encoding,
            ENCODING_NONE);
}

// Letter case counts only in the scripts that have it: all but Hebrew,
// Arabic and Thai.
TEST(EncodingDetector, TheModelsKnowWhichScriptsHaveCase) {
  for (const SingleByteCandidate& candidate : SINGLE_BYTE_CANDIDATES) {
    const bool caseless = candidate.encoding == ENCODING_WINDOWS_1255 ||
                          candidate.encoding == ENCODING_WINDOWS_1256 ||
                          candidate.encoding == ENCODING_TIS_620;
    EXPECT_EQ(LETTER_PAIR_MODELS[candidate.model].cased, !caseless)
        << "model " << int(candidate.model) << " of encoding " << int(candidate.encoding);
  }
}

TEST(EncodingDetector, LabelsAreTheTables) {
  EXPECT_EQ(encoding_label(ENCODING_NONE), u"");
  EXPECT_EQ(encoding_label(ENCODING_WINDOWS_1252), u"windows-1252");
  EXPECT_EQ(encoding_label(ENCODING_WINDOWS_1251), u"windows-1251");
  EXPECT_EQ(encoding_label(ENCODING_KOI8_U), u"KOI8-U");
  EXPECT_EQ(encoding_label(ENCODING_ISO_8859_2), u"ISO-8859-2");
  EXPECT_EQ(encoding_label(ENCODING_ISO_8859_7), u"ISO-8859-7");
  EXPECT_EQ(encoding_label(ENCODING_SHIFT_JIS), u"Shift_JIS");
  EXPECT_EQ(encoding_label(ENCODING_EUC_JP), u"EUC-JP");
  EXPECT_EQ(encoding_label(ENCODING_GBK), u"GBK");
  EXPECT_EQ(encoding_label(ENCODING_BIG5), u"Big5");
  EXPECT_EQ(encoding_label(ENCODING_EUC_KR), u"EUC-KR");
  EXPECT_EQ(encoding_label(ENCODING_TIS_620), u"TIS-620");
  EXPECT_EQ(encoding_label(ENCODING_WINDOWS_1257), u"windows-1257");
}

}  // namespace
}  // namespace mirrorpdf
