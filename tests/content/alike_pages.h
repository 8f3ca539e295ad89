// Real text (held-out translations) of sites in the single-byte encodings
// that share letters with Windows-1252, and the bytes of text in any
// single-byte encoding: for the detector's tests and the page job's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "content/encoding_detector.h"

namespace mirrorpdf::testing {

// The text's bytes in a single-byte encoding, through the detector's own
// table of what each byte is (itself made from Python's codecs).
inline std::string encoded(std::u16string_view text, Encoding encoding) {
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    int byte = 0;
    while (byte < 128 && HIGH_CHARACTERS.at(encoding - ENCODING_WINDOWS_1252)[byte] != c) ++byte;
    EXPECT_LT(byte, 128) << "character " << int(c) << " has no byte in encoding " << int(encoding);
    out += static_cast<char>(0x80 + byte);
  }
  return out;
}

// The text of bytes in a single-byte encoding (NONE: the converter's
// default, Windows-1252); U+FFFD for a byte it leaves unmapped.
inline std::u16string decoded(std::string_view bytes, Encoding encoding) {
  const auto& high = HIGH_CHARACTERS.at((encoding == ENCODING_NONE ? ENCODING_WINDOWS_1252 : encoding) -
                                        ENCODING_WINDOWS_1252);
  std::u16string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x80 ? char16_t{byte} : high[byte - 0x80] != 0 ? char16_t{high[byte - 0x80]} : u'\uFFFD';
  }
  return text;
}

// A site whose pages are in encoding: a paragraph that decides it alone; a
// page that reads the same in Windows-1252 (its letters are the ones both
// share) and is long enough to decide alone; and a page too short to
// decide, which Windows-1252 reads otherwise.
struct AlikeSite {
  Encoding encoding;
  std::u16string_view deciding;
  std::u16string_view alike;
  std::u16string_view short_page;
};

inline constexpr std::u16string_view CZECH_DECIDING =
    u"Vzor pomlček použitý k vykreslení indikátoru zaměření. Hodnoty znaků se interpretují jako šířky "
    u"pixelů střídajících se úseků čáry.";
inline constexpr std::u16string_view SLOVAK_DECIDING =
    u"Nedostatočná pamäť pre načítanie obrázku, skúste ukončiť niektoré aplikácie a tým uvoľniť pamäť";
inline constexpr std::u16string_view HUNGARIAN_DECIDING =
    u"Válassza ki a kívánt színt a külső gyűrűről. Válassza ki ezen szín a sötétségét vagy világosságát a "
    u"belső háromszög használatával.";
inline constexpr std::u16string_view POLISH_DECIDING =
    u"Proszę wybrać żądany kolor z zewnętrznego pierścienia, a przy użyciu trójkąta wewnątrz wybrać "
    u"jasność tego koloru.";

inline constexpr AlikeSite ALIKE_SITES[] = {
    // š is alike in Windows-1250 alone; ň is not (ò in Windows-1252).
    {ENCODING_WINDOWS_1250, CZECH_DECIDING, u"_Zrušit smazání", u"Jestli mají být buňky o"},
    {ENCODING_ISO_8859_2, CZECH_DECIDING, u"Nadpis tiskové úlohy", u"Otevřít"},
    {ENCODING_WINDOWS_1250, SLOVAK_DECIDING, u"Dáta naviac v súbore", u"Vľavo"},
    {ENCODING_ISO_8859_2, SLOVAK_DECIDING, u"Formát obrázkov JPEG", u"Ihneď"},
    {ENCODING_WINDOWS_1250, HUNGARIAN_DECIDING, u"A kiválasztott szín.", u"Előző"},
    // Hungarian reads alike in both twins: a site in ISO-8859-2 decides
    // Windows-1250 (the same text), whose short pages read right.
    {ENCODING_ISO_8859_2, HUNGARIAN_DECIDING, u"A fejlécek láthatóak", u"Szűrő"},
    {ENCODING_WINDOWS_1250, POLISH_DECIDING, u"Typ klawiszy skrótów", u"Usuń"},
    {ENCODING_ISO_8859_2, POLISH_DECIDING, u"Wyszukiwanie skrótów", u"Język"},
    {ENCODING_WINDOWS_1254,
     u"Satırların bölünmesinin hiç olmaması, sözcük sınırlarında olması veya karakter sınırlarında "
     u"olması",
     u"Modüle özgü veri yok", u"Boş"},
    // Estonian has š and ž in loanwords only: it takes a few of them to decide.
    {ENCODING_WINDOWS_1257,
     u"Kui see valik on märgitud, siis selle toimingu puhul kuvavad tööriistakirjete proksid teksti "
     u"GTKTOOLBARBOTHHORIZ režiimis. Kas silt on üherealises režiimis või mitte. Hele šokolaadipruun. "
     u"Heleoranž.",
     u"Lisa uus järjehoidja", u"Režiim:"},
};

}  // namespace mirrorpdf::testing
