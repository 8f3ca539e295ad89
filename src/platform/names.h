// How the platform writes paths and names, and the three fixed names beside
// the executable: everything the driver's text rules need to know about
// where they run, so their own code is the same everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirrorpdf {

// How the platform writes paths, for the driver's text rules.
struct PathSyntax {
  char16_t separator;  // the separator the platform writes
  // Windows: '/' separates names as well as '\'.
  bool slash_separates_too;
  // Windows: no name holds '"' or '|', so they end a path or an extension.
  bool quote_and_bar_end_names;
  // POSIX: a folder that is no link can still lead back to a folder above it
  // (a bind mount). On Windows only a reparse point (link, junction, mount
  // point) can.
  bool plain_folder_leads_back;
};

inline constexpr PathSyntax WINDOWS_SYNTAX{u'\\', true, true, false};
inline constexpr PathSyntax POSIX_SYNTAX{u'/', false, false, true};

// The platform's own syntax and the three names beside the executable.
extern const PathSyntax NATIVE_SYNTAX;
extern const std::u16string_view CONVERTER_NAME;    // the converter, bin\wkhtmltopdf.exe
extern const std::u16string_view SOURCE_ROOT_NAME;  // the source root with its separator
extern const std::u16string_view TARGET_ROOT_NAME;  // the target root with its separator

// The longest name a folder entry may have, in the units name_size counts.
extern const std::size_t NAME_LIMIT;
// A name's size as the file system counts it (POSIX: the bytes of the name;
// Windows: UTF-16 code units).
std::size_t name_size(std::u16string_view name);

// Lowers text in place by the platform's rules.
void lower_in_place(std::u16string& text);

}  // namespace mirrorpdf
