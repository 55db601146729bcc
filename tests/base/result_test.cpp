/*
 * Checks that Result carries a move-only value, an error or nothing, and that a function can
 * return either side directly.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace valdenne {
namespace {

Result<std::unique_ptr<int>> MakeBox(bool succeed) {
  if (!succeed) return Error{"no box"};
  return std::make_unique<int>(7);
}

TEST(ResultTest, CarriesMoveOnlyValuesAndErrors) {
  Result<std::unique_ptr<int>> good = MakeBox(true);
  ASSERT_TRUE(good.ok());
  // A unique_ptr can't be copied, so value() is called on an rvalue and the box moves out.
  std::unique_ptr<int> box = std::move(good).value();
  EXPECT_EQ(*box, 7);

  Result<std::unique_ptr<int>> bad = MakeBox(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no box");

  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = Error{"why"};
  EXPECT_EQ(failed.error().message, "why");
}

}  // namespace
}  // namespace valdenne
