// The driver's walk against the fake file system: what it walks, in which
// order, and which folders' identities keep it from walking them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/conversion.h"
#include "driver/fake_platform.h"

namespace mirrorpdf {
namespace {

using testing::fake_system;
using testing::FakeFolder;
using testing::Identity;

using Entries = std::vector<std::pair<std::u16string, int>>;

FakeFolder folder(Entries entries, std::u16string link_to = u"", Identity identity = Identity::KNOWN,
                  std::uint64_t file_id = 0) {
  return {std::move(entries), std::move(link_to), identity, file_id};
}

constexpr int FILE = ENTRY_FILE;
constexpr int FOLDER = ENTRY_FOLDER;

// Runs the tool from /t/ over the folders given (below /t/pb, relative;
// "" is pb itself) and returns the sources handed over, in order, relative
// to pb.
// What the fake system holds besides the tree, such as failures, may be
// given.
std::vector<std::u16string> walk(const std::map<std::u16string, FakeFolder>& tree,
                                 const testing::FakeSystem& start = {}) {
  fake_system() = start;
  for (const auto& [relative, folder] : tree) {
    FakeFolder absolute = folder;
    // "/" links to pb itself.
    if (!absolute.link_to.empty())
      absolute.link_to = u"/t/pb" + (folder.link_to == u"/" ? u"" : folder.link_to);
    fake_system().folders[relative.empty() ? u"/t/pb" : u"/t/pb/" + relative] = absolute;
  }
  run_conversion(u"/t/");
  EXPECT_EQ(fake_system().open_listings, 0);
  // Once, before the walk, on the thread that walks: a night's run is not
  // cut short by the machine going to sleep.
  EXPECT_EQ(fake_system().kept_awake, 1);
  EXPECT_EQ(fake_system().listings_before_awake, 0);
  std::vector<std::u16string> sources;
  for (const std::vector<std::u16string>& arguments : fake_system().launched) {
    // The source and the target come last.
    EXPECT_GE(arguments.size(), 2u);
    if (arguments.size() < 2) continue;
    const std::u16string& source = arguments[arguments.size() - 2];
    EXPECT_TRUE(source.starts_with(u"/t/pb/")) << std::string(source.begin(), source.end());
    sources.push_back(source.substr(6));
  }
  return sources;
}

std::string shown(const std::vector<std::u16string>& texts) {
  std::string out;
  for (const std::u16string& text : texts) out += std::string(text.begin(), text.end()) + "; ";
  return out;
}

TEST(Walk, DepthFirstInListingOrder) {
  const std::vector<std::u16string> sources = walk({
      {u"", folder({{u".", FOLDER},
                    {u"z.html", FILE},
                    {u"sub", FOLDER},
                    {u"..", FOLDER},
                    {u"a.htm", FILE},
                    {u"notes.txt", FILE},
                    {u"other", FOLDER},
                    {u"odd.html", ENTRY_OTHER}})},
      {u"sub", folder({{u"b.html", FILE}, {u"deeper", FOLDER}, {u"c.html", FILE}})},
      {u"sub/deeper", folder({{u"d.html", FILE}})},
      {u"other", folder({{u"e.HTML", FILE}})},
  });
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"z.html", u"sub/b.html", u"sub/deeper/d.html",
                                                  u"sub/c.html", u"a.htm", u"other/e.HTML"}))
      << shown(sources);
}

TEST(Walk, FolderIdentitiesDecideWhatIsWalked) {
  struct Case {
    const char* label;
    FakeFolder x;  // pb/a/x, beside the page pb/a/p.html
    bool walked;   // x's own page is handed over
  };
  // Leads somewhere the walk has not been: pb/s, a sibling of a.
  const std::u16string sibling = u"/s";
  const Case cases[] = {
      {"a plain folder", folder({{u"p.html", FILE}}, u"", Identity::KNOWN), true},
      {"a plain folder of unknown identity", folder({{u"p.html", FILE}}, u"", Identity::UNKNOWN), true},
      {"a plain folder whose identity cannot be asked", folder({{u"p.html", FILE}}, u"", Identity::FAILS),
       true},
      {"a plain folder that is the root again (a mount)",
       folder({{u"p.html", FILE}}, u"", Identity::KNOWN, 1), false},
      {"a plain folder that is its parent again", folder({{u"p.html", FILE}}, u"", Identity::KNOWN, 2),
       false},
      {"a link to a sibling", folder({}, sibling, Identity::KNOWN), true},
      {"a link to a sibling, of unknown identity", folder({}, sibling, Identity::UNKNOWN), false},
      {"a link to a sibling whose identity cannot be asked", folder({}, sibling, Identity::FAILS), false},
      {"a link back to the root", folder({}, u"/", Identity::KNOWN), false},
      {"a link back to its parent", folder({}, u"/a", Identity::KNOWN), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::u16string> sources = walk({
        {u"", folder({{u"a", FOLDER}, {u"s", FOLDER}}, u"", Identity::KNOWN, 1)},
        {u"a", folder({{u"p.html", FILE}, {u"x", FOLDER}, {u"q.html", FILE}}, u"", Identity::KNOWN, 2)},
        {u"a/x", c.x},
        {u"s", folder({{u"p.html", FILE}})},
    });
    std::vector<std::u16string> expected = {u"a/p.html"};
    if (c.walked) expected.push_back(u"a/x/p.html");
    expected.push_back(u"a/q.html");
    expected.push_back(u"s/p.html");
    EXPECT_EQ(sources, expected) << shown(sources);
  }
}

TEST(Walk, UnknownIdentitiesAllTheWayDown) {
  // A file system that answers no identity at all is still walked whole.
  const std::vector<std::u16string> sources = walk({
      {u"", folder({{u"u", FOLDER}}, u"", Identity::UNKNOWN)},
      {u"u", folder({{u"v", FOLDER}, {u"u.html", FILE}}, u"", Identity::UNKNOWN)},
      {u"u/v", folder({{u"v.html", FILE}}, u"", Identity::FAILS)},
  });
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"u/v/v.html", u"u/u.html"})) << shown(sources);
}

TEST(Walk, AStartWithoutMemoryCostsOnlyItsPage) {
  testing::FakeSystem start;
  start.launch_runs_out_of_memory = true;
  const std::vector<std::u16string> sources =
      walk({{u"", folder({{u"a.html", FILE}, {u"sub", FOLDER}, {u"b.html", FILE}})},
            {u"sub", folder({{u"c.html", FILE}})}},
           start);
  EXPECT_TRUE(sources.empty()) << shown(sources);
  EXPECT_EQ(fake_system().made, (std::vector<std::u16string>{u"/t/pb2", u"/t/pb2/sub"}));
  // Whatever a start might have left beside a target is removed, before the
  // start and after it failed.
  const std::u16string a = u"/t/pb2/a.pdf.partial", c = u"/t/pb2/sub/c.pdf.partial",
                       b = u"/t/pb2/b.pdf.partial";
  EXPECT_EQ(fake_system().removed, (std::vector<std::u16string>{a, a, c, c, b, b}))
      << shown(fake_system().removed);
}

TEST(Walk, AFolderWithoutMemoryIsNotTakenForOneBeingWalked) {
  // Its listing ran out of memory: the link to it later is walked, not
  // taken for a way back into the walk.
  testing::FakeSystem start;
  start.listings_out_of_memory = {u"/t/pb/sub"};
  const std::vector<std::u16string> sources =
      walk({{u"", folder({{u"sub", FOLDER}, {u"link", FOLDER}, {u"z.html", FILE}})},
            {u"sub", folder({{u"s.html", FILE}})},
            {u"link", folder({}, u"/sub")}},
           start);
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"link/s.html", u"z.html"})) << shown(sources);
}

TEST(Walk, ATargetFolderThatAnswersToAnotherNameIsLeftAlone) {
  // Whatever answers there is another entry, which a page's target must not
  // land in; the pages of other folders are handed over.
  testing::FakeSystem start;
  start.other_names = {u"/t/pb2/x"};
  const std::vector<std::u16string> sources = walk({{u"", folder({{u"x", FOLDER}, {u"y", FOLDER}})},
                                                    {u"x", folder({{u"p.html", FILE}, {u"deeper", FOLDER}})},
                                                    {u"x/deeper", folder({{u"q.html", FILE}})},
                                                    {u"y", folder({{u"r.html", FILE}})}},
                                                   start);
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"y/r.html"})) << shown(sources);
  EXPECT_EQ(fake_system().made, (std::vector<std::u16string>{u"/t/pb2", u"/t/pb2/y"}));
}

TEST(Walk, AsksOnlyTheLevelsItHasNotAskedForTheLastPage) {
  // The walk costs no query per page beyond the levels that are new to it.
  walk({{u"", folder({{u"a", FOLDER}})},
        {u"a", folder({{u"x", FOLDER}, {u"y", FOLDER}, {u"p.html", FILE}})},
        {u"a/x", folder({{u"p.html", FILE}, {u"q.html", FILE}})},
        {u"a/y", folder({{u"p.html", FILE}})}});
  EXPECT_EQ(fake_system().asked,
            (std::vector<std::u16string>{u"/t/pb2", u"/t/pb2", u"/t/pb2/a", u"/t/pb2/a/x", u"/t/pb2/a/y"}))
      << shown(fake_system().asked);
}

TEST(Walk, MakesEachTargetFolderOnTheWayToAPage) {
  struct Case {
    const char* label;
    std::map<std::u16string, FakeFolder> tree;
    std::vector<std::u16string> made;  // in order, below /t/pb2, which is made first
  };
  const Case cases[] = {
      // The folder made last is only a textual prefix away: pb2/a after
      // pb2/ab, or pb2/ab after pb2/a, is a folder of its own all the same.
      {"a sibling whose name the last one begins with",
       {{u"", folder({{u"ab", FOLDER}, {u"a", FOLDER}})},
        {u"ab", folder({{u"p.html", FILE}})},
        {u"a", folder({{u"p.html", FILE}})}},
       {u"ab", u"a"}},
      {"a sibling whose name begins with the last one's",
       {{u"", folder({{u"a", FOLDER}, {u"ab", FOLDER}})},
        {u"a", folder({{u"p.html", FILE}})},
        {u"ab", folder({{u"p.html", FILE}})}},
       {u"a", u"ab"}},
      // A deep page first: its levels are made on the way, and the folder
      // above, met later, is not asked again.
      {"levels above a deep page",
       {{u"", folder({{u"x", FOLDER}})},
        {u"x", folder({{u"y", FOLDER}, {u"p.html", FILE}})},
        {u"x/y", folder({{u"p.html", FILE}})}},
       {u"x", u"x/y"}},
      {"no page, no folder",
       {{u"", folder({{u"e", FOLDER}, {u"p.html", FILE}})}, {u"e", folder({{u"notes.txt", FILE}})}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    walk(c.tree);
    std::vector<std::u16string> expected = {u"/t/pb2"};
    for (const std::u16string& relative : c.made) expected.push_back(u"/t/pb2/" + relative);
    EXPECT_EQ(fake_system().made, expected) << shown(fake_system().made);
  }
}

}  // namespace
}  // namespace mirrorpdf
