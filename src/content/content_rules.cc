#include "content/content_rules.h"

#include <array>
#include <bit>
#include <iterator>

namespace mirrorpdf {

namespace {

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Removes one line end ("\r\n", "\n" or "\r") from the end of text, with
// the spaces before it (the converter writes "startxref\n6192 \n%%EOF");
// false when there is none.
bool drop_line_end(std::string_view& text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    text.remove_suffix(1);
  } else {
    return false;
  }
  while (text.ends_with(' ') || text.ends_with('\t')) text.remove_suffix(1);
  return true;
}

}  // namespace

bool complete_pdf(std::string_view head, std::string_view tail, std::int64_t size) {
  if (!head.starts_with("%PDF-")) return false;
  std::string_view rest = tail;
  while (!rest.empty() && is_white(rest.back())) rest.remove_suffix(1);
  if (!rest.ends_with("%%EOF")) return false;
  rest.remove_suffix(5);
  if (!drop_line_end(rest)) return false;
  // The offset's digits end the rest (all of it where none else is left:
  // npos + 1 is 0).
  const std::size_t digits = rest.size() - (rest.find_last_not_of("0123456789") + 1);
  // More digits than any offset of a file this side of an exabyte.
  if (digits == 0 || digits > 18) return false;
  std::int64_t offset = 0;
  for (const char c : rest.substr(rest.size() - digits)) offset = offset * 10 + (c - '0');
  if (offset >= size) return false;
  rest.remove_suffix(digits);
  if (!drop_line_end(rest)) return false;
  return rest.ends_with("startxref");
}

void scan_utf8(Utf8Scan& scan, std::string_view block) {
  for (const char c : block) {
    if (!scan.valid) return;
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) scan.beyond_ascii = true;
    if (scan.pending > 0) {
      if ((byte & 0xC0) != 0x80) {
        scan.valid = false;
        return;
      }
      scan.code = (scan.code << 6) | (byte & 0x3F);
      if (--scan.pending > 0) continue;
      // Overlong, a surrogate, or past the last code point.
      if (scan.code < scan.least || (scan.code >= 0xD800 && scan.code <= 0xDFFF) || scan.code > 0x10FFFF)
        scan.valid = false;
      continue;
    }
    if (byte < 0x80) continue;
    const auto open = [&scan](int pending, std::uint32_t code, std::uint32_t least) {
      scan.pending = pending;
      scan.code = code;
      scan.least = least;
    };
    if (byte >= 0xC2 && byte <= 0xDF) {
      open(1, byte & 0x1Fu, 0x80);
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      open(2, byte & 0x0Fu, 0x800);
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      open(3, byte & 0x07u, 0x10000);
    } else {
      // A continuation byte with nothing open, C0/C1 (always overlong), or
      // F5 and above (past U+10FFFF).
      scan.valid = false;
    }
  }
}

bool utf8_beyond_ascii(const Utf8Scan& scan) { return scan.valid && scan.pending == 0 && scan.beyond_ascii; }

namespace {

// What can change a page after it has loaded, lowered. Each starts a
// script, a frame or plugin with a life of its own, or an animation the
// converter would catch at another moment. "<frame" covers "<frameset";
// "marquee" the element and the -webkit-marquee style; ".svg" a file
// (".svgz" too) used as an image or background.
constexpr std::string_view MARKS[] = {"<script", "javascript:", "<iframe", "<frame", "<object", "<embed",
                                      "<applet", "marquee",     "<svg",    ".svg",   "<video",  "<audio"};
constexpr std::string_view META = "<meta";
constexpr std::string_view REFRESH = "refresh";

// The event-handler attribute's states: "on", letters, white space, "=".
enum : int { HANDLER_NONE, HANDLER_O, HANDLER_ON, HANDLER_NAME, HANDLER_SPACE };

// Of a byte already lowered.
constexpr bool is_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

constexpr bool is_word(unsigned char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// What each byte, lowered, may do: the marks it ends (a bit per entry of
// MARKS) and whether it continues a word. Looked up once per byte, so that
// the many bytes that end no mark cost little.
struct ByteRole {
  std::uint16_t ends;
  bool word;
};
constexpr std::array<ByteRole, 256> BYTE_ROLES = [] {
  std::array<ByteRole, 256> roles{};
  for (std::size_t i = 0; i < std::size(MARKS); ++i)
    roles[static_cast<unsigned char>(MARKS[i].back())].ends |= static_cast<std::uint16_t>(1u << i);
  for (std::size_t c = 0; c < roles.size(); ++c) roles[c].word = is_word(static_cast<unsigned char>(c));
  return roles;
}();

// HTML's white space.
bool is_html_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// True when the bytes taken so far end with mark (the ring holds the last
// sixteen, more than the longest mark).
bool ends_with(const StillScan& scan, std::string_view mark) {
  if (scan.seen < mark.size()) return false;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    if (scan.recent[(scan.seen - 1 - i) % sizeof scan.recent] !=
        static_cast<unsigned char>(mark[mark.size() - 1 - i]))
      return false;
  }
  return true;
}

// The next state of an event-handler attribute after byte c; true when c
// completes one ("on", letters, white space, then "=").
bool handler_found(StillScan& scan, unsigned char c) {
  switch (scan.handler) {
    case HANDLER_O:
      scan.handler = c == 'n' ? HANDLER_ON : HANDLER_NONE;
      return false;
    case HANDLER_ON:
      scan.handler = is_letter(c) ? HANDLER_NAME : HANDLER_NONE;
      return false;
    case HANDLER_NAME:
    case HANDLER_SPACE:
      if (c == '=') return true;
      if (is_html_space(c)) {
        scan.handler = HANDLER_SPACE;
        return false;
      }
      if (scan.handler == HANDLER_NAME && is_letter(c)) return false;
      break;
    default:
      break;
  }
  // An "o" that does not continue a word may begin one.
  scan.handler = c == 'o' && !scan.word_before ? HANDLER_O : HANDLER_NONE;
  return false;
}

}  // namespace

void scan_still(StillScan& scan, std::string_view block) {
  for (const char byte : block) {
    if (!scan.still) return;
    auto c = static_cast<unsigned char>(byte);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (scan.seen == 0) scan.first = c;
    // UTF-16 byte order marks (a UTF-32 one begins with one, or holds NUL).
    if (c == 0 ||
        (scan.seen == 1 && ((scan.first == 0xFF && c == 0xFE) || (scan.first == 0xFE && c == 0xFF)))) {
      scan.still = false;
      return;
    }
    scan.recent[scan.seen % sizeof scan.recent] = c;
    ++scan.seen;

    // Outside an attribute only an "o" can begin one.
    bool found = (scan.handler != HANDLER_NONE || c == 'o') && handler_found(scan, c);
    const ByteRole role = BYTE_ROLES[c];
    scan.word_before = role.word;
    for (unsigned ends = role.ends; ends != 0 && !found; ends &= ends - 1)
      found = ends_with(scan, MARKS[std::countr_zero(ends)]);
    if (scan.in_meta) {
      // A quoted attribute value may hold '>'.
      if (scan.meta_quote != 0) {
        if (c == scan.meta_quote) scan.meta_quote = 0;
      } else if (c == '"' || c == '\'') {
        scan.meta_quote = c;
      } else if (c == '>') {
        scan.in_meta = false;
      }
      found = found || (c == 'h' && ends_with(scan, REFRESH));
    } else if (c == 'a' && ends_with(scan, META)) {
      scan.in_meta = true;
      scan.meta_quote = 0;
    }
    if (found) scan.still = false;
  }
}

bool still_page(const StillScan& scan) { return scan.still; }

}  // namespace mirrorpdf
