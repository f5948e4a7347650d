#include "transport/carrier/WireBodyPool.h"

#include "core/commands/CCommand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace oxtest::wire_body_pool_test {

namespace {

using oxasiolib::WireBodyPool;
using oxhelper::CCommand;

struct WireBodyPoolTestAttachment : oxhelper::ICCommandAttachment {
  std::shared_ptr<oxhelper::ICCommandAttachment> Clone() const override {
    return std::make_shared<WireBodyPoolTestAttachment>();
  }
};

}  // namespace

// A body given back comes out again for a command of its length, as a new
// command would be (type given, class, flags and attachment the defaults);
// other lengths, small bodies and bodies past the bound are not kept, and
// Clear lets everything go.
TEST(WireBodyPool, KeepsBodiesUpToItsBoundAndHandsThemOutByLength) {
  constexpr std::uint32_t kBody = 8192;
  WireBodyPool pool(2 * kBody);

  CCommand first = pool.Take(7, kBody);
  ASSERT_EQ(first.GetLength(), kBody);
  ASSERT_NE(first.GetData(), nullptr);
  const std::uint8_t* const firstBuffer = first.GetData();
  first.SetFlags(0);
  first.SetPriorityClass(3);
  first.SetAttachment(std::make_shared<WireBodyPoolTestAttachment>());
  pool.Give(std::move(first));
  EXPECT_EQ(first.GetLength(), 0u) << "the command given is left empty";
  EXPECT_EQ(pool.KeptBytes(), kBody);

  const CCommand other = pool.Take(9, kBody + 1);
  EXPECT_EQ(other.GetLength(), kBody + 1);
  EXPECT_EQ(pool.KeptBytes(), kBody) << "no body of that length was kept";

  CCommand again = pool.Take(11, kBody);
  EXPECT_EQ(again.GetData(), firstBuffer);
  EXPECT_EQ(again.GetCommandType(), 11);
  EXPECT_EQ(again.GetLength(), kBody);
  EXPECT_EQ(again.GetFlags(), CCommand::kDefaultFlags);
  EXPECT_EQ(again.GetPriorityClass(), CCommand::kDefaultPriorityClass);
  EXPECT_EQ(again.GetAttachment(), nullptr);
  EXPECT_EQ(pool.KeptBytes(), 0u);

  pool.Give(CCommand(5, nullptr, WireBodyPool::kSmallestKeptBody - 1));
  EXPECT_EQ(pool.KeptBytes(), 0u) << "small bodies are not kept";
  CCommand second = pool.Take(5, kBody);
  CCommand third = pool.Take(5, kBody);
  pool.Give(std::move(again));
  pool.Give(std::move(second));
  pool.Give(std::move(third));
  EXPECT_EQ(pool.KeptBytes(), 2 * kBody) << "the bound holds";
  pool.Clear();
  EXPECT_EQ(pool.KeptBytes(), 0u);
  EXPECT_EQ(pool.Take(5, 0).GetLength(), 0u);
}

}  // namespace oxtest::wire_body_pool_test
