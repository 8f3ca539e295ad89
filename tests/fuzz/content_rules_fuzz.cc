// The page judgement agrees with the POSIX backend's own UTF-8 decoder,
// which turns every byte that is not valid UTF-8 into an escape, however the
// page is cut into blocks; the still-page search answers the same however the
// page is cut, and a page it calls still holds no mark a plain search finds;
// the complete-PDF rule reads only what it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/content_rules.h"
#include "platform/posix/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  bool escaped = false, beyond_ascii = false;
  for (const char c : bytes) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
  // A lone escape is a lone low surrogate; a pair is a valid code point.
  const std::u16string text = mirrorpdf::from_system_bytes(bytes);
  escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (text[i] >= 0xDC80 && text[i] <= 0xDCFF) escaped = true;
  }
  const bool expected = !escaped && beyond_ascii;

  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  mirrorpdf::Utf8Scan whole, split;
  mirrorpdf::scan_utf8(whole, bytes);
  mirrorpdf::scan_utf8(split, bytes.substr(0, cut));
  mirrorpdf::scan_utf8(split, bytes.substr(cut));
  if (mirrorpdf::utf8_beyond_ascii(whole) != expected) std::abort();
  if (mirrorpdf::utf8_beyond_ascii(split) != expected) std::abort();

  mirrorpdf::StillScan still_whole, still_split;
  mirrorpdf::scan_still(still_whole, bytes);
  mirrorpdf::scan_still(still_split, bytes.substr(0, cut));
  mirrorpdf::scan_still(still_split, bytes.substr(cut));
  if (mirrorpdf::still_page(still_whole) != mirrorpdf::still_page(still_split)) std::abort();
  if (mirrorpdf::still_page(still_whole)) {
    std::string lowered(bytes);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* mark : {"<script", "javascript:", "<iframe", "<frame", "<object", "<embed", "<applet",
                             "marquee", "<svg", ".svg", "<video", "<audio"})
      if (lowered.find(mark) != std::string::npos) std::abort();
    if (lowered.find('\0') != std::string::npos || lowered.starts_with("\xff\xfe") ||
        lowered.starts_with("\xfe\xff"))
      std::abort();
  }

  const std::size_t tail = std::min(size, mirrorpdf::PDF_TAIL_SIZE);
  if (mirrorpdf::complete_pdf(bytes.substr(0, mirrorpdf::PDF_HEAD_SIZE), bytes.substr(size - tail),
                              static_cast<std::int64_t>(size)) &&
      (!bytes.starts_with("%PDF-") || bytes.substr(size - tail).find("%%EOF") == std::string_view::npos))
    std::abort();
  return 0;
}
