// Pages that declare their encoding, or do not, for tests with the real
// converter: each PDF must show the text a browser shows for its page.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirrorpdf::testing {

struct EncodedPage {
  std::filesystem::path source;  // below pb
  std::filesystem::path target;  // below pb2
  std::string shown;             // UTF-8: what a browser shows of it
  bool utf8_option;              // the tool gives it --encoding utf-8
};

// Writes the pages (and a stylesheet) into tool/pb.
std::vector<EncodedPage> write_encoding_site(const std::filesystem::path& tool);

}  // namespace mirrorpdf::testing
