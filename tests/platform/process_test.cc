#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"

namespace mirrorpdf {
namespace {

// The tool finds its three names beside the path it is given here: the path
// must be this program's, whole and nothing more.
TEST(Process, OwnProgramPathIsThisProgramsWholePath) {
  const std::u16string path = own_program_path();
  EXPECT_EQ(path.find(u'\0'), std::u16string::npos);
  EXPECT_GT(path_size(path), 0);
  const std::filesystem::path file(std::u16string_view(path).substr(path.find_last_of(u"/\\") + 1));
  EXPECT_EQ(file.stem(), "files_test");
}

}  // namespace
}  // namespace mirrorpdf
