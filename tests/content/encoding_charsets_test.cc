// Every character a double-byte encoding maps keeps it a candidate: a page
// is never ruled out of its own encoding by a character it may hold, but
// for the user-defined ones, which no font shows and which rule an encoding
// out by design. The characters come from the C library's converters, not
// from the detector's own tables.
#include <iconv.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/encoding_detector.h"

namespace mirrorpdf {
namespace {

// True when the bytes are exactly one character of the encoding.
bool one_character(iconv_t converter, const std::string& bytes) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* at = out;
  std::size_t out_left = sizeof out;
  return iconv(converter, &in, &in_left, &at, &out_left) != static_cast<std::size_t>(-1) && in_left == 0 &&
         sizeof out - out_left == 4;
}

// Shift_JIS's user-defined area, which the C library maps to private use.
bool user_defined(const char* name, int lead) {
  return std::string(name) == "CP932" && lead >= 0xF0 && lead <= 0xF9;
}

// Every character of two bytes (and, for EUC-JP, of three after 8F) that
// the C library's converter of that name maps.
std::vector<std::string> characters_of(const char* name) {
  const iconv_t converter = iconv_open("UTF-32LE", name);
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::vector<std::string> found;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      if (one_character(converter, pair) && !user_defined(name, lead)) found.push_back(pair);
      if (lead == 0x8F && trail >= 0xA1) {
        for (int third = 0xA1; third <= 0xFE; ++third) {
          const std::string triple = pair + static_cast<char>(third);
          if (one_character(converter, triple)) found.push_back(triple);
        }
      }
    }
  }
  iconv_close(converter);
  return found;
}

TEST(EncodingCharsets, EveryCharacterAnEncodingMapsKeepsItACandidate) {
  const std::pair<Encoding, const char*> encodings[] = {
      {ENCODING_SHIFT_JIS, "CP932"}, {ENCODING_EUC_JP, "EUC-JP"}, {ENCODING_GBK, "GBK"},
      {ENCODING_BIG5, "BIG5-HKSCS"}, {ENCODING_EUC_KR, "CP949"},
  };
  for (const auto& [encoding, name] : encodings) {
    const std::vector<std::string> characters = characters_of(name);
    ASSERT_GT(characters.size(), 7000u) << name << ": the C library's converter is missing or partial";
    int refused = 0;
    for (const std::string& character : characters) {
      // Between spaces, as in text.
      EncodingDetector detector;
      feed_encoding_detector(detector, " " + character + " ");
      if ((detector.ruled_out >> encoding & 1) != 0 && ++refused <= 5) {
        ADD_FAILURE() << name << " ruled out by " << std::hex << int(static_cast<unsigned char>(character[0]))
                      << " " << int(static_cast<unsigned char>(character[1]));
      }
    }
    EXPECT_EQ(refused, 0) << name << ", of " << characters.size();
  }
}

// The letter a single-byte encoding reads a byte as; 0 where it maps none,
// or maps a C1 control, which no page's text holds.
char32_t letter_of(iconv_t converter, unsigned char byte) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char in_byte = static_cast<char>(byte);
  char32_t out = 0;
  char* in = &in_byte;
  std::size_t in_left = 1;
  char* at = reinterpret_cast<char*>(&out);
  std::size_t out_left = sizeof out;
  // The flush: a converter may hold a letter back for a combining mark.
  if (iconv(converter, &in, &in_left, &at, &out_left) == static_cast<std::size_t>(-1) ||
      iconv(converter, nullptr, nullptr, &at, &out_left) == static_cast<std::size_t>(-1) || out_left != 0)
    return 0;
  return out >= 0x80 && out <= 0x9F ? 0 : out;
}

TEST(EncodingCharsets, ASingleByteEncodingIsRuledOutByExactlyTheBytesItLeavesUnmapped) {
  const std::pair<Encoding, const char*> encodings[] = {
      {ENCODING_WINDOWS_1252, "CP1252"},   {ENCODING_WINDOWS_1250, "CP1250"},
      {ENCODING_WINDOWS_1251, "CP1251"},   {ENCODING_WINDOWS_1253, "CP1253"},
      {ENCODING_WINDOWS_1254, "CP1254"},   {ENCODING_WINDOWS_1255, "CP1255"},
      {ENCODING_WINDOWS_1256, "CP1256"},   {ENCODING_WINDOWS_1257, "CP1257"},
      {ENCODING_KOI8_U, "KOI8-U"},         {ENCODING_ISO_8859_2, "ISO-8859-2"},
      {ENCODING_ISO_8859_7, "ISO-8859-7"}, {ENCODING_TIS_620, "CP874"},
  };
  for (const auto& [encoding, name] : encodings) {
    const iconv_t converter = iconv_open("UTF-32LE", name);
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << name;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      EncodingDetector detector;
      feed_encoding_detector(detector, std::string{' ', static_cast<char>(byte), ' '});
      const bool mapped = letter_of(converter, static_cast<unsigned char>(byte)) != 0;
      EXPECT_EQ((detector.ruled_out >> encoding & 1) == 0, mapped) << name << " " << std::hex << byte;
    }
    iconv_close(converter);
  }
}

}  // namespace
}  // namespace mirrorpdf
