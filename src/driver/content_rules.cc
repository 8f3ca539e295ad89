#include "driver/content_rules.h"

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
  std::size_t digits = 0;
  while (digits < rest.size() && rest[rest.size() - 1 - digits] >= '0' &&
         rest[rest.size() - 1 - digits] <= '9')
    ++digits;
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
    if (byte >= 0xC2 && byte <= 0xDF) {
      scan = {true, true, 1, byte & 0x1Fu, 0x80};
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      scan = {true, true, 2, byte & 0x0Fu, 0x800};
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      scan = {true, true, 3, byte & 0x07u, 0x10000};
    } else {
      // A continuation byte with nothing open, C0/C1 (always overlong), or
      // F5 and above (past U+10FFFF).
      scan.valid = false;
    }
  }
}

bool utf8_beyond_ascii(const Utf8Scan& scan) { return scan.valid && scan.pending == 0 && scan.beyond_ascii; }

}  // namespace mirrorpdf
