/*
 * Checks how reliable UDP numbers, holds, releases and resends its datagrams. A command becomes a
 * datagram in the factory, AssignPacketNumber numbers it, and PrepareBufferForSend stamps the
 * acknowledgement number and puts it into the send cache. From there Acknowledge releases it, or
 * HandleResendPackets hands it to the recording channel once more. The order matters: a datagram
 * is numbered before it is prepared, because the cache finds it by its number. The last tests
 * cover the legacy control, copies of the cache and the flush commands built from it.
 */
#include "transport/udp/PacketFlowControl.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "support/LogCapture.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/IPacketLossControlAccess.h"
#include "transport/udp/PacketFlowControlLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace oxtest::packet_flow_control_test {

namespace {

using oxasiolib::CUDPSendCache;
using oxasiolib::IUdpCmdBuffer;
using oxasiolib::PacketFlowControl;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UdpStatistics;
using udptest::Bytes;

// Supplies the number that PrepareBufferForSend stamps as acknowledgement; ack is public so that a
// test can change it between two datagrams.
class FixedLossControl : public oxasiolib::IPacketLossControlAccess {
 public:
  UdpPacketNumber GetAckNumber() const override { return ack; }
  UdpPacketNumber ack{77};
};

// length counts the data alone, without the 5-byte command header. The default flags let a
// data-stream type be numbered; passing 0x04 instead makes the command unnumbered.
oxhelper::CCommand Command(std::uint16_t type, std::size_t length, std::uint8_t flags = 3) {
  std::vector<std::uint8_t> data(length, 0x33);
  oxhelper::CCommand command(type, data.data(), static_cast<std::uint32_t>(data.size()));
  command.SetFlags(flags);
  return command;
}

// Builds a request for the inclusive range first to last. The fields take 2 + 2 + 4 + 4 = 12
// bytes, the size the leading 12 states and the least the handler accepts.
oxhelper::CCommand ResendRequest(std::uint32_t first, std::uint32_t last) {
  Bytes data;
  udptest::PutLE16(data, 12);
  udptest::PutLE16(data, 0);
  udptest::PutLE32(data, first);
  udptest::PutLE32(data, last);
  return oxhelper::CCommand(110, data.data(), static_cast<std::uint32_t>(data.size()));
}

class PacketFlowControlTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    // The loss control and the callback are in place before Start.
    flow_->SetPacketLossControl(loss_);
    flow_->SetCanSendCallback([this]() { ++canSend_; });
    flow_->Start();
  }
  void TearDown() override { flow_->Shutdown(); }

  // A datagram of the command, numbered as the connection queues it.
  std::shared_ptr<IUdpCmdBuffer> Queue(const oxhelper::CCommand& command) {
    std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(command);
    flow_->AssignPacketNumber(*buffer);
    return buffer;
  }
  // Queued and written: a data-stream datagram whose payload has `payload` bytes.
  std::shared_ptr<IUdpCmdBuffer> Send(std::size_t payload = 100) {
    // The payload includes the 5-byte command header, so 100 means 95 data bytes. A payload below
    // 5 would wrap the unsigned length.
    std::shared_ptr<IUdpCmdBuffer> buffer = Queue(Command(107, payload - 5));
    flow_->PrepareBufferForSend(buffer);
    return buffer;
  }
  // Packet numbers in the order the channel got them. The list grows over all requests until a
  // test clears channel_->prepared.
  std::vector<std::uint32_t> Resent() const {
    std::vector<std::uint32_t> out;
    for (const auto& buffer : channel_->prepared) out.push_back(buffer->GetPacketNumber().GetValue());
    return out;
  }

  // Declaration order matters here: the factory and the flow control are built from stats_, and
  // the flow control from channel_ as well, so those must be initialised first.
  std::shared_ptr<UdpStatistics> stats_ = std::make_shared<UdpStatistics>(7);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
  std::shared_ptr<udptest::RecordingControlChannel> channel_ = std::make_shared<udptest::RecordingControlChannel>();
  std::shared_ptr<FixedLossControl> loss_ = std::make_shared<FixedLossControl>();
  std::shared_ptr<PacketFlowControl> flow_ =
      PacketFlowControl::Create(channel_, stats_, boost::asio::make_strand(io_));
  int canSend_ = 0;
};

TEST_F(PacketFlowControlTest, NumbersOnlyDataStreamTypesAndProtectedOnesTwice) {
  std::shared_ptr<IUdpCmdBuffer> heartbeat = Queue(Command(108, 4));
  EXPECT_EQ(heartbeat->GetPacketNumber().GetValue(), 0u);
  EXPECT_EQ(heartbeat->GetFlags() & 0x08, 0);

  // Gets number 1 although a heartbeat was queued before it: a datagram left unnumbered uses up no
  // number.
  std::shared_ptr<IUdpCmdBuffer> first = Queue(Command(107, 20));
  EXPECT_EQ(first->GetPacketNumber().GetValue(), 1u);
  EXPECT_EQ(first->GetFlags() & 0x08, 0x08);

  // Protected datagrams (type 57) take the next packet number and their own
  // protection numbers from 1.
  std::shared_ptr<IUdpCmdBuffer> p1 = Queue(Command(57, 20));
  std::shared_ptr<IUdpCmdBuffer> p2 = Queue(Command(57, 20));
  EXPECT_EQ(p1->GetPacketNumber().GetValue(), 2u);
  EXPECT_EQ(p2->GetPacketNumber().GetValue(), 3u);
  // The protection number sits at offset 16 on the wire, behind the 11-byte datagram header and
  // the 5-byte command header. Here p1 has packet number 2 but protection number 1, so the two
  // counters are separate.
  EXPECT_EQ(oxplatform::GetUInt32LE(udptest::Wire(*p1).data() + 16), 1u);
  EXPECT_EQ(oxplatform::GetUInt32LE(udptest::Wire(*p2).data() + 16), 2u);

  // Unnumbered by its command: flags 0x0C, number 0, never held.
  std::shared_ptr<IUdpCmdBuffer> unnumbered = Queue(Command(107, 20, 0x04));
  EXPECT_EQ(unnumbered->GetFlags() & 0x0C, 0x0C);
  EXPECT_EQ(unnumbered->GetPacketNumber().GetValue(), 0u);
  flow_->PrepareBufferForSend(unnumbered);
  EXPECT_TRUE(flow_->GetSendCache().GetHeld().empty());
  // Follows 3 directly, since the unnumbered datagram took nothing from the sequence.
  EXPECT_EQ(Queue(Command(107, 20))->GetPacketNumber().GetValue(), 4u);
}

TEST_F(PacketFlowControlTest, FreshControlNumbersProtectedFromOne) {
  std::shared_ptr<IUdpCmdBuffer> p1 = Queue(Command(57, 20));
  std::shared_ptr<IUdpCmdBuffer> p2 = Queue(Command(57, 20));
  EXPECT_EQ(p1->GetPacketNumber().GetValue(), 1u);
  EXPECT_EQ(p2->GetPacketNumber().GetValue(), 2u);
  EXPECT_EQ(oxplatform::GetUInt32LE(udptest::Wire(*p1).data() + 16), 1u);
  EXPECT_EQ(oxplatform::GetUInt32LE(udptest::Wire(*p2).data() + 16), 2u);
}

TEST_F(PacketFlowControlTest, PrepareHoldsStampsAndTracksHighestSent) {
  EXPECT_FALSE(flow_->GetHighestSentPacketNumber().IsValid());
  std::shared_ptr<IUdpCmdBuffer> a = Send();
  std::shared_ptr<IUdpCmdBuffer> b = Send();
  EXPECT_EQ(a->GetAckNumber().GetValue(), 77u);
  EXPECT_EQ(flow_->GetHighestSentPacketNumber().GetValue(), 2u);
  EXPECT_EQ(flow_->GetSendCache().GetHeld().size(), 2u);
  // Two payloads of 100 bytes; the datagram headers aren't counted towards the cache.
  EXPECT_EQ(flow_->GetSendCache().GetHeldBytes(), 200u);
  EXPECT_EQ(flow_->GetSendCache().Get(UdpPacketNumber(2)), b);
  EXPECT_EQ(flow_->GetFreeSendCache(), 40960u);  // the constant, whatever is held

  // A bypass datagram (a resent one) is stamped but not held again.
  std::shared_ptr<IUdpCmdBuffer> control = Queue(Command(111, 8));
  control->SetBypass(true);
  // Changed after queueing and before preparing: the datagram carries 78, so the acknowledgement
  // is read when it is prepared, not when it is numbered.
  loss_->ack = UdpPacketNumber(78);
  flow_->PrepareBufferForSend(control);
  EXPECT_EQ(control->GetAckNumber().GetValue(), 78u);
  EXPECT_EQ(flow_->GetSendCache().GetHeld().size(), 2u);
}

TEST_F(PacketFlowControlTest, FullCacheStopsSendingUntilAcknowledgementFreesIt) {
  std::vector<std::shared_ptr<IUdpCmdBuffer>> sent;
  for (int i = 0; i < 40; ++i) sent.push_back(Send(1000));
  // 40 datagrams make 40,000 bytes, still under the capacity of 40,960. The 41st takes the cache
  // over it and is held all the same; the limit shows in CanSend and doesn't refuse a datagram.
  sent.push_back(Send(1000));  // 41,000 bytes held
  EXPECT_FALSE(flow_->CanSend());
  EXPECT_EQ(stats_->Get(UdpStatistics::SendCacheFull), 1);

  flow_->Acknowledge(UdpPacketNumber(0));  // frees nothing
  EXPECT_EQ(canSend_, 0);
  flow_->Acknowledge(UdpPacketNumber(1));  // 40,000 held
  EXPECT_EQ(canSend_, 1);
  EXPECT_TRUE(flow_->CanSend());
  flow_->Acknowledge(UdpPacketNumber(2));  // was not over: no call
  EXPECT_EQ(canSend_, 1);
}

TEST_F(PacketFlowControlTest, AcknowledgedHandlersRunAfterRelease) {
  std::vector<std::uint32_t> acknowledged;
  for (int i = 0; i < 3; ++i) {
    std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(Command(107, 20));
    // The first argument is the handler for sent, left empty here, and the second the one for
    // acknowledged.
    buffer->SetHandlers({}, [this, &acknowledged, i](const boost::system::error_code& ec) {
      EXPECT_FALSE(ec);
      // The handler may send again: the cache is consistent by then.
      acknowledged.push_back(static_cast<std::uint32_t>(i));
      if (i == 0) Send();
    });
    flow_->AssignPacketNumber(*buffer);
    flow_->PrepareBufferForSend(buffer);
  }
  // Acknowledgements are cumulative: 2 releases numbers 1 and 2, whose handlers have the indices 0
  // and 1. The first handler sends number 4 meanwhile, so 3 and 4 remain.
  flow_->Acknowledge(UdpPacketNumber(2));
  EXPECT_EQ(acknowledged, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(flow_->GetSendCache().GetHeld().size(), 2u);  // 3 and the one sent by the handler
  EXPECT_EQ(flow_->GetSendCache().GetFirstPacketNumber().GetValue(), 3u);
}

// An acknowledgement of numbers not sent yet (forged, or of another path)
// completes nothing: the datagrams sent stay held until the partner
// acknowledges them, so a lost one can still be sent again.
TEST_F(PacketFlowControlTest, AnAcknowledgementPastTheHighestNumberSentReleasesNothing) {
  std::vector<std::uint32_t> acknowledged;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(Command(107, 20));
    buffer->SetHandlers({}, [&acknowledged, i](const boost::system::error_code&) { acknowledged.push_back(i); });
    flow_->AssignPacketNumber(*buffer);
    flow_->PrepareBufferForSend(buffer);
  }
  // 4 is just one past the highest number sent, the nearest value that must be refused. Each
  // refusal is counted and the cache stays as it was.
  for (const std::uint32_t forged : {4u, 5u, 1000u}) {
    flow_->Acknowledge(UdpPacketNumber(forged));
    EXPECT_TRUE(acknowledged.empty()) << forged;
    EXPECT_EQ(flow_->GetSendCache().GetHeld().size(), 3u) << forged;
  }
  EXPECT_EQ(flow_->GetRefusedAcknowledgements(), 3u);
  // All three can still be resent, which shows that the refused acknowledgements let go of
  // nothing.
  flow_->HandleResendPackets(ResendRequest(1, 3));
  EXPECT_EQ(Resent(), (std::vector<std::uint32_t>{1, 2, 3}));

  // Exactly the highest number sent is the largest acknowledgement accepted, and it releases
  // everything.
  flow_->Acknowledge(UdpPacketNumber(3));
  EXPECT_EQ(acknowledged, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(flow_->GetSendCache().GetHeld().empty());
}

TEST_F(PacketFlowControlTest, ResendsHeldNumbersOfTheRequestedRange) {
  for (int i = 0; i < 5; ++i) Send();
  flow_->Acknowledge(UdpPacketNumber(2));  // 3, 4 and 5 held
  struct Case {
    std::uint32_t first, last;
    std::vector<std::uint32_t> resent;
    int notFound;
  };
  // Both ends of a range are included, and each number asked for but not held counts as not found:
  // 4 to 9 asks for six, two are held, four are missing. A reversed range such as 5 to 3 is empty
  // and counts nothing.
  const std::vector<Case> cases = {
      {5, 3, {}, 0},
      {3, 5, {3, 4, 5}, 0},
      {1, 3, {3}, 2},
      {4, 9, {4, 5}, 4},
      {6, 6, {}, 1},
  };
  for (const Case& c : cases) {
    // The channel's list and the statistics carry on from case to case, so the list is cleared and
    // the counters are compared as differences.
    channel_->prepared.clear();
    const int before = stats_->Get(UdpStatistics::NotFound);
    const int performed = stats_->Get(UdpStatistics::ResendPerformed);
    flow_->HandleResendPackets(ResendRequest(c.first, c.last));
    EXPECT_EQ(Resent(), c.resent) << c.first << ".." << c.last;
    EXPECT_EQ(stats_->Get(UdpStatistics::NotFound) - before, c.notFound) << c.first << ".." << c.last;
    EXPECT_EQ(stats_->Get(UdpStatistics::ResendPerformed) - performed, static_cast<int>(c.resent.size()));
  }
}

TEST_F(PacketFlowControlTest, ResendWithAGapInTheCacheCountsOneNotFound) {
  // 3 and 5 held, 4 not: its datagram went out unnumbered-by-cache (bypass).
  for (int i = 0; i < 3; ++i) Send();
  flow_->Acknowledge(UdpPacketNumber(2));
  // Takes number 4 but never enters the cache because of its bypass mark, so the next Send is held
  // as 5 and leaves a gap.
  std::shared_ptr<IUdpCmdBuffer> four = Queue(Command(107, 20));
  four->SetBypass(true);
  flow_->PrepareBufferForSend(four);
  Send();
  ASSERT_EQ(flow_->GetSendCache().GetHeld().size(), 2u);
  flow_->HandleResendPackets(ResendRequest(3, 5));
  EXPECT_EQ(Resent(), (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(stats_->Get(UdpStatistics::NotFound), 1);
  // Counts the numbers asked for, not the requests: 3 to 5 is one request for three, found or not.
  EXPECT_EQ(flow_->GetResendRequestCount(), 3u);
  EXPECT_THROW(flow_->GetSendCache().Get(UdpPacketNumber(4)), oxasiolib::CUDPSendCacheException);
  // EXPECT_THROW checks the type alone, so the call is repeated to read the code the exception
  // carries.
  try {
    flow_->GetSendCache().Get(UdpPacketNumber(4));
  } catch (const oxasiolib::CUDPSendCacheException& e) {
    EXPECT_EQ(e.GetCode(), UdpStatistics::NotFound);
  }
}

TEST_F(PacketFlowControlTest, WidestRequestVisitsOnlyHeldDatagrams) {
  // A peer asking for 1 .. 0x7FFFFFFF: the two held ones go out, the rest is
  // counted at once (saturating), without walking two billion numbers.
  Send();
  Send();
  flow_->HandleResendPackets(ResendRequest(1, 0x7FFFFFFF));
  EXPECT_EQ(Resent(), (std::vector<std::uint32_t>{1, 2}));
  // The range holds 0x7FFFFFFF numbers, of which two are found. The same request again would take
  // the counter past the largest int, so it stays there.
  EXPECT_EQ(stats_->Get(UdpStatistics::NotFound), 0x7FFFFFFF - 2);
  flow_->HandleResendPackets(ResendRequest(1, 0x7FFFFFFF));
  EXPECT_EQ(stats_->Get(UdpStatistics::NotFound), std::numeric_limits<int>::max());

  // Ranges that wrap around 0 and ranges that begin before the held numbers.
  channel_->prepared.clear();
  // Runs forward over the wrap: 0xFFFFFFF0 to 0xFFFFFFFF, then 0 and 1. Number 2 is held too but
  // lies outside, so only 1 is resent.
  flow_->HandleResendPackets(ResendRequest(0xFFFFFFF0, 1));
  EXPECT_EQ(Resent(), (std::vector<std::uint32_t>{1}));
}

TEST_F(PacketFlowControlTest, ShortResendRequestIsLoggedAndIgnored) {
  // Something is held, so an empty list below means that the request was ignored, not that there
  // was nothing to send.
  Send();
  LogCapture log;
  Bytes data(10, 0);
  flow_->HandleResendPackets(oxhelper::CCommand(110, data.data(), 10));
  EXPECT_TRUE(channel_->prepared.empty());
  EXPECT_TRUE(
      log.Contains(L"UdpConnection[10]::PacketFlowControl:HandleResendPackets size is 10 bytes, expected bytes: 12", 300));
}

TEST_F(PacketFlowControlTest, LegacyNeitherNumbersNorHolds) {
  auto legacy = oxasiolib::PacketFlowControlLegacy::Create(boost::asio::make_strand(io_));
  std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(Command(107, 20));
  legacy->AssignPacketNumber(*buffer);
  legacy->PrepareBufferForSend(buffer);
  EXPECT_EQ(buffer->GetPacketNumber().GetValue(), 0u);
  EXPECT_EQ(buffer->GetFlags() & 0x08, 0);
  // The legacy control can send although its free cache is 0: it holds nothing, so the capacity of
  // 0 is no limit.
  EXPECT_TRUE(legacy->CanSend());
  EXPECT_EQ(legacy->GetFreeSendCache(), 0u);
  EXPECT_EQ(legacy->CopySendCache()->GetCapacity(), 0u);
  EXPECT_TRUE(legacy->CopySendCache()->GetHeld().empty());
}

TEST_F(PacketFlowControlTest, CopySharesDatagramsAndCollectsHandlers) {
  int sentCalls = 0;
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(Command(107, 20));
    // Only the first datagram gets a handler, and only for sent. CollectHandlers skips empty ones,
    // hence one sent handler and no acknowledged one from two datagrams.
    if (i == 0) buffer->SetHandlers([&sentCalls](const boost::system::error_code&) { ++sentCalls; }, {});
    flow_->AssignPacketNumber(*buffer);
    flow_->PrepareBufferForSend(buffer);
  }
  std::shared_ptr<CUDPSendCache> copy = flow_->CopySendCache();
  EXPECT_EQ(copy->GetCapacity(), 40960u);
  EXPECT_EQ(copy->GetHeldBytes(), flow_->GetSendCache().GetHeldBytes());
  EXPECT_EQ(copy->Get(UdpPacketNumber(1)), flow_->GetSendCache().Get(UdpPacketNumber(1)));
  // Empties the original alone. The copy shares the datagrams but keeps its own list, so it still
  // holds both.
  flow_->Acknowledge(UdpPacketNumber(2));
  EXPECT_EQ(copy->GetHeld().size(), 2u);
  std::vector<CUDPSendCache::CompletionHandler> sent, acknowledged;
  copy->CollectHandlers(sent, acknowledged);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(acknowledged.empty());
}

TEST_F(PacketFlowControlTest, FlushCommandsCarryHeldDatagramsInBoundedCommands) {
  for (int i = 0; i < 40; ++i) Send(1000);
  const std::vector<oxhelper::CCommand> commands = flow_->GetSendCache().MakeFlushCommands();
  ASSERT_EQ(commands.size(), 2u);
  const auto header = [](const oxhelper::CCommand& c) { return Bytes(c.GetData(), c.GetData() + 12); };
  EXPECT_EQ(commands[0].GetCommandType(), 113);
  EXPECT_EQ(header(commands[0]), (Bytes{0x0C, 0x00, 0x80, 0x7D, 0x20, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(header(commands[1]), (Bytes{0x0C, 0x00, 0x60, 0x1F, 0x08, 0, 0, 0, 1, 0, 0, 0}));
  // Each datagram costs 4 bytes for its number plus its payload: 32 × 4 + 32 × 1,000 = 32,128
  // behind the 12-byte header. One more would exceed the bound, so the other 8 go into a second
  // command.
  EXPECT_EQ(commands[0].GetLength(), 12u + 32128u);
  // Numbers ascending, then the payloads as held.
  const std::uint8_t* second = commands[1].GetData();
  EXPECT_EQ(oxplatform::GetUInt32LE(second + 12), 33u);
  // The eighth and last number of the second command. Its eight numbers fill 32 bytes, so the
  // payloads begin at 12 + 32.
  EXPECT_EQ(oxplatform::GetUInt32LE(second + 12 + 4 * 7), 40u);
  const Bytes payload = udptest::Payload(*flow_->GetSendCache().Get(UdpPacketNumber(33)));
  EXPECT_EQ(Bytes(second + 12 + 32, second + 12 + 32 + 1000), payload);

  // One datagram too large for the bound still travels, alone.
  CUDPSendCache cache(1 << 20);
  std::shared_ptr<IUdpCmdBuffer> large = factory_->CreateCmdBuffer(Command(107, 32760));
  ASSERT_NE(large, nullptr);
  large->SetPacketNumber(UdpPacketNumber(9));
  cache.Add(large);
  const std::vector<oxhelper::CCommand> alone = cache.MakeFlushCommands();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(oxplatform::GetUInt32LE(alone[0].GetData() + 4), 1u);
  EXPECT_EQ(alone[0].GetData()[8], 1);
  // An empty cache gives no command at all, rather than one with a count of 0.
  EXPECT_TRUE(CUDPSendCache(10).MakeFlushCommands().empty());
}

}  // namespace

}  // namespace oxtest::packet_flow_control_test
