// The main of every test program: GoogleTest's, except that a program whose every test was
// skipped ends with 77, which ctest counts as skipped rather than passed. Failures and sanitizer
// reports keep their own exit codes, so they are never taken for a skip.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (int failed = RUN_ALL_TESTS()) return failed;
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  return unit->skipped_test_count() > 0 && unit->successful_test_count() == 0 ? 77 : 0;
}
