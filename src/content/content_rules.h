// Rules about what a file holds: whether a converter's output is a whole PDF,
// whether a page's bytes are UTF-8, and whether anything on a page can still
// change once it has loaded. Pure, fed the bytes by the caller, so each is
// tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirrorpdf {

// What the complete-PDF rule reads of a file: its first bytes and its last.
inline constexpr std::size_t PDF_HEAD_SIZE = 5;
// PDF readers look for the end of the file within its last 1024 bytes.
inline constexpr std::size_t PDF_TAIL_SIZE = 1024;

// True when a file of size bytes, beginning with head and ending with tail
// (each up to the sizes above, the whole file when smaller), is a complete
// PDF: it begins with "%PDF-" and ends, white space aside, with
// "startxref", a line end, a decimal offset smaller than the size, a line end
// and "%%EOF", all within the tail. A converter that died while it wrote
// leaves a file that fails this: it writes that end last.
bool complete_pdf(std::string_view head, std::string_view tail, std::int64_t size);

// The UTF-8 judgement of a page, fed block by block. A sequence split
// between two blocks is judged as one.
struct Utf8Scan {
  bool valid = true;          // no byte so far breaks RFC 3629
  bool beyond_ascii = false;  // some byte so far is above 0x7F
  int pending = 0;            // continuation bytes the open sequence still needs
  std::uint32_t code = 0;     // what the open sequence holds so far
  std::uint32_t least = 0;    // the least code point its length may carry
};

// Takes the next block; once invalid, the rest changes nothing.
void scan_utf8(Utf8Scan& scan, std::string_view block);

// After the last block: true when every byte was valid UTF-8, no sequence was
// left open, and at least one byte was above 0x7F. Such a page, when it
// declares no encoding, is meant as UTF-8.
bool utf8_beyond_ascii(const Utf8Scan& scan);

// The search of a page for anything that can change it after it has loaded
// (scripts, handlers, frames, plugins, refreshes, marquees, SVG, media), fed
// block by block in fixed memory. A mark split between two blocks is found.
struct StillScan {
  bool still = true;             // no mark so far
  std::uint64_t seen = 0;        // bytes so far
  unsigned char first = 0;       // the page's first byte
  unsigned char recent[16]{};    // the last bytes, ASCII lowered, as a ring
  bool word_before = false;      // the last byte continues a word
  int handler = 0;               // how far an event-handler attribute has come
  bool in_meta = false;          // inside a <meta tag
  unsigned char meta_quote = 0;  // the quote an attribute value of it opened
};

// Takes the next block; once a mark is found, the rest changes nothing.
void scan_still(StillScan& scan, std::string_view block);

// After the last block of a page read to its end: true when it holds no
// mark, no NUL byte and no UTF-16 or UTF-32 byte order mark (an ASCII
// search cannot see such a page's text). The converter may print such a
// page as soon as it has loaded.
bool still_page(const StillScan& scan);

}  // namespace mirrorpdf
