// Where a link in a converted PDF leads: which page of the source tree a
// link URI the converter wrote names, and the relative reference to that
// page's PDF in the target tree, so the PDF tree can be clicked through and
// moved as a whole. Pure: no file is looked at; the caller lists folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirrorpdf {

// Which converter wrote the links, and so how their paths read.
enum class LinkForm {
  // Debian's converter on POSIX: the path's bytes are UTF-8, percent-encoded
  // where needed; names compare exactly.
  POSIX,
  // The Windows builds: the path's bytes are Latin-1 and every character
  // outside it is written '?', raw or as %3F; either stands for any one
  // UTF-16 code unit. Since no Windows name holds '?', a raw '?' starts the
  // query only right after a name ending in ".htm" or ".html" (any case).
  // '/' and '\' both separate; names compare without case.
  WINDOWS,
};

// A path cut into its names; a Windows UNC path's first is "\\server", an
// extended path (\\?\) is read as its plain form.
using PathNames = std::vector<std::u16string>;

// What the links of one page are read against. The paths handed to the
// converter may differ from the real ones where Windows got them in their
// 8.3 short form; a short form has as many names as its long form.
struct LinkContext {
  LinkForm form;
  PathNames handed_root;    // the source root as the converter was given it
  PathNames real_root;      // the source root as it is
  PathNames handed_folder;  // the page's folder as the converter was given it
  PathNames real_folder;    // the page's folder as it is
};

// Cuts an absolute path in the platform's own syntax into its names (a
// trailing separator is ignored).
PathNames path_names(std::u16string_view path, LinkForm form);

// The context of a page from four absolute paths (a trailing separator
// allowed on each).
LinkContext link_context(LinkForm form, std::u16string_view handed_root, std::u16string_view real_root,
                         std::u16string_view handed_folder, std::u16string_view real_folder);

// The page of the source tree that uri (bytes as the converter wrote them)
// links to: its path below the source root, folders then the page's name,
// without query or fragment. Empty when uri is no file: URL of this machine
// (authority empty or "localhost"; on Windows another host is a UNC path),
// does not lie below the source root (a path that leaves the root through
// ".." anywhere is outside, even where it comes back), names a folder, or
// names a file whose extension is not html or htm in any case.
//
// The path begins with the source root as handed or as it is. The names
// that follow it as they follow in the handed page folder are read as the
// real folder's (links the converter resolved against a short-form folder
// carry its short names), but for a Windows name holding '?', which another
// folder may answer too. Every other name is as the URI gives it; in the
// Windows form it may hold '?', to be matched by name_matches against its
// folder's entries: a link is then rewritten only where exactly one entry
// matches.
PathNames linked_page(std::string_view uri, const LinkContext& context);

// True when a folder entry's name answers a name pattern from linked_page.
// POSIX: the same text. Windows: both already lowered by the caller (lowering
// is the platform's), of the same length, each '?' of the pattern taking
// any one code unit.
bool name_matches(std::u16string_view name, std::u16string_view pattern, LinkForm form);

// The relative reference that leads from a PDF in folder from to the file
// to, both below the target root (to: its folders, then its name), as real
// names: the fewest "../" steps, then the names, each percent-encoded as
// UTF-8 but for the characters a path segment may hold as they are, joined
// by '/'. A first name holding ':' gets "./" before it, so it is not read
// as a scheme. A link to the PDF itself gives its own name. Empty when a
// name cannot be written: it is empty, "." or "..", or holds an unpaired
// surrogate (but that POSIX names use for bytes outside UTF-8, U+DC80 to
// U+DCFF, which go back to those bytes).
std::string relative_reference(const PathNames& from, const PathNames& to, LinkForm form);

}  // namespace mirrorpdf
