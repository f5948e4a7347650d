/*
 * Drives the legacy data channel's sender, receiver and accumulator on a manual clock and checks
 * the bytes, packet numbers, log lines and session ends that result. Data given to an end is
 * queued, leaves in numbered packets through a recording sender, and is then read by the test or
 * handed to a second end. The receiving tests build the partner's packets by hand, with a cipher
 * keyed to match the end under test. Queued work runs only when the world is pumped, and a new
 * packet leaves only once the write before it is completed, so the order of sends, completions and
 * pumps matters.
 */
#include "network/streams/LegacyDataCmdSender.h"

#include "core/commands/StreamData.h"

#include "network/streams/LegacyDataAccumulator.h"
#include "network/streams/LegacyDataCmdReceiver.h"
#include "network/streams/OXCommandSender.h"
#include "network/session/SessionByteBudget.h"
#include "network/session/SessionControl.h"
#include "tests/network/streams/LegacyChannelWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace oxtest::legacy_data_channel_test {
namespace {

using legacytest::Hex;
using legacytest::LegacyEnd;
using legacytest::Payload;
using legacytest::Words;
using oxhelper::CarrierType;

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Twelve bytes long because the receiver takes the first 12 bytes of a stream as the channel
// header and hands them on as one command of type 53; a shorter or longer value would shift the
// commands that follow it.
const std::vector<std::uint8_t> kBanner = {0x4F, 0x58, 0x20, 0x30, 0x31, 0x31, 0x2E, 0x30, 0x30, 0x30, 0x00, 0x00};

// An OX command of the type with one 6-byte parameter: 13 bytes of wire form.
oxhelper::BCommand Thirteen(std::uint8_t type) {
  // Seven bytes come before the value (type, one byte, parameter number and a four-byte length),
  // so 7 + 6 gives the 13 bytes that the accumulator test cuts its pieces by.
  oxhelper::BCommand command(type);
  const std::vector<std::uint8_t> six = {1, 2, 3, 4, 5, 6};
  command.AddParam(2, six.data(), six.size());
  return command;
}

// An OX command of type 7 numbered by its parameter 9.
constexpr std::uint8_t kNumberParam = 9;
// The number lets a test tell commands apart after they have been reordered, since they share type
// 7.
oxhelper::BCommand Classed(std::int32_t number, std::int32_t priorityClass) {
  oxhelper::BCommand command(7);
  command.AddParamInt(kNumberParam, number);
  // Class 0 stands for "not given": the parameter is left out and the sender falls back to its
  // default class, 136.
  if (priorityClass != 0) command.AddParamInt(oxnetwork::LegacyDataCmdSender::kClassParam, priorityClass);
  return command;
}

// The clock scope is declared before the world, so the manual clock is in place while the world is
// built and is taken away only after the world is gone. Swapping the two members would let the
// world start or end on the real clock.
class LegacyDataChannelTest : public ::testing::Test {
 protected:
  legacytest::PlatformClockScope platformClock;
  streamstest::StreamsWorld world;
};

// ---- sending ----------------------------------------------------------------

TEST_F(LegacyDataChannelTest, TheBannerLeavesEncipheredInTheHeaderOfThePartnersVersion) {
  // The same banner is sent to a newer and an older partner. Version 41 gets a 12-byte header that
  // carries the enciphered flag and the class (C0 is 192); version 34 gets 8 bytes with only the
  // number and the acknowledgement, and its packet goes out as class 136.
  struct Case {
    const char* name;
    std::uint32_t version;
    std::uint16_t type;
    std::string header;
    std::uint32_t priority;
  };
  const Case cases[] = {
      {"version 41", 41, 106, "01 00 00 00 00 00 00 00 01 C0 00 00", 192},
      {"version 34", 34, 99, "01 00 00 00 00 00 00 00", 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyEnd end(world, CarrierType::Router, c.version);
    end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    oxhelper::BCommand banner(oxnetwork::OXCommandSender::kRawCommandType);
    banner.AddParam(oxnetwork::OXCommandSender::kRawParam, kBanner.data(), kBanner.size());
    // Goes in through the session's command sender rather than straight to the legacy sender, so
    // the routing of a raw command to the current data sender is exercised too.
    end.session->ProcessWithMember(end.session->oxCommandSender.get(), banner);
    world.Pump();
    ASSERT_EQ(end.sent->sends.size(), 1u);
    const auto& send = end.sent->sends[0];
    EXPECT_EQ(send.command.GetCommandType(), c.type);
    // The twelve enciphered bytes are the same for both versions: the header travels in the clear
    // and takes no part in the enciphering.
    EXPECT_EQ(Hex(Payload(send.command)), c.header + " 2E FE B3 5E 7F BE 3E 2C 2C F1 F9 93");
    EXPECT_EQ(send.command.GetPriorityClass(), c.priority);
    EXPECT_EQ(send.selection, CarrierType::BestCarrier);
    // A sent packet stays queued under its number until the partner acknowledges it, because it
    // may have to be sent again.
    ASSERT_NE(end.Sender().GetQueue().Find(1), nullptr);
    EXPECT_EQ(end.Sender().GetQueue().Count(), 1u);
    EXPECT_EQ(end.Tracer().lastSent, 1u);
  }
}

// With a target set, a command bypasses the numbered stream: it gets no packet number and is not
// kept, so it cannot be asked for again.
TEST_F(LegacyDataChannelTest, DirectedDataLeavesPlainAndUnnumberedToItsTarget) {
  LegacyEnd end(world);
  end.session->directedDataTarget = oxhelper::ParticipantIdentifier::FromClientAndSession(123456789, 42);
  end.Send(Classed(9, 0));
  ASSERT_EQ(end.sent->sends.size(), 1u);
  const auto payload = Payload(end.sent->sends[0].command);
  EXPECT_EQ(end.sent->sends[0].command.GetCommandType(), 109);
  // After the first word come a zero byte and the class (88 is 136), then the target in
  // little-endian form: 2A is session 42, and 15 CD 5B 07 is client 123456789.
  EXPECT_EQ(Hex(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 16)),
            "10 00 00 00 00 88 00 00 2A 00 00 00 15 CD 5B 07");
  EXPECT_EQ(end.sent->sends[0].selection, CarrierType::Router);
  EXPECT_TRUE(end.Sender().GetQueue().Empty());
  EXPECT_EQ(end.Tracer().lastSent, 0u);
}

TEST_F(LegacyDataChannelTest, NothingLeavesBeforeEncryptionThenOnePacketAtATimeHighestClassFirst) {
  LogCapture log;
  LegacyEnd end(world);
  // While encryption is only requested the sender must hold everything back, so the three commands
  // below pile up in their classes.
  end.session->encryptionStatus = oxnetwork::OXSessionInformation::kEncryptionRequested;
  end.Send(Classed(7, 0));
  end.Send(Classed(8, 64));
  end.SendRaw(kBanner);
  EXPECT_TRUE(end.sent->sends.empty());
  EXPECT_TRUE(log.Contains(L"::SendAllData(): encryption not ready!", 100));

  end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  // Setting the keys does not itself send what is waiting; Start makes the sender look at its
  // queues again.
  end.Sender().Start();
  world.Pump();
  ASSERT_EQ(end.sent->sends.size(), 1u);  // the next waits for the completion
  // A call completes only the writes made before it, and the completion lets one more packet out.
  // Two calls therefore take the count from 1 to 3.
  end.CompleteSends();
  end.CompleteSends();
  ASSERT_EQ(end.sent->sends.size(), 3u);
  const std::uint8_t classes[] = {192, 136, 64};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto payload = Payload(end.sent->sends[i].command);
    // Packets are numbered as they leave, not as they were given: the banner was given last but
    // goes first, as number 1.
    EXPECT_EQ(payload[0], i + 1);
    // Byte 9 of the 12-byte header is the class, here in falling order although the commands were
    // given as 136, 64, 192.
    EXPECT_EQ(payload[9], classes[i]);
  }
  EXPECT_TRUE(end.session->prioritisedSending.load());
}

// The session's end waits for what was given to send before it (a login's
// reject message in flight, its refusal and then the end queued on the
// strand behind it): the carrier stops only once the last packet has been
// written; at once when nothing waits; after the limit when a write never
// completes.
TEST_F(LegacyDataChannelTest, TheSessionsEndWaitsForTheDataGivenBeforeIt) {
  struct Case {
    const char* name;
    bool oneInFlight;  // a packet on its way before the rest is given
    bool oneQueued;    // a command given right before the end
    bool completeWrites;
    std::size_t writesBeforeStop;
  };
  const Case cases[] = {
      {"one in flight, one queued", true, true, true, 2},
      {"nothing given", false, false, true, 0},
      {"a write that never completes", false, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyEnd end(world);
    end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    oxnetwork::SessionControlEnvironment environment;
    environment.io = &world.io;
    environment.timers = world.clock->Factory();
    // A real session control takes the place of the recording one, so EndSession runs its true
    // course. The outcome is therefore read from the carrier's stop reasons and not from the
    // recorded ends.
    end.session->sessionControl = std::make_unique<oxnetwork::SessionControl>(*end.session, environment);
    const auto router = streamstest::StreamsWorld::CarrierOf(*end.remote, CarrierType::Router);
    if (c.oneInFlight) end.Send(Thirteen(47));
    // Given to the sender directly because Send would pump the world and write the packet at once;
    // here it has to be still waiting when the end is asked for.
    if (c.oneQueued) end.Sender().SendDataCommand(std::make_shared<oxhelper::BCommand>(Thirteen(5)));
    end.session->sessionControl->EndSession(26);
    world.Pump();
    // One write at a time, each completed in turn: the stop only after the last.
    for (std::size_t written = 1; c.completeWrites && written <= c.writesBeforeStop; ++written) {
      // In the first case the loop sees one send and no stop, completes it, sees the second send
      // and still no stop, and completes that. With nothing given the loop does not run and the
      // stop has already happened.
      EXPECT_TRUE(router->stopReasons.empty());
      EXPECT_EQ(end.sent->sends.size(), written);
      end.CompleteSends();
    }
    if (!c.completeWrites) {
      EXPECT_TRUE(router->stopReasons.empty());
      // One millisecond short of the limit the carrier must still run, and the next millisecond
      // must stop it, which pins the limit exactly.
      world.clock->Advance(boost::posix_time::milliseconds(oxnetwork::LegacyDataCmdSender::kWhenSentLimitMs - 1));
      world.Pump();
      EXPECT_TRUE(router->stopReasons.empty());
      world.clock->Advance(boost::posix_time::milliseconds(1));
      world.Pump();
    }
    EXPECT_EQ(end.sent->sends.size(), c.writesBeforeStop);
    // A single entry with the reason given to EndSession shows that the carrier was stopped once,
    // even where both a completion and the time limit could have led to it.
    EXPECT_EQ(router->stopReasons, std::vector<std::uint16_t>{26});
  }
}

TEST_F(LegacyDataChannelTest, TowardsAnOldPartnerEverythingAfterTheHeaderGoesThroughTheDefaultClass) {
  // The partner reads every packet as class 136: a class-64 command sent in
  // its own plain class would break the inflating stream it is read from.
  LegacyEnd device(world, CarrierType::Router, 34);
  LegacyEnd partner(world, CarrierType::Router, 34);
  device.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  // The partner's keys mirror the device's: what one end sends with, the other reads with.
  // Swapping the blocks on one side only would make the stream unreadable.
  partner.Encrypt(legacytest::KeyBlock(0x40), legacytest::KeyBlock());
  device.SendRaw(kBanner);
  device.Send(Classed(8, 64));
  device.Send(Classed(7, 0));
  // Delivering also completes the writes, which lets the waiting commands leave; the extra rounds
  // do nothing once everything has arrived.
  for (int i = 0; i < 4; ++i) {
    device.DeliverTo(partner);
    world.Pump();
  }
  for (const auto& command : device.SentOfType(99)) EXPECT_EQ(command.GetPriorityClass(), 136u);
  ASSERT_EQ(partner.received.size(), 3u);
  EXPECT_EQ(partner.received[0].GetCommandType(), 53);
  // Both wait behind the banner's packet; 136 is the higher class.
  EXPECT_EQ(partner.received[1].GetParamInt(kNumberParam).second, 7);
  EXPECT_EQ(partner.received[2].GetParamInt(kNumberParam).second, 8);
  EXPECT_FALSE(partner.Receiver().GetAccumulator().IsBroken());
}

// A carrier whose payload limit the test chooses, to bring the sender's packet size down to the
// size of its header.
class SizedCarrier : public transporttest::RoleCarrier {
 public:
  using RoleCarrier::RoleCarrier;
  int GetMaxPayloadSize() const override { return maxPayload; }
  int maxPayload = 0;
};

// The header takes 12 bytes. A limit of 12 leaves no room for data, so the sender must give up
// with a log line instead of sending empty packets; a limit of 13 leaves one byte, so the first
// packet is 13 bytes long.
TEST_F(LegacyDataChannelTest, APacketSizeThatLeavesNoRoomAfterTheHeaderSendsNothing) {
  for (const int limit : {12, 13}) {
    SCOPED_TRACE(limit);
    LogCapture log;
    LegacyEnd end(world);
    end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    // Made without carriers, so the sized carrier added below is the only one in this remote
    // session that can set the packet size.
    auto remote = world.Remote(*end.session, {});
    auto carrier = std::make_shared<SizedCarrier>(remote, remote->GetStrand(), oxhelper::DeadlineTimerFactory());
    carrier->maxPayload = limit;
    carrier->Activate();
    remote->AddCarrier(carrier);
    end.SendRaw(kBanner);
    const bool room = limit > 12;
    // With room, the remaining 11 banner bytes stay behind because the first write is not
    // completed.
    EXPECT_EQ(end.sent->sends.size(), room ? 1u : 0u);
    if (room) EXPECT_EQ(end.sent->sends[0].command.GetLength(), 13u);
    EXPECT_EQ(log.Contains(L":::SendAllData(): maxPacketSize <= headerSize", 200), !room);
  }
}

TEST_F(LegacyDataChannelTest, AResendSendsOnlyTheQueuedPacketsOfTheRangeAsTheyWereQueued) {
  LegacyEnd end(world);
  end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  for (std::uint8_t type = 1; type <= 9; ++type) {
    end.Send(Classed(type, 0));
    end.CompleteSends();
  }
  // Copied now, since the queued packet is dropped by the acknowledgement of 8 further down. The
  // queue holds the data as it left, without the header.
  const std::vector<std::uint8_t> eighth = end.Sender().GetQueue().Find(8)->data;
  end.Receive(101, Words({0, 7}));  // the partner has 1-7
  // A late acknowledgement with a lower number must change nothing: 8 and 9 stay queued and 1 to 7
  // do not come back.
  end.Receive(101, Words({0, 0}));
  end.sent->sends.clear();
  // The four words are the partner's last sent number, its last received number, and the first and
  // last number it wants: here 7 to 9.
  ASSERT_TRUE(end.Receive(100, Words({0, 0, 7, 9})));
  // Comes after the resend, so 8 has already gone out again; it then leaves the queue and only 9
  // is left for the second request.
  end.Sender().AckReceived(8);
  ASSERT_EQ(end.SentOfType(106).size(), 2u);  // 8 and 9 were queued, 7 was not
  const auto payload = Payload(end.SentOfType(106)[0]);
  EXPECT_EQ(Hex(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 12)),
            "08 00 00 00 00 00 00 00 01 88 00 00");
  // The resent data equals the queued bytes, so it was not enciphered a second time. Doing so
  // would put the cipher out of step with the partner's.
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 12, payload.end()), eighth);
  // Counts the numbers asked for, 7, 8 and 9, and not the two packets that were really sent again.
  EXPECT_EQ(end.Tracer().resendRequested, 3u);

  // A range of four billion numbers walks only what is queued.
  end.sent->sends.clear();
  end.Receive(100, Words({0, 0, 0, 0xFFFFFFFF}));
  // Only 9 is still queued after the acknowledgement of 8.
  EXPECT_EQ(end.SentOfType(106).size(), 1u);
}

TEST_F(LegacyDataChannelTest, AnAcknowledgementDropsTheQueuedPacketsUpToItsNumber) {
  LegacyEnd end(world);
  end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  for (std::uint8_t type = 1; type <= 6; ++type) {
    end.Send(Classed(type, 0));
    end.CompleteSends();
  }
  // The second word is the highest number the partner has received in order, so 1 to 5 go and 6
  // stays.
  end.Receive(101, Words({0, 5}));
  EXPECT_EQ(end.Sender().GetQueue().Count(), 1u);
  EXPECT_NE(end.Sender().GetQueue().Find(6), nullptr);
}

TEST_F(LegacyDataChannelTest, TheQueueKeepsItsCapAndARequestForADroppedPacketEndsTheSession) {
  LogCapture log;
  // Room for about three packets of a command each.
  LegacyEnd end(world, CarrierType::Router, 41, 3 * 12);
  end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  for (std::uint8_t type = 1; type <= 8; ++type) {
    end.Send(Classed(type, 0));
    end.CompleteSends();
  }
  // Over the cap the oldest packets go first, so the newest, 8, is still there to be sent again.
  EXPECT_LE(end.Sender().GetQueue().TotalBytes(), 3u * 12u);
  EXPECT_NE(end.Sender().GetQueue().Find(8), nullptr);
  EXPECT_TRUE(log.Contains(L"unacknowledged packets dropped", 300));
  const std::uint32_t dropped = end.Sender().GetQueue().DroppedByCapThrough();
  ASSERT_GT(dropped, 0u);

  // Still queued: answered, the session goes on.
  end.Receive(100, Words({0, 0, 8, 8}));
  EXPECT_TRUE(end.Control().ends.empty());
  // A dropped packet can no longer be supplied, and without it the partner's stream could not go
  // on, so the only way out is to end the session.
  end.Receive(100, Words({0, 0, dropped, dropped}));
  EXPECT_EQ(end.Control().ends, std::vector<std::int32_t>{0});
  EXPECT_TRUE(log.Contains(L"::ResendPackets()", 400));
}

// The packets kept until the partner acknowledges them are charged to the
// session's byte budget: a partner that never acknowledges ends the session
// at the budget, not at the queue's own cap.
TEST_F(LegacyDataChannelTest, ThePacketsKeptForThePartnersAcknowledgementCountAgainstTheSessionsBudget) {
  LogCapture log;
  LegacyEnd end(world);
  oxnetwork::SessionByteBudget& budget = end.session->byteBudget;
  end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  for (std::uint8_t type = 1; type <= 6; ++type) {
    end.Send(Classed(type, 0));
    end.CompleteSends();
  }
  ASSERT_GT(end.Sender().GetQueue().TotalBytes(), 0u);
  // The budget holds exactly the bytes of the queue: charged when a packet is kept, and given back
  // when the acknowledgement below drops it.
  EXPECT_EQ(budget.Total(), end.Sender().GetQueue().TotalBytes());
  end.Receive(101, Words({0, 5}));
  EXPECT_EQ(end.Sender().GetQueue().Count(), 1u);
  EXPECT_EQ(budget.Total(), end.Sender().GetQueue().TotalBytes());

  // One byte above the present total, so keeping the next packet is enough to pass the limit. The
  // loop stops as soon as an end is recorded.
  budget.SetLimit(budget.Total() + 1);
  for (std::uint8_t type = 7; type <= 9 && end.Control().ends.empty(); ++type) {
    end.Send(Classed(type, 0));
    end.CompleteSends();
  }
  EXPECT_EQ(end.Control().ends, std::vector<std::int32_t>{0});
  EXPECT_TRUE(log.Contains(L"bytes, more than ", 400));
  // The break releases the charge for what the queue held, not just the packet that went over.
  EXPECT_EQ(budget.Total(), 0u);
}

TEST_F(LegacyDataChannelTest, LargePacketsArePacedToTheBandwidthLimit) {
  struct Case {
    const char* name;
    std::uint32_t limit;
    std::size_t packets;
    std::int64_t oldestAgeMs;
    std::int64_t waitMs;  // what the window's bytes still need
  };
  // 32756 bytes of data a packet, 32768 with the header.
  const Case cases[] = {
      {"300 KB at 100 KB/s, the oldest a second old", 100000, 10, 1000, 3276 - 1000},
      // 5 MB * 1000 is past 32 bits: wrapped, the wait would be 70 ms.
      {"5 MB at 10 MB/s", 10000000, 153, 0, 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyEnd end(world);
    end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    // An exact multiple of a packet's data, so that only full packets go into the window and the
    // expected wait can be worked out: 10 * 32768 = 327680 bytes need 3276 ms at 100000 bytes a
    // second, and 2276 ms are left after one second.
    const std::vector<std::uint8_t> bytes(32756 * c.packets, 0x5A);
    end.SendRaw(bytes);
    // The first packet left with SendRaw, so one completion fewer than the number of packets
    // brings out the rest. The last write stays open until after the limit is set.
    for (std::size_t i = 0; i + 1 < c.packets; ++i) end.CompleteSends();
    ASSERT_EQ(end.sent->sends.size(), c.packets);
    world.clock->Advance(boost::posix_time::milliseconds(c.oldestAgeMs));
    // Set only after the large packets have gone, because they would otherwise be held back
    // themselves; they still count, since the sender remembers what it sent lately.
    end.Sender().SetBandwidthLimit(c.limit);
    world.Pump();
    end.SendRaw({1, 2, 3});
    // Completing the last large write makes the sender turn to the three new bytes, find the
    // window full and start to wait.
    end.CompleteSends();
    EXPECT_TRUE(end.Sender().IsWaiting());
    EXPECT_EQ(end.sent->sends.size(), c.packets);
    // One millisecond early nothing may leave. In the second case 153 * 32768 = 5013504 bytes at
    // 10000000 a second give 501 ms, so the send is expected between 500 and 501.
    world.clock->Advance(boost::posix_time::milliseconds(c.waitMs - 1));
    world.Pump();
    EXPECT_EQ(end.sent->sends.size(), c.packets);
    world.clock->Advance(boost::posix_time::milliseconds(1));
    world.Pump();
    EXPECT_EQ(end.sent->sends.size(), c.packets + 1);
  }
}

// ---- receiving ----------------------------------------------------------------

class LegacyReceiveTest : public LegacyDataChannelTest {
 protected:
  // The partner's cipher: it sends with the key this end reads with.
  LegacyReceiveTest() { partner->ReadEncryptionSessionKey(legacytest::KeyBlock(0x40).data(), 48); }

  // Puts an end in mid-session, as if it had received and acknowledged up to `last` and sent up to
  // `lastSent`. The partner's cipher is made anew because each case has a fresh end, and both
  // ciphers have to start from the same point.
  void Prepare(LegacyEnd& end, std::uint32_t last, std::uint32_t lastSent) {
    partner = std::make_shared<oxhelper::CAESEncryption>();
    partner->ReadEncryptionSessionKey(legacytest::KeyBlock(0x40).data(), 48);
    end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    end.Tracer().lastReceived = last;
    end.Tracer().lastAcknowledged = last;
    end.Tracer().lastSent = lastSent;
  }

  // A CMD_DATA4 of the number, acknowledging 0, with the text enciphered by the partner.
  std::vector<std::uint8_t> Data4(std::uint32_t number, const std::string& text, std::uint8_t priorityClass = 136) {
    // The layout is the 12-byte header: number, acknowledged number, the enciphered flag, the
    // class and two zero bytes. Only the text after it is enciphered. Since the cipher moves on
    // with the text, packets have to be built in the order of their numbers, whatever order they
    // are delivered in.
    std::vector<std::uint8_t> payload = Words({number, 0});
    payload.insert(payload.end(), {1, priorityClass, 0, 0});
    std::vector<std::uint8_t> bytes = Bytes(text);
    partner->Encrypt(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return payload;
  }

  std::shared_ptr<oxhelper::CAESEncryption> partner = std::make_shared<oxhelper::CAESEncryption>();
};

TEST_F(LegacyReceiveTest, APacketAheadWaitsBehindPlaceholdersForWhatIsMissing) {
  LegacyEnd end(world);
  Prepare(end, 5, 3);
  // Enciphered in the order of the numbers, delivered 7 first.
  const auto six = Data4(6, "ABCDEF");
  const auto seven = Data4(7, "GHIJKL");
  end.Receive(106, seven);
  ASSERT_EQ(end.SentOfType(100).size(), 1u);
  // The request carries last sent 3, last received 5, and the missing range, which is 6 to 6.
  EXPECT_EQ(Hex(Payload(end.SentOfType(100)[0])), "03 00 00 00 05 00 00 00 06 00 00 00 06 00 00 00");
  // One placeholder for 6 and the packet 7 itself.
  EXPECT_EQ(end.Receiver().GetReorderBuffer().size(), 2u);
  EXPECT_TRUE(end.received.empty());
  end.Receive(106, six);
  EXPECT_EQ(end.Tracer().lastReceived, 7u);
  EXPECT_TRUE(end.Receiver().GetReorderBuffer().empty());
  ASSERT_EQ(end.received.size(), 1u);  // the channel header, in the order of the numbers
  // The two six-byte texts make up the 12-byte channel header, so the order of the letters shows
  // that 7 was deciphered only after 6.
  EXPECT_EQ(sessiontest::ParamBytes(end.received[0], 1), Bytes("ABCDEFGHIJKL"));
}

// Up to 19 numbers ahead a packet is kept: for 24 after 5, placeholders 6 to 23 and the packet
// make 19 entries, and the request ends at 17 hex, which is 23. From 20 ahead it is dropped
// without a request. After a reconnect a larger gap is allowed once, up to a limit: 994 missing is
// accepted, 1025 ends the session. A repeat is answered with an acknowledgement, as the partner
// seems not to have had the first one.
TEST_F(LegacyReceiveTest, PacketsFarAheadRepeatsAndGaps) {
  struct Case {
    const char* name;
    std::uint32_t number;
    bool acceptNextGap;
    std::size_t buffered;
    std::string request;  // the CMD 100 sent, or empty
    std::string ack;      // the CMD 101 sent, or empty
    bool ended;
  };
  const Case cases[] = {
      {"19 ahead", 24, false, 19, "03 00 00 00 05 00 00 00 06 00 00 00 17 00 00 00", "", false},
      {"20 ahead", 25, false, 0, "", "", false},
      {"a gap after a reconnect", 1000, false, 0, "", "", false},
      {"995 ahead after a reconnect", 1000, true, 995, "03 00 00 00 05 00 00 00 06 00 00 00 E7 03 00 00", "", false},
      {"1025 missing after a reconnect", 1031, true, 0, "", "", true},
      {"a repeat", 3, false, 0, "", "03 00 00 00 05 00 00 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LegacyEnd end(world);
    Prepare(end, 5, 3);
    if (c.acceptNextGap) end.Receiver().AcceptNextGap();
    world.Pump();
    EXPECT_TRUE(end.Receive(106, Data4(c.number, "x")));
    EXPECT_EQ(end.Receiver().GetReorderBuffer().size(), c.buffered);
    const auto requests = end.SentOfType(100);
    ASSERT_EQ(requests.size(), c.request.empty() ? 0u : 1u);
    if (!c.request.empty()) EXPECT_EQ(Hex(Payload(requests[0])), c.request);
    const auto acks = end.SentOfType(101);
    ASSERT_EQ(acks.size(), c.ack.empty() ? 0u : 1u);
    if (!c.ack.empty()) EXPECT_EQ(Hex(Payload(acks[0])), c.ack);
    EXPECT_EQ(end.Control().ends.size(), c.ended ? 1u : 0u);
    // Nothing here arrives in order, so the last received number must not move in any of the
    // cases.
    EXPECT_EQ(end.Tracer().lastReceived, 5u);
    if (c.number == 25) {
      EXPECT_TRUE(log.Contains(L"::CmdData(): packet dropped because PacketID=25, LastPacketReceived()=5", 300));
    }
    // The flag lasts for one packet.
    end.sent->sends.clear();
    // At least 1500 further on, so it is too far ahead in each case unless the allowance were
    // still in force; the buffer must keep its size.
    end.Receive(106, Data4(c.number + 1500, "y"));
    EXPECT_EQ(end.Receiver().GetReorderBuffer().size(), c.buffered);
  }
}

TEST_F(LegacyReceiveTest, AnAcknowledgementFilesPlaceholdersThatOnlyUdpToThePartnerAsksFor) {
  for (const CarrierType role : {CarrierType::UdpToPartner, CarrierType::Router}) {
    const bool udp = role == CarrierType::UdpToPartner;
    SCOPED_TRACE(udp ? "UDP to the partner" : "router");
    LegacyEnd end(world, role);
    Prepare(end, 0, 0);
    for (std::uint8_t type = 1; type <= 5; ++type) {
      // Five packets are sent first so that the queue has something for the acknowledgement to
      // drop.
      end.Send(Classed(type, 0));
      end.CompleteSends();
    }
    // The tracer is moved on by hand to make 6 the next number expected, without delivering five
    // packets.
    end.Tracer().lastReceived = 5;
    end.Tracer().lastAcknowledged = 5;
    const std::uint64_t counted = end.Tracer().resendRequested;
    end.sent->sends.clear();
    const auto six = Data4(6, "ABCD");
    const auto seven = Data4(7, "EFGH");
    const auto eight = Data4(8, "IJKL");
    const auto eightAgain = Data4(8, "ZZZZ");

    // The partner says that it has sent up to 9 and received up to 4. The second number drops 1 to
    // 4 from the queue; the first shows that 6 to 9 are under way or lost, which gives four
    // placeholders.
    EXPECT_TRUE(end.Receive(101, Words({9, 4})));
    EXPECT_EQ(end.Sender().GetQueue().Count(), 1u);
    EXPECT_NE(end.Sender().GetQueue().Find(5), nullptr);
    EXPECT_EQ(end.Receiver().GetReorderBuffer().size(), 4u);
    const auto requests = end.SentOfType(100);
    ASSERT_EQ(requests.size(), udp ? 1u : 0u);
    // Over a router the placeholders are filed but not asked for; over UDP the whole range 6 to 9
    // is asked for at once.
    if (udp) EXPECT_EQ(Hex(Payload(requests[0])), "05 00 00 00 05 00 00 00 06 00 00 00 09 00 00 00");
    EXPECT_EQ(end.Tracer().resendRequested, counted + (udp ? 4 : 0));

    end.sent->sends.clear();
    // Over UDP the placeholders that are still empty are asked for again by timer, now one request
    // for each number.
    world.clock->Advance(boost::posix_time::milliseconds(300));
    world.Pump();
    std::vector<std::string> asked;
    for (const auto& command : end.SentOfType(100)) {
      const auto payload = Payload(command);
      // Skips the two leading words, last sent and last received, to compare only the range.
      asked.push_back(Hex(std::vector<std::uint8_t>(payload.begin() + 8, payload.end())));
    }
    if (udp) {
      EXPECT_EQ(asked, (std::vector<std::string>{"06 00 00 00 06 00 00 00", "07 00 00 00 07 00 00 00",
                                                 "08 00 00 00 08 00 00 00", "09 00 00 00 09 00 00 00"}));
    } else {
      EXPECT_TRUE(asked.empty());
    }

    // 8 (then a forged 8 again), 7, 6: 6-8 in order, the first 8 kept.
    end.Receive(106, eight);
    end.Receive(106, eightAgain);
    end.Receive(106, seven);
    // 7 and 8 have filled their placeholders but cannot be read before 6, so the last received
    // number stays at 5.
    EXPECT_EQ(end.Tracer().lastReceived, 5u);
    end.Receive(106, six);
    EXPECT_EQ(end.Tracer().lastReceived, 8u);
    ASSERT_EQ(end.received.size(), 1u);
    EXPECT_EQ(sessiontest::ParamBytes(end.received[0], 1), Bytes("ABCDEFGHIJKL"));
    EXPECT_EQ(end.Receiver().GetReorderBuffer().size(), 1u);  // 9 still missing
  }
}

TEST_F(LegacyReceiveTest, AnAcknowledgementFarAheadFilesNoMoreThanAPacketWould) {
  LegacyEnd end(world, CarrierType::UdpToPartner);
  Prepare(end, 5, 0);
  end.Receive(101, Words({0xFFFFFFFF, 0}));
  // The claimed number is about four billion ahead, but placeholders stop at 19, numbers 6 to 24
  // (18 hex), the same reach as for a packet. The partner's word alone must not decide how much
  // memory is used.
  EXPECT_EQ(end.Receiver().GetReorderBuffer().size(), 19u);
  ASSERT_EQ(end.SentOfType(100).size(), 1u);
  EXPECT_EQ(Hex(Payload(end.SentOfType(100)[0])), "00 00 00 00 05 00 00 00 06 00 00 00 18 00 00 00");
}

// The first row is the only one accepted: encryption neither active nor required, nothing received
// yet, and a packet that does not claim to be enciphered. The other rows change one of these
// conditions or more, and each must be refused.
TEST_F(LegacyReceiveTest, PlainPacketsAreTakenOnlyAsTheFirstOfASessionThatNeedsNoEncryption) {
  struct Case {
    const char* name;
    std::int32_t status;
    bool required;
    std::uint32_t last;
    std::uint16_t type;
    std::uint8_t flag;  // byte 8 of a 106
    bool accepted;
    const wchar_t* line;
    int level;
  };
  const Case cases[] = {
      {"first 98, no encryption", 0, false, 0, 98, 0, true, L"::CmdData(): first unencrypted CMD", 100},
      {"second 98, no encryption", 0, false, 1, 98, 0, false, L"::CmdData(): encryption status = 0", 300},
      {"first 106 marked enciphered, no encryption", 0, false, 0, 106, 1, false, L"encryption status = 0", 300},
      {"first 98, encryption required", 0, true, 0, 98, 0, false, L"encryption status = 0", 300},
      {"98 with encryption active", 1, false, 0, 98, 0, false, L"encryption status = 1", 300},
      {"106 marked plain with encryption active", 1, false, 0, 106, 0, false, L"encryption status = 1", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LegacyEnd end(world);
    end.session->encryptionStatus = c.status;
    end.session->encryptionRequired = c.required;
    end.Tracer().lastReceived = c.last;
    // Numbered as the next one expected, so a refusal can only come from the encryption check and
    // not from the order.
    std::vector<std::uint8_t> payload = Words({c.last + 1, 0});
    // Type 106 has four more header bytes than 98, the flag and the class among them; a 98 has no
    // flag and is taken as plain.
    if (c.type == 106) payload.insert(payload.end(), {c.flag, 136, 0, 0});
    payload.push_back('x');
    // A refused packet still counts as handled: the return value says that the type belongs to the
    // receiver, not that the data was used.
    EXPECT_TRUE(end.Receive(c.type, payload));
    EXPECT_EQ(end.Tracer().lastReceived, c.accepted ? c.last + 1 : c.last);
    EXPECT_TRUE(log.Contains(c.line, c.level));
    if (c.accepted) continue;
    // A partner that keeps sending them is counted, not logged each time.
    log.Clear();
    // The same packet again: the counter goes to 2 but no second line is written, so a partner
    // cannot fill the log. The total comes out in one line at shutdown.
    EXPECT_TRUE(end.Receive(c.type, payload));
    EXPECT_EQ(end.Tracer().lastReceived, c.last);
    EXPECT_EQ(end.Receiver().RefusedForEncryption(), 2u);
    EXPECT_FALSE(log.Contains(L"encryption status"));
    end.Receiver().Shutdown();
    world.Pump();
    EXPECT_TRUE(log.Contains(L"]: 2 packets refused for their encryption status", 300));
  }
}

// A partner names many inflating classes and leaves a large command
// unfinished in each: about 16 KB on the wire hold 16 MiB in a class. The
// session's byte budget breaks the channel long before the heap fills, and
// what the parsers held goes at once.
TEST_F(LegacyReceiveTest, UnfinishedCommandsOfManyClassesBreakTheChannelAtTheSessionsBudget) {
  LegacyEnd end(world);
  Prepare(end, 0, 0);
  // Uses up the 12-byte channel header first; otherwise the start of the first large command would
  // be taken for it.
  end.Receive(106, Data4(1, std::string(12, 'h')));
  constexpr std::uint32_t kParamLength = 16u << 20;
  std::vector<std::uint8_t> plain = {7, 1, 1};
  const std::vector<std::uint8_t> length = Words({kParamLength});
  plain.insert(plain.end(), length.begin(), length.end());
  // One byte short of the announced 16 MiB, so the command stays incomplete and the parser has to
  // hold on to what it has.
  plain.resize(plain.size() + kParamLength - 1, 0);
  const auto deflater = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress,
                                                   oxhelper::StreamCompression_Level6, false);
  deflater->AppendData(plain.data(), static_cast<std::uint32_t>(plain.size()), true);
  std::vector<std::uint8_t> deflated(deflater->GetPendingSize());
  ASSERT_TRUE(deflater->ReadData(deflated.data(), static_cast<std::uint32_t>(deflated.size())));
  plain = {};
  // Shows that the wire cost is small: zeros deflate so well that the packet stays under 64 KB.
  ASSERT_LT(deflated.size(), 64u * 1024u);

  LogCapture log;
  oxnetwork::SessionByteBudget& budget = end.session->byteBudget;
  std::uint32_t number = 2;
  // 32 classes with the deflate bit: 8 to 15, 24 to 31, 40 to 47, 56 to 63.
  for (std::uint32_t c = 0; c < 32 && !end.Receiver().GetAccumulator().IsBroken(); ++c) {
    std::vector<std::uint8_t> payload = Words({number++, 0});
    // Steps through the classes that have bit 8 set: c = 0 gives 8, c = 7 gives 15, c = 8 gives 24
    // and c = 31 gives 63. A class not used before gets a parser of its own, so the held data adds
    // up.
    payload.insert(payload.end(), {1, static_cast<std::uint8_t>((c / 8) * 16 + 8 + c % 8), 0, 0});
    // Enciphering works in place, so the deflated bytes are copied and can be used again for the
    // next class.
    std::vector<std::uint8_t> bytes = deflated;
    partner->Encrypt(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    end.Receive(106, payload);
  }
  EXPECT_TRUE(end.Receiver().GetAccumulator().IsBroken());
  EXPECT_EQ(end.Receiver().GetAccumulator().ParserCount(), 0u);
  // The peak passes the limit because the data is charged before the check breaks the channel. The
  // bound below shows that it stops far short of the 512 MiB that 32 classes would hold.
  EXPECT_GT(budget.Peak(), budget.Limit());
  EXPECT_LT(budget.Peak(), std::uint64_t{256} << 20);
  EXPECT_EQ(budget.Total(), 0u);
  EXPECT_EQ(end.Control().ends, std::vector<std::int32_t>{0});
  std::size_t critical = 0;
  for (const auto& [level, line] : log.Lines()) critical += level == 400 ? 1 : 0;
  // Breaking the channel must be reported once, not again by each parser or later packet.
  EXPECT_EQ(critical, 1u);
  EXPECT_TRUE(log.Contains(L"]::AddData(): the session holds ", 400));
  EXPECT_TRUE(log.Contains(L"bytes of partner data, more than 67108864, session ended", 400));
  // Nothing is read after the break.
  end.Receive(106, Data4(number, "x"));
  // The last number used is one below the counter. The packet that broke the channel was still
  // counted as received, the one after it is not.
  EXPECT_EQ(end.Tracer().lastReceived, number - 1);
}

// What waits in the reorder buffer counts against the same budget.
TEST_F(LegacyReceiveTest, PacketsWaitingForAGapCountAgainstTheSessionsBudget) {
  LegacyEnd end(world);
  Prepare(end, 5, 0);
  end.session->byteBudget.SetLimit(1u << 20);
  LogCapture log;
  // Packets 7 onwards wait behind the missing 6, 64 KB each.
  for (std::uint32_t n = 7; n < 25 && !end.Receiver().GetAccumulator().IsBroken(); ++n) {
    // Sixteen packets of 65536 bytes fill the limit of 1048576 exactly, so the 17th, number 23,
    // passes it at the latest. The loop ends at 24 because 25 would be too far ahead and be
    // dropped instead of kept.
    end.Receive(106, Data4(n, std::string(64 * 1024, 'w')));
  }
  EXPECT_TRUE(end.Receiver().GetAccumulator().IsBroken());
  EXPECT_TRUE(end.Receiver().GetReorderBuffer().empty());
  EXPECT_EQ(end.session->byteBudget.Total(), 0u);
  EXPECT_EQ(end.Control().ends, std::vector<std::int32_t>{0});
  EXPECT_TRUE(log.Contains(L"more than 1048576, session ended", 400));
}

// The lengths sit on the boundary: a header with no data behind it, or one byte less than the 16
// bytes of a resend request or the 8 of an acknowledgement. Only the unknown type is reported as
// not handled.
TEST_F(LegacyReceiveTest, ShortAndUnknownCommandsAreRefusedWithTheirLines) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::size_t length;
    bool handled;
    const wchar_t* line;
    int level;
  };
  const Case cases[] = {
      {"a 12-byte CMD_DATA4", 106, 12, true, L"::CmdData(): headerlen=12, totallen=12", 400},
      {"an 8-byte CMD_DATA3", 98, 8, true, L"::CmdData(): headerlen=8, totallen=8", 400},
      {"a 15-byte resend request", 100, 15, true, L"too short (15 Bytes)", 300},
      {"a 7-byte acknowledgement", 101, 7, true, L"too short (7 Bytes)", 300},
      {"CMD 107", 107, 4, false, L"::HandleCCommand(): Received unexpected CCommand", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LegacyEnd end(world);
    Prepare(end, 5, 3);
    std::vector<std::uint8_t> payload(c.length, 0);
    if (c.length >= 8) payload[0] = 6;  // numbered as the next
    payload[c.length >= 8 ? 4 : 0] = 0xFF;  // an acknowledged number, never used
    EXPECT_EQ(end.Receive(c.type, payload), c.handled);
    // A refused command must leave no trace: no answer goes out, and the number 6 is not taken as
    // received.
    EXPECT_TRUE(end.sent->sends.empty());
    EXPECT_EQ(end.Tracer().lastReceived, 5u);
    EXPECT_TRUE(log.Contains(c.line, c.level));
  }
}

// ---- the accumulator ------------------------------------------------------------

TEST_F(LegacyDataChannelTest, TheChannelHeaderComesOutOnceAndTheRestIsParsed) {
  LegacyEnd end(world);
  auto& accumulator = end.Receiver().GetAccumulator();
  oxhelper::BCommand signed13 = Thirteen(8);
  // One command names its own source and the other does not, so that both ways of filling in the
  // source can be checked.
  signed13.SetSourceParticipant(oxhelper::ParticipantIdentifier::FromClientAndSession(7, 8));
  std::vector<std::uint8_t> stream = kBanner;
  const auto first = Thirteen(7).Serialize();
  ASSERT_EQ(first.first, 13u);
  stream.insert(stream.end(), first.second.get(), first.second.get() + first.first);
  const auto second = signed13.Serialize();
  stream.insert(stream.end(), second.second.get(), second.second.get() + second.first);
  // Pieces of 5 and 20 (header and the first command), then the rest.
  ASSERT_TRUE(accumulator.AddData(stream.data(), 5, false, 136 & ~8u));
  // 5 + 20 = 25 bytes, the 12 of the header and the 13 of the first command, so the header has to
  // be put together across two pieces.
  ASSERT_TRUE(accumulator.AddData(stream.data() + 5, 20, false, 128));
  ASSERT_TRUE(accumulator.AddData(stream.data() + 25, static_cast<std::uint32_t>(stream.size() - 25), false, 128));
  ASSERT_EQ(end.received.size(), 3u);
  EXPECT_EQ(end.received[0].GetCommandType(), 53);
  EXPECT_EQ(sessiontest::ParamBytes(end.received[0], 1), kBanner);
  // The header command carries the session's number, which LegacyEnd sets to 0x01020304.
  EXPECT_EQ(end.received[0].GetParamInt(252).second, 0x01020304);
  EXPECT_EQ(end.received[1].GetCommandType(), 7);
  // A command without a source is marked with the partner's: the session number and then client
  // 123456789, both little-endian.
  EXPECT_EQ(Hex(sessiontest::ParamBytes(end.received[1], 248)), "04 03 02 01 15 CD 5B 07");
  EXPECT_EQ(end.received[2].GetSourceParticipant(), oxhelper::ParticipantIdentifier::FromClientAndSession(7, 8));
}

TEST_F(LegacyDataChannelTest, UnreadableDataEndsTheSessionAndNothingIsReadAfterIt) {
  struct Case {
    const char* name;
    bool decrypt;
    bool cipher;
    std::uint32_t priorityClass;
    std::vector<std::uint8_t> bytes;
  };
  // Each row fails at a different stage: deciphering, inflating (class 136 has the deflate bit)
  // and parsing. The last row has 12 bytes of channel header, then a command whose parameter
  // claims 0x7FFFFFFF bytes.
  const Case cases[] = {
      {"no cipher to decipher with", true, false, 128, std::vector<std::uint8_t>(20, 1)},
      {"not a deflate stream", false, false, 136, std::vector<std::uint8_t>(40, 0xFF)},
      {"a command longer than the parser takes", false, false, 128,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 1, 2, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LegacyEnd end(world);
    if (c.cipher) end.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    auto& accumulator = end.Receiver().GetAccumulator();
    std::vector<std::uint8_t> bytes = c.bytes;
    EXPECT_FALSE(accumulator.AddData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), c.decrypt,
                                     c.priorityClass));
    EXPECT_EQ(end.Control().ends, std::vector<std::int32_t>{0});
    EXPECT_TRUE(log.Contains(L"LegacyDataAccumulator[", 400));
    std::vector<std::uint8_t> more = kBanner;
    // Even readable data is turned away after the break, and the session is not ended a second
    // time.
    EXPECT_FALSE(accumulator.AddData(more.data(), static_cast<std::uint32_t>(more.size()), false, 128));
    EXPECT_EQ(end.Control().ends.size(), 1u);
  }
}

// ---- both ends ----------------------------------------------------------------

TEST_F(LegacyDataChannelTest, CommandsArriveOnceAndInOrderDespiteLostAndRepeatedPackets) {
  for (const CarrierType role : {CarrierType::UdpToPartner, CarrierType::Router}) {
    SCOPED_TRACE(role == CarrierType::UdpToPartner ? "UDP to the partner" : "router");
    LegacyEnd device(world, role);
    LegacyEnd partner(world, role);
    device.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    partner.Encrypt(legacytest::KeyBlock(0x40), legacytest::KeyBlock());
    device.SendRaw(kBanner);
    std::vector<std::int32_t> expected;
    // One packet a command; the 4th, 8th and 9th sent are lost, the 6th comes twice.
    const std::vector<std::size_t> lost = {3, 7, 8};
    for (std::int32_t type = 1; type <= 30; ++type) {
      device.Send(Classed(type, type % 3 == 0 ? 64 : 0));
      expected.push_back(type);
      device.DeliverTo(partner, lost);
      // Index 5 is the sixth send. It is handed straight to the receiver, without touching the
      // device's write, so the partner sees a number it already has.
      if (type == 10) partner.Receiver().ReceiveCCommand(oxhelper::CCommand(device.sent->sends[5].command));
    }
    for (int round = 0; round < 40; ++round) {
      // The partner goes first so that its requests reach the device, whose resends are then
      // delivered in the same round. The 300 ms that follow let the timed requests for the next
      // round fall due.
      partner.DeliverTo(device);
      device.DeliverTo(partner);
      world.clock->Advance(boost::posix_time::milliseconds(300));
      world.Pump();
      // Off UDP nothing is timed: packets dropped for being too far ahead
      // are asked for when the device's next packet shows the gap.
      if (role == CarrierType::Router && round == 10) {
        // One more packet shows the partner the gap that is left, and it must arrive like the
        // others, hence the extra expected number.
        device.Send(Classed(31, 0));
        expected.push_back(31);
      }
    }
    std::vector<std::int32_t> types;
    for (const auto& command : partner.received) {
      if (command.GetCommandType() != 53) types.push_back(command.GetParamInt(kNumberParam).second);
    }
    // In order within each class (136 may overtake 64 while both wait); each once.
    for (const bool classed : {true, false}) {
      std::vector<std::int32_t> ofClass;
      std::copy_if(types.begin(), types.end(), std::back_inserter(ofClass),
                   [classed](std::int32_t n) { return (n % 3 == 0 && n != 31) == classed; });
      EXPECT_TRUE(std::is_sorted(ofClass.begin(), ofClass.end()));
    }
    std::sort(types.begin(), types.end());
    // Sorted and compared with the numbers given, this catches a lost command as well as one
    // delivered twice.
    EXPECT_EQ(types, expected);
    // The last packet has been taken in order and no placeholder is left, so the stream is whole
    // and not merely the commands.
    EXPECT_EQ(partner.Tracer().lastReceived, device.Tracer().lastSent);
    EXPECT_TRUE(partner.Receiver().GetReorderBuffer().empty());
  }
}

}  // namespace
}  // namespace oxtest::legacy_data_channel_test
