/*
 * Checks a stream that fans a source's data out to all its subscribers. A command enters through
 * HandleIncomingCommand, becomes one record shared by the subscribers' senders, and the source's
 * two handlers run once, after the last share has completed. Tests complete shares by hand with
 * CompleteShare or use a remote sender that completes inline, and call RunCompletions before they
 * expect the source's handlers to have run. Later tests swap the subscriber factory to catch
 * releases under the lock, and run data, subscription changes and completions on separate threads.
 */
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "tests/transport/streams/StreamFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/ISubscriberFactory.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/RegularStream.h"
#include "transport/streams/RegularStreamSubscriber.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oxtest::regular_stream_test {
namespace {

using boost::system::error_code;
using oxhelper::ParticipantIdentifier;
using namespace oxasiolib;
using namespace oxtest::peers;
using namespace oxtest::transporttest;

const ParticipantIdentifier kSource(0x01020304, 123456789);
const ParticipantIdentifier kP(21, 100000002);
const ParticipantIdentifier kQ(22, 100000003);
const ParticipantIdentifier kR(23, 100000004);
constexpr std::uint32_t kStreamId = 14;

// Gives an identifier's parameter bytes in the hex form of the expected notices, so that a test
// can splice any subscriber into them.
std::string ParticipantHex(const ParticipantIdentifier& id) {
  const auto bytes = id.ToParamBytes();
  return WireHex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

class RegularStreamTest : public StreamFixture {
 protected:
  // The descriptor must be complete before MakeStream passes it on. A test that changes it later
  // has to make a new stream to see the effect.
  RegularStreamTest() : StreamFixture(kSource) {
    descriptor.m_streamId = kStreamId;
    descriptor.m_streamType = 14;
    descriptor.m_priority = 200;
    descriptor.m_autoSubscribe = true;
    descriptor.m_prioritizedCommand = true;
    stream = MakeStream(std::make_unique<StreamSubscriberFactory>());
  }

  // The stream takes ownership of the factory. A null factory is accepted too: the announcement
  // test subscribes participants through such a stream.
  std::shared_ptr<RegularStream> MakeStream(std::unique_ptr<ISubscriberFactory> subscribers) {
    return std::make_shared<RegularStream>(source.remote, descriptor, std::move(subscribers), factory,
                                           io.get_executor());
  }

  // Subscribes without an announcement, so the remote senders stay empty for the test's own
  // checks. A failed ASSERT leaves only this helper, and the calling test goes on.
  void Subscribe(const StreamParticipant& participant) {
    ASSERT_EQ(stream->AddSubscriber(participant.sender, participant.id, {}, false), oxhelper::MeetingError_Success);
  }

  // Completes the participant's share of the n-th data send.
  static void CompleteShare(const StreamParticipant& participant, std::size_t n, const error_code& sent,
                            const error_code& acknowledged) {
    // The index n counts everything this remote sender was handed, not only data. It matches the
    // n-th data command only while no notices were sent to the participant, which the type check
    // below guards.
    auto& send = participant.remote->sends.at(n);
    ASSERT_EQ(send.command.GetCommandType(), 107);
    // Both handlers are taken out of the record before either runs, so the calls do not depend on
    // the element staying in place.
    auto handler = std::move(send.handler);
    auto ackHandler = std::move(send.ackHandler);
    handler(sent);
    ackHandler(acknowledged);
  }

  StreamParticipant p{kP};
  StreamParticipant q{kQ};
  StreamParticipant r{kR};
  std::shared_ptr<RegularStream> stream;
};

// These values are the starting point for the counter checks in the other tests.
TEST_F(RegularStreamTest, ANewStreamReportsItsDescriptorAndNothingCounted) {
  EXPECT_EQ(stream->GetStreamKind(), StreamKind::Regular);
  EXPECT_EQ(stream->GetStreamID(), kStreamId);
  EXPECT_EQ(stream->GetSource(), kSource);
  EXPECT_TRUE(stream->IsAutoSubscribe());
  EXPECT_EQ(stream->GetDataStream().m_priority, 200);
  EXPECT_EQ(stream->GetReceivedCount(), 0u);
  EXPECT_EQ(stream->GetReceivedBytes(), 0u);
  EXPECT_EQ(stream->GetForwardedCount(), 0u);
  EXPECT_EQ(stream->GetForwardedBytes(), 0u);
  EXPECT_TRUE(stream->GetSubscribers().empty());
}

TEST_F(RegularStreamTest, EverySubscriberGetsTheDataAndTheCountersAddUp) {
  Subscribe(p);
  Subscribe(q);
  Subscribe(r);
  const oxhelper::CCommand data = DataCommand(kStreamId, 100);
  // This local hides the fixture's participant of the same name until the test ends.
  SourceCompletions source;
  stream->HandleIncomingCommand(data, source.Sent(), source.Acknowledged());

  // No share has completed yet: the counters move when data is taken in and handed out. One
  // command of 100 bytes counts as 105, and three subscribers make 315.
  EXPECT_EQ(stream->GetReceivedCount(), 1u);
  EXPECT_EQ(stream->GetReceivedBytes(), 105u);
  EXPECT_EQ(stream->GetForwardedCount(), 3u);
  EXPECT_EQ(stream->GetForwardedBytes(), 315u);
  for (const StreamParticipant* participant : {&p, &q, &r}) {
    ASSERT_EQ(participant->remote->sends.size(), 1u);
    const auto& send = participant->remote->sends[0];
    EXPECT_EQ(send.command.GetCommandType(), 107);
    // Subscribers must get the source's body unchanged, byte for byte.
    EXPECT_EQ(BodyBytes(send.command), BodyBytes(data));
    EXPECT_EQ(send.selection, oxhelper::CarrierType::BestCarrier);
  }
  ASSERT_EQ(p.sender->commands.size(), 1u);
  const auto& record = p.sender->commands[0];
  EXPECT_EQ(record, q.sender->commands.at(0)) << "one record shared by all subscribers";
  EXPECT_EQ(record, r.sender->commands.at(0));
  // Priority and the prioritized attribute are taken from the descriptor set in the fixture's
  // constructor.
  EXPECT_EQ(record->priority, 200);
  EXPECT_TRUE(record->prioritizedAttribute);
  EXPECT_EQ(record->streamId, kStreamId);
  EXPECT_FALSE(record->preSend) << "made under the stream's lock";
  // Subscribers are listed in the order in which they subscribed.
  EXPECT_EQ(stream->GetSubscribers(), (std::vector<ParticipantIdentifier>{kP, kQ, kR}));
}

TEST_F(RegularStreamTest, TheSourcesHandlersRunOnceAfterTheLastShareWithTheFirstError) {
  const error_code ok;
  const error_code closing = MakeAsioLibError(AsioLib_ConnectionClosing);
  const error_code missing = MakeAsioLibError(AsioLib_CarrierMissing);
  // The two results of one share. They are gathered separately, so an acknowledgement can fail
  // while the send succeeds.
  struct Outcome {
    error_code sent;
    error_code acknowledged;
  };
  // Each row gives the three shares' results and what the source must see. In the last row P
  // succeeds, Q reports missing and R reports closing. Q's error comes first in completion order,
  // so the source gets missing for both handlers.
  struct Case {
    const char* name;
    Outcome outcomes[3];  // the shares of P, Q and R, completed in that order
    error_code sent;
    error_code acknowledged;
  } cases[] = {
      {"every share succeeds", {{ok, ok}, {ok, ok}, {ok, ok}}, ok, ok},
      {"one share's send fails", {{ok, ok}, {closing, closing}, {ok, ok}}, closing, closing},
      {"only an acknowledgement fails", {{ok, ok}, {ok, ok}, {ok, missing}}, ok, missing},
      {"the first error stands", {{ok, ok}, {missing, missing}, {closing, closing}}, missing, missing},
  };
  // All rows run on one stream with the same three subscribers, so the recorded sends pile up from
  // row to row.
  Subscribe(p);
  Subscribe(q);
  Subscribe(r);
  // Numbers the row's send in every participant's record, and also serves as the packet number, so
  // each row's data differs.
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceCompletions source;
    stream->HandleIncomingCommand(DataCommand(kStreamId, 40, static_cast<std::uint32_t>(n)), source.Sent(),
                                  source.Acknowledged());
    CompleteShare(p, n, c.outcomes[0].sent, c.outcomes[0].acknowledged);
    CompleteShare(q, n, c.outcomes[1].sent, c.outcomes[1].acknowledged);
    // Running the queue here proves that nothing was posted early: with two of three shares
    // complete, the source's handlers must still be waiting.
    RunCompletions();
    EXPECT_TRUE(source.sent.empty()) << "R's share is still out";
    EXPECT_TRUE(source.acknowledged.empty());
    CompleteShare(r, n, c.outcomes[2].sent, c.outcomes[2].acknowledged);
    EXPECT_TRUE(source.sent.empty()) << "posted, never run inside a share's completion";
    RunCompletions();
    // Comparing with a vector of one element checks the error and also that the handler ran
    // exactly once.
    EXPECT_EQ(source.sent, std::vector<error_code>{c.sent});
    EXPECT_EQ(source.acknowledged, std::vector<error_code>{c.acknowledged});
    ++n;
  }
}

TEST_F(RegularStreamTest, AShareOfAParticipantThatLeftCompletesWithNoReceiver) {
  Subscribe(p);
  Subscribe(q);
  q.sender.reset();  // Q left the meeting; the meeting control has not removed it yet
  SourceCompletions source;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 40), source.Sent(), source.Acknowledged());
  // A regular stream counts a share for every subscriber, even one whose sender is gone. A private
  // stream does not count a departed target.
  EXPECT_EQ(stream->GetForwardedCount(), 2u);
  EXPECT_EQ(q.remote->total, 0u);
  // Q's share needs no completion by hand, since the stream has already ended it. P's success then
  // completes the command, and Q's earlier error stands.
  CompleteShare(p, 0, {}, {});
  RunCompletions();
  EXPECT_EQ(source.sent, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
  EXPECT_EQ(source.acknowledged, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
}

TEST_F(RegularStreamTest, DataWithoutSubscribersCompletesWithNoReceiver) {
  SourceCompletions source;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 40), source.Sent(), source.Acknowledged());
  EXPECT_TRUE(source.sent.empty()) << "posted, never run under the stream's lock";
  RunCompletions();
  ASSERT_EQ(source.sent.size(), 1u);
  // The number is written out instead of its name, which pins both the value and the message that
  // belongs to it.
  EXPECT_EQ(source.sent[0], MakeAsioLibError(16));
  EXPECT_EQ(source.sent[0].message(), "Unknown AsioLib-Error: 16");
  EXPECT_EQ(source.acknowledged, source.sent);
  // Data that nobody gets still counts as received: 40 bytes of body are counted as 45, and the
  // forwarded count stays at zero.
  EXPECT_EQ(stream->GetReceivedCount(), 1u);
  EXPECT_EQ(stream->GetReceivedBytes(), 45u);
  EXPECT_EQ(stream->GetForwardedCount(), 0u);
}

TEST_F(RegularStreamTest, SubscriptionResults) {
  Subscribe(p);
  EXPECT_EQ(stream->AddSubscriber(p.sender, kP, {}, true), oxhelper::MeetingError_AlreadySubscribed);
  // The duplicate check goes by the sender, not by the identifier, so a new identifier does not
  // help. The list below must still hold P's original one.
  EXPECT_EQ(stream->AddSubscriber(p.sender, kQ, {}, false), oxhelper::MeetingError_AlreadySubscribed)
      << "a sender is subscribed once, whoever it names";
  EXPECT_EQ(stream->GetSubscribers(), std::vector<ParticipantIdentifier>{kP});
  EXPECT_EQ(stream->RemoveSubscriber(q.sender, {}, true), oxhelper::MeetingError_NotSubscribed);
  EXPECT_EQ(stream->AddSubscriber(nullptr, kQ, {}, false), oxhelper::MeetingError_ParticipantUnreachable);

  Subscribe(q);
  Subscribe(r);
  EXPECT_EQ(stream->RemoveSubscriber(q.sender, {}, false), oxhelper::MeetingError_Success);
  // Removing from the middle keeps the others in their order.
  EXPECT_EQ(stream->GetSubscribers(), (std::vector<ParticipantIdentifier>{kP, kR}));
  EXPECT_EQ(stream->RemoveSubscriber(q.sender, {}, false), oxhelper::MeetingError_NotSubscribed);

  source.remote.reset();  // the source left
  // A new subscription needs a reachable source. The refusal changes no list and sends nothing,
  // although an announcement was asked for.
  EXPECT_EQ(stream->AddSubscriber(q.sender, kQ, {}, true), oxhelper::MeetingError_ParticipantUnreachable);
  EXPECT_EQ(stream->GetSubscribers(), (std::vector<ParticipantIdentifier>{kP, kR}));
  EXPECT_EQ(q.remote->total, 0u);
}

TEST_F(RegularStreamTest, ASubscriptionIsAnnouncedToTheSubscriberAndTheSource) {
  StreamParticipant a(kSource);  // the participant A subscribes to the stream of the same id
  // The stream's source is set to P so that the identifier in the notice can only be the
  // subscriber's. The stream has to be made again to pick this up.
  descriptor.m_sourceParticipant = kP;
  stream = MakeStream(nullptr);
  ASSERT_EQ(stream->AddSubscriber(a.sender, a.id, {}, true), oxhelper::MeetingError_Success);
  // The whole body is compared, so a change in the order, width or number of its parameters fails
  // the test.
  const std::string notice =
      "03 06 01 08 00 00 00 04 03 02 01 15 CD 5B 07 03 04 00 00 00 0E 00 00 00 04 04 00 00 00 00 00 00 00 06 01 00 00 "
      "00 01 64 01 00 00 00 01 FE 01 00 00 00 06";
  for (const StreamParticipant* to : {&a, &source}) {
    const auto sends = to->remote->Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(BodyHex(sends[0].command), notice);
    EXPECT_EQ(sends[0].selection, oxhelper::CarrierType::BestCarrier);
    // The notice is sent without a completion handler: the stream does not wait for its outcome.
    EXPECT_FALSE(sends[0].handler);
  }

  // R asks on Q's behalf. The notice names Q as the destination and R as the source, so both can
  // be told apart.
  ASSERT_EQ(stream->AddSubscriber(q.sender, kQ, kR, true), oxhelper::MeetingError_Success);
  const auto onBehalf = ReadWireSubscribeStream(MeetingCommandsSent(*q.remote).at(0));
  ASSERT_TRUE(onBehalf.has_value());
  EXPECT_EQ(onBehalf->destination, WireOf(kQ));
  EXPECT_EQ(onBehalf->source, WireOf(kR));

  ASSERT_EQ(stream->AddSubscriber(r.sender, kR, {}, false), oxhelper::MeetingError_Success);
  EXPECT_EQ(r.remote->total, 0u);
  // The source heard of A and Q, one notice each, and the quiet subscription of R added none.
  EXPECT_EQ(source.remote->total, 2u);
}

TEST_F(RegularStreamTest, AnUnsubscriptionIsAnnouncedToTheRemovedSubscriberAndTheSource) {
  Subscribe(p);
  Subscribe(q);
  Subscribe(r);
  // R has P removed, so the notice keeps P as the destination and R as the source, just as for a
  // subscription made on behalf of another.
  ASSERT_EQ(stream->RemoveSubscriber(p.sender, kR, true), oxhelper::MeetingError_Success);
  for (const StreamParticipant* to : {&p, &source}) {
    const auto commands = MeetingCommandsSent(*to->remote);
    ASSERT_EQ(commands.size(), 1u);
    const auto notice = ReadWireSubscribeStream(commands[0]);
    ASSERT_TRUE(notice.has_value());
    EXPECT_FALSE(notice->subscribed);
    EXPECT_EQ(notice->destination, WireOf(kP));
    EXPECT_EQ(notice->source, WireOf(kR));
    EXPECT_EQ(notice->streamId, kStreamId);
  }
  ASSERT_EQ(stream->RemoveSubscriber(q.sender, {}, false), oxhelper::MeetingError_Success);
  // Q was sent nothing at all, so it was not told of P's removal either.
  EXPECT_EQ(q.remote->total, 0u);

  // Unlike a new subscription, a removal must succeed after the source has left, or a subscriber
  // could not be taken off such a stream.
  source.remote.reset();
  ASSERT_EQ(stream->RemoveSubscriber(r.sender, {}, true), oxhelper::MeetingError_Success);
  EXPECT_EQ(MeetingCommandsSent(*r.remote).size(), 1u) << "the removed subscriber still hears of it";
}

TEST_F(RegularStreamTest, ClosingWithoutNotifySendsNothing) {
  Subscribe(p);
  Subscribe(q);
  // The subscriber list is emptied even though nobody is told, neither directly nor through the
  // broadcaster.
  stream->Close(broadcaster, false);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  EXPECT_TRUE(broadcaster.calls.empty());
  for (const StreamParticipant* participant : {&source, &p, &q}) EXPECT_EQ(participant->remote->total, 0u);
}

TEST_F(RegularStreamTest, ClosingWithNotifyTellsEverySubscriberThenTheMeeting) {
  Subscribe(p);
  Subscribe(q);
  stream->Close(broadcaster, true);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  for (const StreamParticipant* participant : {&p, &q}) {
    const auto commands = MeetingCommandsSent(*participant->remote);
    ASSERT_EQ(commands.size(), 1u);
    const auto notice = ReadWireSubscribeStream(commands[0]);
    ASSERT_TRUE(notice.has_value());
    EXPECT_FALSE(notice->subscribed);
    // On closing there is no requester, so each notice names the removed subscriber as its source
    // and has no destination.
    EXPECT_EQ(notice->source, WireOf(participant->id));
    EXPECT_FALSE(notice->destination.has_value());
  }
  const auto toSource = MeetingCommandsSent(*source.remote);
  // The source gets one notice per subscriber, in subscription order, and no summary.
  ASSERT_EQ(toSource.size(), 2u);
  EXPECT_EQ(ReadWireSubscribeStream(toSource[0])->source, WireOf(kP));
  EXPECT_EQ(ReadWireSubscribeStream(toSource[1])->source, WireOf(kQ));

  ASSERT_EQ(broadcaster.calls.size(), 1u);
  const auto& call = broadcaster.calls[0];
  // The close must go through BroadcastCommand, as a meeting command, and with nobody excluded.
  EXPECT_TRUE(call.meetingCommand);
  EXPECT_EQ(call.excluded, nullptr);
  EXPECT_EQ(call.command.GetCommandType(), MeetingCloseStream);
  // A private stream's close carries parameter 6 as well, which is absent here.
  EXPECT_EQ(call.command.GetParams().size(), 4u) << "1, 3, 4 and the class";
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(call.command, 1), kSource);
  EXPECT_EQ(call.command.GetParamInt(3).second, static_cast<std::int32_t>(kStreamId));
  EXPECT_EQ(call.command.GetParamInt(4), std::make_pair(4u, 0));

  // A closed stream still accepts data. With its subscribers gone it completes both handlers with
  // an error, so a late command from the source does not hang.
  SourceCompletions completions;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 40), completions.Sent(), completions.Acknowledged());
  RunCompletions();
  EXPECT_EQ(completions.sent, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
}

TEST_F(RegularStreamTest, SynchronisingReplaysTheRegistrationAndEverySubscription) {
  Subscribe(p);
  Subscribe(q);
  StreamParticipant newcomer(ParticipantIdentifier(30, 100000009));
  stream->Synchronize(newcomer.remote);
  const auto sends = newcomer.remote->Sends();
  // One registration and two subscriptions, in that order, so a newcomer knows the stream before
  // it hears who is subscribed.
  ASSERT_EQ(sends.size(), 3u);
  const auto registration = ReadWireMeetingControlBody(BodyBytes(sends[0].command));
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(registration->type, kWireMeetingRegisterStream);
  // Parameter 5 without 6 is also what a private stream's registration carries when it is
  // replayed.
  EXPECT_EQ(WireGetBool(*registration, 5), true);
  EXPECT_FALSE(registration->params.count(6));
  EXPECT_EQ(ReadWireRegisterStream(*registration)->streamId, kStreamId);
  for (std::size_t i = 0; i < 2; ++i) {
    const ParticipantIdentifier& subscriber = i == 0 ? kP : kQ;
    // The index is shifted by one because the registration comes first. The two bodies differ only
    // in the subscriber's bytes.
    EXPECT_EQ(BodyHex(sends[1 + i].command),
              "03 06 01 08 00 00 00 " + ParticipantHex(subscriber) +
                  " 03 04 00 00 00 0E 00 00 00 04 04 00 00 00 00 00 00 00 05 01 00 00 00 01 64 01 00 00 00 01 FE 01 "
                  "00 00 00 06");
  }
}

// A remote sender that completes inline (inside the stream's call) still
// sees the source's handlers run later, posted.
TEST_F(RegularStreamTest, CompletionsAreNeverRunInsideTheStreamsCall) {
  // The prioritized sender holds this weakly, so the local pointer has to live through the test.
  // Without it the share would end with the no-session error.
  auto completing = std::make_shared<CompletingRemoteSender>();
  auto sender = std::make_shared<RecordingPrioritizedSender>(completing);
  ASSERT_EQ(stream->AddSubscriber(sender, kP, {}, false), oxhelper::MeetingError_Success);
  SourceCompletions source;
  stream->HandleIncomingCommand(DataCommand(kStreamId, 40), source.Sent(), source.Acknowledged());
  // The share is already complete at this point, both handlers included, so only posting can keep
  // the source's records empty.
  EXPECT_EQ(completing->sends.load(), 1u);
  EXPECT_TRUE(source.sent.empty());
  EXPECT_TRUE(source.acknowledged.empty());
  RunCompletions();
  EXPECT_EQ(source.sent, std::vector<error_code>{error_code()});
  EXPECT_EQ(source.acknowledged, std::vector<error_code>{error_code()});
}

// Subscribers whose destruction calls back into their stream: a stream that
// released them under its lock would deadlock.
class CallingBackSubscriber : public RegularStreamSubscriber {
 public:
  // The stream pointer is taken by reference because it is still empty when the factory is made.
  // The test fills it in once the stream exists.
  CallingBackSubscriber(const std::weak_ptr<IPrioritizedSender>& sender, const ParticipantIdentifier& participant,
                        std::weak_ptr<RegularStream>& stream, std::vector<std::size_t>& seen)
      : RegularStreamSubscriber(sender, participant), m_stream(stream), m_seen(seen) {}
  // GetSubscribers has to work while this runs, which shows whether the lock is free. The size it
  // records also shows that the subscriber was already off the list. If the stream itself is gone,
  // nothing is recorded.
  ~CallingBackSubscriber() override {
    if (auto stream = m_stream.lock()) m_seen.push_back(stream->GetSubscribers().size());
  }

 private:
  std::weak_ptr<RegularStream>& m_stream;
  std::vector<std::size_t>& m_seen;
};

// Hands its two references on to each subscriber it makes. It owns neither the stream pointer nor
// the list, so both must outlive the subscribers.
class CallingBackFactory : public ISubscriberFactory {
 public:
  CallingBackFactory(std::weak_ptr<RegularStream>& stream, std::vector<std::size_t>& seen)
      : m_stream(stream), m_seen(seen) {}
  std::shared_ptr<ISubscriber> CreateSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                                const ParticipantIdentifier& participant,
                                                oxhelper::MeetingError& error) override {
    error = oxhelper::MeetingError_Success;
    return std::make_shared<CallingBackSubscriber>(sender, participant, m_stream, m_seen);
  }

 private:
  std::weak_ptr<RegularStream>& m_stream;
  std::vector<std::size_t>& m_seen;
};

TEST_F(RegularStreamTest, RemovedSubscribersAreReleasedAfterUnlocking) {
  std::weak_ptr<RegularStream> weak;
  std::vector<std::size_t> seen;
  stream = MakeStream(std::make_unique<CallingBackFactory>(weak, seen));
  // This must come before the first subscription is released, otherwise the destructors would find
  // no stream to call.
  weak = stream;
  Subscribe(p);
  Subscribe(q);
  Subscribe(r);
  // Run where a deadlock cannot take the test with it: a bound only for that failure.
  auto done = std::async(std::launch::async, [&] {
    // Removing Q leaves P and R on the list, so its destructor records 2.
    stream->RemoveSubscriber(q.sender, {}, true);
    // Close empties the list before it releases P and R, and each records 0. It also ends the last
    // use of the test's locals by a subscriber, since the fixture's stream outlives them.
    stream->Close(broadcaster, true);
  });
  // A future from std::async waits for its task when destroyed, so simply failing the test would
  // hang here. _Exit ends the process without running destructors.
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a subscriber was released under the stream's lock";
    std::_Exit(1);
  }
  // The ready future makes the worker's writes to the list visible to this thread.
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 0, 0}));
}

TEST_F(RegularStreamTest, DataAndSubscriptionChangesFromManyThreadsCompleteEveryCommandOnce) {
  constexpr int kSenders = 4;
  constexpr int kCommandsEach = 500;
  std::vector<std::shared_ptr<RecordingPrioritizedSender>> senders;
  // All senders share this one remote sender. They hold it weakly, so it must stay alive here for
  // every share to complete normally.
  auto completing = std::make_shared<CompletingRemoteSender>();
  for (int i = 0; i < 6; ++i) senders.push_back(std::make_shared<RecordingPrioritizedSender>(completing));
  // The source's handlers may run on the runner thread and at the end on this one, so they touch
  // nothing but these atomics.
  std::atomic<int> sent{0};
  std::atomic<int> acknowledged{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCommandsEach; ++i) {
        stream->HandleIncomingCommand(
            DataCommand(kStreamId, 20 + static_cast<std::size_t>(i % 50), static_cast<std::uint32_t>(t)),
            [&sent](const error_code&) { sent.fetch_add(1); },
            [&acknowledged](const error_code&) { acknowledged.fetch_add(1); });
      }
    });
  }
  std::thread subscriptions([&] {
    // Sender and identifier both follow the round modulo six, so a sender keeps its identifier.
    // Rounds 0 to 5 add all six, rounds 6 to 11 find them subscribed and remove them, and round 12
    // starts again. The announcement flags alternate, so both the quiet and the announcing paths
    // run.
    for (int round = 0; !stop.load(); ++round) {
      const auto& sender = senders[static_cast<std::size_t>(round) % senders.size()];
      if (stream->AddSubscriber(sender, ParticipantIdentifier(round % 6 + 1, 7), {}, round % 2 == 0) != 0) {
        stream->RemoveSubscriber(sender, {}, round % 3 == 0);
      }
      (void)stream->GetSubscribers();
    }
  });
  std::thread runner([&] {
    while (!stop.load()) {
      // The context stops once it runs out of work, and a further run would return at once without
      // this restart.
      io.restart();
      io.run();
    }
  });
  // The sending threads end by themselves. The other two loop until the flag is set, so it has to
  // be set before they are joined.
  for (auto& thread : threads) thread.join();
  stop = true;
  subscriptions.join();
  runner.join();
  // Runs whatever was posted after the runner's last pass. Without it the totals could fall short.
  RunCompletions();
  // Four threads with 500 commands each make 2000. A lost completion gives less and a repeated one
  // gives more.
  EXPECT_EQ(sent.load(), kSenders * kCommandsEach);
  EXPECT_EQ(acknowledged.load(), kSenders * kCommandsEach);
  EXPECT_EQ(stream->GetReceivedCount(), static_cast<std::uint32_t>(kSenders * kCommandsEach));
  // How many subscribers a command meets depends on timing, so there is no fixed number to expect.
  // The count is compared with what the senders recorded instead; they live through the whole
  // test, so every forwarded share is in one of the records.
  std::uint64_t forwarded = 0;
  for (const auto& sender : senders) forwarded += sender->Count();
  EXPECT_EQ(stream->GetForwardedCount(), forwarded);
}

}  // namespace
}  // namespace oxtest::regular_stream_test
