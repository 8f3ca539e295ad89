// Pictures for tests that look at a PDF as a person would: a small PNG to
// put on a page, and the first page of a PDF rendered to pixels.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirrorpdf::testing {

struct Rgb {
  int red;
  int green;
  int blue;
};

// A PNG of one colour, width × height pixels.
std::string png_of(int width, int height, Rgb colour);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // red, green, blue per pixel, row by row
};

// A binary PPM (P6, as pdftoppm writes it); empty when it is not one.
Picture read_ppm(const std::filesystem::path& path);

// The pixels within tolerance of colour in every channel.
long count_near(const Picture& picture, Rgb colour, int tolerance = 8);

}  // namespace mirrorpdf::testing
