// Guessing the legacy encoding of a page that declares none, from its bytes,
// as browsers do for local files. Pure: fed the blocks the page is read in,
// in memory of a fixed size whatever the page's size.
//
// Each encoding stays a candidate until a byte it leaves unmapped, a C1
// control or a broken multi-byte sequence rules it out. Single-byte
// encodings are scored by how likely the page's letter pairs are in the
// languages written in them (pairs of two ASCII bytes are passed over, which
// skips markup without parsing it); double-byte ones by how common their
// characters are. Scores are costs in quarter bits (-4 log2 of a
// probability): the cheapest reading wins.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/encoding_tables.h"

namespace mirrorpdf {

enum Encoding : std::uint8_t {
  ENCODING_NONE,          // nothing known: no option
  ENCODING_WINDOWS_1252,  // Western (also ISO-8859-1/15): the converter's default, no option
  ENCODING_WINDOWS_1250,
  ENCODING_WINDOWS_1251,
  ENCODING_WINDOWS_1253,
  ENCODING_WINDOWS_1254,
  ENCODING_WINDOWS_1255,
  ENCODING_WINDOWS_1256,
  ENCODING_WINDOWS_1257,
  ENCODING_KOI8_U,  // KOI8-R too: it reads Russian alike
  ENCODING_ISO_8859_2,
  ENCODING_ISO_8859_7,
  ENCODING_TIS_620,  // windows-874 too
  ENCODING_SHIFT_JIS,
  ENCODING_EUC_JP,
  ENCODING_GBK,
  ENCODING_BIG5,
  ENCODING_EUC_KR,
};
inline constexpr int ENCODING_COUNT = ENCODING_EUC_KR + 1;
inline constexpr int FIRST_DOUBLE_BYTE = ENCODING_SHIFT_JIS;
inline constexpr int DOUBLE_BYTE_COUNT = ENCODING_COUNT - FIRST_DOUBLE_BYTE;
static_assert(ENCODING_WINDOWS_1252 + SINGLE_BYTE_ENCODING_COUNT == FIRST_DOUBLE_BYTE,
              "the tables' single-byte encodings are the enumeration's");

// The encoding's name as the converter's --encoding option takes it; empty
// for NONE.
std::u16string_view encoding_label(Encoding encoding);

struct EncodingDetector {
  std::uint32_t single_byte_costs[SINGLE_BYTE_CANDIDATE_COUNT] = {};  // per language model
  std::uint32_t double_byte_costs[DOUBLE_BYTE_COUNT] = {};
  std::uint32_t ruled_out = 0;  // bit per Encoding
  // Bit per single-byte candidate still scored.
  std::uint64_t models_left = ~std::uint64_t{0} >> (64 - SINGLE_BYTE_CANDIDATE_COUNT);
  std::uint8_t previous = ' ';  // the last byte fed
  // The part of a multi-byte character seen so far, per double-byte encoding:
  // its first byte (0: none), and for EUC-JP's three-byte form its second.
  std::uint8_t lead[DOUBLE_BYTE_COUNT] = {};
  std::uint8_t second = 0;
  std::uint8_t high_bytes_seen[16] = {};  // bit per byte 0x80..0xFF
  std::uint32_t high_bytes = 0;           // how many, up to the next pruning
};

static_assert(SINGLE_BYTE_CANDIDATE_COUNT > 0 && SINGLE_BYTE_CANDIDATE_COUNT <= 64,
              "models_left holds a bit per candidate");

// Takes the page's next block; a character or byte pair split between two
// blocks counts as if whole.
void feed_encoding_detector(EncodingDetector& detector, std::string_view block);

// The encodings a country favours: a bit per Encoding (content/host_hints.h).
struct EncodingHint {
  std::uint32_t favoured = 0;
};

struct EncodingVerdict {
  Encoding encoding = ENCODING_NONE;  // what the page is read as; NONE or WINDOWS_1252: no option
  bool decided = false;               // the page decided it alone; only such a verdict is passed on
};

// After the last block. inherited: the encoding decided for the pages before
// it in its folder or the folders above (NONE when none). A page too short to
// decide alone takes inherited when its bytes are possible in it; a decided
// page keeps its own, and decides nothing for its folder where it reads the
// same in inherited. Meant for a page that is neither ASCII nor UTF-8 and has
// no byte order mark, and safe on any.
EncodingVerdict detect_encoding(const EncodingDetector& detector, EncodingHint hint, Encoding inherited);

}  // namespace mirrorpdf
