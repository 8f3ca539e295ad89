// Whatever the file, the link rewriter gives either nothing or an update
// after which the whole file reads with the rewriter's own reader: the same
// links, each URI the mapped one where the mapping changes it and the old one
// elsewhere, the changed objects as they were but for their URIs, every other
// object where it was, and the new table's /Prev the old table. It gives
// nothing exactly where it cannot read the file or no link changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "links/pdf_links.h"

namespace {

struct Source {
  std::string_view bytes;
  std::size_t piece;  // the most one read gives
};

bool read_source(void* context, std::uint64_t offset, std::size_t count, std::string* out) {
  const Source& source = *static_cast<const Source*>(context);
  if (offset > source.bytes.size()) return false;
  out->assign(source.bytes.substr(offset, std::min(count, source.piece)));
  return true;
}

// Some URIs are left, some mapped to themselves, the others to bytes that
// need escapes, chosen by their length.
bool map_uri(void*, std::string_view uri, std::string* replacement) {
  switch (uri.size() % 4) {
    case 0:
      return false;
    case 1:
      *replacement = uri;
      return true;
    case 2:
      *replacement = "../(" + std::string(uri.substr(uri.size() / 2)) + ")\\\r\n";
      return true;
    default:
      *replacement = "";
      return true;
  }
}

bool changes(std::string_view uri, std::string* replacement) {
  return map_uri(nullptr, uri, replacement) && *replacement != uri;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirrorpdf;
  const std::string_view original(reinterpret_cast<const char*>(data), size);
  // The reader's pieces never change what is read.
  Source whole{original, SIZE_MAX}, pieces{original, size == 0 ? 1u : 1u + data[0] % 64u};

  PdfLinks before;
  const bool understood = read_pdf_links(size, read_source, &whole, &before);
  const std::string update = link_update(size, read_source, &whole, map_uri, nullptr);
  check(link_update(size, read_source, &pieces, map_uri, nullptr) == update);
  std::string replacement;
  bool any_change = false;
  for (const PdfLink& link : before.links) any_change = any_change || changes(link.uri, &replacement);
  check(update.empty() == (!understood || !any_change));
  if (update.empty()) return 0;

  const std::string file = std::string(original) + update;
  Source after_source{file, SIZE_MAX};
  PdfLinks after;
  check(read_pdf_links(file.size(), read_source, &after_source, &after));
  check(after.objects == before.objects && !after.prev.empty() && after.prev[0] == before.xref);
  check(std::equal(after.prev.begin() + 1, after.prev.end(), before.prev.begin(), before.prev.end()));
  check(after.xref >= size);
  check(after.links.size() == before.links.size());

  std::set<std::uint32_t> changed;
  for (std::size_t i = 0; i < before.links.size(); ++i) {
    const PdfLink &old = before.links[i], &now = after.links[i];
    check(now.object == old.object && now.generation == old.generation);
    if (changes(old.uri, &replacement)) {
      check(now.uri == replacement);
      changed.insert(old.object);
    } else {
      check(now.uri == old.uri);
    }
  }
  for (std::size_t i = 0; i < before.links.size(); ++i) {
    const PdfLink &old = before.links[i], &now = after.links[i];
    check((now.object_begin >= size) == (changed.count(old.object) != 0));
    // Each new object begins a line, even after a file that ends without one.
    check(now.object_begin < size || file[now.object_begin - 1] == '\n');
    if (changed.count(old.object) == 0) {
      check(now.object_begin == old.object_begin && now.uri_begin == old.uri_begin);
      continue;
    }
    // The bytes before this URI's string, back to the last URI of the same
    // object or its start, are as they were; so is what follows the last.
    std::uint64_t old_from = old.object_begin, now_from = now.object_begin;
    bool last = true;
    for (std::size_t j = 0; j < before.links.size(); ++j) {
      if (before.links[j].object != old.object) continue;
      if (before.links[j].uri_end <= old.uri_begin && before.links[j].uri_end > old_from) {
        old_from = before.links[j].uri_end;
        now_from = after.links[j].uri_end;
      }
      if (before.links[j].uri_begin > old.uri_begin) last = false;
    }
    check(file.substr(now_from, now.uri_begin - now_from) ==
          original.substr(old_from, old.uri_begin - old_from));
    if (last)
      check(file.substr(now.uri_end, now.object_end - now.uri_end) ==
            original.substr(old.uri_end, old.object_end - old.uri_end));
  }

  // Every object but the changed ones where it was; a large /Size costs too
  // much time to look at every number.
  if (before.objects <= 4096) {
    std::vector<std::uint64_t> old_offsets, new_offsets;
    check(pdf_object_offsets(size, read_source, &whole, &old_offsets));
    check(pdf_object_offsets(file.size(), read_source, &after_source, &new_offsets));
    check(old_offsets.size() == new_offsets.size());
    for (std::uint32_t n = 0; n < old_offsets.size(); ++n)
      check(changed.count(n) != 0 ? new_offsets[n] >= size : new_offsets[n] == old_offsets[n]);
  }
  return 0;
}
