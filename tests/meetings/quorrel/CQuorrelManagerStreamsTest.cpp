/*
 * Checks the table of registered streams, the subscribers of each stream and the limits on both.
 * Table calls answer 2 for success, 1 for a refusal or a missing entry and 3 while syncState is 0.
 * CheckAndSubscribeNewStream and UnsubscribeStream only send a command; the table changes when
 * ModifySubscription receives such a message, which StrSubscription builds. Removing a stream or a
 * participant also removes the subscriptions tied to it, and the limit tests rely on that to make
 * room again.
 */
#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "meetings/quorrel/ManagerImpl.h"
#include "participants/MeetingMessage.h"
#include "support/LogCapture.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::quorrel {
namespace {

using oxclientbase::RegisteredStream;
using oxclientbase::quorrel::CQuorrelManager;
using oxclientbase::quorrel::ManagerImpl;

// Stream types as passed at registration. Screen, video, screen video and audio are accepted,
// whereas misc and clipboard are refused.
constexpr std::uint32_t kStrScreen = 2, kStrVideo = 4, kStrScreenVideo = 10, kStrMisc = 15, kStrClipboard = 24, kStrAudio = 3;

// Lets a braced list stand inside an EXPECT macro: the preprocessor splits arguments at commas
// outside parentheses, and the call supplies the parentheses.
std::vector<std::uint8_t> StrBytes(std::initializer_list<std::uint8_t> bytes) { return bytes; }

// A subscribe-stream message as the meeting control sends it back.
oxhelper::BCommand StrSubscription(std::uint32_t streamId, std::optional<oxhelper::ParticipantIdentifier> source,
                                std::optional<oxhelper::ParticipantIdentifier> destination, bool subscribe) {
  // Type 3 and class 6 are the same values that the manager puts into its own subscribe messages,
  // checked further down through Wire.
  oxhelper::BCommand command(3);
  command.SetCommandClass(6);
  // The cast keeps all 32 bits, so ids past 2^31 survive the signed parameter.
  command.AddParamInt(3, static_cast<std::int32_t>(streamId));
  if (source) oxhelper::SetParamParticipantIdentifier(command, 1, *source);
  // The destination is the one who subscribes. If it is left out the source takes its place, which
  // is why many tests pass the subscriber as source and no destination.
  if (destination) oxhelper::SetParamParticipantIdentifier(command, 2, *destination);
  command.AddParamBool(100, subscribe);
  return command;
}

// Starts each test with three participants in the table, because a stream is accepted only from a
// known source. own and q are attendees, p is a presenter.
class CQuorrelManagerStreamsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.Add(AddCommand(own, 2)));
    ASSERT_TRUE(manager.Add(AddCommand(p, 1)));
    ASSERT_TRUE(manager.Add(AddCommand(q, 2)));
  }

  const oxhelper::ParticipantIdentifier own = Pid(1, 5), p = Pid(1, 7), q = Pid(1, 8);
  RecordingQuorrelManager manager{own};
  LogCapture log;
};

TEST_F(CQuorrelManagerStreamsTest, RegistrationIsChecked) {
  struct Case {
    const char* name;
    oxhelper::DataStream stream;
    std::int32_t result;
    std::wstring line;
    int level;
  };
  // The first row leaves stream 7 registered, and the second needs it there: its source and type
  // are valid, so the id is the only reason for the refusal. The later rows use 8, which is free
  // and stays free since all of them fail.
  const std::vector<Case> cases{
      {"added", Stream(7, p, kStrScreen), 2, L"AddRegStream: source=" + p.ToString() + L", streamID=7, type=2 added", 70},
      {"id twice", Stream(7, q, kStrAudio), 1, L"AddRegStream: streamId = 7 already exists", 200},
      {"null source", Stream(8, {}, kStrScreen), 1, L"AddRegStream :Invalid stream participant source id.", 300},
      {"unknown source", Stream(8, Pid(1, 9), kStrScreen), 1,
       L"AddRegStream :participant source " + Pid(1, 9).ToString() + L" unknown.", 300},
      {"clipboard", Stream(8, p, kStrClipboard), 1, L"AddRegStream: Invalid stream type.", 300},
      {"misc", Stream(8, p, kStrMisc), 1, L"AddRegStream: Invalid stream type.", 300},
      {"type 0", Stream(8, p, 0), 1, L"AddRegStream: Invalid stream type.", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    EXPECT_EQ(manager.AddRegStream(c.stream), c.result);
    // The level is compared too: 70 for success, 200 for a duplicate and 300 for invalid input.
    EXPECT_TRUE(log.Contains(c.line, c.level));
  }
  RegisteredStream stored;
  ASSERT_EQ(manager.GetRegStream(7, stored), 2);
  EXPECT_EQ(stored.source, p);  // the first registration stays
  EXPECT_EQ(stored.stream.m_streamType, kStrScreen);
  EXPECT_EQ(stored.streamClass, 2);
  EXPECT_EQ(manager.GetStreamSource(7), p);
  // This getter has no result code, so a missing stream shows as the default identifier.
  EXPECT_EQ(manager.GetStreamSource(8), oxhelper::ParticipantIdentifier());
  EXPECT_EQ(manager.GetRegStream(8, stored), 1);
  EXPECT_EQ(stored.stream.m_streamId, 7U);  // not written without 2

  log.Clear();
  EXPECT_EQ(manager.RemoveRegStream(7), 2);
  EXPECT_TRUE(log.Contains(L"RemoveRegStream: streamId = 7 removed", 70));
  // The second removal finds nothing, answers 1 and changes nothing.
  EXPECT_EQ(manager.RemoveRegStream(7), 1);
  EXPECT_TRUE(log.Contains(L"RemoveRegStream: streamId = 7 doesn't exist", 200));
}

TEST_F(CQuorrelManagerStreamsTest, SynchronisationStateZeroRefusesTheTable) {
  // The stream and its subscriber are put in before the state is switched, so the answers below
  // come from the state and not from an empty table.
  ASSERT_EQ(manager.AddRegStream(Stream(7, p, kStrScreen)), 2);
  ASSERT_EQ(manager.ModifySubscription(StrSubscription(7, q, std::nullopt, true)), 2);
  manager.syncState = 0;
  log.Clear();
  RegisteredStream stored;
  oxhelper::ParticipantIdentifierSet subscribers;
  EXPECT_EQ(manager.AddRegStream(Stream(9, p, kStrScreen)), 3);
  EXPECT_EQ(manager.RemoveRegStream(7), 3);
  EXPECT_EQ(manager.GetRegStream(7, stored), 3);
  EXPECT_EQ(manager.GetSubscribers(7, subscribers), 3);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(7, q, std::nullopt, false)), 3);
  // Without a result code the refusal looks like an unknown stream.
  EXPECT_EQ(manager.GetStreamSource(7), oxhelper::ParticipantIdentifier());
  // The lookup by source and class is not tied to the state and still finds the stream.
  EXPECT_EQ(manager.GetRegStreamID(p, 2), 7U);
  EXPECT_TRUE(log.Contains(L"AddRegStream: not synchronized.", 200));
  EXPECT_TRUE(log.Contains(L"RemoveRegStream: not synchronized.", 200));
  EXPECT_TRUE(log.Contains(L"GetRegStream: not synchronized ", 200));
  EXPECT_TRUE(log.Contains(L"ModifySubscription: Not synchronized.", 200));
  // A refused call leaves the output as it was.
  EXPECT_TRUE(subscribers.empty());
  // Both other states open the table. q is still there, so the unsubscription refused above had no
  // effect.
  for (std::int32_t state : {1, 2}) {
    manager.syncState = state;
    ASSERT_EQ(manager.GetSubscribers(7, subscribers), 2);
    EXPECT_EQ(subscribers, (oxhelper::ParticipantIdentifierSet{q}));
  }
  // Success here also proves that the attempt in state 0 stored nothing; otherwise the id would
  // count as a duplicate.
  EXPECT_EQ(manager.AddRegStream(Stream(9, p, kStrScreen)), 2);
}

TEST_F(CQuorrelManagerStreamsTest, StreamIdOfASourceAndClassIsTheSmallest) {
  ASSERT_EQ(manager.AddRegStream(Stream(12, p, kStrScreenVideo)), 2);
  ASSERT_EQ(manager.AddRegStream(Stream(9, p, kStrScreen)), 2);
  ASSERT_EQ(manager.AddRegStream(Stream(3, q, kStrScreen)), 2);
  ASSERT_EQ(manager.AddRegStream(Stream(4, p, kStrAudio)), 2);
  // Stream 12 was registered first and q's stream 3 has a lower id, yet the answer is 9: other
  // sources do not count and neither does the order of registration.
  EXPECT_EQ(manager.GetRegStreamID(p, 2), 9U);
  EXPECT_EQ(manager.GetRegStreamID(p, 3), 4U);
  // 0 stands for no match, q having no stream of class 3.
  EXPECT_EQ(manager.GetRegStreamID(q, 3), 0U);
}

TEST_F(CQuorrelManagerStreamsTest, SubscriptionMessages) {
  ASSERT_EQ(manager.AddRegStream(Stream(7, p, kStrScreen)), 2);
  struct Step {
    const char* name;
    oxhelper::BCommand command;
    std::int32_t result;
    std::wstring line;
  };
  const std::wstring qs = q.ToString(), ps = p.ToString();
  // The rows form one sequence: q joins, q is refused as a duplicate, p joins as the source
  // standing in for a missing destination, q leaves, q is refused because it has left. The request
  // line is logged before the stream is looked up, so it appears even for stream 8, which does not
  // exist.
  const std::vector<Step> steps{
      {"q subscribes", StrSubscription(7, p, q, true), 2, L"ModifySubscription: participant=" + qs + L", streamID=7, enable=1"},
      {"again", StrSubscription(7, p, q, true), 1, L"ModifySubscription: streamID=7, participant " + qs + L" already subscribed!"},
      {"no destination: the source", StrSubscription(7, p, std::nullopt, true), 2,
       L"ModifySubscription: participant=" + ps + L", streamID=7, enable=1"},
      {"leave", StrSubscription(7, std::nullopt, q, false), 2, L"ModifySubscription: participant=" + qs + L", streamID=7, enable=0"},
      {"not in set", StrSubscription(7, std::nullopt, q, false), 1,
       L"ModifySubscription streamID=7, participant " + qs + L" not in set!"},
      {"unknown stream", StrSubscription(8, std::nullopt, q, true), 1,
       L"ModifySubscription: participant=" + qs + L", streamID=8, enable=1"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Clearing here leaves only the last row's lines after the loop, which the count below depends
    // on.
    log.Clear();
    EXPECT_EQ(manager.ModifySubscription(step.command), step.result);
    EXPECT_TRUE(log.Contains(step.line));
  }
  EXPECT_EQ(log.Lines().size(), 1U);  // an unknown stream logs only the request
  oxhelper::ParticipantIdentifierSet subscribers;
  ASSERT_EQ(manager.GetSubscribers(7, subscribers), 2);
  // q has left again, so p, subscribed through the missing destination, is the only one remaining.
  EXPECT_EQ(subscribers, (oxhelper::ParticipantIdentifierSet{p}));
  EXPECT_EQ(manager.GetSubscribers(8, subscribers), 1);
}

TEST_F(CQuorrelManagerStreamsTest, SubscribingSendsAMessageWhenTheFeaturesAreSupported) {
  log.Clear();
  // An id above 2^31 checks that it is treated as unsigned in the message and in the log, where it
  // must read 2147483655 and not a negative number.
  EXPECT_TRUE(manager.CheckAndSubscribeNewStream(Stream(0x80000007U, p, kStrVideo, 0)));
  ASSERT_EQ(manager.sent.size(), 1U);
  const auto subscribe = Wire(manager.sent[0]);
  ASSERT_TRUE(subscribe);
  EXPECT_EQ(subscribe->type, 3);
  EXPECT_EQ(subscribe->Class(), 6);
  // Four bytes with the lowest first: 0x80000007 becomes 07 00 00 80.
  EXPECT_EQ(subscribe->params.at(3), StrBytes({0x07, 0, 0, 0x80}));
  EXPECT_EQ(subscribe->params.at(4), StrBytes({0, 0, 0, 0}));
  EXPECT_EQ(subscribe->params.at(100), StrBytes({1}));
  // Parameters 3, 4 and 100 plus the class make four, so neither source (1) nor destination (2) is
  // named.
  EXPECT_EQ(subscribe->params.size(), 4U);  // with the class
  EXPECT_TRUE(log.Contains(L"CheckAndSubscribeNewStream: Subscribe stream now streamID=2147483655 type=4 required=0 "
                           L"supported=0",
                           100));
  oxhelper::ParticipantIdentifierSet subscribers;
  EXPECT_EQ(manager.GetSubscribers(0x80000007U, subscribers), 1);  // nothing registered or subscribed yet

  // All features a stream requires must be supported for its type. Video supports 0 here, so a
  // requirement of 1 is refused and nothing is sent.
  EXPECT_FALSE(manager.CheckAndSubscribeNewStream(Stream(9, p, kStrVideo, 1)));
  EXPECT_TRUE(log.Contains(L"CheckAndSubscribeNewStream(): Stream requires unsupported features! streamID=9 type=4 "
                           L"required=1 supported=0",
                           100));
  // For audio a requirement of 1 passes and 3 does not, so support for a part of the required bits
  // is not enough.
  EXPECT_TRUE(manager.CheckAndSubscribeNewStream(Stream(10, p, kStrAudio, 1)));
  EXPECT_FALSE(manager.CheckAndSubscribeNewStream(Stream(11, p, kStrAudio, 3)));
  // The two accepted streams made one message each; the refused ones made none.
  EXPECT_EQ(manager.sent.size(), 2U);

  // The stream was never registered, yet the message goes out: leaving does not consult the table.
  // The id is again past the signed range.
  manager.UnsubscribeStream(0xFFFFFFFEU);
  ASSERT_EQ(manager.sent.size(), 3U);
  const auto leave = Wire(manager.sent[2]);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->type, 3);
  EXPECT_EQ(leave->Class(), 6);
  EXPECT_EQ(leave->GetUInt(3), 0xFFFFFFFEU);
  EXPECT_EQ(leave->params.at(4), StrBytes({0, 0, 0, 0}));
  // The same message as for subscribing, with parameter 100 turned to 0.
  EXPECT_EQ(leave->params.at(100), StrBytes({0}));
  EXPECT_FALSE(manager.lockedInHook);
}

// And its subscriptions to the others' streams.
TEST_F(CQuorrelManagerStreamsTest, ARemovedSourceTakesItsStreamsAlong) {
  // p is the source of 3 and 9 and a subscriber of q's stream 5. After its removal the first two
  // must be gone, while 5 must remain without subscribers.
  for (std::uint32_t id : {3U, 9U}) ASSERT_EQ(manager.AddRegStream(Stream(id, p, kStrScreen)), 2);
  ASSERT_EQ(manager.AddRegStream(Stream(5, q, kStrScreen)), 2);
  ASSERT_EQ(manager.ModifySubscription(StrSubscription(5, std::nullopt, p, true)), 2);
  ASSERT_TRUE(manager.Remove(p));
  RegisteredStream stored;
  EXPECT_EQ(manager.GetRegStream(3, stored), 1);
  EXPECT_EQ(manager.GetRegStream(9, stored), 1);
  ASSERT_EQ(manager.GetRegStream(5, stored), 2);
  EXPECT_EQ(stored.subscribers, oxhelper::ParticipantIdentifierSet{});
}

TEST_F(CQuorrelManagerStreamsTest, FeatureMasksOfParticipants) {
  oxhelper::BCommand add = AddCommand(Pid(1, 9), 2);
  // The position in the list is the number asked for later: index 1 holds 5 and index 2 holds
  // 0x30. Asking for 3 goes past the end and gives 0, as does a participant without a record.
  oxhelper::SetParamUInt64List(add, 105, {0, 5, 0x30});
  ASSERT_TRUE(manager.Add(add));
  EXPECT_EQ(manager.GetSupportedStreamFeatures(Pid(1, 9), 1), 5U);
  EXPECT_EQ(manager.GetSupportedStreamFeatures(Pid(1, 9), 2), 0x30U);
  EXPECT_EQ(manager.GetSupportedStreamFeatures(Pid(1, 9), 3), 0U);
  EXPECT_EQ(manager.GetSupportedStreamFeatures(Pid(2, 9), 1), 0U);
}

// The functions in the second argument run first, in the order given, and then the callback visits
// each stream by ascending id, although 9 was registered before 3.
TEST_F(CQuorrelManagerStreamsTest, ExecuteForAllStreamsPreparesThenWalksInIdOrder) {
  for (std::uint32_t id : {9U, 3U, 5U}) ASSERT_EQ(manager.AddRegStream(Stream(id, p, kStrScreen)), 2);
  std::vector<std::string> order;
  manager.ExecuteForAllStreams(
      [&](CQuorrelManager::StreamSubscription& subscription) {
        order.push_back(std::to_string(subscription.stream.m_streamId));
        // The callback gets the stored entry by reference, so this insertion changes the table
        // directly and does not pass through ModifySubscription.
        subscription.subscribers.insert(q);
      },
      {[&] { order.push_back("a"); }, [&] { order.push_back("b"); }});
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "3", "5", "9"}));
  oxhelper::ParticipantIdentifierSet subscribers;
  ASSERT_EQ(manager.GetSubscribers(5, subscribers), 2);
  EXPECT_EQ(subscribers, (oxhelper::ParticipantIdentifierSet{q}));
  // The subscriptions made there count: q leaves through a message.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(5, std::nullopt, q, false)), 2);
}

TEST_F(CQuorrelManagerStreamsTest, TheTablesAreBounded) {
  for (std::uint32_t id = 1; id <= ManagerImpl::kMaxStreams; ++id) ASSERT_EQ(manager.AddRegStream(Stream(id, p, kStrScreen)), 2);
  log.Clear();
  EXPECT_EQ(manager.AddRegStream(Stream(ManagerImpl::kMaxStreams + 1, p, kStrScreen)), 1);
  // A second attempt, so that the line count can show that a full table is logged once and not for
  // every refusal.
  EXPECT_EQ(manager.AddRegStream(Stream(ManagerImpl::kMaxStreams + 2, p, kStrScreen)), 1);
  EXPECT_TRUE(log.Contains(L"AddRegStream: stream table full", 300));
  EXPECT_EQ(log.Lines().size(), 1U);
  EXPECT_EQ(manager.RemoveRegStream(1), 2);
  // One removal makes room for exactly one stream, and the id refused before is accepted now.
  EXPECT_EQ(manager.AddRegStream(Stream(ManagerImpl::kMaxStreams + 1, p, kStrScreen)), 2);

  // Subscriptions over all streams: 16 subscribers on each of 4,096 streams.
  const std::uint32_t perStream = ManagerImpl::kMaxSubscriptions / ManagerImpl::kMaxStreams;
  // Filling through ExecuteForAllStreams goes around the limits for a single subscriber. Pid(7, i)
  // has no record, so messages would run into the share for subscribers outside the table long
  // before the total of 4,096 * 16 = 65,536.
  manager.ExecuteForAllStreams(
      [&](CQuorrelManager::StreamSubscription& subscription) {
        for (std::uint32_t i = 0; i < perStream; ++i) subscription.subscribers.insert(Pid(7, static_cast<std::int32_t>(i)));
      },
      {});
  log.Clear();
  // q holds no subscription yet, so its own share is not the cause; the table as a whole is full.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(2, std::nullopt, q, true)), 1);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(3, std::nullopt, q, true)), 1);
  EXPECT_TRUE(log.Contains(L"ModifySubscription: subscriptions full at 65536, streamID=2, participant " + q.ToString() +
                               L" refused",
                           300));
  EXPECT_EQ(log.Lines().size(), 3U);  // two requests, one refusal
  // Room again once a stream with its subscribers is gone.
  EXPECT_EQ(manager.RemoveRegStream(2), 2);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(3, std::nullopt, q, true)), 2);
}

// The participant's share is asked before the subscription table grows: one
// participant holds at most its share, so that no participant fills the
// table alone. The refusal is logged once per participant until it is below
// its share again.
TEST_F(CQuorrelManagerStreamsTest, AParticipantHoldsAtMostItsShareOfTheSubscriptions) {
  const std::uint32_t share = ManagerImpl::kMaxSubscriptionsPerParticipant;
  // Two streams more than the share, so there are free ones left to be refused on and to retry
  // later.
  for (std::uint32_t id = 1; id <= share + 2; ++id) ASSERT_EQ(manager.AddRegStream(Stream(id, p, kStrScreen)), 2);
  // q is passed as source without a destination and so becomes the subscriber each time.
  for (std::uint32_t id = 1; id <= share; ++id) ASSERT_EQ(manager.ModifySubscription(StrSubscription(id, q, std::nullopt, true)), 2);
  log.Clear();
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(share + 1, q, std::nullopt, true)), 1);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(share + 2, q, std::nullopt, true)), 1);
  const std::wstring refused = L"ModifySubscription: participant " + q.ToString() + L" holds " +
                               std::to_wstring(share) + L" subscriptions";
  std::size_t refusals = 0;
  // Each log entry is a pair with the text in second. The matching lines are counted because the
  // requests are logged as well, so the total number of lines would not tell.
  for (const auto& line : log.Lines()) refusals += line.second.find(refused) != std::wstring::npos ? 1 : 0;
  EXPECT_EQ(refusals, 1u);
  // Another participant has a share of its own.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(share + 1, own, std::nullopt, true)), 2);

  // Room in the share again after an unsubscription, or when a stream goes.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(1, q, std::nullopt, false)), 2);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(share + 1, q, std::nullopt, true)), 2);
  EXPECT_EQ(manager.RemoveRegStream(2), 2);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(share + 2, q, std::nullopt, true)), 2);
}

// A party that names subscribers outside the participant table (each one
// a share of its own) would fill the table alone: together they hold one
// share. A subscriber whose record comes later takes its subscriptions into
// its own share; a participant that leaves takes its subscriptions with it,
// so that joining and leaving under new identifiers fills nothing either.
TEST_F(CQuorrelManagerStreamsTest, SubscribersOutsideTheParticipantTableShareOneShare) {
  const std::uint32_t share = ManagerImpl::kMaxSubscriptionsOutsideTheTable;
  // Identifiers that differ from own, p and q in the first number and have no record.
  const auto stranger = [](std::uint32_t n) { return Pid(2, static_cast<std::int32_t>(1000 + n)); };
  ASSERT_EQ(manager.AddRegStream(Stream(1, p, kStrScreen)), 2);
  ASSERT_EQ(manager.AddRegStream(Stream(2, p, kStrVideo)), 2);
  // Different subscribers on the same stream, one subscription each, fill the common share
  // exactly.
  for (std::uint32_t n = 0; n < share; ++n) {
    ASSERT_EQ(manager.ModifySubscription(StrSubscription(1, p, stranger(n), true)), 2) << n;
  }
  log.Clear();
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(1, p, stranger(share), true)), 1);
  // A stranger that is already counted is refused on another stream too: the share counts
  // subscriptions and not subscribers.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(2, p, stranger(0), true)), 1);
  EXPECT_TRUE(log.Contains(L"ModifySubscription: subscribers outside the participant table hold " +
                               std::to_wstring(share) + L" subscriptions",
                           300));
  // The participants keep their own shares.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(1, q, std::nullopt, true)), 2);

  // A record that comes late: its subscription is its own, which makes room.
  ASSERT_TRUE(manager.Add(AddCommand(stranger(0), 2)));
  // With its record, stranger 0 takes its subscription to stream 1 along, which leaves share - 1
  // outside. This one goes to its own share, the next stranger fills the common one again, and the
  // one after that is refused.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(2, stranger(0), std::nullopt, true)), 2);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(1, p, stranger(share), true)), 2);
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(1, p, stranger(share + 1), true)), 1);

  // A participant that leaves holds no subscription any more.
  const auto subscribersOf = [this](std::uint32_t streamId) {
    oxhelper::ParticipantIdentifierSet subscribers;
    EXPECT_EQ(manager.GetSubscribers(streamId, subscribers), 2);
    return subscribers;
  };
  ASSERT_TRUE(manager.Remove(stranger(0)));
  EXPECT_EQ(subscribersOf(1).count(stranger(0)), 0u);
  EXPECT_EQ(subscribersOf(2).count(stranger(0)), 0u);
  EXPECT_EQ(subscribersOf(1).count(q), 1u);
  // Leaving does not move the subscriptions back to the common share, but it does not free any of
  // it either: strangers 1 to share still fill it.
  EXPECT_EQ(manager.ModifySubscription(StrSubscription(1, p, stranger(share + 1), true)), 1);
  // Stream 1 now has strangers 1 to share and q, which is share + 1, and stream 2 has none.
  const std::size_t before = subscribersOf(1).size() + subscribersOf(2).size();
  // Eight participants join, take two subscriptions each and leave. If leaving kept them, the sum
  // would have grown by 16.
  for (std::uint32_t n = 0; n < 8; ++n) {
    const oxhelper::ParticipantIdentifier passing = Pid(3, static_cast<std::int32_t>(n));
    ASSERT_TRUE(manager.Add(AddCommand(passing, 2)));
    ASSERT_EQ(manager.ModifySubscription(StrSubscription(1, passing, std::nullopt, true)), 2);
    ASSERT_EQ(manager.ModifySubscription(StrSubscription(2, passing, std::nullopt, true)), 2);
    ASSERT_TRUE(manager.Remove(passing));
  }
  EXPECT_EQ(subscribersOf(1).size() + subscribersOf(2).size(), before);
}

TEST_F(CQuorrelManagerStreamsTest, StreamHooksMayCallBackIntoTheManager) {
  ASSERT_EQ(manager.AddRegStream(Stream(7, p, kStrScreen)), 2);
  std::vector<std::int32_t> seen;
  // Each hook looks up stream 7 while the outer call is running.
  manager.inHook = [&](RecordingQuorrelManager& m) {
    oxhelper::ParticipantIdentifierSet subscribers;
    seen.push_back(m.GetSubscribers(7, subscribers));
  };
  EXPECT_TRUE(manager.CheckAndSubscribeNewStream(Stream(7, p, kStrScreen)));
  manager.UnsubscribeStream(7);
  // One hook for subscribing and one for leaving; both found the stream, hence 2 twice.
  EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 2}));
  EXPECT_FALSE(manager.lockedInHook);
}

}  // namespace
}  // namespace oxtest::quorrel
