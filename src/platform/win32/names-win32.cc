#include <windows.h>

#include "platform/names.h"
#include "platform/win32/wide.h"

namespace mirrorpdf {

const PathSyntax NATIVE_SYNTAX = WINDOWS_SYNTAX;
const std::u16string_view CONVERTER_NAME = u"bin\\wkhtmltopdf.exe";
const std::u16string_view SOURCE_ROOT_NAME = u"pb\\";
const std::u16string_view TARGET_ROOT_NAME = u"pb2\\";
const std::size_t NAME_LIMIT = 255;

std::size_t name_size(std::u16string_view name) { return name.size(); }

void lower_in_place(std::u16string& text) {
  if (!text.empty()) CharLowerW(wide(text));
}

}  // namespace mirrorpdf
