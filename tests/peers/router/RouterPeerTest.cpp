#include "tests/peers/router/RouterPeer.h"

#include "tests/peers/wire/PeerClient.h"
#include "tests/support/Eventually.h"
#include "tests/peers/wire/WireFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::router_peer_test {
namespace {

using oxtest::Eventually;

using namespace oxtest::peers;

constexpr std::uint32_t kPassiveId = 100000001;
constexpr std::uint32_t kActiveId = 100000002;

// Both ends of one routed session, each on a client of its own.
struct Ends {
  explicit Ends(RouterPeer& router) : router(router) {}

  std::shared_ptr<PeerConnection> Leg(PeerClient& client, std::uint32_t id, bool v2) {
    auto leg = client.Connect(router.Endpoint());
    EXPECT_TRUE(leg);
    if (!leg) return leg;
    WireIdentify identify;
    identify.clientId = id;
    identify.flags = 0x1679B;
    leg->SendIdentify(identify, v2);
    return leg;
  }

  static std::vector<FrameRecord> In(const PeerClient& client) { return client.Log()->Frames(FrameDirection::In); }
  static bool WaitForTypes(const PeerClient& client, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return client.Log()->WaitFor(
        [count](const std::vector<FrameRecord>& frames) {
          std::size_t in = 0;
          for (const FrameRecord& frame : frames) in += frame.direction == FrameDirection::In ? 1 : 0;
          return in >= count;
        },
        timeout);
  }
  static std::vector<std::uint16_t> Types(const std::vector<FrameRecord>& frames) {
    std::vector<std::uint16_t> types;
    for (const FrameRecord& frame : frames) types.push_back(frame.Type());
    return types;
  }

  RouterPeer& router;
  PeerClient passive;
  PeerClient active;
};

WireRouteRecord Record(std::uint32_t source, std::uint32_t remote, std::uint8_t kind, std::uint32_t action) {
  WireRouteRecord record;
  record.source = source;
  record.remote = remote;
  record.routerName = "127.0.0.3";
  record.kind = kind;
  record.actionId = action;
  return record;
}

// The passive leg asking for its partner (22) and the active leg answering
// it (11) with the same action: the router pairs them.
std::shared_ptr<PeerConnection> PassiveLeg(Ends& ends) {
  auto passive = ends.Leg(ends.passive, kPassiveId, false);
  if (passive) passive->SendV1(22, WireRouteRecordBody(Record(kPassiveId, kActiveId, 0, 7)));
  return passive;
}

std::shared_ptr<PeerConnection> ActiveLeg(Ends& ends) {
  auto active = ends.Leg(ends.active, kActiveId, false);
  if (active) active->SendV1(11, WireRouteRecordBody(Record(kActiveId, kPassiveId, 0, 7)));
  return active;
}

TEST(RouterPeer, TheRouteRecordsCodecRoundTripsAndRefusesOtherSizes) {
  const WireRouteRecord record = Record(kPassiveId, kActiveId, 4, 7);
  const std::vector<std::uint8_t> body = WireRouteRecordBody(record);
  ASSERT_EQ(body.size(), 48u);
  EXPECT_EQ(WireHex(std::vector<std::uint8_t>(body.begin(), body.begin() + 8)), "01 E1 F5 05 02 E1 F5 05");
  EXPECT_EQ(WireHex(std::vector<std::uint8_t>(body.begin() + 43, body.end())), "04 07 00 00 00");
  const auto back = ReadWireRouteRecord(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->routerName, "127.0.0.3");
  EXPECT_EQ(back->actionId, 7u);
  EXPECT_FALSE(ReadWireRouteRecord(std::vector<std::uint8_t>(47, 0)));
  WireRouteRecord longName = record;
  longName.routerName = std::string(40, 'r');
  EXPECT_EQ(ReadWireRouteRecord(WireRouteRecordBody(longName))->routerName, std::string(34, 'r'));
}

// Either end may come first; each gets the other's identify first, then what
// the other sent meanwhile, framed for its own hop.
TEST(RouterPeer, LegsPairByCrossedIdsAndActionIdAndRelayInOrder) {
  for (const bool passiveFirst : {true, false}) {
    SCOPED_TRACE(passiveFirst ? "passive first" : "active first");
    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    ASSERT_TRUE(router.Listening());
    Ends ends(router);
    std::shared_ptr<PeerConnection> passive;
    std::shared_ptr<PeerConnection> active;
    auto openPassive = [&] {
      passive = ends.Leg(ends.passive, kPassiveId, false);
      passive->SendV1(22, WireRouteRecordBody(Record(kPassiveId, kActiveId, 0, 7)));
      passive->SendV1(58, {1, 2, 3});
    };
    auto openActive = [&] {
      active = ends.Leg(ends.active, kActiveId, true);
      active->SendV2(11, WireRouteRecordBody(Record(kActiveId, kPassiveId, 4, 7)));
      active->SendV2(23, std::vector<std::uint8_t>(20, 0));
    };
    if (passiveFirst) {
      openPassive();
      ASSERT_TRUE(router.Log()->WaitForNote("[1] accepted"));
      openActive();
    } else {
      openActive();
      ASSERT_TRUE(router.Log()->WaitForNote("[1] accepted"));
      openPassive();
    }
    ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
    ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 2));
    ASSERT_TRUE(Ends::WaitForTypes(ends.active, 2));
    const auto toPassive = Ends::In(ends.passive);
    const auto toActive = Ends::In(ends.active);
    EXPECT_EQ(Ends::Types(toPassive), (std::vector<std::uint16_t>{10, 23}));
    EXPECT_EQ(Ends::Types(toActive), (std::vector<std::uint16_t>{10, 58}));
    // The passive end gets the active end's identify, which announces V2:
    // its hop is numbered; the other hop stays V1.
    EXPECT_EQ(ReadWireIdentify(toPassive[0].body)->clientId, kActiveId);
    EXPECT_TRUE(toPassive[0].IsV2());
    EXPECT_EQ(toPassive[0].header.commandNumber, 1u);
    EXPECT_EQ(toPassive[1].header.commandNumber, 2u);
    EXPECT_EQ(ReadWireIdentify(toActive[0].body)->clientId, kPassiveId);
    EXPECT_FALSE(toActive[0].IsV2());
    EXPECT_EQ(toActive[1].body, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(router.Problems().empty());
  }
}

// The device's instant-support leg asks for no partner (remote 0, kind 5)
// and sends no session mode: it pairs with the leg that names it, and with
// no other.
TEST(RouterPeer, AnInstantSupportLegPairsWithTheLegThatNamesIt) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  ASSERT_TRUE(router.Listening());
  Ends ends(router);
  PeerClient stranger;
  auto device = ends.Leg(ends.active, kActiveId, false);
  device->SendV1(11, WireRouteRecordBody(Record(kActiveId, 0, RouterPeer::kInstantSupportKind, 9)));
  device->SendV1(58, {1, 2, 3});
  auto other = ends.Leg(stranger, kPassiveId + 5, false);
  other->SendV1(22, WireRouteRecordBody(Record(kPassiveId + 5, kActiveId + 1, 0, 9)));
  auto supporter = ends.Leg(ends.passive, kPassiveId, false);
  supporter->SendV1(22, WireRouteRecordBody(Record(kPassiveId, kActiveId, 0, 9)));
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 2));
  EXPECT_EQ(Ends::Types(Ends::In(ends.passive)), (std::vector<std::uint16_t>{10, 58}));
  // The stranger's leg is a connection of its own: its route command may come after the pairing.
  ASSERT_TRUE(router.WaitForRouteCommand(kPassiveId + 5));
  const std::optional<RouterPeer::Leg> strangersLeg = router.LegOf(kPassiveId + 5);
  ASSERT_TRUE(strangersLeg.has_value());
  EXPECT_FALSE(strangersLeg->pairedWith);
  EXPECT_TRUE(router.Problems().empty());
}

// The supporter that asked the master for the session code joins as an
// instant-support leg too: two such legs of one route pair, one of another
// route stays alone.
TEST(RouterPeer, TwoInstantSupportLegsOfOneRoutePair) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  ASSERT_TRUE(router.Listening());
  Ends ends(router);
  PeerClient stranger;
  auto other = ends.Leg(stranger, kPassiveId + 5, false);
  other->SendV1(11, WireRouteRecordBody(Record(kPassiveId + 5, 0, RouterPeer::kInstantSupportKind, 8)));
  ASSERT_TRUE(router.WaitForRouteCommand(kPassiveId + 5));
  auto device = ends.Leg(ends.active, kActiveId, false);
  device->SendV1(11, WireRouteRecordBody(Record(kActiveId, 0, RouterPeer::kInstantSupportKind, 9)));
  device->SendV1(58, {1, 2, 3});
  auto supporter = ends.Leg(ends.passive, kPassiveId, false);
  supporter->SendV1(11, WireRouteRecordBody(Record(kPassiveId, 0, RouterPeer::kInstantSupportKind, 9)));
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 2));
  const auto toSupporter = Ends::In(ends.passive);
  EXPECT_EQ(Ends::Types(toSupporter), (std::vector<std::uint16_t>{10, 58}));
  EXPECT_EQ(ReadWireIdentify(toSupporter[0].body)->clientId, kActiveId);
  EXPECT_FALSE(router.LegOf(kPassiveId + 5)->pairedWith);
  EXPECT_TRUE(router.Problems().empty());
}

// A meeting's participant pairs with the host of that meeting (not with
// another meeting's host); neither hears an identify, and their
// meeting-authentication commands pass.
TEST(RouterPeer, AMeetingsParticipantPairsWithItsHostAndTheirCommandsPass) {
  constexpr std::uint32_t kMeeting = 123456789;
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  ASSERT_TRUE(router.Listening());
  Ends ends(router);
  PeerClient otherHost;
  auto other = ends.Leg(otherHost, kPassiveId + 5, false);
  other->SendV1(11, WireRouteRecordBody(Record(kPassiveId + 5, kMeeting + 1, RouterPeer::kMeetingHostKind, 7)));
  other->SendV1(23, std::vector<std::uint8_t>(28, 0));
  ASSERT_TRUE(router.WaitForRouteCommand(kPassiveId + 5));
  auto host = ends.Leg(ends.passive, kPassiveId, false);
  host->SendV1(11, WireRouteRecordBody(Record(kPassiveId, kMeeting, RouterPeer::kMeetingHostKind, 7)));
  host->SendV1(23, std::vector<std::uint8_t>(28, 0));
  auto participant = ends.Leg(ends.active, kActiveId, false);
  participant->SendV1(11, WireRouteRecordBody(Record(kActiveId, kMeeting, RouterPeer::kMeetingParticipantKind, 9)));
  participant->SendV1(RouterPeer::kMeetingAuthentication, {1, 2, 3});
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 1));
  EXPECT_EQ(Ends::Types(Ends::In(ends.passive)), (std::vector<std::uint16_t>{RouterPeer::kMeetingAuthentication}));
  host->SendV1(RouterPeer::kMeetingAuthentication, {4});
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 2));
  EXPECT_EQ(Ends::Types(Ends::In(ends.active)),
            (std::vector<std::uint16_t>{RouterPeer::kSessionMode, RouterPeer::kMeetingAuthentication}));
  const std::optional<RouterPeer::Leg> othersLeg = router.LegOf(kPassiveId + 5);
  ASSERT_TRUE(othersLeg.has_value());
  EXPECT_FALSE(othersLeg->pairedWith);
  EXPECT_TRUE(router.Problems().empty());
}

// A leg that does not read holds the router back: the router stops reading
// its partner leg once the bound is queued (TCP then holds the sender), and
// everything arrives in order once the slow leg reads.
TEST(RouterPeer, ALegIsReadOnlyAsFastAsItsPartnerLegTakesWhatIsRelayed) {
  constexpr std::size_t kBody = 30000;  // a command carries at most 32,768 bytes
  constexpr std::size_t kFrames = 1024;  // 30 MB
  LoopbackBlock block;
  RouterPeer::Options options;
  options.relayBound = 256 * 1024;
  RouterPeer router(block, options);
  ASSERT_TRUE(router.Listening());
  router.Log()->KeepAtMost(16);
  Ends ends(router);
  ends.passive.Log()->KeepAtMost(16);
  ends.active.Log()->KeepAtMost(16);
  // The slow partner does not read yet.
  auto slow = ends.passive.Connect(router.Endpoint(), false);
  ASSERT_TRUE(slow);
  WireIdentify identify;
  identify.clientId = kPassiveId;
  slow->SendIdentify(identify, false);
  slow->SendV1(22, WireRouteRecordBody(Record(kPassiveId, kActiveId, 0, 7)));
  auto fast = ActiveLeg(ends);
  ASSERT_TRUE(fast);
  fast->SendV1(23, std::vector<std::uint8_t>(28, 0));
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  std::vector<std::uint8_t> body(kBody);
  for (std::size_t i = 0; i < kFrames; ++i) {
    for (std::size_t b = 0; b < 8; ++b) body[b] = static_cast<std::uint8_t>(i >> (8 * b));
    fast->SendV1(58, body);
  }
  const auto legOf = [&](std::uint32_t id) { return router.LegOf(id).value_or(RouterPeer::Leg{}); };
  // Event: the router paused reading the fast leg for the slow one (seen
  // from outside the router's log: the router records under its own lock).
  ASSERT_TRUE(Eventually([&] { return legOf(kActiveId).readPauses > 0; }));
  // What the router holds for the slow leg: the bound and at most one read's frames beyond it.
  EXPECT_LE(legOf(kPassiveId).queued, options.relayBound + 2 * 65536);
  // Every frame arrives, in order.
  std::size_t arrived = 0;  // on the slow leg's recording thread
  std::size_t outOfOrder = 0;
  std::promise<void> all;
  ends.passive.Log()->SetLineObserver([&](const std::string&, const FrameRecord* frame) {
    if (!frame || frame->direction != FrameDirection::In || frame->Type() != 58) return;
    std::size_t index = 0;
    for (std::size_t b = 0; b < 8 && b < frame->body.size(); ++b) index |= std::size_t{frame->body[b]} << (8 * b);
    if (index != arrived || frame->body.size() != kBody) ++outOfOrder;
    if (++arrived == kFrames) all.set_value();
  });
  slow->Start();
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ends.passive.Log()->SetLineObserver({});
  EXPECT_EQ(outOfOrder, 0u);
  EXPECT_EQ(fast->QueuedBytes(), 0u);
  EXPECT_TRUE(router.Problems().empty());
}

TEST(RouterPeer, UnpairedLegsHearThatNoPartnerCameAndTheAuditsNoteWhatIsWrong) {
  LoopbackBlock block;
  RouterPeer::Options options;
  options.pairWait = std::chrono::milliseconds(100);
  RouterPeer router(block, options);
  Ends ends(router);
  auto passive = ends.Leg(ends.passive, kPassiveId, false);
  passive->SendV1(22, WireRouteRecordBody(Record(kPassiveId, kActiveId, 2, 7)));
  auto active = ends.Leg(ends.active, kActiveId, false);
  // Another ActionID: no pair.
  active->SendV1(11, WireRouteRecordBody(Record(kActiveId, kPassiveId, 1, 8)));
  active->SendV1(61, {1, 2, 3, 4});
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 1));
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 1));
  EXPECT_EQ(Ends::Types(Ends::In(ends.passive)), std::vector<std::uint16_t>{21});
  EXPECT_EQ(Ends::Types(Ends::In(ends.active)), std::vector<std::uint16_t>{21});
  // The two legs are read side by side: their problems come in either order.
  const auto problems = router.Problems();
  ASSERT_EQ(problems.size(), 3u);
  for (const char* const expected : {"request kind 2 in type 22", "request kind 1 in type 11", "not CMD_SESSIONMODE"}) {
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [expected](const std::string& problem) { return problem.find(expected) != std::string::npos; }))
        << expected;
  }
}

TEST(RouterPeer, EndSessionIsAnsweredAndPassedOnAndAClosedLegClosesTheOther) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  Ends ends(router);
  auto passive = PassiveLeg(ends);
  auto active = ActiveLeg(ends);
  active->SendV1(23, std::vector<std::uint8_t>(28, 0));
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  // The active leg's 23 crosses first: the beep's answer comes from the
  // router's own hop and could otherwise overtake it.
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 2));
  // Beeps stay on their hop.
  passive->SendV1(27);
  passive->SendV1(53, {4, 0, 11, 0});
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 4));
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 2));
  EXPECT_EQ(Ends::Types(Ends::In(ends.passive)), (std::vector<std::uint16_t>{10, 23, 27, 13}));
  EXPECT_EQ(Ends::Types(Ends::In(ends.active)), (std::vector<std::uint16_t>{10, 53}));
  passive->Close();
  ASSERT_TRUE(router.Log()->WaitForNote("closing"));
  ASSERT_TRUE(ends.active.Log()->WaitForNote("closed by the device"));
  EXPECT_TRUE(router.Problems().empty());
}

// A leg that closes right after a burst: the burst still reaches the other
// leg, then its end.
TEST(RouterPeer, WhatALegSentBeforeItsCloseReachesTheOtherLegFirst) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  Ends ends(router);
  auto passive = PassiveLeg(ends);
  auto active = ActiveLeg(ends);
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  constexpr std::size_t kBurst = 64;
  for (std::size_t i = 0; i < kBurst; ++i) {
    passive->SendV1(57, std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(i)));
  }
  passive->Shutdown();
  ASSERT_TRUE(ends.active.Log()->WaitForNote("closed by the device")) << ends.active.Log()->Dump();
  std::size_t burst = 0;
  for (const FrameRecord& frame : Ends::In(ends.active)) burst += frame.Type() == 57 ? 1 : 0;
  EXPECT_EQ(burst, kBurst);
}

// A router ends a leg whose device ended its stream: the device's orderly
// close completes, and the other leg is closed as well.
TEST(RouterPeer, ALegTheDeviceEndsIsEndedByTheRouterToo) {
  LoopbackBlock block;
  RouterPeer::Options options;
  options.endWithTheDevice = true;
  RouterPeer router(block, options);
  Ends ends(router);
  auto passive = PassiveLeg(ends);
  auto active = ActiveLeg(ends);
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  passive->Shutdown();
  ASSERT_TRUE(ends.passive.Log()->WaitForNote("closed by the device: End of file")) << ends.passive.Log()->Dump();
  EXPECT_TRUE(ends.active.Log()->WaitForNote("closed by the device")) << ends.active.Log()->Dump();
  EXPECT_TRUE(router.Problems().empty());
}

TEST(RouterPeer, TheTestMayReplaceTheForwardedIdentifyAndCapTheWaitingCommands) {
  LoopbackBlock block;
  RouterPeer::Options options;
  WireIdentify replaced;
  replaced.clientId = 555;
  options.replaceIdentifyTo[kPassiveId] = replaced;
  options.maxWaitingFrames = 1;
  options.silentBeeps = true;
  RouterPeer router(block, options);
  Ends ends(router);
  auto passive = PassiveLeg(ends);
  passive->SendV1(27);
  passive->SendV1(58, {1});
  passive->SendV1(58, {2});
  ASSERT_TRUE(router.Log()->WaitFor([](const std::vector<FrameRecord>& frames) { return frames.size() >= 5; }));
  auto active = ActiveLeg(ends);
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 1));
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 2));
  EXPECT_EQ(ReadWireIdentify(Ends::In(ends.passive)[0].body)->clientId, 555u);
  const auto toActive = Ends::In(ends.active);
  EXPECT_EQ(Ends::Types(toActive), (std::vector<std::uint16_t>{10, 58}));
  EXPECT_EQ(toActive[1].body, std::vector<std::uint8_t>{1});
  const auto problems = router.Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("more than 1 commands wait"), std::string::npos);
}

// The router's bandwidth results reach the leg as CMD_MEETINGAUTHENTICATION:
// a parameter command type 9 of class 8 whose lists 100 and 102 hold the
// 16-byte records (ID, kind, value, reliability).
TEST(RouterPeer, BandwidthResultsGoToTheLegAsAMeetingAuthenticationCommand) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options{});
  Ends ends(router);
  auto passive = PassiveLeg(ends);
  auto active = ActiveLeg(ends);
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 1));
  router.SendBandwidthResults(kActiveId, {{7, 1, 5000, 3}, {9, 1, 1500, 1}}, {{7, 2, 20000, 3}});
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 2));
  const FrameRecord frame = Ends::In(ends.active).back();
  EXPECT_EQ(frame.Type(), RouterPeer::kMeetingAuthentication);
  const auto command = WireBCommand::Parse(frame.body);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->type, 9);
  EXPECT_EQ(command->Class(), 8);
  const auto capacities = command->GetByteArrayList(100);
  ASSERT_TRUE(capacities);
  ASSERT_EQ(capacities->size(), 2u);
  EXPECT_EQ((*capacities)[0], (WireBytesT{7, 0, 0, 0, 1, 0, 0, 0, 0x88, 0x13, 0, 0, 3, 0, 0, 0}));
  const auto roundTrips = command->GetByteArrayList(102);
  ASSERT_TRUE(roundTrips);
  EXPECT_EQ(*roundTrips, (std::vector<WireBytesT>{WireBandwidthRecordBytes({7, 2, 20000, 3})}));
}

// With reconnects, the leg of an ID the router accepts gets a reconnect
// identity after the forwarded identify (the other leg none). Cut, its
// partner's leg stays and what it sends is held; the leg comes back on a new
// connection with that identity, continues its numbers and gets the answer,
// then what was held. A reconnect with a wrong key is refused.
TEST(RouterPeer, ACutLegReconnectsWithItsIdentityAndGetsWhatItsPartnerSentMeanwhile) {
  LoopbackBlock block;
  RouterPeer::Options options;
  options.reconnectable = [](std::uint32_t id) { return id == kPassiveId; };
  RouterPeer router(block, options);
  Ends ends(router);
  auto passive = ends.Leg(ends.passive, kPassiveId, false);
  ASSERT_TRUE(passive);
  passive->SetNumbering(true);
  passive->SendV1(22, WireRouteRecordBody(Record(kPassiveId, kActiveId, 0, 7)));
  // The active end announces V2 frames: the passive leg's hop is numbered.
  auto active = ends.Leg(ends.active, kActiveId, true);
  ASSERT_TRUE(active);
  active->SendV2(11, WireRouteRecordBody(Record(kActiveId, kPassiveId, 0, 7)));
  active->SendV2(23, std::vector<std::uint8_t>(20, 0));
  ASSERT_TRUE(router.WaitForPairing(kPassiveId, kActiveId));
  ASSERT_TRUE(Ends::WaitForTypes(ends.passive, 3));
  const auto toPassive = Ends::In(ends.passive);
  ASSERT_EQ(Ends::Types(toPassive), (std::vector<std::uint16_t>{10, kWireSessionId, 23}));
  const std::optional<WireSessionId> identity = ReadWireSessionIdBody(toPassive[1].body);
  ASSERT_TRUE(identity);
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 1));
  EXPECT_EQ(Ends::Types(Ends::In(ends.active)), (std::vector<std::uint16_t>{10}));

  EXPECT_EQ(router.CutReconnectableLegs(), 1u);
  ASSERT_TRUE(router.Log()->WaitForNote("cut: awaiting its reconnect"));
  EXPECT_EQ(router.CutReconnectableLegs(), 0u) << "a cut leg is not cut again";
  active->SendV2(57, {7, 7});
  ASSERT_TRUE(router.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
    return std::any_of(frames.begin(), frames.end(), [](const FrameRecord& frame) {
      return frame.direction == FrameDirection::In && frame.Type() == 57;
    });
  }));

  auto wrong = ends.passive.Connect(router.Endpoint());
  ASSERT_TRUE(wrong);
  wrong->SendReconnectToSession(identity->number, static_cast<std::uint16_t>(identity->key ^ 1));
  ASSERT_TRUE(ends.passive.Log()->WaitFor([&wrong](const std::vector<FrameRecord>& frames) {
    return std::any_of(frames.begin(), frames.end(), [&wrong](const FrameRecord& frame) {
      return frame.direction == FrameDirection::In && frame.connection == wrong->Id();
    });
  }));
  const auto refused = ends.passive.Log()->Frames(FrameDirection::In, wrong->Id());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Type(), kWireReconnectAnswer);
  EXPECT_EQ(refused[0].body, WireReconnectAnswerBody(2));
  ASSERT_EQ(router.Problems().size(), 1u);
  EXPECT_NE(router.Problems()[0].find("reconnect to no leg"), std::string::npos) << router.Problems()[0];

  auto back = ends.passive.Connect(router.Endpoint());
  ASSERT_TRUE(back);
  back->ContinueNumberingFrom(*passive);
  back->SendReconnectToSession(identity->number, identity->key);
  ASSERT_TRUE(ends.passive.Log()->WaitFor([&back](const std::vector<FrameRecord>& frames) {
    return std::count_if(frames.begin(), frames.end(), [&back](const FrameRecord& frame) {
             return frame.direction == FrameDirection::In && frame.connection == back->Id();
           }) >= 2;
  }));
  const auto resumed = ends.passive.Log()->Frames(FrameDirection::In, back->Id());
  ASSERT_EQ(Ends::Types(resumed), (std::vector<std::uint16_t>{kWireReconnectAnswer, 57}));
  EXPECT_EQ(resumed[0].body, WireReconnectAnswerBody(1));
  EXPECT_EQ(resumed[1].header.commandNumber, 4u) << "after the identify, the identity and 23";
  EXPECT_EQ(resumed[1].body, (std::vector<std::uint8_t>{7, 7}));
  // The leg goes on over its new connection, both ways.
  back->SendNumbered(58, {5});
  ASSERT_TRUE(Ends::WaitForTypes(ends.active, 2));
  EXPECT_EQ(Ends::Types(Ends::In(ends.active)), (std::vector<std::uint16_t>{10, 58}));
  EXPECT_EQ(router.LegOf(kPassiveId)->reconnects, 1u);
  EXPECT_EQ(router.Problems().size(), 1u);
}

}  // namespace
}  // namespace oxtest::router_peer_test
