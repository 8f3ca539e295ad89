// A tiny site whose pages take a stylesheet and an image from inside pb by
// relative links, for tests with the real converter: a PDF that looks like
// its page shows the stylesheet's colour and the image's pixels, and nothing
// of an image outside pb.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/picture.h"

namespace mirrorpdf::testing {

inline constexpr Rgb STYLE_COLOUR{42, 157, 143};   // the page background
inline constexpr Rgb IMAGE_COLOUR{231, 111, 81};   // pb/img/box.png
inline constexpr Rgb OUTSIDE_COLOUR{255, 0, 255};  // elsewhere.png, beside pb

struct StyledPage {
  std::filesystem::path source;  // below pb
  std::filesystem::path target;  // below pb2
  std::string words;             // the page's heading
};

// A file: address for an absolute path as the converter sees it (UTF-8).
std::string file_address(const std::string& absolute_path);

// Writes the site into tool/pb, and tool/elsewhere.png outside it, which
// one page links both relatively and by outside_address (its file: address
// as the converter sees it). The page whose path holds a space and
// non-ASCII letters is the one that links it.
std::vector<StyledPage> write_styled_site(const std::filesystem::path& tool,
                                          const std::string& outside_address);

// What a person sees on a rendered first page: the share of the page in the
// stylesheet's colour, and the pixels of the image and of the outside image.
struct Looks {
  double style_share = 0;
  long image_pixels = 0;
  long outside_pixels = 0;
};
Looks looks_of(const Picture& picture);

// Checks a rendered first page: styled, the image shown, nothing of outside.
void expect_looks_like_its_page(const Picture& picture);

}  // namespace mirrorpdf::testing
