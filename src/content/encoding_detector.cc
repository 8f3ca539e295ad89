#include "content/encoding_detector.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>

namespace mirrorpdf {

namespace {

// The Western reading must lose clearly before another is given: it is the
// converter's default, and reading a Western page as anything else spoils it.
constexpr std::int64_t WESTERN_BONUS = 4 * 12;
// A country's encodings start this much ahead on its pages.
constexpr std::int64_t HINT_BONUS = 4 * 12;
// Margin over the best different reading with which a page decides alone.
constexpr std::int64_t DECIDE_MARGIN = 4 * 24;
// A page too short to decide keeps its site's encoding unless it shows more
// than this against it: a title whose letters cost as much in the Western
// reading as in its site's is behind by just the Western head start.
constexpr std::int64_t INHERIT_MARGIN = 4 * 12;
// Margin under which an undecided page, with nothing to inherit, gets nothing.
constexpr std::int64_t GUESS_MARGIN = 4 * 6;
// A language model this far behind the best of its encoding, or this much
// further behind the best of all, is dropped: it cannot catch up, and
// scoring it costs time.
constexpr std::uint32_t PRUNE_MARGIN = 4 * 400;
constexpr std::uint32_t PRUNE_ALL_MARGIN = 4 * 1500;
constexpr std::uint32_t PRUNE_EVERY = 512;  // high bytes

constexpr int DB_SHIFT_JIS = ENCODING_SHIFT_JIS - FIRST_DOUBLE_BYTE;
constexpr int DB_EUC_JP = ENCODING_EUC_JP - FIRST_DOUBLE_BYTE;
constexpr int DB_GBK = ENCODING_GBK - FIRST_DOUBLE_BYTE;
constexpr int DB_BIG5 = ENCODING_BIG5 - FIRST_DOUBLE_BYTE;
constexpr int DB_EUC_KR = ENCODING_EUC_KR - FIRST_DOUBLE_BYTE;

constexpr std::uint32_t bit(int encoding) { return std::uint32_t{1} << encoding; }

std::uint8_t nibble(const std::uint8_t* levels, std::size_t index) {
  std::uint8_t pair = levels[index / 2];
  return index % 2 ? pair >> 4 : pair & 15;
}

std::uint8_t class_of(const SingleByteCandidate& candidate, std::uint8_t byte) {
  return byte < 0x80 ? ASCII_CLASS_MAPS[candidate.ascii_map][byte]
                     : HIGH_CLASS_MAPS[candidate.high_map][byte - 0x80];
}

void score_single_byte(EncodingDetector& d, std::uint8_t previous, std::uint8_t byte) {
  for (std::uint64_t left = d.models_left; left; left &= left - 1) {
    int i = std::countr_zero(left);
    if (!(d.models_left >> i & 1)) continue;  // dropped by a byte this one ruled out
    const SingleByteCandidate& candidate = SINGLE_BYTE_CANDIDATES[i];
    std::uint8_t now = class_of(candidate, byte);
    if (now == CLASS_FORBIDDEN) {
      d.ruled_out |= bit(candidate.encoding);
      // Every model of the encoding goes: they share its byte map.
      for (std::uint64_t rest = left; rest; rest &= rest - 1) {
        const int j = std::countr_zero(rest);
        if (SINGLE_BYTE_CANDIDATES[j].encoding == candidate.encoding)
          d.models_left &= ~(std::uint64_t{1} << j);
      }
      continue;
    }
    std::uint8_t before = class_of(candidate, previous);
    const LetterPairModel& model = LETTER_PAIR_MODELS[candidate.model];
    std::uint32_t cost;
    if (model.cased) {
      cost = nibble(BIGRAM_LEVELS + model.bigram_offset,
                    std::size_t{before & 0x3Fu} * model.class_count + (now & 0x3F)) *
                 BIGRAM_LEVEL_QUARTER_BITS +
             model.case_costs[(before >> 6) * 3 + (now >> 6)];
    } else {
      cost = nibble(BIGRAM_LEVELS + model.bigram_offset, std::size_t{before} * model.class_count + now) *
             BIGRAM_LEVEL_QUARTER_BITS;
    }
    d.single_byte_costs[i] += cost;
  }
}

// Drops the models far behind the best of their encoding.
void prune(EncodingDetector& d) {
  std::uint64_t best[ENCODING_COUNT];
  std::fill(std::begin(best), std::end(best), UINT32_MAX);
  for (std::uint64_t left = d.models_left; left; left &= left - 1) {
    const int i = std::countr_zero(left);
    std::uint64_t& b = best[SINGLE_BYTE_CANDIDATES[i].encoding];
    b = std::min<std::uint64_t>(b, d.single_byte_costs[i]);
  }
  for (int db = 0; const std::uint32_t cost : d.double_byte_costs) {
    if (!(d.ruled_out & bit(FIRST_DOUBLE_BYTE + db))) best[FIRST_DOUBLE_BYTE + db] = cost;
    ++db;
  }
  const std::uint64_t best_of_all = *std::min_element(std::begin(best), std::end(best));
  for (std::uint64_t left = d.models_left; left; left &= left - 1) {
    const int i = std::countr_zero(left);
    const std::uint64_t cost = d.single_byte_costs[i];
    if (cost > best[SINGLE_BYTE_CANDIDATES[i].encoding] + PRUNE_MARGIN ||
        cost > best_of_all + PRUNE_ALL_MARGIN)
      d.models_left &= ~(std::uint64_t{1} << i);
  }
}

std::uint32_t level_cost(std::uint8_t level) {
  return DOUBLE_BYTE_BASE_BITS * 4 + std::uint32_t{level} * DOUBLE_BYTE_LEVEL_QUARTER_BITS;
}

// Scores a character of a double-byte set, or rules the encoding out when
// its cell is unmapped.
void score_cell(EncodingDetector& d, int db, std::uint8_t level) {
  if (level == CELL_UNMAPPED) {
    d.ruled_out |= bit(FIRST_DOUBLE_BYTE + db);
  } else {
    d.double_byte_costs[db] += level_cost(level);
  }
}

void rule_out_double_byte(EncodingDetector& d, int db) {
  d.ruled_out |= bit(FIRST_DOUBLE_BYTE + db);
  d.lead[db] = 0;
}

void feed_shift_jis(EncodingDetector& d, std::uint8_t b) {
  std::uint8_t& lead = d.lead[DB_SHIFT_JIS];
  if (lead) {
    if (b < 0x40 || b == 0x7F || b > 0xFC) return rule_out_double_byte(d, DB_SHIFT_JIS);
    if (lead >= 0xFA) {
      score_cell(d, DB_SHIFT_JIS, JIS_RARE_LEVEL);
    } else {
      // Shift_JIS packs two JIS rows of 94 into each lead byte, its trail
      // bytes (40 to FC but 7F) running through both.
      const int pair_of_rows = lead <= 0x9F ? lead - 0x81 : lead - 0xC1;
      const int trail = b - (b < 0x80 ? 0x40 : 0x41);
      score_cell(d, DB_SHIFT_JIS, nibble(JIS_LEVELS, std::size_t(pair_of_rows) * 188 + trail));
    }
    lead = 0;
  } else if (b >= 0xA1 && b <= 0xDF) {
    score_cell(d, DB_SHIFT_JIS, JIS_RARE_LEVEL);  // half-width katakana
  } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC)) {
    lead = b;
  } else if (b >= 0x80) {
    rule_out_double_byte(d, DB_SHIFT_JIS);
  }
}

void feed_euc_jp(EncodingDetector& d, std::uint8_t b) {
  std::uint8_t& lead = d.lead[DB_EUC_JP];
  bool euc_byte = b >= 0xA1 && b <= 0xFE;
  if (lead == 0x8E) {  // half-width katakana
    if (b < 0xA1 || b > 0xDF) return rule_out_double_byte(d, DB_EUC_JP);
    score_cell(d, DB_EUC_JP, JIS_RARE_LEVEL);
    lead = 0;
  } else if (lead == 0x8F) {  // JIS X 0212, three bytes
    if (!euc_byte) return rule_out_double_byte(d, DB_EUC_JP);
    if (d.second) {
      score_cell(d, DB_EUC_JP, JIS_RARE_LEVEL);
      lead = 0;
      d.second = 0;
    } else {
      d.second = b;
    }
  } else if (lead) {
    if (!euc_byte) return rule_out_double_byte(d, DB_EUC_JP);
    score_cell(d, DB_EUC_JP, nibble(JIS_LEVELS, std::size_t(lead - 0xA1) * 94 + (b - 0xA1)));
    lead = 0;
  } else if (euc_byte || b == 0x8E || b == 0x8F) {
    lead = b;
  } else if (b >= 0x80) {
    rule_out_double_byte(d, DB_EUC_JP);
  }
}

void feed_gbk(EncodingDetector& d, std::uint8_t b) {
  std::uint8_t& lead = d.lead[DB_GBK];
  if (lead) {
    if (b < 0x40 || b == 0x7F || b == 0xFF) return rule_out_double_byte(d, DB_GBK);
    if (lead >= 0xA1 && b >= 0xA1) {
      score_cell(d, DB_GBK, nibble(GB2312_LEVELS, std::size_t(lead - 0xA1) * 94 + (b - 0xA1)));
    } else {
      score_cell(d, DB_GBK, GB_RARE_LEVEL);
    }
    lead = 0;
  } else if (b >= 0x81 && b <= 0xFE) {
    lead = b;
  } else if (b >= 0x80) {
    rule_out_double_byte(d, DB_GBK);
  }
}

void feed_big5(EncodingDetector& d, std::uint8_t b) {
  std::uint8_t& lead = d.lead[DB_BIG5];
  if (lead) {
    bool low_trail = b >= 0x40 && b <= 0x7E;
    if (!low_trail && (b < 0xA1 || b == 0xFF)) return rule_out_double_byte(d, DB_BIG5);
    if (lead >= 0xA1 && lead <= 0xF9) {
      std::size_t cell = low_trail ? b - 0x40 : b - 0xA1 + 63;
      std::uint8_t level = nibble(BIG5_LEVELS, std::size_t(lead - 0xA1) * 157 + cell);
      // The ETEN extension (Cyrillic, kana) from C7FD to C8FE, which
      // browsers' Big5 maps and code page 950 does not.
      const int code = lead << 8 | b;
      if (level == CELL_UNMAPPED && code >= 0xC7FD && code <= 0xC8FE) level = BIG5_RARE_LEVEL;
      score_cell(d, DB_BIG5, level);
    } else {
      score_cell(d, DB_BIG5, BIG5_RARE_LEVEL);  // extensions
    }
    lead = 0;
  } else if (b >= 0x81 && b <= 0xFE) {
    lead = b;
  } else if (b >= 0x80) {
    rule_out_double_byte(d, DB_BIG5);
  }
}

void feed_euc_kr(EncodingDetector& d, std::uint8_t b) {
  std::uint8_t& lead = d.lead[DB_EUC_KR];
  if (lead) {
    bool letter = (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
    if (!letter && (b < 0x81 || b == 0xFF)) return rule_out_double_byte(d, DB_EUC_KR);
    if (lead >= 0xA1 && b >= 0xA1) {
      score_cell(d, DB_EUC_KR, nibble(KSC_LEVELS, std::size_t(lead - 0xA1) * 94 + (b - 0xA1)));
    } else if (lead > 0xC6) {
      return rule_out_double_byte(d, DB_EUC_KR);  // the Windows extension stops at 0xC6
    } else {
      score_cell(d, DB_EUC_KR, KSC_RARE_LEVEL);
    }
    lead = 0;
  } else if (b >= 0x81 && b <= 0xFE) {
    lead = b;
  } else if (b >= 0x80) {
    rule_out_double_byte(d, DB_EUC_KR);
  }
}

void feed_double_byte(EncodingDetector& d, std::uint8_t b) {
  if (!(d.ruled_out & bit(ENCODING_SHIFT_JIS))) feed_shift_jis(d, b);
  if (!(d.ruled_out & bit(ENCODING_EUC_JP))) feed_euc_jp(d, b);
  if (!(d.ruled_out & bit(ENCODING_GBK))) feed_gbk(d, b);
  if (!(d.ruled_out & bit(ENCODING_BIG5))) feed_big5(d, b);
  if (!(d.ruled_out & bit(ENCODING_EUC_KR))) feed_euc_kr(d, b);
}

// Of the encodings a page may be given (ENCODING_NONE is none).
bool is_single_byte(int encoding) { return encoding < FIRST_DOUBLE_BYTE; }

// The other of two encodings that read most of their script's letters alike
// (ENCODING_NONE for the rest): a site's pages may not tell them apart.
int twin_of(int encoding) {
  switch (encoding) {
    case ENCODING_WINDOWS_1250:
      return ENCODING_ISO_8859_2;
    case ENCODING_ISO_8859_2:
      return ENCODING_WINDOWS_1250;
    case ENCODING_WINDOWS_1253:
      return ENCODING_ISO_8859_7;
    case ENCODING_ISO_8859_7:
      return ENCODING_WINDOWS_1253;
    default:
      return ENCODING_NONE;
  }
}

// True when a and b read every high byte the page holds as the same character.
bool same_reading(const EncodingDetector& d, int a, int b) {
  if (a == b) return true;
  if (!is_single_byte(a) || !is_single_byte(b)) return false;
  const auto& characters_a = HIGH_CHARACTERS.at(a - ENCODING_WINDOWS_1252);
  const auto& characters_b = HIGH_CHARACTERS.at(b - ENCODING_WINDOWS_1252);
  for (std::size_t byte = 0; byte != characters_a.size(); ++byte) {
    if ((d.high_bytes_seen[byte / 8] >> (byte % 8) & 1) && characters_a[byte] != characters_b[byte])
      return false;
  }
  return true;
}

}  // namespace

std::u16string_view encoding_label(Encoding encoding) {
  switch (encoding) {
    case ENCODING_WINDOWS_1250:
      return u"windows-1250";
    case ENCODING_WINDOWS_1251:
      return u"windows-1251";
    case ENCODING_WINDOWS_1253:
      return u"windows-1253";
    case ENCODING_WINDOWS_1254:
      return u"windows-1254";
    case ENCODING_WINDOWS_1255:
      return u"windows-1255";
    case ENCODING_WINDOWS_1256:
      return u"windows-1256";
    case ENCODING_WINDOWS_1257:
      return u"windows-1257";
    case ENCODING_KOI8_U:
      return u"KOI8-U";
    case ENCODING_ISO_8859_2:
      return u"ISO-8859-2";
    case ENCODING_ISO_8859_7:
      return u"ISO-8859-7";
    case ENCODING_TIS_620:
      return u"TIS-620";
    case ENCODING_SHIFT_JIS:
      return u"Shift_JIS";
    case ENCODING_EUC_JP:
      return u"EUC-JP";
    case ENCODING_GBK:
      return u"GBK";
    case ENCODING_BIG5:
      return u"Big5";
    case ENCODING_EUC_KR:
      return u"EUC-KR";
    case ENCODING_WINDOWS_1252:
      return u"windows-1252";
    case ENCODING_NONE:
      break;
  }
  return u"";
}

void feed_encoding_detector(EncodingDetector& d, std::string_view block) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t size = block.size();
  std::uint8_t previous = d.previous;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = bytes[i];
    // No double-byte character is open here: each begins with a byte above
    // 7F, the previous one.
    if (b < 0x80 && previous < 0x80) {
      previous = b;
      continue;
    }
    if (b >= 0x80) {
      d.high_bytes_seen[(b - 0x80) / 8] |= std::uint8_t(1u << (b % 8));
      if (++d.high_bytes == PRUNE_EVERY) {
        d.high_bytes = 0;
        prune(d);
      }
    }
    score_single_byte(d, previous, b);
    feed_double_byte(d, b);
    previous = b;
  }
  d.previous = previous;
}

EncodingVerdict detect_encoding(const EncodingDetector& d, EncodingHint hint, Encoding inherited) {
  constexpr std::int64_t OUT = INT64_MAX / 4;
  std::int64_t cost[ENCODING_COUNT];
  for (std::int64_t& c : cost) c = OUT;
  for (std::uint64_t left = d.models_left; left; left &= left - 1) {
    const int i = std::countr_zero(left);
    std::int64_t& c = cost[SINGLE_BYTE_CANDIDATES[i].encoding];
    c = std::min<std::int64_t>(c, d.single_byte_costs[i]);
  }
  // A page that ends inside a character is not in that encoding.
  for (int db = 0; db != DOUBLE_BYTE_COUNT; ++db)
    cost[FIRST_DOUBLE_BYTE + db] = d.lead[db] != 0 ? OUT : d.double_byte_costs[db];
  for (int e = ENCODING_WINDOWS_1252; e != ENCODING_COUNT; ++e) {
    if (d.ruled_out & bit(e)) {
      cost[e] = OUT;
      continue;
    }
    if (e == ENCODING_WINDOWS_1252) cost[e] -= WESTERN_BONUS;
    if (hint.favoured & bit(e)) cost[e] -= HINT_BONUS;
  }
  int best = ENCODING_NONE;
  for (int e = ENCODING_WINDOWS_1252; e != ENCODING_COUNT; ++e) {
    if (cost[e] < OUT / 2 && (best == ENCODING_NONE || cost[e] < cost[best])) best = e;
  }
  if (best == ENCODING_NONE) return {};
  // Readings that give the page the same text are not rivals.
  std::int64_t rival = OUT;
  for (int e = ENCODING_WINDOWS_1252; e != ENCODING_COUNT; ++e) {
    if (cost[e] < rival && !same_reading(d, e, best)) rival = cost[e];
  }
  std::int64_t margin = rival - cost[best];
  bool decided = margin >= DECIDE_MARGIN;
  if (!decided && inherited != ENCODING_NONE) {
    // The pages that decided may have read alike in both twins: between
    // them the page's own letters choose.
    int taken = inherited;
    const int twin = twin_of(inherited);
    if (twin != ENCODING_NONE && cost[twin] < cost[taken]) taken = twin;
    if (cost[taken] - cost[best] <= INHERIT_MARGIN) return {static_cast<Encoding>(taken), false};
  }
  // Alone, it gets its best reading only when that beats the default clearly.
  if (!decided && cost[ENCODING_WINDOWS_1252] - cost[best] < GUESS_MARGIN) return {};
  Encoding encoding = static_cast<Encoding>(best);
  // The Western reading is the default: given whenever it reads the page
  // alike, unless the page is plainly in the other encoding.
  if (is_single_byte(best) && same_reading(d, best, ENCODING_WINDOWS_1252) &&
      cost[ENCODING_WINDOWS_1252] - cost[best] < DECIDE_MARGIN) {
    encoding = ENCODING_WINDOWS_1252;
  }
  // A page that reads the same in the encoding its folder holds shows
  // nothing against it (Czech with only the letters Windows-1252 shares):
  // the short pages after it keep taking that encoding.
  if (inherited != ENCODING_NONE && same_reading(d, encoding, inherited)) decided = false;
  return {encoding, decided};
}

}  // namespace mirrorpdf
