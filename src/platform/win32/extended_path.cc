#include "platform/win32/extended_path.h"

#include <algorithm>
#include <vector>

namespace mirrorpdf {

namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The components after the root, as the system resolves them in a plain path.
std::u16string resolved(std::u16string_view rest) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find_first_of(u"\\/", start), rest.size());
    const std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string text;
  for (const std::u16string_view part : parts) {
    if (!text.empty()) text += u'\\';
    text += part;
  }
  // A trailing separator stays: it is what names a folder rather than a file.
  if (!text.empty() && !rest.empty() && is_separator(rest.back())) text += u'\\';
  return text;
}

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool equal_ignoring_case(std::u16string_view text, std::u16string_view upper_case) {
  if (text.size() != upper_case.size()) return false;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (upper(text[at]) != upper_case[at]) return false;
  return true;
}

// The name a device is known by: the text before the first '.' (or ':', a
// stream), without the spaces before it.
bool is_device_name(std::u16string_view name) {
  std::size_t end = 0;
  while (end < name.size() && name[end] != u'.' && name[end] != u':') ++end;
  while (end > 0 && name[end - 1] == u' ') --end;
  const std::u16string_view base = name.substr(0, end);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (equal_ignoring_case(base, device)) return true;
  if (base.size() != 4) return false;
  if (!equal_ignoring_case(base.substr(0, 3), u"COM") && !equal_ignoring_case(base.substr(0, 3), u"LPT"))
    return false;
  const char16_t digit = base[3];
  return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}

}  // namespace

bool plain_form_rewrites(std::u16string_view path) {
  // Only with backslashes: "//?/" is normalised like a plain path.
  if (path.starts_with(u"\\\\?\\")) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::u16string_view name = path.substr(start, end - start);
    if (!name.empty() && name != u"." && name != u"..") {
      if (name.back() == u'.' || name.back() == u' ') return true;
      if (end == path.size() && is_device_name(name)) return true;
    }
    start = end + 1;
  }
  return false;
}

std::u16string literal_path(std::u16string_view path) { return extended_path(path, 0); }

std::u16string extended_path(std::u16string_view path, std::size_t limit) {
  if (path.size() <= limit) return std::u16string(path);

  // A drive path: a letter, ':' and a separator.
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == u':' && is_separator(path[2])) {
    std::u16string wide = u"\\\\?\\";
    wide += path.substr(0, 2);
    wide += u'\\';
    wide += resolved(path.substr(3));
    return wide;
  }

  // A share path: two separators and a server name. Two separators followed
  // by '?' or '.' alone are a device or extended form, not a server.
  if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    std::size_t server_end = 2;
    while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
    const std::u16string_view server = path.substr(2, server_end - 2);
    if (server == u"?" || server == u".") return std::u16string(path);
    std::size_t share_end = server_end;
    while (share_end < path.size() && is_separator(path[share_end])) ++share_end;
    const std::size_t share_start = share_end;
    while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;

    std::u16string wide = u"\\\\?\\UNC\\";
    wide += server;
    if (share_end > share_start) {
      wide += u'\\';
      wide += path.substr(share_start, share_end - share_start);
    }
    const std::u16string rest = resolved(path.substr(share_end));
    if (!rest.empty()) {
      wide += u'\\';
      wide += rest;
    }
    return wide;
  }

  return std::u16string(path);
}

}  // namespace mirrorpdf
