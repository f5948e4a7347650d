/*
 * Drives a TransferStreamController through the registration of a stream, its closing and the
 * subscription events, against a recording participant manager and a pipe socket. CreateStream
 * only files a registration with the manager; the tests then play the reply by hand and look at
 * the ready callback and the log. Subscriptions are reported through the same manager, and closing
 * is checked on the commands that reach the pipe. Several tests let go of the controller early,
 * because a pending registration has to keep it alive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/TransferStreamController.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/StreamControllerWorld.h"

namespace oxtest::datatransceiver {
namespace {

using oxclientbase::CBCommandCallback;
using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::TransferStreamController;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

// One call of the ready callback. The comparison lets whole lists be checked at once, and PrintTo
// makes a failed check show the values as a pair.
struct Ready {
  bool success = false;
  std::uint32_t streamId = 0;
  bool operator==(const Ready& other) const { return success == other.success && streamId == other.streamId; }
  friend void PrintTo(const Ready& ready, std::ostream* out) {
    *out << "(" << ready.success << ", " << ready.streamId << ")";
  }
};

class TransferStreamControllerTest : public testing::Test {
 protected:
  TransferStreamControllerTest() { oxhelper::SetLogLevel(50); }

  TransferStreamController::ReadyCallback Record() {
    return [this](bool success, std::uint32_t streamId) { ready.push_back({success, streamId}); };
  }
  // The registration reply as the network side sends it: from the own
  // participant, with the stream ID as parameter 3 when given.
  static BCommand Reply(std::optional<std::vector<std::uint8_t>> streamId) {
    BCommand reply(1);
    reply.SetCommandClass(6);
    oxhelper::SetParamParticipantIdentifier(reply, 1, kStreamOwn);
    // Added as raw bytes rather than as a number, so that a test can send an ID that is too short
    // or too long.
    if (streamId) reply.AddParam(3, streamId->data(), streamId->size());
    reply.AddParamInt(4, 0);
    reply.AddParamInt(100, 6);
    return reply;
  }
  // Plays a reply to a registration, counted from 0 in the order of the CreateStream calls. The
  // same index can be answered more than once, which the tests use to check that a repeated reply
  // has no effect.
  void Answer(std::size_t index, const BCommand& reply, CBCommandCallback::ECallbackResult result) {
    const auto registrations = world.Manager().Registrations();
    ASSERT_LT(index, registrations.size());
    registrations[index].callback(reply, result);
  }

  LogCapture log;
  StreamControllerWorld world;
  std::vector<Ready> ready;
};

TEST_F(TransferStreamControllerTest, RegistersTheStreamWithTheEngineValues) {
  world.Make()->CreateStream(Record());
  world.Make(DataTransceiverType::Clipboard, 24, false, 0)->CreateStream({});
  // All participants: no target, suspended in congestion, auto-subscribed;
  // the tag's high word travels too.
  world.Make(DataTransceiverType::Clipboard, 24, true, 0x500000001ull)->CreateStream({});

  const auto registrations = world.Manager().Registrations();
  ASSERT_EQ(registrations.size(), 3u);
  struct Expected {
    std::int32_t streamType;
    std::uint16_t flags106And102;
    std::uint64_t features;
    ParticipantIdentifier target;
  };
  // The two bytes of the flags swap with the audience: 0x100 for a stream to the one partner,
  // 0x001 for one to all participants, which also has an empty target. The last features value
  // needs more than 32 bits; cut to its low word it would arrive as 1.
  const std::vector<Expected> expected = {
      {6, 0x100, 1, kStreamPartner}, {24, 0x100, 0, kStreamPartner}, {24, 0x001, 0x500000001ull, {}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& registration = registrations[i];
    EXPECT_EQ(registration.streamType, expected[i].streamType);
    EXPECT_EQ(registration.properties.priority, 64);
    EXPECT_EQ(registration.properties.prioritized, 0);
    EXPECT_EQ(registration.properties.compression, 2);
    EXPECT_EQ(registration.properties.flags106And102, expected[i].flags106And102);
    EXPECT_EQ(registration.properties.features, expected[i].features);
    EXPECT_EQ(registration.properties.bucket, 0);
    EXPECT_EQ(registration.properties.target, expected[i].target);
    EXPECT_TRUE(registration.flag109);
    EXPECT_FALSE(registration.doubleLayered);
  }
  // Filing a registration is not enough to report readiness, and no reply was played here.
  EXPECT_TRUE(ready.empty());
}

TEST_F(TransferStreamControllerTest, TheReplyDecidesTheReadyCallbackOnce) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> streamId;
    CBCommandCallback::ECallbackResult result;
    Ready expected;
    std::wstring line;
    int level;
  };
  // The ID is read from the first four bytes, low byte first: 9, 1, 0, 0 gives 9 + 256 = 265, and
  // the fifth byte is ignored. The timed-out case carries a valid ID 5 and must still fail, so the
  // result is decisive before the ID is. Three bytes count as no ID at all.
  const std::vector<Case> cases = {
      {"stream 5", std::vector<std::uint8_t>{5, 0, 0, 0}, CBCommandCallback::Result_Answer, {true, 5},
       L"TransferStreamController::OnStreamRegistered: registered stream, id: 5, type: 0", 70},
      {"longer parameter", std::vector<std::uint8_t>{9, 1, 0, 0, 7}, CBCommandCallback::Result_Answer, {true, 265},
       L"TransferStreamController::OnStreamRegistered: registered stream, id: 265, type: 0", 70},
      {"timed out", std::vector<std::uint8_t>{5, 0, 0, 0}, CBCommandCallback::Result_TimedOut, {false, 0},
       L"TransferStreamController::OnStreamRegistered(): Result: 1", 300},
      {"aborted", std::nullopt, CBCommandCallback::Result_Aborted, {false, 0},
       L"TransferStreamController::OnStreamRegistered(): Result: 2", 300},
      // A success that names no stream is no stream: nobody waits for a
      // subscription to stream 0.
      {"no stream id", std::nullopt, CBCommandCallback::Result_Answer, {false, 0},
       L"TransferStreamController::OnStreamRegistered(): StreamId not found", 300},
      {"short stream id", std::vector<std::uint8_t>{5, 0, 0}, CBCommandCallback::Result_Answer, {false, 0},
       L"TransferStreamController::OnStreamRegistered(): StreamId not found", 300},
      {"stream 0", std::vector<std::uint8_t>{0, 0, 0, 0}, CBCommandCallback::Result_Answer, {false, 0},
       L"TransferStreamController::OnStreamRegistered(): StreamId not found", 300},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ready.clear();
    // Cleared for each case because several cases expect the same line, which would otherwise be
    // found from an earlier pass.
    log.Clear();
    // The manager keeps the earlier registrations, so the one filed in pass i has the index i.
    world.Make()->CreateStream(Record());
    // The reply keeps the controller that nobody else holds any more.
    Answer(i, Reply(cases[i].streamId), cases[i].result);
    // The second, identical reply must not call the callback again; the list below still has to
    // hold a single entry.
    Answer(i, Reply(cases[i].streamId), cases[i].result);
    EXPECT_EQ(ready, (std::vector<Ready>{cases[i].expected}));
    EXPECT_TRUE(log.Contains(cases[i].line, cases[i].level));
  }
}

TEST_F(TransferStreamControllerTest, NothingIsRegisteredWithoutAPartnerForIt) {
  // Partner without meeting commands: told at once, nothing registered.
  world.session->meetingCommands = false;
  world.Make()->CreateStream(Record());
  EXPECT_EQ(ready, (std::vector<Ready>{{false, 0}}));
  EXPECT_TRUE(log.Contains(L"TransferStreamController::CreateStream: Partner does not support MeetingCommands", 100));
  EXPECT_TRUE(world.Manager().Registrations().empty());

  // No participant manager, or the session gone: nothing at all.
  world.session->meetingCommands = true;
  world.session->withManager = false;
  // Without a manager the callback is not told either, unlike the refusal above; the count of 1 at
  // the end covers this.
  world.Make()->CreateStream(Record());
  world.session->withManager = true;
  const auto controller = world.Make();
  // Held separately so that the manager can still be used and questioned after the session has
  // been let go.
  const auto manager = world.session->manager;
  world.session.reset();
  controller->CreateStream(Record());
  // Subscribing without a session must connect nothing, so the report that follows would fail the
  // test if it arrived.
  controller->SubscribeStreamEvents([](std::uint32_t, bool, const ParticipantIdentifier&) { FAIL(); });
  manager->ReportSubscription(RecordingParticipantManager::Stream(6, 5, kStreamOwn), kStreamPartner);
  // The single entry is the refusal from the first step; neither later CreateStream call added
  // one.
  EXPECT_EQ(ready.size(), 1u);
  EXPECT_TRUE(manager->Registrations().empty());
}

TEST_F(TransferStreamControllerTest, ClosesOnlyANamedStreamOnAnOpenSocket) {
  const auto controller = world.Make();
  // Stream 5 on an open socket is the one case here that sends. The comparison of the full bytes
  // below fixes the parameters as well as their order.
  controller->CloseStream(5, true);
  auto sent = world.pipe->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(HexText(sent[0].command.Serialize()),
            "0204030400000005000000040400000000000000640100000001fe0100000006");
  EXPECT_EQ(sent[0].priorityClass, 136);
  EXPECT_EQ(sent[0].processTypes, 1u);

  // A stream ID of 0 names no stream and is refused before anything is sent, although the socket
  // is still open.
  controller->CloseStream(0, true);
  EXPECT_TRUE(log.Contains(L"TransferStreamController::CloseStream: Close stream called with streamID 0", 200));
  world.pipe->Close(false);
  // A valid ID on a closed socket is refused with the same log line, which names the ID.
  controller->CloseStream(7, true);
  EXPECT_TRUE(log.Contains(L"TransferStreamController::CloseStream: Close stream called with streamID 7", 200));
  EXPECT_EQ(world.pipe->Sent().size(), 1u);
}

TEST_F(TransferStreamControllerTest, SubscriptionsReachTheCallbackUntilTheControllerIsGone) {
  struct Seen {
    std::uint32_t streamId;
    bool enabled;
    // Kept by value, because the callback receives the subscriber by reference.
    ParticipantIdentifier subscriber;
  };
  std::vector<Seen> seen;
  const auto record = [&](std::uint32_t streamId, bool enabled, const ParticipantIdentifier& subscriber) {
    seen.push_back({streamId, enabled, subscriber});
  };
  // One the manager knows already comes while the controller connects.
  world.Manager().KnowSubscription(RecordingParticipantManager::Stream(6, 3, kStreamOwn), kStreamPartner);
  auto controller = world.Make();
  // The manager replays the known subscription during this call, so the callback must be ready for
  // use before it returns.
  controller->SubscribeStreamEvents(record);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].streamId, 3u);

  // Any stream, enabled or not: filtering is the caller's.
  world.Manager().ReportSubscription(RecordingParticipantManager::Stream(24, 9, kStreamOwn), kStreamPartner, false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].streamId, 9u);
  EXPECT_FALSE(seen[1].enabled);
  EXPECT_EQ(seen[1].subscriber, kStreamPartner);

  // Kept only by an outstanding registration, it still hears; destroyed,
  // its slots hear nothing, also from a replay.
  controller->CreateStream(Record());
  // Gives up the test's own pointer. The registration filed just before still holds the
  // controller, so stream 4 becomes the third entry.
  controller.reset();
  world.Manager().ReportSubscription(RecordingParticipantManager::Stream(6, 4, kStreamOwn), kStreamPartner);
  EXPECT_EQ(seen.size(), 3u);
  // The outstanding reply still finds its controller and reports stream 4 as ready, although the
  // test no longer holds it.
  Answer(0, Reply(std::vector<std::uint8_t>{4, 0, 0, 0}), CBCommandCallback::Result_Answer);
  EXPECT_EQ(ready, (std::vector<Ready>{{true, 4}}));

  std::vector<Seen> late;
  auto other = world.Make();
  other->SubscribeStreamEvents(
      [&](std::uint32_t streamId, bool enabled, const ParticipantIdentifier& subscriber) {
        late.push_back({streamId, enabled, subscriber});
      });
  // The single entry comes from the replay while subscribing, since nothing has been reported
  // after this controller was made.
  EXPECT_EQ(late.size(), 1u);
  // This controller never called CreateStream, so no registration holds it and the reset destroys
  // it. The report for stream 8 must then leave the count at 1.
  other.reset();
  world.Manager().ReportSubscription(RecordingParticipantManager::Stream(6, 8, kStreamOwn), kStreamPartner);
  EXPECT_EQ(late.size(), 1u);
}

}  // namespace
}  // namespace oxtest::datatransceiver
