// The country a page's path names, and the encodings that country favours:
// mirrors keep a site's host name as a folder, and with it its
// country-code top-level domain.
#pragma once

#include <string_view>

#include "content/encoding_detector.h"

namespace mirrorpdf {

// The hint of a page's path below the source root (separators '\\' or '/'):
// the country-code top-level domain of the nearest folder named like a host
// ("www.example.ru", "example.ru:8080"). No hint when that folder's domain is
// generic or no folder looks like a host.
EncodingHint encoding_hint_of(std::u16string_view relative_path);

}  // namespace mirrorpdf
