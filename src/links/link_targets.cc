#include "links/link_targets.h"

#include <algorithm>
#include <cstddef>

namespace mirrorpdf {

namespace {

bool separates(char16_t c, LinkForm form) { return c == u'/' || (form == LinkForm::WINDOWS && c == u'\\'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_lower(std::string_view text, std::string_view lowered_prefix) {
  if (text.size() < lowered_prefix.size()) return false;
  for (std::size_t i = 0; i < lowered_prefix.size(); ++i)
    if (ascii_lower(text[i]) != lowered_prefix[i]) return false;
  return true;
}

bool ends_with_lower(std::string_view text, std::string_view lowered_suffix) {
  return text.size() >= lowered_suffix.size() &&
         starts_with_lower(text.substr(text.size() - lowered_suffix.size()), lowered_suffix);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded bytes of a URI's path, up to its query. A '%' that
// starts no escape is a '%' of the name, as browsers keep it.
//
// Windows names never hold '?', so there a raw '?' is the query's start only
// right after a page's name (the text so far ending in ".htm" or ".html", in
// any case); anywhere else it stands for a character the converter could not
// write. A folder whose name is such a page name and one more character
// outside Latin-1 is read wrongly: rare, and the caller then finds no page
// or asks about another.
std::string decoded_path(std::string_view raw, LinkForm form) {
  std::string bytes;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    const char c = raw[at];
    if (c == '?' &&
        (form == LinkForm::POSIX || ends_with_lower(bytes, ".htm") || ends_with_lower(bytes, ".html")))
      break;
    if (c == '%' && at + 2 < raw.size() && hex_value(raw[at + 1]) >= 0 && hex_value(raw[at + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(raw[at + 1]) * 16 + hex_value(raw[at + 2]));
      at += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

// Length of the valid UTF-8 sequence at bytes[at] and its code point, or 0.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t* code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, *code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, *code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, *code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    *code_point = (*code_point << 6) | (byte(at + i) & 0x3F);
  }
  if (*code_point < minimum || (*code_point >= 0xD800 && *code_point <= 0xDFFF) || *code_point > 0x10FFFF)
    return 0;
  return length;
}

// The path's text as the file system names it. POSIX: UTF-8, a byte outside
// a valid sequence becoming U+DC80..U+DCFF as the POSIX backend names it.
// Windows: one code unit per byte.
std::u16string path_text(std::string_view bytes, LinkForm form) {
  std::u16string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (form == LinkForm::WINDOWS) {
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[at++]));
      continue;
    }
    char32_t c = 0;
    const std::size_t length = utf8_sequence(bytes, at, &c);
    if (length == 0) {
      text += static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(bytes[at++]));
      continue;
    }
    if (c < 0x10000) {
      text += static_cast<char16_t>(c);
    } else {
      text += static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
    }
    at += length;
  }
  return text;
}

// Latin-1's case pairs, all a Windows link's own characters can be; a
// character outside it comes as '?', which takes anything.
char16_t latin1_lower(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    return static_cast<char16_t>(c + 0x20);
  if (c == 0x178) return 0xFF;
  return c;
}

// A name of the link's path against a name of the context's.
bool same_name(std::u16string_view link_name, std::u16string_view known, LinkForm form) {
  if (form == LinkForm::POSIX) return link_name == known;
  if (link_name.size() != known.size()) return false;
  for (std::size_t i = 0; i < known.size(); ++i) {
    // No name holds '\': it marks the host of a UNC path, which '?' is not.
    if (link_name[i] == u'?' ? known[i] == u'\\' : latin1_lower(link_name[i]) != latin1_lower(known[i]))
      return false;
  }
  return true;
}

bool begins_with(const PathNames& names, const PathNames& prefix, LinkForm form) {
  if (prefix.empty() || names.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!same_name(names[i], prefix[i], form)) return false;
  return true;
}

bool is_page_name(std::u16string_view name) {
  // As the walk reads it: the first character is never an extension's dot.
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return false;
  const std::u16string_view extension = name.substr(dot + 1);
  if (extension.size() != 3 && extension.size() != 4) return false;
  const std::u16string_view page = u"html";
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char16_t c = extension[i];
    if ((c >= u'A' && c <= u'Z' ? c + 0x20 : c) != page[i]) return false;
  }
  return true;
}

// Characters a path segment holds as they are: unreserved, sub-delims, ':'
// and '@'.
bool plain_in_segment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escaped(std::string& out, unsigned char byte) {
  if (plain_in_segment(byte)) {
    out += static_cast<char>(byte);
    return;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[byte >> 4];
  out += HEX[byte & 0xF];
}

void append_utf8_escaped(std::string& out, char32_t c) {
  if (c < 0x80) {
    append_escaped(out, static_cast<unsigned char>(c));
  } else if (c < 0x800) {
    append_escaped(out, static_cast<unsigned char>(0xC0 | (c >> 6)));
    append_escaped(out, static_cast<unsigned char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    append_escaped(out, static_cast<unsigned char>(0xE0 | (c >> 12)));
    append_escaped(out, static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
    append_escaped(out, static_cast<unsigned char>(0x80 | (c & 0x3F)));
  } else {
    append_escaped(out, static_cast<unsigned char>(0xF0 | (c >> 18)));
    append_escaped(out, static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
    append_escaped(out, static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
    append_escaped(out, static_cast<unsigned char>(0x80 | (c & 0x3F)));
  }
}

// One name as a path segment; false when it cannot be one.
bool append_segment(std::string& out, std::u16string_view name, LinkForm form) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char16_t unit = name[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < name.size() && name[at + 1] >= 0xDC00 &&
        name[at + 1] <= 0xDFFF) {
      append_utf8_escaped(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (name[at + 1] - 0xDC00));
      ++at;
    } else if (form == LinkForm::POSIX && unit >= 0xDC80 && unit <= 0xDCFF) {
      append_escaped(out, static_cast<unsigned char>(unit & 0xFF));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return false;
    } else {
      append_utf8_escaped(out, unit);
    }
  }
  return true;
}

}  // namespace

PathNames path_names(std::u16string_view path, LinkForm form) {
  bool unc = false;
  if (form == LinkForm::WINDOWS) {
    const auto sep = [&](std::size_t at) { return at < path.size() && separates(path[at], form); };
    if (sep(0) && sep(1) && path.size() > 3 && path[2] == u'?' && sep(3)) {
      path.remove_prefix(4);
      if (path.size() > 3 && (path[0] | 0x20) == u'u' && (path[1] | 0x20) == u'n' &&
          (path[2] | 0x20) == u'c' && sep(3)) {
        path.remove_prefix(4);
        unc = true;
      }
    } else if (sep(0) && sep(1)) {
      unc = true;
    }
  }
  PathNames names;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !separates(path[at], form)) continue;
    if (at > start) names.emplace_back(path.substr(start, at - start));
    start = at + 1;
  }
  if (unc && !names.empty()) names.front().insert(0, u"\\\\");
  return names;
}

LinkContext link_context(LinkForm form, std::u16string_view handed_root, std::u16string_view real_root,
                         std::u16string_view handed_folder, std::u16string_view real_folder) {
  return {form, path_names(handed_root, form), path_names(real_root, form), path_names(handed_folder, form),
          path_names(real_folder, form)};
}

PathNames linked_page(std::string_view uri, const LinkContext& context) {
  const LinkForm form = context.form;
  if (!starts_with_lower(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  rest = rest.substr(0, rest.find('#'));
  std::string_view authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    authority = rest.substr(0, rest.find('/'));
    rest.remove_prefix(authority.size());
  }
  if (authority.size() == 9 && starts_with_lower(authority, "localhost")) authority = {};
  // Another host is a Windows share (a UNC path), which POSIX paths cannot
  // reach.
  if (!authority.empty() && form == LinkForm::POSIX) return {};
  if (rest.empty() || rest[0] != '/') return {};

  std::string bytes = decoded_path(rest, form);
  if (!authority.empty()) bytes = "//" + decoded_path(authority, form) + bytes;
  if (bytes.find('\0') != std::string::npos) return {};
  // Never empty: the path begins with '/'.
  const std::u16string text = path_text(bytes, form);
  // A link to a folder is no page, however its last name reads.
  if (separates(text.back(), form)) return {};

  // The dot names resolved as a browser resolves them, noting how far up
  // the path went on the way.
  const PathNames given = path_names(text, form);
  PathNames names;
  std::size_t least_depth = given.size();
  for (const std::u16string& name : given) {
    if (name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      least_depth = std::min(least_depth, names.size());
      continue;
    }
    names.push_back(name);
  }
  // The path ends in a name, so given does; unless a dot name, it ends names.
  if (given.back() == u"." || given.back() == u".." || !is_page_name(names.back())) return {};

  if (!begins_with(names, context.handed_root, form) && !begins_with(names, context.real_root, form))
    return {};
  const std::size_t root = context.real_root.size();
  if (least_depth < root) return {};

  // The names the path shares with the handed page folder are the real
  // folder's, but where a '?' stands for a character: another folder of the
  // same pattern may be meant, so that name is left for the caller to
  // match. The page's own name is never a folder's.
  std::size_t shared = 0;
  while (shared + 1 < names.size() && shared < context.handed_folder.size() &&
         shared < context.real_folder.size() && same_name(names[shared], context.handed_folder[shared], form))
    ++shared;
  PathNames page;
  page.reserve(names.size() - root);
  for (std::size_t i = root; i < names.size(); ++i) {
    const bool pattern = form == LinkForm::WINDOWS && names[i].find(u'?') != std::u16string::npos;
    page.push_back(i < shared && !pattern ? context.real_folder[i] : names[i]);
  }
  return page;
}

bool name_matches(std::u16string_view name, std::u16string_view pattern, LinkForm form) {
  if (form == LinkForm::POSIX) return name == pattern;
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (pattern[i] != u'?' && pattern[i] != name[i]) return false;
  return true;
}

std::string relative_reference(const PathNames& from, const PathNames& to, LinkForm form) {
  if (to.empty()) return {};
  std::size_t shared = 0;
  while (shared < from.size() && shared + 1 < to.size() && from[shared] == to[shared]) ++shared;
  std::string reference;
  for (std::size_t i = shared; i < from.size(); ++i) reference += "../";
  for (std::size_t i = shared; i < to.size(); ++i) {
    if (i > shared) reference += '/';
    const std::size_t start = reference.size();
    if (!append_segment(reference, to[i], form)) return {};
    if (start == 0 && reference.find(':') != std::string::npos) reference.insert(0, "./");
  }
  return reference;
}

}  // namespace mirrorpdf
