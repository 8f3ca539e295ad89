#include <string>

#include "platform/names.h"
#include "platform/posix/utf8.h"

namespace mirrorpdf {

const PathSyntax NATIVE_SYNTAX = POSIX_SYNTAX;
const std::u16string_view CONVERTER_NAME = u"bin/wkhtmltopdf";
const std::u16string_view SOURCE_ROOT_NAME = u"pb/";
const std::u16string_view TARGET_ROOT_NAME = u"pb2/";
const std::size_t NAME_LIMIT = 255;

std::size_t name_size(std::u16string_view name) { return to_system_bytes(name).size(); }

void lower_in_place(std::u16string& text) {
  // Only compared with ASCII words, so ASCII letters are all that matter.
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
}

}  // namespace mirrorpdf
