// Pages for tests with the real converter on when it may print: pages on
// which nothing moves, and pages whose text comes late (timers, handlers,
// frames, a refresh), which the converter's wait must still catch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirrorpdf::testing {

struct TimedPage {
  std::filesystem::path source;  // below pb
  std::filesystem::path target;  // below pb2
  // What pdftotext finds in its PDF only when the converter waited; empty
  // for a still page.
  std::string late;
};

// Writes the pages (and the pages they lead to) into tool/pb.
std::vector<TimedPage> write_timed_site(const std::filesystem::path& tool);

}  // namespace mirrorpdf::testing
