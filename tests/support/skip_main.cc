// The main of the test executables run under an emulator, where CTest sees
// one entry per executable: a skipped case shows as a skipped entry (status
// 77) instead of a pass, while any failure still fails it.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result != 0) return result;
  return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}
