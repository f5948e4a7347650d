/*
 * Checks how a pool recycles UDP command buffers in two size classes, 1008 and 65535. Return files
 * a buffer under its class and wipes its per-command state; Take hands back the latest one of the
 * class the request maps to, or null when that class is empty. The capacity held in both classes
 * is summed against a single 64 MiB limit. Each test builds its own pool, so no counts carry over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/settings/UdpCmdBuffer.h"
#include "core/settings/UdpCmdBufferPool.h"

namespace oxtest::udp_cmd_buffer_pool_test {

using oxasiolib::UdpCmdBuffer;
using oxasiolib::UdpCmdBufferPool;

TEST(UdpCmdBufferPoolTest, SizeClassesAre1008And65535) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t expected;
  };
  // The values sit on both sides of the class boundary: 1008 still fits the small class and 1009
  // moves up. Requests past 65535 are clamped, so 0xFFFFFFFF also reserves 65535.
  for (const Case& c : {Case{0, 1008}, Case{1, 1008}, Case{1008, 1008}, Case{1009, 65535}, Case{32768, 65535},
                        Case{65535, 65535}, Case{65536, 65535}, Case{0xFFFFFFFFu, 65535}}) {
    EXPECT_EQ(UdpCmdBufferPool::GetSizeClass(c.requested), c.expected) << c.requested;
    EXPECT_EQ(UdpCmdBuffer(c.requested).GetReservedCapacity(), c.expected) << c.requested;
  }
}

TEST(UdpCmdBufferPoolTest, TakeServesOnlyTheRequestedClassLastInFirstOut) {
  UdpCmdBufferPool pool;
  EXPECT_EQ(pool.Take(100), nullptr);

  auto large = std::make_shared<UdpCmdBuffer>(5000);
  pool.Return(large);
  // The small class is empty: the large buffer is not handed out for a small request.
  EXPECT_EQ(pool.Take(1008), nullptr);
  EXPECT_EQ(pool.GetLargeCount(), 1u);

  auto small1 = std::make_shared<UdpCmdBuffer>(10);
  auto small2 = std::make_shared<UdpCmdBuffer>(1008);
  pool.Return(small1);
  pool.Return(small2);
  // small2 was returned last, so it leaves first. The request is reduced to its class before the
  // lookup, which is why 0 and 1008 draw from the same stock.
  EXPECT_EQ(pool.Take(1008), small2);
  EXPECT_EQ(pool.Take(0), small1);
  EXPECT_EQ(pool.Take(1), nullptr);

  EXPECT_EQ(pool.Take(1009), large);
  pool.Return(large);
  EXPECT_EQ(pool.Take(32768), large);
  EXPECT_EQ(pool.Take(32768), nullptr);
}

TEST(UdpCmdBufferPoolTest, ReturnClearsThePerCommandState) {
  UdpCmdBufferPool pool;
  auto buffer = std::make_shared<UdpCmdBuffer>(200);
  int calls = 0;
  // The handlers count their calls so the test can tell dropping from running: the pool must
  // discard them uncalled. A handler left in place would keep its captures alive and could fire
  // for the buffer's next user.
  buffer->SetHandlers([&](const boost::system::error_code&) { ++calls; },
                      [&](const boost::system::error_code&) { ++calls; });
  buffer->SetBypass(true);
  pool.Return(buffer);
  auto again = pool.Take(200);
  ASSERT_EQ(again, buffer);
  EXPECT_FALSE(again->IsBypass());
  EXPECT_FALSE(again->GetSentHandler());
  EXPECT_FALSE(again->GetAcknowledgedHandler());
  EXPECT_EQ(calls, 0);
  pool.Return(nullptr);  // ignored
  EXPECT_EQ(pool.GetSmallCount(), 0u);
}

TEST(UdpCmdBufferPoolTest, PoolStopsAt64MiBOfNominalCapacity) {
  {
    UdpCmdBufferPool pool;
    std::vector<std::weak_ptr<UdpCmdBuffer>> returned;
    // The limit is compared with what is held before the new buffer is added. 1024 large ones make
    // 67107840, below 67108864, so the 1025th is still kept and brings the total to 67173375; the
    // 1026th is dropped.
    for (int i = 0; i < 1026; ++i) {
      auto buffer = std::make_shared<UdpCmdBuffer>(65535);
      returned.push_back(buffer);
      pool.Return(buffer);
    }
    EXPECT_EQ(pool.GetLargeCount(), 1025u);
    // The 1026th was not kept: its last reference went with the loop.
    EXPECT_TRUE(returned[1025].expired());
    EXPECT_FALSE(returned[1024].expired());
  }
  {
    UdpCmdBufferPool pool;
    // 66576 small buffers make 67108608, so one more is kept; at 67109616 the next is dropped.
    for (int i = 0; i < 66578; ++i) pool.Return(std::make_shared<UdpCmdBuffer>(1008));
    EXPECT_EQ(pool.GetSmallCount(), 66577u);
  }
  {
    // Both classes count against the one limit.
    UdpCmdBufferPool pool;
    for (int i = 0; i < 1024; ++i) pool.Return(std::make_shared<UdpCmdBuffer>(65535));
    pool.Return(std::make_shared<UdpCmdBuffer>(1));  // 67107840 held: kept
    pool.Return(std::make_shared<UdpCmdBuffer>(1));  // 67108848 held: kept
    pool.Return(std::make_shared<UdpCmdBuffer>(1));  // 67109856 held: dropped
    pool.Return(std::make_shared<UdpCmdBuffer>(65535));
    EXPECT_EQ(pool.GetSmallCount(), 2u);
    EXPECT_EQ(pool.GetLargeCount(), 1024u);
  }
}

}  // namespace oxtest::udp_cmd_buffer_pool_test
