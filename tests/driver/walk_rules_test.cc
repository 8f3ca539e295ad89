/*
 * Checks leads_back, which judges whether a folder's identity matches one already on the walk
 * path, under Windows and POSIX syntax at once. Each row gives the walk path from the root down,
 * the folder met next and both expected answers, so the two syntaxes' differing rules sit side by
 * side.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/conversion.h"
#include "platform/names.h"

namespace mirrorpdf {
namespace {

// The first field is 1 and the third 0 in both, so rows differ only in the second field and the
// link flag.
FolderIdentity plain(std::uint64_t id) { return {1, id, 0, false}; }
FolderIdentity link(std::uint64_t id) { return {1, id, 0, true}; }

TEST(LeadsBack, WindowsCountsAMatchOnlyPastALinkPosixAlways) {
  struct Case {
    const char* what;
    std::vector<FolderIdentity> walk_path;
    FolderIdentity folder;
    bool on_windows;
    bool on_posix;
  };
  // In each walk path the root comes first, so "below" means later in the list.
  const Case cases[] = {
      {"no match", {plain(1), plain(2)}, plain(3), false, false},
      {"the same ID on another volume", {plain(1)}, {2, 1, 0, false}, false, false},
      {"only the high half differs", {{1, 7, 1, false}}, {1, 7, 2, false}, false, false},
      // An ID handed on once a folder's handle was closed: plain descents.
      {"parent's ID, no link", {plain(1), plain(2)}, plain(2), false, true},
      {"root's ID, no link", {plain(1), plain(2), plain(3)}, plain(1), false, true},
      // A link on the way back.
      {"the folder itself a link", {plain(1), plain(2)}, link(1), true, true},
      {"a link below the match", {plain(1), link(2), plain(3)}, plain(1), true, true},
      {"the match itself a link, none below", {link(1), plain(2)}, plain(1), false, true},
      {"a link only above the match", {link(1), plain(2), plain(3)}, plain(2), false, true},
      {"two matches, a link below the outer only",
       {plain(5), link(6), plain(5), plain(7)},
       plain(5),
       true,
       true},
      // An all-zero ID identifies nothing, link or not.
      {"unknown, link", {plain(1), {1, 0, 0, false}}, {1, 0, 0, true}, false, false},
      {"unknown, plain", {{1, 0, 0, false}}, {1, 0, 0, false}, false, false},
      {"empty walk path", {}, link(1), false, false},
  };
  // Both syntaxes run on the same row, so a row's label names a failure on either.
  for (const Case& c : cases) {
    EXPECT_EQ(leads_back(c.walk_path, c.folder, WINDOWS_SYNTAX), c.on_windows) << c.what;
    EXPECT_EQ(leads_back(c.walk_path, c.folder, POSIX_SYNTAX), c.on_posix) << c.what;
  }
}

}  // namespace
}  // namespace mirrorpdf
