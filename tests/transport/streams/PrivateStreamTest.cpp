/*
 * Checks a stream that serves a single target: who may subscribe, who is told of it, how data and
 * its completions travel, and what closing and replaying send. The tests drive a PrivateStream
 * built by the fixture and read the outcome from the recorders behind the participants' senders.
 * Those recorders keep the handlers of a forwarded command, so a test completes the share by hand
 * and then calls RunCompletions before it expects anything in the source's handlers.
 */
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "tests/transport/streams/StreamFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/PrivateStream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::private_stream_test {
namespace {

using boost::system::error_code;
using oxhelper::ParticipantIdentifier;
using namespace oxasiolib;
using namespace oxtest::peers;
using namespace oxtest::transporttest;

const ParticipantIdentifier kSource(31, 100000001);
const ParticipantIdentifier kP(32, 100000002);
const ParticipantIdentifier kQ(33, 100000003);
constexpr std::uint32_t kStreamId = 22;

class PrivateStreamTest : public StreamFixture {
 protected:
  // The descriptor has to be filled in before MakeStream, which hands it to the stream's
  // constructor.
  PrivateStreamTest() : StreamFixture(kSource) {
    descriptor.m_streamId = kStreamId;
    descriptor.m_streamType = 22;
    descriptor.m_private = true;
    descriptor.m_priority = 90;
    stream = MakeStream({}, {});
  }

  // Empty arguments make a stream whose target is still open. It passes source.remote as it stands
  // at the call, so a test that resets the source first gets a stream without a reachable source.
  std::shared_ptr<PrivateStream> MakeStream(const std::shared_ptr<IPrioritizedSender>& targetSender,
                                            const ParticipantIdentifier& target) {
    return std::make_shared<PrivateStream>(source.remote, descriptor, targetSender, target, factory,
                                           io.get_executor());
  }

  StreamParticipant p{kP};
  StreamParticipant q{kQ};
  std::shared_ptr<PrivateStream> stream;
};

TEST_F(PrivateStreamTest, AStreamWithoutTargetTakesItsFirstSubscriberForGood) {
  EXPECT_EQ(stream->GetStreamKind(), StreamKind::Private);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  // The final false keeps the subscription quiet; with true it is announced to the target and the
  // source.
  EXPECT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_Success);
  EXPECT_EQ(stream->GetSubscribers(), std::vector<ParticipantIdentifier>{kP});
  EXPECT_EQ(stream->AddSubscriber(q.sender, kQ, {}, false), oxhelper::MeetingError_NotPrivateTarget);
  // P is the target, so its second attempt passes the target check and fails as a duplicate
  // instead.
  EXPECT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_AlreadySubscribed);
  EXPECT_EQ(stream->RemoveSubscriber(p.sender, {}, false), oxhelper::MeetingError_Success);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  EXPECT_EQ(stream->AddSubscriber(q.sender, kQ, {}, false), oxhelper::MeetingError_NotPrivateTarget)
      << "the target stays after it unsubscribed";
  // P still matches the remembered target, so it may come back after leaving.
  EXPECT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_Success);
}

TEST_F(PrivateStreamTest, SubscriptionResults) {
  // Q is fixed as the target at construction, so P is refused even though nobody has subscribed
  // yet.
  stream = MakeStream(q.sender, kQ);
  EXPECT_EQ(stream->AddSubscriber(p.sender, kP, {}, true), oxhelper::MeetingError_NotPrivateTarget);
  EXPECT_EQ(stream->RemoveSubscriber(q.sender, {}, true), oxhelper::MeetingError_NotSubscribed)
      << "made with a target, not subscribed yet";
  // The identifier matches the target here, so the missing sender alone decides the result.
  EXPECT_EQ(stream->AddSubscriber(nullptr, kQ, {}, true), oxhelper::MeetingError_ParticipantUnreachable);
  // A prioritized sender holds its remote sender weakly. Resetting the remote leaves a valid
  // sender with no session behind it, which must be refused like a null one.
  StreamParticipant sessionGone(kQ);
  sessionGone.remote.reset();
  EXPECT_EQ(stream->AddSubscriber(sessionGone.sender, kQ, {}, true), oxhelper::MeetingError_ParticipantUnreachable);
  // The failed attempts before this leave no trace, so the real target can still subscribe.
  EXPECT_EQ(stream->AddSubscriber(q.sender, kQ, {}, false), oxhelper::MeetingError_Success);
  EXPECT_EQ(stream->RemoveSubscriber(p.sender, {}, true), oxhelper::MeetingError_NotSubscribed);
  // The refused calls asked for an announcement and the successful one did not, so no participant
  // may have been sent anything.
  EXPECT_EQ(p.remote->total + q.remote->total + source.remote->total, 0u);

  // The new stream has an open target, so P would be accepted if the source were still there. The
  // refusal must also leave the subscriber list empty.
  source.remote.reset();
  stream = MakeStream({}, {});
  EXPECT_EQ(stream->AddSubscriber(p.sender, kP, {}, true), oxhelper::MeetingError_ParticipantUnreachable);
  EXPECT_TRUE(stream->GetSubscribers().empty());
}

TEST_F(PrivateStreamTest, SubscribingAndUnsubscribingAreAnnouncedToTargetAndSource) {
  // P is subscribed on behalf of Q: the notice carries P as its destination and Q as its source.
  ASSERT_EQ(stream->AddSubscriber(p.sender, kP, kQ, true), oxhelper::MeetingError_Success);
  ASSERT_EQ(stream->RemoveSubscriber(p.sender, {}, true), oxhelper::MeetingError_Success);
  // Target and source must each receive both notices, in the order of the calls.
  for (const StreamParticipant* to : {&p, &source}) {
    const auto commands = MeetingCommandsSent(*to->remote);
    ASSERT_EQ(commands.size(), 2u);
    const auto subscribed = ReadWireSubscribeStream(commands[0]);
    ASSERT_TRUE(subscribed.has_value());
    EXPECT_TRUE(subscribed->subscribed);
    EXPECT_EQ(subscribed->destination, WireOf(kP));
    EXPECT_EQ(subscribed->source, WireOf(kQ));
    const auto unsubscribed = ReadWireSubscribeStream(commands[1]);
    ASSERT_TRUE(unsubscribed.has_value());
    EXPECT_FALSE(unsubscribed->subscribed);
    // RemoveSubscriber was given no requester, so the notice names P itself as its source.
    EXPECT_EQ(unsubscribed->source, WireOf(kP));
    EXPECT_EQ(unsubscribed->streamId, kStreamId);
  }
}

TEST_F(PrivateStreamTest, DataReachesTheTargetOnlyWhileItCanReceive) {
  // With no target yet, both handlers still complete, with the same error, so the source is not
  // left waiting.
  SourceCompletions beforeSubscribing;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 100), beforeSubscribing.Sent(),
                                beforeSubscribing.Acknowledged());
  RunCompletions();
  EXPECT_EQ(beforeSubscribing.sent, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
  EXPECT_EQ(beforeSubscribing.acknowledged, beforeSubscribing.sent);

  ASSERT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_Success);
  SourceCompletions subscribed;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 100), subscribed.Sent(), subscribed.Acknowledged());
  ASSERT_EQ(p.remote->sends.size(), 1u);
  // The priority comes from the stream's descriptor, not from the data command.
  EXPECT_EQ(p.sender->commands.at(0)->priority, 90);
  // The share is completed by hand with two different results, to show that the send and the
  // acknowledgement reach the source separately.
  p.remote->sends[0].handler(error_code());
  p.remote->sends[0].ackHandler(MakeAsioLibError(AsioLib_ConnectionClosing));
  EXPECT_TRUE(subscribed.sent.empty()) << "posted";
  RunCompletions();
  EXPECT_EQ(subscribed.sent, std::vector<error_code>{error_code()});
  EXPECT_EQ(subscribed.acknowledged, std::vector<error_code>{MakeAsioLibError(AsioLib_ConnectionClosing)});

  // The target left but is still subscribed: nothing to forward to.
  p.sender.reset();
  SourceCompletions targetGone;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 100), targetGone.Sent(), targetGone.Acknowledged());
  RunCompletions();
  EXPECT_EQ(targetGone.sent, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
  EXPECT_EQ(targetGone.acknowledged, targetGone.sent);

  // Three commands of 100 bytes came in and each counts as 105, which gives 315. Only the second
  // was forwarded, hence 1 and 105: neither the missing nor the departed target counts as
  // forwarded.
  EXPECT_EQ(stream->GetReceivedCount(), 3u);
  EXPECT_EQ(stream->GetReceivedBytes(), 315u);
  EXPECT_EQ(stream->GetForwardedCount(), 1u);
  EXPECT_EQ(stream->GetForwardedBytes(), 105u);
}

TEST_F(PrivateStreamTest, ClosingWithNotifyTellsOnlyTheTargetOfTheEnd) {
  ASSERT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_Success);
  stream->Close(broadcaster, true);
  // The end of this stream goes straight to its target, so the meeting's broadcaster must stay
  // unused.
  EXPECT_TRUE(broadcaster.calls.empty());
  EXPECT_TRUE(stream->GetSubscribers().empty());

  const auto toTarget = MeetingCommandsSent(*p.remote);
  // The order matters here: the target first learns that it is unsubscribed, then that the stream
  // is closed.
  ASSERT_EQ(toTarget.size(), 2u);
  EXPECT_FALSE(ReadWireSubscribeStream(toTarget[0])->subscribed);
  const WireBCommand& close = toTarget[1];
  EXPECT_EQ(close.type, kWireMeetingCloseStream);
  EXPECT_EQ(WireGetParticipant(close, 1), WireOf(kSource));
  EXPECT_EQ(close.GetUInt(3), kStreamId);
  EXPECT_EQ(WireMeetingErrorOf(close), 0);
  // A regular stream's close has four parameters and lacks this one.
  EXPECT_EQ(WireGetBool(close, 6), true);
  EXPECT_EQ(close.params.size(), 5u) << "1, 3, 4, 6 and the class";

  const auto toSource = MeetingCommandsSent(*source.remote);
  // The source hears that its target was unsubscribed but gets no close command.
  ASSERT_EQ(toSource.size(), 1u);
  EXPECT_FALSE(ReadWireSubscribeStream(toSource[0])->subscribed);
  EXPECT_EQ(q.remote->total, 0u);
}

TEST_F(PrivateStreamTest, ClosingWithoutNotifySendsNothing) {
  ASSERT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_Success);
  stream->Close(broadcaster, false);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  EXPECT_EQ(p.remote->total + source.remote->total, 0u);
}

TEST_F(PrivateStreamTest, RegistrationNamesTheTargetAndSynchronisingReplaysItsSubscription) {
  StreamParticipant newcomer(ParticipantIdentifier(40, 100000009));
  // Nobody has subscribed yet, so the registration is the one command to send.
  stream->Synchronize(newcomer.remote);
  ASSERT_EQ(MeetingCommandsSent(*newcomer.remote).size(), 1u) << "no subscription to replay";

  ASSERT_EQ(stream->AddSubscriber(p.sender, kP, {}, false), oxhelper::MeetingError_Success);
  // With false the registration carries parameter 6 and not 5. The registration sent by
  // Synchronize below has it the other way round.
  stream->SendRegistration(q.remote, false);
  const auto registration = MeetingCommandsSent(*q.remote).at(0);
  EXPECT_EQ(registration.type, kWireMeetingRegisterStream);
  // The target was learned from P's subscription, as the stream was made without one.
  EXPECT_EQ(WireGetParticipant(registration, 2), WireOf(kP));
  EXPECT_EQ(WireGetBool(registration, 6), true);
  EXPECT_FALSE(registration.params.count(5));
  EXPECT_EQ(ReadWireRegisterStream(registration)->privateStream, true);

  // Drops the registration from the first call so that the replay can be counted from zero.
  newcomer.remote->sends.clear();
  stream->Synchronize(newcomer.remote);
  const auto replay = MeetingCommandsSent(*newcomer.remote);
  // The registration has to come first, so that the newcomer knows the stream before it reads a
  // subscription to it.
  ASSERT_EQ(replay.size(), 2u);
  EXPECT_EQ(WireGetBool(replay[0], 5), true);
  EXPECT_FALSE(replay[0].params.count(6));
  EXPECT_EQ(WireGetParticipant(replay[0], 2), WireOf(kP));
  const auto subscription = ReadWireSubscribeStream(replay[1]);
  ASSERT_TRUE(subscription.has_value());
  EXPECT_TRUE(subscription->subscribed);
  EXPECT_TRUE(subscription->synchronisation);
  EXPECT_EQ(subscription->source, WireOf(kP));
  EXPECT_FALSE(replay[1].params.count(6));
}

}  // namespace
}  // namespace oxtest::private_stream_test
