/*
 * Checks how received datagrams are sorted into caches and in which order they come out. The tests
 * build datagrams through a factory, let the manager choose a cache for each, and pass them to
 * DeliverOrCache, which returns at most one datagram at once. Whatever that call makes deliverable
 * beyond the first has to be fetched through FindDeliverable and TakeNext. Numbered datagrams go
 * through the strict cache, unnumbered ones through the tolerant one, which puts together commands
 * of several parts.
 */
#include "transport/udp/CReceiveCacheManager.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "support/LogCapture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CReceiveCacheFactory.h"
#include "transport/udp/CSpecificBehaviorDataStream.h"
#include "transport/udp/CSpecificBehaviorProtected.h"
#include "transport/udp/CTolerantReceiveCache.h"
#include "transport/udp/CUDPReceiveCache.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::receive_cache_test {

namespace {

using oxasiolib::CReceiveCacheFactory;
using oxasiolib::CReceiveCacheManager;
using oxasiolib::CTolerantReceiveCache;
using oxasiolib::CUDPReceiveCache;
using oxasiolib::IUdpCmdBuffer;
using udptest::Bytes;

// The low two bits mark a datagram's place in its command. A command in a single datagram is both
// first and last part, 0x01 | 0x02 = 0x03, and a middle part has neither bit.
constexpr std::uint8_t kWhole = 0x03;
constexpr std::uint8_t kFirst = 0x01;
constexpr std::uint8_t kLast = 0x02;
constexpr std::uint8_t kMiddle = 0x00;
// These two bits choose the kind of cache for a data stream: 0x08 gives the strict one, 0x04 the
// tolerant one.
constexpr std::uint8_t kNumbered = 0x08;
constexpr std::uint8_t kUnnumbered = 0x04;

// Each test gets a fresh fixture, so no cache or last delivered number carries over from one test
// to the next.
class ReceiveCacheTest : public ::testing::Test {
 protected:
  // The threshold lies below 100, the lowest level of a log line that these tests look for.
  void SetUp() override { oxhelper::SetLogLevel(50); }

  std::shared_ptr<IUdpCmdBuffer> Datagram(std::uint32_t packet, std::uint8_t flags, const Bytes& frame) {
    return udptest::Received(*factory_, udptest::Concat(udptest::PlcHeader(packet, 0, 1, flags), frame));
  }
  // A datagram of the data stream with the local number.
  std::shared_ptr<IUdpCmdBuffer> Stream(std::uint32_t streamId, std::uint32_t localId,
                                        std::uint8_t flags = kNumbered | kWhole) {
    // The local number serves as packet number too, which is why the log line checked for number 8
    // names 8 as both localID and globalID.
    return Datagram(localId, flags, udptest::DataStreamFrame(streamId, localId));
  }
  std::shared_ptr<IUdpCmdBuffer> Protected(std::uint32_t protection) {
    // The inner frame is a command of type 57, so a datagram that reports type 57 after delivery
    // has lost its outer frame.
    return Datagram(protection, kNumbered | kWhole, udptest::ProtectedFrame(protection, udptest::Frame(57, {0, 0})));
  }
  // The local number of a delivered data-stream datagram (none: nothing delivered).
  static std::int64_t LocalId(const std::shared_ptr<IUdpCmdBuffer>& datagram) {
    // The wider signed result keeps -1 apart from every 32-bit local number, including 0, which
    // one of the tests uses.
    if (!datagram) return -1;
    return oxasiolib::CSpecificBehaviorDataStream().GetLocalId(*datagram).GetValue();
  }
  // What the manager hands out next, as the loss control asks for it.
  std::shared_ptr<IUdpCmdBuffer> TakeNextDeliverable() {
    std::shared_ptr<CUDPReceiveCache> cache = manager_->FindDeliverable();
    return cache ? cache->TakeNext() : nullptr;
  }
  // With the hint, a fresh cache takes the datagram as its starting point; without it, a strict
  // cache holds a first number such as 5. EXPECT_TRUE does not end the test, hence the null check
  // after it.
  std::shared_ptr<IUdpCmdBuffer> Deliver(const std::shared_ptr<IUdpCmdBuffer>& datagram, bool hint) {
    std::shared_ptr<CUDPReceiveCache> cache = manager_->GetCache(*datagram);
    EXPECT_TRUE(cache);
    return cache ? cache->DeliverOrCache(datagram, hint) : nullptr;
  }

  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(nullptr);
  std::shared_ptr<CReceiveCacheManager> manager_ = CReceiveCacheManager::Create();
};

TEST_F(ReceiveCacheTest, FactorySortsDatagramsByKindAndStream) {
  EXPECT_EQ(CReceiveCacheFactory::GetCacheKey(*Stream(42, 1)), 42);
  // The manager returns the same cache object for a second datagram of stream 42, so the order of
  // a stream is kept in one place.
  EXPECT_EQ(manager_->GetCache(*Stream(42, 1)), manager_->GetCache(*Stream(42, 2)));
  EXPECT_NE(manager_->GetCache(*Stream(42, 1)), manager_->GetCache(*Stream(43, 1)));
  EXPECT_EQ(CReceiveCacheFactory::GetCacheKey(*Protected(1)), -1);
  EXPECT_EQ(manager_->GetCache(*Protected(1))->GetBehavior()->GetPriority(), 1);

  // The factory is called directly here, and the flags of the datagram at hand decide: stream 44
  // yields a tolerant cache first and a strict one next.
  CReceiveCacheFactory::Created tolerant =
      CReceiveCacheFactory::CreateReceiveCache(*Stream(44, 1, kUnnumbered | kWhole), manager_);
  EXPECT_TRUE(std::dynamic_pointer_cast<CTolerantReceiveCache>(tolerant.cache));
  EXPECT_TRUE(std::dynamic_pointer_cast<const oxasiolib::CSpecificBehaviorDataStream>(tolerant.cache->GetBehavior()));
  CReceiveCacheFactory::Created strict = CReceiveCacheFactory::CreateReceiveCache(*Stream(44, 1), manager_);
  EXPECT_FALSE(std::dynamic_pointer_cast<CTolerantReceiveCache>(strict.cache));
}

TEST_F(ReceiveCacheTest, CommandWithoutBehaviourGetsNoCache) {
  LogCapture log;
  CReceiveCacheFactory::Created created =
      CReceiveCacheFactory::CreateReceiveCache(*Datagram(3, kNumbered | kWhole, udptest::Frame(57, {0, 0})), manager_);
  EXPECT_FALSE(created.cache);
  EXPECT_EQ(created.key, 0);
  std::vector<std::wstring> lines;
  for (const auto& [level, text] : log.Lines()) {
    if (level == 400 && text.find(L"CReceiveCacheFactory::CreateSpecificBehavior(): Invalid CCmdType 57 UDP buffer dump ") !=
                            std::wstring::npos)
      lines.push_back(text);
  }
  // The lines are counted before the manager is asked about the same command, so both stem from
  // the single CreateReceiveCache call above.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_FALSE(manager_->GetCache(*Datagram(3, kNumbered | kWhole, udptest::Frame(57, {0, 0}))));
  // A refused command must not leave an empty entry behind in the manager.
  EXPECT_EQ(manager_->GetCacheCount(), 0u);

  // A long payload is shown by its first 1,024 bytes only.
  log.Clear();
  const Bytes frame = udptest::Frame(57, Bytes(1995, 0x61));
  EXPECT_FALSE(manager_->GetCache(*Datagram(4, kNumbered | kWhole, frame)));
  const std::wstring dump = oxhelper::HexDump(frame.data(), 1024);
  bool cut = false;
  for (const auto& [level, text] : log.Lines()) {
    // The size test keeps the subtraction from wrapping. Comparing the end of the line proves the
    // cut: a dump of the whole frame would end in 0x61 bytes only, while the expected one starts
    // with the frame's header.
    if (level == 400 && text.size() >= dump.size() && text.compare(text.size() - dump.size(), dump.size(), dump) == 0)
      cut = true;
  }
  EXPECT_TRUE(cut);
}

TEST_F(ReceiveCacheTest, ProtectedBehaviourStripsTheOuterFrame) {
  oxasiolib::CSpecificBehaviorProtected behavior;
  // 9 payload bytes: the outer header and the protection number, nothing inside.
  std::shared_ptr<IUdpCmdBuffer> nine =
      Datagram(1, kNumbered | kWhole, Bytes{0x17, 0x24, 0x70, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00});
  // The number is read from the last four bytes, 05 00 00 00 in little endian, which gives 5.
  EXPECT_EQ(behavior.GetLocalId(*nine).GetValue(), 5u);
  EXPECT_TRUE(behavior.GetLocalId(*nine).IsValid());
  behavior.ExecuteCCmdSideEffects(*nine);
  EXPECT_EQ(nine->GetStreamBuf().size(), 0u);

  LogCapture log;
  // With one byte less the number is incomplete: the local number is invalid, and the buffer keeps
  // all 8 bytes instead of being stripped.
  std::shared_ptr<IUdpCmdBuffer> eight = Datagram(1, kNumbered | kWhole, Bytes{0x17, 0x24, 0x70, 0x03, 0x00, 5, 0, 0});
  EXPECT_FALSE(behavior.GetLocalId(*eight).IsValid());
  behavior.ExecuteCCmdSideEffects(*eight);
  EXPECT_EQ(eight->GetStreamBuf().size(), 8u);
  EXPECT_TRUE(log.Contains(L"CSpecificBehaviorProtected::ExecuteCCmdSideEffects(): length is only 8 bytes", 300));

  // Delivered through its cache, a protected datagram is the inner command.
  std::shared_ptr<IUdpCmdBuffer> delivered = Deliver(Protected(1), true);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(udptest::Payload(*delivered), udptest::Frame(57, {0, 0}));
}

TEST_F(ReceiveCacheTest, StrictCacheDeliversInLocalOrder) {
  LogCapture log;
  EXPECT_EQ(LocalId(Deliver(Stream(1, 7), true)), 7);
  EXPECT_EQ(LocalId(Deliver(Stream(1, 9), false)), -1);
  // Number 8 closes the gap after 7 and is returned at once. The held 9 is now in line, but only
  // the next request to the manager brings it out.
  EXPECT_EQ(LocalId(Deliver(Stream(1, 8), false)), 8);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), 9);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), -1);
  // A copy of a delivered one is dropped.
  EXPECT_EQ(LocalId(Deliver(Stream(1, 8), false)), -1);
  EXPECT_TRUE(log.Contains(L"PLC - DeliverOrCache: localID=8, lastDelivered=9 globalID=8", 100));
  EXPECT_EQ(LocalId(TakeNextDeliverable()), -1);

  // Without the hint, a fresh cache waits for its first number to follow none.
  EXPECT_EQ(LocalId(Deliver(Stream(2, 5), false)), -1);
  // GetCache only looks up the cache, so the copy passed here does not add to the count of one.
  EXPECT_EQ(manager_->GetCache(*Stream(2, 5))->GetHeldCount(), 1u);
}

TEST_F(ReceiveCacheTest, HeldProtectedCommandHoldsBackDataStreams) {
  EXPECT_TRUE(Deliver(Protected(1), true));
  EXPECT_FALSE(Deliver(Protected(3), false));
  // Number 3 waits for 2, and while it is held the protected cache's priority of 1 is the highest
  // pending.
  EXPECT_EQ(manager_->GetHighestPendingPriority(), 1);
  // The data stream is in order but waits behind the protected cache.
  EXPECT_EQ(LocalId(Deliver(Stream(5, 1), true)), -1);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), -1);
  std::shared_ptr<IUdpCmdBuffer> two = Deliver(Protected(2), false);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->GetCCmdType(), 57);
  std::shared_ptr<IUdpCmdBuffer> three = TakeNextDeliverable();
  ASSERT_TRUE(three);
  EXPECT_EQ(three->GetCCmdType(), 57);
  // Taking 3 empties the protected cache. The highest pending priority falls to 0 although stream
  // 5 still holds its datagram, which can now be handed out.
  EXPECT_EQ(manager_->GetHighestPendingPriority(), 0);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), 1);
}

TEST_F(ReceiveCacheTest, TolerantCacheReassemblesCommandsOfSeveralParts) {
  const std::uint8_t u = kUnnumbered;
  EXPECT_EQ(LocalId(Deliver(Stream(3, 12, u | kLast), false)), -1);
  EXPECT_EQ(LocalId(Deliver(Stream(3, 10, u | kFirst), false)), -1);
  // A whole command passes at once whatever is held.
  EXPECT_EQ(LocalId(Deliver(Stream(3, 30, u | kWhole), false)), 30);
  // Part 11 completes the run 10, 11, 12. The call returns the first part of the run, not the
  // datagram just passed in, and the other two follow on request.
  EXPECT_EQ(LocalId(Deliver(Stream(3, 11, u | kMiddle), false)), 10);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), 11);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), 12);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), -1);
}

TEST_F(ReceiveCacheTest, TolerantCacheDeliversNothingTwice) {
  const std::uint8_t u = kUnnumbered;
  EXPECT_EQ(LocalId(Deliver(Stream(3, 0, u | kFirst), false)), -1);
  EXPECT_EQ(LocalId(Deliver(Stream(3, 1, u | kLast), false)), 0);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), 1);
  // After the last part nothing is in line: a copy of part 0 is not delivered again.
  EXPECT_EQ(LocalId(Deliver(Stream(3, 0, u | kFirst), false)), -1);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), -1);
  EXPECT_EQ(LocalId(TakeNextDeliverable()), -1);
}

TEST_F(ReceiveCacheTest, TolerantCacheTrimsTheOldestHalf) {
  std::shared_ptr<IUdpCmdBuffer> first = Stream(6, 1, kUnnumbered | kMiddle);
  std::shared_ptr<CUDPReceiveCache> cache = manager_->GetCache(*first);
  // Middle parts alone never complete a command, so all of them stay held until the limit is
  // passed.
  for (std::uint32_t i = 1; i <= 1025; ++i) cache->DeliverOrCache(Stream(6, i, kUnnumbered | kMiddle), false);
  // Each arrival trims only past 1024 held: the 1025th arrival itself trimmed.
  EXPECT_EQ(cache->GetHeldCount(), 512u);
  // The 1025th arrival drops numbers 1 to 513 and keeps 514 to 1025, which are 512. The highest
  // dropped number then counts as the last delivered.
  EXPECT_EQ(cache->GetLastDelivered().GetValue(), 513u);
}

}  // namespace

}  // namespace oxtest::receive_cache_test
