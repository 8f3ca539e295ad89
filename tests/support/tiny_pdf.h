// The smallest file the tool takes for a complete PDF, holding a text of the
// test's in a comment: what the stand-in converters write, and what a test
// expects to find in a target.
#pragma once

#include <string>
#include <string_view>

namespace mirrorpdf::testing {

inline std::string pdf_holding(std::string_view text) {
  std::string pdf = "%PDF-1.4\n%";
  pdf += text;
  pdf += "\n";
  const std::string offset = std::to_string(pdf.size());
  return pdf + "startxref\n" + offset + "\n%%EOF\n";
}

// The text a file made by pdf_holding holds; empty for any other content.
inline std::string text_in_pdf(std::string_view pdf) {
  const std::string_view start = "%PDF-1.4\n%";
  const std::size_t end = pdf.rfind("\nstartxref\n");
  if (!pdf.starts_with(start) || end == std::string_view::npos || end < start.size()) return {};
  const std::string text(pdf.substr(start.size(), end - start.size()));
  return pdf_holding(text) == pdf ? text : std::string();
}

}  // namespace mirrorpdf::testing
