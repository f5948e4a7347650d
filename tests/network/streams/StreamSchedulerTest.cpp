// The send scheduler of the stream manager's sending half, on a manual clock:
// which stream goes next, how large a batch is and which of its packets
// starts the next one, and what the partner's congestion control and bucket
// acknowledgements do.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/session/SessionControl.h"
#include "network/streams/DataStreamOut.h"
#include "network/streams/StreamManagerOutgoing.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/streams/StreamManagerRig.h"
#include "tests/support/LogCapture.h"

namespace oxtest::streamstest::scheduler_test {
namespace {

std::uint32_t PacketStream(const oxhelper::CCommand& packet) {
  const std::uint8_t* data = packet.GetData();
  return static_cast<std::uint32_t>(data[8] | data[9] << 8 | data[10] << 16 | data[11] << 24);
}

oxhelper::CCommand CongestionControl(std::uint8_t type, std::int32_t mode, bool trailingByte = false) {
  oxhelper::BCommand command(type, 9, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(100, mode);
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  std::vector<std::uint8_t> data(bytes.second.get(), bytes.second.get() + bytes.first);
  if (trailingByte) data.push_back(0);
  return oxhelper::CCommand(62, data.data(), static_cast<std::uint32_t>(data.size()));
}

// The product's session control on the rig's service and clock.
oxnetwork::SessionControlEnvironment ControlEnvironment(StreamManagerRig& rig) {
  oxnetwork::SessionControlEnvironment environment;
  environment.io = &rig.world.io;
  environment.timers = rig.world.clock->Factory();
  return environment;
}

class StreamSchedulerTest : public ::testing::Test, public StreamManagerRig {
 protected:
  // A command of `size` payload bytes for the explicit stream.
  void SendOn(std::uint32_t streamId, std::int32_t marker, std::size_t size = 8) {
    auto command = Data(0, marker, size);
    command->AddParamInt(246, static_cast<std::int32_t>(streamId));
    Send(command);
  }
  void Advance(std::int64_t milliseconds) { world.clock->Advance(boost::posix_time::milliseconds(milliseconds)); }
  // Sends `bytesPerSecond` in each of `seconds` seconds, everything completed at once.
  void Throughput(std::uint32_t streamId, std::size_t bytesPerSecond, int seconds) {
    for (int second = 0; second < seconds; ++second) {
      SendOn(streamId, second, bytesPerSecond);
      Router().CompleteAll();
      world.Pump();
      Advance(1000);
    }
  }

  LogCapture log;
};

// A stream on which a producer queues a command and activates the stream
// just after the send loop, having taken a packet, found the queue empty, and
// before the loop acts on that answer: the moment another thread may hit.
class StreamFilledAfterTheLook : public oxnetwork::DataStreamOut {
 public:
  StreamFilledAfterTheLook(StreamManagerRig& rig, std::uint32_t streamId)
      : DataStreamOut(rig.world.io, StreamManagerRig::KeyBlock(), 1, false, false, 0, false), m_rig(rig) {
    m_streamId = streamId;
  }
  // The command the producer queues at the loop's next look after a packet.
  void QueueAfterNextLook(std::shared_ptr<oxhelper::BCommand> command) { m_next = std::move(command); }

  bool GetNextPacket(GetOutgoingPacketResult& result) override {
    const bool taken = DataStreamOut::GetNextPacket(result);
    m_armed = taken && m_next;
    return taken;
  }
  bool IsQueueEmpty() override {
    const bool empty = DataStreamOut::IsQueueEmpty();
    if (empty && m_armed) {
      m_armed = false;
      QueueCommand(std::exchange(m_next, nullptr), m_rig.MaxPacket() - 12);
      m_rig.Streams().GetOutgoing().ActivateStream(shared_from_this());
    }
    return empty;
  }

 private:
  StreamManagerRig& m_rig;
  std::shared_ptr<oxhelper::BCommand> m_next;
  bool m_armed = false;
};

// The producer's activation found the stream still active; the loop's
// removal must not then leave the new command unserved (the session would
// hang with data waiting).
TEST_F(StreamSchedulerTest, ACommandQueuedWhileTheLoopDropsTheEmptyStreamIsStillSent) {
  oxnetwork::StreamManagerOutgoing& outgoing = Streams().GetOutgoing();
  auto stream = std::make_shared<StreamFilledAfterTheLook>(*this, 97);
  stream->QueueCommand(DataOn(97, 1), MaxPacket() - 12);
  stream->QueueAfterNextLook(DataOn(97, 2));
  outgoing.ActivateStream(stream);
  outgoing.TriggerSend();
  world.Pump();
  const std::vector<HoldingPseudoRouter::Packet> packets = Router().Packets();
  ASSERT_EQ(packets.size(), 2u) << "the command queued at the look waits unserved";
  EXPECT_EQ(PacketStream(packets[1].command), 97u);
  EXPECT_EQ(outgoing.GetActiveStreamCount(), 0u);
}

// A stream that left the table (unregistered by the router, or closed at
// once) takes no command that was on its way to it before: the send loop
// does not pick it up again, and its queue, no longer charged to the
// session's budget, sends nothing after the stream's end.
TEST(StreamSchedulerLeftStreamTest, ACommandPostedBeforeTheStreamLeftIsNotSentAfter) {
  struct Case {
    const char* name;
    std::function<void(oxnetwork::StreamManagerOutgoing&)> leave;
  };
  const oxhelper::BCommand close(oxnetwork::StreamManagerOutgoing::kCloseStreamType, 6,
                                 std::shared_ptr<const oxhelper::BCommand>());
  const Case cases[] = {
      {"unregistered", [](oxnetwork::StreamManagerOutgoing& outgoing) { outgoing.RemoveStream(98); }},
      {"closed at once",
       [&close](oxnetwork::StreamManagerOutgoing& outgoing) { EXPECT_TRUE(outgoing.CloseStream(98, true, close)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamManagerRig rig;
    oxnetwork::StreamManagerOutgoing& outgoing = rig.Streams().GetOutgoing();
    rig.OpenStream(98);
    rig.Send(StreamManagerRig::DataOn(98, 1));
    ASSERT_EQ(rig.Router().PacketCount(), 1u);
    const std::shared_ptr<oxnetwork::DataStreamOut> stream = outgoing.FindStream(98);
    ASSERT_TRUE(stream);
    c.leave(outgoing);
    // Handed to the stream's work queue before it left, run after.
    outgoing.PostSendData(stream, StreamManagerRig::DataOn(98, 2));
    rig.world.Pump();
    EXPECT_EQ(rig.Router().PacketCount(), 1u);
    EXPECT_EQ(outgoing.GetActiveStreamCount(), 0u);
  }
}

TEST_F(StreamSchedulerTest, HigherPriorityGoesFirstUntilTheLowerOneHasWaitedTwoMillisecondsPerStep) {
  OpenStream(81, 192);
  OpenStream(82, 128);
  Router().holding = true;
  for (std::int32_t i = 0; i < 20; ++i) {
    SendOn(81, i);
    SendOn(82, i);
  }
  // One packet per batch; each batch completes 10 ms after the last.
  std::vector<std::uint32_t> order;
  for (int step = 0; step < 16; ++step) {
    ASSERT_EQ(Router().PacketCount(), order.size() + 1) << "one batch in flight at step " << step;
    order.push_back(PacketStream(Router().Packets().back().command));
    Advance(10);
    Router().CompleteNext();
    world.Pump();
  }
  // 81 was served at 0, 10, ..., 130 ms; at 140 ms 82 has waited 140 ms,
  // more than 81's last service plus 64 steps of 2 ms.
  const std::vector<std::uint32_t> expected = {81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 82, 81};
  EXPECT_EQ(order, expected);
}

TEST(StreamSchedulerBatchTest, MeasuredThroughputSizesTheBatch) {
  struct Case {
    std::size_t bytesPerSecond;
    std::int32_t packetsPerBatch;
  };
  for (const Case& c : {Case{500000, 1}, Case{1048576, 2}}) {
    StreamManagerRig rig;
    rig.OpenStream(91);
    auto sendOn = [&rig](std::int32_t marker, std::size_t size) {
      auto command = StreamManagerRig::Data(0, marker, size);
      command->AddParamInt(246, 91);
      rig.Send(command);
    };
    for (int second = 0; second < 10; ++second) {
      sendOn(second, c.bytesPerSecond);
      rig.world.clock->Advance(boost::posix_time::seconds(1));
    }
    EXPECT_EQ(rig.Streams().GetOutgoing().GetPacketsPerBatch(), 1) << "ten complete seconds are needed";
    sendOn(10, 8);
    EXPECT_EQ(rig.Streams().GetOutgoing().GetPacketsPerBatch(), c.packetsPerBatch) << c.bytesPerSecond;
  }
}

TEST_F(StreamSchedulerTest, ThePacketNearTheMiddleOfABatchStartsTheNext) {
  OpenStream(92);
  // 4 MiB/s for ten seconds: eight packets a batch.
  Throughput(92, 4u * 1024u * 1024u, 10);
  SendOn(92, 100, 8);
  world.Pump();
  ASSERT_EQ(Streams().GetOutgoing().GetPacketsPerBatch(), 8);

  const std::size_t room = MaxPacket() - 12 - 12;
  struct Case {
    const char* name;
    std::size_t bytes;  // of one command
    std::size_t gathered;
    std::size_t marked;
  };
  const Case cases[] = {
      {"full batch", room * 12, 8, 4},
      {"short batch", room * 2 + room / 2, 3, 2},
  };
  Router().holding = true;
  for (const Case& c : cases) {
    Router().ClearPackets();
    SendOn(92, 1, c.bytes);
    const std::vector<HoldingPseudoRouter::Packet> packets = Router().Packets();
    ASSERT_EQ(packets.size(), c.gathered) << c.name;
    std::vector<std::size_t> withCompletion;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (packets[i].hadCompletion) withCompletion.push_back(i);
    }
    // The mark, and the batch's last packet, whose send tells that the whole batch left.
    std::vector<std::size_t> reporting{c.marked};
    if (c.marked + 1 != c.gathered) reporting.push_back(c.gathered - 1);
    EXPECT_EQ(withCompletion, reporting) << c.name;
    // The rest of the command goes once the marked packet is out, not before.
    for (std::size_t i = 0; i < c.marked; ++i) ASSERT_TRUE(Router().CompleteAt(i)) << c.name;
    world.Pump();
    EXPECT_EQ(Router().PacketCount(), c.gathered) << c.name;
    while (Router().CompleteNext()) world.Pump();
    world.Pump();
    EXPECT_FALSE(Streams().GetOutgoing().IsBatchInFlight()) << c.name;
  }
}

TEST_F(StreamSchedulerTest, WhileABatchIsInFlightOnlyUrgentStreamsSend) {
  OpenStream(93, 128);
  OpenStream(94, 192, 5, false, true);
  Router().holding = true;
  SendOn(93, 1, (MaxPacket() - 24) * 3);
  ASSERT_EQ(Router().PacketCount(), 1u);
  SendOn(94, 2);
  SendOn(93, 3);
  const std::vector<HoldingPseudoRouter::Packet> packets = Router().Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(PacketStream(packets[1].command), 94u);
  ASSERT_TRUE(Router().CompleteAt(1));
  world.Pump();
  EXPECT_EQ(Router().PacketCount(), 2u) << "an urgent packet's send does not start a batch";
  Router().CompleteAll();
  world.Pump();
  EXPECT_GT(Router().PacketCount(), 2u);
}

// The session's end stops the carrier only once the packets the streams were
// given have been sent, those after the last batch's mark included: otherwise
// the partner loses the session's last commands (the end overtakes them).
TEST(StreamSchedulerEndTest, TheSessionsEndStopsTheCarrierOnlyOnceTheStreamsPacketsHaveBeenSent) {
  struct Case {
    const char* name;
    bool wideBatches;  // eight packets a batch
    std::size_t packets;  // of the command
  };
  // The last case's one batch is handed on before the end waits, and no
  // later batch follows whose sends would cover the packets after its mark.
  const Case cases[] = {{"one packet a batch", false, 3},
                        {"eight packets a batch", true, 16},
                        {"one last batch of eight", true, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamManagerRig rig;
    rig.session->sessionControl = std::make_unique<oxnetwork::SessionControl>(*rig.session, ControlEnvironment(rig));
    const auto router = sessiontest::ControlWorld::CarrierOf(*rig.world.remotes.front(), oxhelper::CarrierType::Router);
    rig.OpenStream(92);
    auto send = [&rig](std::int32_t marker, std::size_t size) {
      auto command = StreamManagerRig::Data(0, marker, size);
      command->AddParamInt(246, 92);
      rig.Send(command);
    };
    if (c.wideBatches) {
      for (int second = 0; second < 10; ++second) {
        send(second, 4u * 1024u * 1024u);
        rig.Router().CompleteAll();
        rig.world.Pump();
        rig.world.clock->Advance(boost::posix_time::seconds(1));
      }
      send(100, 8);
      rig.world.Pump();
      ASSERT_EQ(rig.Streams().GetOutgoing().GetPacketsPerBatch(), 8);
      rig.Router().ClearPackets();
    }
    rig.Router().holding = true;
    const std::size_t room = rig.MaxPacket() - 12 - 12;
    send(1, room * (c.packets - 1) + room / 2);
    rig.session->sessionControl->EndSession(5);
    std::size_t completed = 0;
    while (completed + 1 < c.packets) {
      ASSERT_TRUE(rig.Router().CompleteNext()) << completed;
      ++completed;
      rig.world.Pump();
      EXPECT_TRUE(router->stopReasons.empty()) << completed << " of " << c.packets << " packets sent";
    }
    EXPECT_EQ(rig.Router().PacketCount(), c.packets);
    ASSERT_TRUE(rig.Router().CompleteNext());
    rig.world.Pump();
    EXPECT_EQ(router->stopReasons, std::vector<std::uint16_t>{5});
  }
}

// A packet whose send never reports holds the end for a bounded time only.
TEST_F(StreamSchedulerTest, ThePacketsThatNeverReportHoldTheSessionsEndForThreeSecondsAtMost) {
  session->sessionControl = std::make_unique<oxnetwork::SessionControl>(*session, ControlEnvironment(*this));
  const auto router = sessiontest::ControlWorld::CarrierOf(*world.remotes.front(), oxhelper::CarrierType::Router);
  OpenStream(92);
  Router().holding = true;
  SendOn(92, 1);
  ASSERT_EQ(Router().PacketCount(), 1u);
  session->sessionControl->EndSession(5);
  world.Pump();
  Advance(oxnetwork::StreamManagerOutgoing::kWhenSentLimitMs - 1);
  world.Pump();
  EXPECT_TRUE(router->stopReasons.empty());
  Advance(1);
  world.Pump();
  EXPECT_EQ(router->stopReasons, std::vector<std::uint16_t>{5});
  EXPECT_TRUE(log.Contains(L"::WhenSent(): not sent within 3000 ms", 300));
}

TEST_F(StreamSchedulerTest, CongestionModeOneHoldsFlag106StreamsAndEndsTheBatchWithoutSpinning) {
  OpenStream(95, 128, 1, true);
  OpenStream(96, 128, 1, false);
  Streams().HandleCongestionControl(CongestionControl(1, 1));
  EXPECT_EQ(Streams().GetOutgoing().GetCongestionMode(), 1);

  SendOn(95, 1);
  EXPECT_EQ(Router().PacketCount(), 0u) << "the flag-106 stream waits";
  EXPECT_EQ(Streams().GetOutgoing().GetActiveStreamCount(), 1u);
  SendOn(96, 2);
  ASSERT_EQ(Router().PacketCount(), 1u) << "others go on";
  EXPECT_EQ(PacketStream(Router().Packets()[0].command), 96u);

  // Malformed control commands change nothing.
  Streams().HandleCongestionControl(CongestionControl(1, 2, true));
  world.Pump();
  EXPECT_EQ(Streams().GetOutgoing().GetCongestionMode(), 1);

  Streams().HandleCongestionControl(CongestionControl(1, 2));
  world.Pump();
  ASSERT_EQ(Router().PacketCount(), 2u) << "released by the next mode";
  EXPECT_EQ(PacketStream(Router().Packets()[1].command), 95u);
}

// A partner that floods the device with limit reports (type 2, which the
// device only sends) fills no log: the flood guard lets a few lines through.
TEST_F(StreamSchedulerTest, LimitReportsFromThePartnerPassTheFloodGuard) {
  for (int i = 0; i < 50; ++i) Streams().HandleCongestionControl(CongestionControl(2, 1));
  std::size_t lines = 0;
  bool omissionSaid = false;
  for (const auto& [level, text] : log.Lines()) {
    if (level == 300 && text.find(L"::ReceivedCmdCongestionControl(): unexpected CommandType=2") != std::wstring::npos) {
      ++lines;
      omissionSaid = omissionSaid || text.find(L"next log entries will be omitted") != std::wstring::npos;
    }
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 6u);
  EXPECT_TRUE(omissionSaid);
  EXPECT_EQ(Streams().GetOutgoing().GetCongestionMode(), 2) << "a report is not a mode";
}

TEST_F(StreamSchedulerTest, BucketAcknowledgementsAreCheckedForSizeAndStream) {
  const std::vector<std::uint8_t> eleven(11, 0);
  Streams().HandleBucketStreamAck(oxhelper::CCommand(117, eleven.data(), 11));
  EXPECT_TRUE(log.Contains(L"StreamManagerOutgoing::ReceivedCmdDataBucketStreamAck: Received command with wrong size: 11",
                           300));
  std::vector<std::uint8_t> sixteen(16, 0);
  sixteen[4] = 77;
  Streams().HandleBucketStreamAck(oxhelper::CCommand(117, sixteen.data(), 16));
  EXPECT_TRUE(log.Contains(L"StreamManagerOutgoing::ReceivedCmdDataBucketStreamAck: stream with ID=77 not found!", 200));
}

}  // namespace
}  // namespace oxtest::streamstest::scheduler_test
