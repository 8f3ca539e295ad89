#include "support/encoding_site.h"

#include "support/temp_folder.h"

namespace mirrorpdf::testing {

namespace {

const std::string GREETING =
    "Gr\xc3\xbc\xc3\x9f"
    "e aus K\xc3\xb6ln";
const std::string GREEK = "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1";
const std::string CYRILLIC = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";

std::string page(const std::string& head, const std::string& body) {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

}  // namespace

std::vector<EncodedPage> write_encoding_site(const std::filesystem::path& tool) {
  const std::filesystem::path pb = tool / "pb";
  // Read with the page's encoding: the text it adds is UTF-8.
  write_file(pb / "style" / "adds.css",
             "p.adds::after { content: \" \xce\xa9mega \xe2\x86\x92 \xc3\xa9t\xc3\xa9\"; }");
  // More than a megabyte of markup before the first letter beyond ASCII.
  const std::string megabyte = "<!--" + std::string(1 << 20, 'x') + "-->";
  const std::vector<std::pair<EncodedPage, std::string>> pages = {
      {{"utf8.html", "utf8.pdf", GREETING + " " + GREEK + " " + CYRILLIC, true},
       page("", "<p>" + GREETING + " " + GREEK + " " + CYRILLIC + "</p>")},
      {{"late utf8.html", "late utf8.pdf", "late: " + GREETING, true},
       page("", megabyte + "<p>late: " + GREETING + "</p>")},
      {{"styled utf8.html", "styled utf8.pdf",
        "Stra\xc3\x9f"
        "e \xce\xa9mega \xe2\x86\x92 \xc3\xa9t\xc3\xa9",
        true},
       page("<link rel=\"stylesheet\" href=\"style/adds.css\">",
            "<p class=\"adds\">Stra\xc3\x9f"
            "e</p>")},
      {{"cp1252.html", "cp1252.pdf", "\xe2\x80\x9cZitat\xe2\x80\x9d kostet 5 \xe2\x82\xac", false},
       page("", "<p>\x93Zitat\x94 kostet 5 \x80</p>")},
      // Declared, the page's own encoding wins over the option: C3 A9 is
      // two letters in ISO-8859-1.
      {{"latin1.html", "latin1.pdf", "caf\xc3\x83\xc2\xa9", true},
       page("<meta charset=\"iso-8859-1\">", "<p>caf\xc3\xa9</p>")},
      {{"declared utf8.html", "declared utf8.pdf", GREETING, true},
       page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
            "<p>" + GREETING + "</p>")},
      {{"bom.html", "bom.pdf", GREETING, true}, "\xef\xbb\xbf" + page("", "<p>" + GREETING + "</p>")},
      {{"ascii.html", "ascii.pdf", "caf\xc3\xa9 &", false}, page("", "<p>caf&eacute; &amp;</p>")},
  };
  std::vector<EncodedPage> written;
  for (const auto& [described, content] : pages) {
    write_file(pb / described.source, content);
    written.push_back(described);
  }
  return written;
}

}  // namespace mirrorpdf::testing
