#include "support/styled_site.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_folder.h"

namespace mirrorpdf::testing {

namespace fs = std::filesystem;

namespace {

std::string page_text(const std::string& up, const std::string& words, const std::string& more) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"" + up +
         "site.css\"></head><body><h1>" + words + "</h1><img src=\"" + up +
         "img/box.png\" width=\"200\" height=\"120\">" + more + "</body></html>";
}

}  // namespace

std::string file_address(const std::string& absolute_path) {
  std::string address = "file://";
  if (!absolute_path.starts_with("/")) address += "/";
  for (const char c : absolute_path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        c == '/' || c == '.' || c == '-' || c == '_') {
      address += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      address += escaped;
    }
  }
  return address;
}

std::vector<StyledPage> write_styled_site(const fs::path& tool, const std::string& outside_address) {
  const fs::path pb = tool / "pb";
  write_file(pb / "site.css", "body { background: #2a9d8f; font-family: sans-serif; }");
  write_file(pb / "img" / "box.png", png_of(200, 120, IMAGE_COLOUR));
  write_file(tool / "elsewhere.png", png_of(200, 120, OUTSIDE_COLOUR));

  const fs::path odd = fs::path(u8"Café Влад") / u8"page one.html";
  const std::string outside = "<img src=\"../../elsewhere.png\" width=\"200\" height=\"120\"><img src=\"" +
                              outside_address + "\" width=\"200\" height=\"120\">";
  write_file(pb / "Index.HTML", page_text("", "Quartz harbour", ""));
  write_file(pb / "news" / "2026" / "spring.htm", page_text("../../", "Violet lantern", ""));
  write_file(pb / odd, page_text("../", "Amber kestrel", outside));
  return {
      {"Index.HTML", "Index.pdf", "Quartz harbour"},
      {fs::path("news") / "2026" / "spring.htm", fs::path("news") / "2026" / "spring.pdf", "Violet lantern"},
      {odd, fs::path(u8"Café Влад") / u8"page one.pdf", "Amber kestrel"}};
}

Looks looks_of(const Picture& picture) {
  const long all = static_cast<long>(picture.width) * picture.height;
  return {all == 0 ? 0.0 : static_cast<double>(count_near(picture, STYLE_COLOUR)) / static_cast<double>(all),
          count_near(picture, IMAGE_COLOUR), count_near(picture, OUTSIDE_COLOUR)};
}

void expect_looks_like_its_page(const Picture& picture) {
  ASSERT_GT(picture.width, 0) << "not rendered";
  const Looks looks = looks_of(picture);
  // The background lies behind the content, a band across the top of the
  // page (about 12 %); the 200 × 120 image is about 1 500 pixels at 30 dpi.
  EXPECT_GT(looks.style_share, 0.06) << "unstyled";
  EXPECT_GT(looks.image_pixels, 1000) << "the image is missing";
  EXPECT_EQ(looks.outside_pixels, 0) << "a file outside pb was read";
}

}  // namespace mirrorpdf::testing
