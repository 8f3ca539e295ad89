#include "support/timed_site.h"

#include "support/temp_folder.h"

namespace mirrorpdf::testing {

namespace {

// Sets the text of #late 50 ms from now: long before the converter's wait
// of 200 ms ends, long after a print without it.
const std::string LATER = "setTimeout(function(){document.getElementById('late').textContent='%s'},50)";

std::string later(const std::string& text) {
  std::string script = LATER;
  script.replace(script.find("%s"), 2, text);
  return script;
}

std::string page(const std::string& head, const std::string& body) {
  return "<html><head>" + head + "</head><body>" + body + "<p id=\"late\">Early</p></body></html>";
}

// UTF-16 little-endian with its byte order mark, from ASCII.
std::string utf16(const std::string& ascii) {
  std::string text = "\xff\xfe";
  for (const char c : ascii) {
    text += c;
    text += '\0';
  }
  return text;
}

}  // namespace

std::vector<TimedPage> write_timed_site(const std::filesystem::path& tool) {
  const std::filesystem::path pb = tool / "pb";
  // A still page with what a static site holds: a stylesheet, a table, a
  // list, a CSS animation (printed un-animated either way).
  write_file(
      pb / "style" / "site.css",
      "body { font-family: serif; background: #eef; } h1 { color: #a00; border-bottom: 4px solid #0a0; }"
      "@keyframes spin { to { transform: rotate(360deg); } } .spin { animation: spin 1s infinite; }");
  const std::string still =
      page("<link rel=\"stylesheet\" href=\"style/site.css\"><title>Still</title>",
           "<h1>A still page</h1><p class=\"spin\">Nothing on it moves.</p>"
           "<table border=\"1\"><tr><td>one</td><td>two</td></tr></table><ul><li>a</li><li>b</li></ul>");
  write_file(pb / "framed" / "inner.htm", page("<script>" + later("Late in the frame") + "</script>", ""));
  write_file(pb / "refreshed.html", "<p>The refreshed page</p>");
  // The first block ends inside "<script".
  std::string straddling = "<html><body><!--";
  straddling += std::string(64 * 1024 - 3 - straddling.size() - 3, 'x') + "-->";
  straddling += "<script>" + later("Late after a block") + "</script><p id=\"late\">Early</p></body></html>";

  const std::vector<std::pair<TimedPage, std::string>> pages = {
      {{"still.html", "still.pdf", ""}, still},
      {{"timer.html", "timer.pdf", "Late timer text"},
       page("<script>" + later("Late timer text") + "</script>", "")},
      {{"TIMER UPPER.HTML", "TIMER UPPER.pdf", "Late upper text"},
       page("<SCRIPT TYPE=\"TEXT/JAVASCRIPT\">" + later("Late upper text") + "</SCRIPT>", "")},
      {{"onload.html", "onload.pdf", "Late from onload"},
       "<html><body ONLOAD=\"" + later("Late from onload") + "\"><p id=\"late\">Early</p></body></html>"},
      {{"frame.html", "frame.pdf", "Late in the frame"},
       "<html><body><iframe src=\"framed/inner.htm\" width=\"400\" height=\"200\"></iframe></body></html>"},
      {{"refresh.html", "refresh.pdf", "The refreshed page"},
       "<html><head><meta http-equiv=\"refresh\" content=\"0; url=refreshed.html\"></head>"
       "<body><p>Before the refresh</p></body></html>"},
      {{"straddling.html", "straddling.pdf", "Late after a block"}, straddling},
      {{"utf16.html", "utf16.pdf", "Late in UTF-16"},
       utf16(page("<script>" + later("Late in UTF-16") + "</script>", ""))},
  };
  std::vector<TimedPage> written;
  for (const auto& [described, content] : pages) {
    write_file(pb / described.source, content);
    written.push_back(described);
  }
  return written;
}

}  // namespace mirrorpdf::testing
