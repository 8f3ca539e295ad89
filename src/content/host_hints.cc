#include "content/host_hints.h"

#include <cstdint>

namespace mirrorpdf {

namespace {

constexpr std::uint32_t bit(int encoding) { return std::uint32_t{1} << encoding; }

struct CountryHint {
  char domain[3];
  std::uint32_t favoured;
};

constexpr std::uint32_t CYRILLIC = bit(ENCODING_WINDOWS_1251) | bit(ENCODING_KOI8_U);
constexpr std::uint32_t CENTRAL = bit(ENCODING_WINDOWS_1250) | bit(ENCODING_ISO_8859_2);
constexpr std::uint32_t GREEK = bit(ENCODING_WINDOWS_1253) | bit(ENCODING_ISO_8859_7);
constexpr std::uint32_t ARABIC = bit(ENCODING_WINDOWS_1256);
constexpr std::uint32_t BALTIC = bit(ENCODING_WINDOWS_1257);
constexpr std::uint32_t WESTERN = bit(ENCODING_WINDOWS_1252);
constexpr std::uint32_t JAPANESE = bit(ENCODING_SHIFT_JIS) | bit(ENCODING_EUC_JP);

// Sorted by domain.
constexpr CountryHint COUNTRY_HINTS[] = {
    {"ad", WESTERN},
    {"ae", ARABIC},
    {"al", CENTRAL},
    {"ar", WESTERN},
    {"at", WESTERN},
    {"ba", CENTRAL | CYRILLIC},
    {"be", WESTERN},
    {"bg", CYRILLIC},
    {"bh", ARABIC},
    {"bo", WESTERN},
    {"br", WESTERN},
    {"by", CYRILLIC},
    {"ca", WESTERN},
    {"ch", WESTERN},
    {"cl", WESTERN},
    {"cn", bit(ENCODING_GBK)},
    {"co", WESTERN},
    {"cr", WESTERN},
    {"cy", GREEK},
    {"cz", CENTRAL},
    {"de", WESTERN},
    {"dk", WESTERN},
    {"dz", ARABIC},
    {"ec", WESTERN},
    {"ee", BALTIC},
    {"eg", ARABIC},
    {"es", WESTERN},
    {"fi", WESTERN},
    {"fo", WESTERN},
    {"fr", WESTERN},
    {"gb", WESTERN},
    {"gr", GREEK},
    {"hk", bit(ENCODING_BIG5)},
    {"hr", CENTRAL},
    {"hu", CENTRAL},
    {"ie", WESTERN},
    {"il", bit(ENCODING_WINDOWS_1255)},
    {"iq", ARABIC},
    {"ir", ARABIC},
    {"is", WESTERN},
    {"it", WESTERN},
    {"jo", ARABIC},
    {"jp", JAPANESE},
    {"kg", CYRILLIC},
    {"kr", bit(ENCODING_EUC_KR)},
    {"kw", ARABIC},
    {"kz", CYRILLIC},
    {"lb", ARABIC},
    {"li", WESTERN},
    {"lt", BALTIC},
    {"lu", WESTERN},
    {"lv", BALTIC},
    {"ly", ARABIC},
    {"ma", ARABIC},
    {"md", CENTRAL | CYRILLIC},
    {"me", CENTRAL | CYRILLIC},
    {"mk", CYRILLIC},
    {"mn", CYRILLIC},
    {"mo", bit(ENCODING_BIG5)},
    {"mx", WESTERN},
    {"nl", WESTERN},
    {"no", WESTERN},
    {"om", ARABIC},
    {"pe", WESTERN},
    {"pl", CENTRAL},
    {"ps", ARABIC},
    {"pt", WESTERN},
    {"py", WESTERN},
    {"qa", ARABIC},
    {"ro", CENTRAL},
    {"rs", CYRILLIC | CENTRAL},
    {"ru", CYRILLIC},
    {"sa", ARABIC},
    {"sd", ARABIC},
    {"se", WESTERN},
    {"si", CENTRAL},
    {"sk", CENTRAL},
    {"su", CYRILLIC},
    {"sy", ARABIC},
    {"th", bit(ENCODING_TIS_620)},
    {"tj", CYRILLIC},
    {"tn", ARABIC},
    {"tr", bit(ENCODING_WINDOWS_1254)},
    {"tw", bit(ENCODING_BIG5)},
    {"ua", CYRILLIC},
    {"uk", WESTERN},
    {"uy", WESTERN},
    {"uz", CYRILLIC},
    {"ve", WESTERN},
    {"ye", ARABIC},
};

bool ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// The top-level domain of a folder named like a host: letters after its last
// dot, with something before the dot; a port after ':' is left aside.
std::u16string_view top_level_domain(std::u16string_view name) {
  std::size_t colon = name.find(u':');
  if (colon != std::u16string_view::npos) name = name.substr(0, colon);
  std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  std::u16string_view domain = name.substr(dot + 1);
  if (domain.size() < 2 || domain.size() > 6) return {};
  for (char16_t c : domain) {
    if (!ascii_letter(c)) return {};
  }
  return domain;
}

}  // namespace

EncodingHint encoding_hint_of(std::u16string_view relative_path) {
  // The folders only: the last component is the page itself.
  std::size_t end = relative_path.find_last_of(u"/\\");
  while (end != std::u16string_view::npos) {
    std::u16string_view folders = relative_path.substr(0, end);
    std::size_t start = folders.find_last_of(u"/\\");
    std::u16string_view name = start == std::u16string_view::npos ? folders : folders.substr(start + 1);
    std::u16string_view domain = top_level_domain(name);
    if (!domain.empty()) {
      if (domain.size() != 2) return {};
      for (const CountryHint& hint : COUNTRY_HINTS) {
        if (ascii_lower(domain[0]) == hint.domain[0] && ascii_lower(domain[1]) == hint.domain[1]) {
          return {hint.favoured};
        }
      }
      return {};
    }
    end = start;
  }
  return {};
}

}  // namespace mirrorpdf
