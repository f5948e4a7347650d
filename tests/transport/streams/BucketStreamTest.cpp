/*
 * Runs a bucket stream against doubles of its source and subscribers, and checks who is notified,
 * what is forwarded and how completions return. Commands enter through HandleIncomingCommand(), go
 * to each subscriber's Send() and reach that participant's remote double; the source's handlers
 * run only when RunCompletions() works off what was posted. Other tests drive a subscriber
 * directly, with a flow control that writes into a record shared with the test. Notices and sends
 * pile up during a test, so the expected counts are totals since its start.
 */
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "tests/transport/streams/StreamFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/BucketStreamClient.h"
#include "transport/streams/BucketStreamSubscriber.h"
#include "transport/streams/BucketStreamSubscriberFactory.h"
#include "transport/streams/IBucketStreamFlowControl.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommand.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace oxtest::bucket_stream_test {
namespace {

using boost::system::error_code;
using oxhelper::ParticipantIdentifier;
using namespace oxasiolib;
using namespace oxtest::peers;
using namespace oxtest::transporttest;

constexpr std::uint32_t kStreamId = 16;

// What a subscriber tells its flow control, and what the flow control answers.
struct FlowControlRecord {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> sent;  // packet, bytes, flags
  std::vector<std::pair<std::uint32_t, std::uint32_t>> acknowledged;          // packet, duration
  bool paused = false;
  bool canSend = true;
  // Signed, because a pause that has already run out is reported as a negative value.
  std::int64_t remaining = 0;
};

// The subscriber takes ownership of its flow control through a unique_ptr, so the test could not
// reach into it afterwards. Calls and answers therefore live in a shared record, which the test
// reads and changes while the subscriber is in use.
class RecordingFlowControl : public IBucketStreamFlowControl {
 public:
  explicit RecordingFlowControl(std::shared_ptr<FlowControlRecord> record) : m_record(std::move(record)) {}
  bool IsPaused() override { return m_record->paused; }
  bool CanSend() override { return m_record->canSend; }
  std::int64_t GetRemainingPause() override { return m_record->remaining; }
  void DataSent(std::uint32_t packet, std::uint32_t bytes, std::uint32_t flags) override {
    m_record->sent.emplace_back(packet, bytes, flags);
  }
  void UpdateAcknowledged(std::uint32_t packet, std::uint32_t duration) override {
    m_record->acknowledged.emplace_back(packet, duration);
  }

 private:
  const std::shared_ptr<FlowControlRecord> m_record;
};

class BucketStreamTest : public StreamFixture {
 protected:
  BucketStreamTest() {
    // The descriptor has to be filled before the stream is built from it. Priority 150 differs
    // from the 128 used for hand-made commands, so a test can tell that a forwarded command took
    // the stream's priority.
    descriptor.m_streamId = kStreamId;
    descriptor.m_bucket = true;
    descriptor.m_priority = 150;
    stream = std::make_shared<BucketStreamClient>(source.remote, descriptor,
                                                  std::make_unique<BucketStreamSubscriberFactory>(), factory,
                                                  io.get_executor());
  }

  static std::vector<WireSubscription> Notices(const StreamParticipant& participant) {
    std::vector<WireSubscription> notices;
    for (const auto& command : MeetingCommandsSent(*participant.remote)) {
      // A command that cannot be read as a notice still takes a place, as a default one, so the
      // size counts every meeting command sent and a stray one makes the test fail.
      notices.push_back(ReadWireSubscribeStream(command).value_or(WireSubscription{}));
    }
    return notices;
  }

  StreamParticipant p{kSubscriberP};
  StreamParticipant q{kSubscriberQ};
  // Declared last, so the fixture's reference to the stream is dropped before p and q are
  // destroyed.
  std::shared_ptr<BucketStreamClient> stream;
};

TEST_F(BucketStreamTest, TheSourceHearsOfTheFirstSubscriberAndOfTheLastLeaving) {
  EXPECT_EQ(stream->GetStreamKind(), StreamKind::Bucket);
  ASSERT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, true), oxhelper::MeetingError_Success);
  ASSERT_EQ(stream->AddSubscriber(q.sender, kSubscriberQ, {}, true), oxhelper::MeetingError_Success);
  // The repeated subscription is refused and must not cause a notice either; the counts below are
  // taken after it.
  EXPECT_EQ(stream->AddSubscriber(q.sender, kSubscriberQ, {}, true), oxhelper::MeetingError_AlreadySubscribed);
  auto toSource = Notices(source);
  ASSERT_EQ(toSource.size(), 1u);
  EXPECT_EQ(toSource[0].source, WireOf(kSubscriberP));
  EXPECT_TRUE(toSource[0].subscribed);
  ASSERT_EQ(Notices(p).size(), 1u);
  ASSERT_EQ(Notices(q).size(), 1u);
  EXPECT_EQ(Notices(q)[0].source, WireOf(kSubscriberQ));

  // The subscriber hears of its own removal at once, while the source hears nothing until the last
  // one leaves.
  ASSERT_EQ(stream->RemoveSubscriber(p.sender, {}, true), oxhelper::MeetingError_Success);
  EXPECT_EQ(Notices(source).size(), 1u) << "one subscriber is left";
  ASSERT_EQ(Notices(p).size(), 2u);
  EXPECT_FALSE(Notices(p)[1].subscribed);
  // The second argument names who asked for the removal. P removes Q here, so the source's notice
  // has P as source and Q as destination; the calls with {} name nobody.
  ASSERT_EQ(stream->RemoveSubscriber(q.sender, kSubscriberP, true), oxhelper::MeetingError_Success);
  toSource = Notices(source);
  ASSERT_EQ(toSource.size(), 2u);
  EXPECT_FALSE(toSource[1].subscribed);
  EXPECT_EQ(toSource[1].destination, WireOf(kSubscriberQ));
  EXPECT_EQ(toSource[1].source, WireOf(kSubscriberP)) << "on the requester's behalf";
  EXPECT_EQ(Notices(q).size(), 2u);
  EXPECT_EQ(stream->RemoveSubscriber(q.sender, {}, true), oxhelper::MeetingError_NotSubscribed);

  // The source has 2 notices and P has 2 by now. Adding and removing P without notify must leave
  // both totals as they are, although P is first and last subscriber again.
  ASSERT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
  ASSERT_EQ(stream->RemoveSubscriber(p.sender, {}, false), oxhelper::MeetingError_Success);
  EXPECT_EQ(Notices(source).size(), 2u) << "nothing without notify";
  EXPECT_EQ(Notices(p).size(), 2u);
}

TEST_F(BucketStreamTest, ClosingTellsEachSubscriberAndTheSourceOnceWithoutSource) {
  ASSERT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
  ASSERT_EQ(stream->AddSubscriber(q.sender, kSubscriberQ, {}, false), oxhelper::MeetingError_Success);
  // Both were added without notify, so each notice counted below comes from closing. A
  // subscriber's notice carries its own id as source, while the source's single notice has an
  // empty source and no destination.
  stream->Close(broadcaster, true);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  for (const StreamParticipant* subscriber : {&p, &q}) {
    const auto notices = Notices(*subscriber);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices[0].subscribed);
    EXPECT_EQ(notices[0].source, WireOf(subscriber->id));
  }
  const auto toSource = Notices(source);
  ASSERT_EQ(toSource.size(), 1u);
  EXPECT_EQ(toSource[0].source, WireParticipant{});
  EXPECT_FALSE(toSource[0].destination.has_value());
  EXPECT_FALSE(toSource[0].subscribed);
  ASSERT_EQ(broadcaster.calls.size(), 1u);
  EXPECT_EQ(broadcaster.calls[0].command.GetCommandType(), MeetingCloseStream);

  // The stream object stays usable after closing. A second close still broadcasts the close
  // command, although there is nobody left to unsubscribe.
  stream->Close(broadcaster, true);
  EXPECT_EQ(Notices(source).size(), 1u) << "no subscribers: the source is not told";
  EXPECT_EQ(broadcaster.calls.size(), 2u);

  ASSERT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
  // Without notify the subscriber list is emptied all the same, but P, the source and the
  // broadcaster get nothing new.
  stream->Close(broadcaster, false);
  EXPECT_TRUE(stream->GetSubscribers().empty());
  EXPECT_EQ(Notices(p).size(), 1u);
  EXPECT_EQ(broadcaster.calls.size(), 2u);
}

TEST_F(BucketStreamTest, EveryCommandGoesToEverySubscriber) {
  ASSERT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
  ASSERT_EQ(stream->AddSubscriber(q.sender, kSubscriberQ, {}, false), oxhelper::MeetingError_Success);
  const oxhelper::CCommand bucket = StreamDataCommand(kWireDataBucketStream, kStreamId, 0x10, 9, 30, 2);
  SourceCompletions completions;
  stream->HandleIncomingCommand(bucket, completions.Sent(), completions.Acknowledged());
  EXPECT_EQ(stream->GetReceivedCount(), 1u);
  EXPECT_EQ(stream->GetForwardedCount(), 2u);
  // Each share counts as its whole frame: 30 payload bytes and a 20-byte bucket header make a body
  // of 50, plus 5 for the frame header, so 55 for each of two subscribers.
  EXPECT_EQ(stream->GetForwardedBytes(), 2u * (50 + 5));
  for (const StreamParticipant* subscriber : {&p, &q}) {
    const auto sends = subscriber->remote->Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(BodyBytes(sends[0].command), BodyBytes(bucket));
    // The doubles do not complete a send by themselves, so the test plays the network and reports
    // success for each share. Two shares finish, yet the source's handlers must run once each.
    sends[0].handler({});
    sends[0].ackHandler({});
  }
  ASSERT_EQ(p.sender->Count(), 1u);
  // The priority comes from the stream's descriptor, not from the incoming command.
  EXPECT_EQ(p.sender->commands[0]->priority, 150);
  RunCompletions();
  EXPECT_EQ(completions.sent, std::vector<error_code>{error_code()});
  EXPECT_EQ(completions.acknowledged, std::vector<error_code>{error_code()});
}

// A share a subscriber cannot send still completes, so that the source's
// handlers run once: without a header (11 bytes or less), with a header
// that cannot be read, or once the participant's sender has gone.
TEST_F(BucketStreamTest, ASubscriberCompletesTheSharesItCannotSendWithNoReceiver) {
  const oxhelper::CCommand bucket = StreamDataCommand(kWireDataBucketStream, kStreamId, 0x10, 9);
  const struct Case {
    const char* name;
    oxhelper::CCommand command;
    bool senderGone;
  } cases[] = {
      {"11 bytes", oxhelper::CCommand(kWireDataBucketStream, bucket.GetData(), 11), false},
      {"a bucket header cut short", oxhelper::CCommand(kWireDataBucketStream, bucket.GetData(), 19), false},
      {"another command", oxhelper::CCommand(57, bucket.GetData(), bucket.GetLength()), false},
      {"the participant's sender has gone", bucket, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new participant and record for each case keep the zero checks below independent of earlier
    // cases.
    StreamParticipant r(ParticipantIdentifier(23, 100000004));
    auto record = std::make_shared<FlowControlRecord>();
    auto subscriber = std::make_shared<BucketStreamSubscriber>(r.sender, r.id,
                                                               std::make_unique<RecordingFlowControl>(record));
    // Reset after the subscriber is built: the subscriber must not keep the sender alive, or the
    // send would still go through.
    if (c.senderGone) r.sender.reset();
    std::vector<error_code> completions;
    auto note = [&completions](const error_code& error) { completions.push_back(error); };
    // The same function serves as sent and as acknowledged handler, so two entries with the same
    // error mean that each ran once. They are there as soon as Send() returns, without the
    // executor.
    subscriber->Send(std::make_shared<PrioritizedCommand>(c.command, 128, 0, 0, false, kStreamId, note, note));
    EXPECT_EQ(r.remote->total, 0u);
    EXPECT_TRUE(record->sent.empty());
    EXPECT_EQ(completions, std::vector<error_code>(2, MakeAsioLibError(AsioLib_NoStreamReceiver)));
  }

  // Through the stream: the source's handlers run once, posted.
  ASSERT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
  SourceCompletions completions;
  stream->HandleIncomingCommand(cases[0].command, completions.Sent(), completions.Acknowledged());
  // Still empty at this point: the stream posts the source's handlers instead of running them
  // inside HandleIncomingCommand().
  EXPECT_TRUE(completions.sent.empty());
  RunCompletions();
  EXPECT_EQ(completions.sent, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
  EXPECT_EQ(completions.acknowledged, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
}

TEST_F(BucketStreamTest, ASubscriberTellsItsFlowControlWhatWasSentAndAcknowledged) {
  auto record = std::make_shared<FlowControlRecord>();
  BucketStreamSubscriber subscriber(p.sender, kSubscriberP, std::make_unique<RecordingFlowControl>(record));
  subscriber.Send(std::make_shared<PrioritizedCommand>(
      StreamDataCommand(kWireDataBucketStream, kStreamId, 0x0110, 41, 100, 3), 128, 0, 0, false, kStreamId, nullptr,
      nullptr));
  subscriber.Send(std::make_shared<PrioritizedCommand>(StreamDataCommand(kWireDataStream, kStreamId, 0x02, 42, 0),
                                                       128, 0, 0, false, kStreamId, nullptr, nullptr));
  EXPECT_EQ(p.remote->total, 2u);
  // Bytes are frame sizes. Packet 41 has 100 payload bytes, a 20-byte bucket header and 5 bytes of
  // frame header, which gives 125; packet 42 has no payload and the 12-byte plain header, which
  // gives 17. The flags arrive whole, including the high bit of 0x0110.
  EXPECT_EQ(record->sent, (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
                              {41, 125, 0x0110}, {42, 17, 0x02}}));

  const struct Case {
    const char* name;
    std::uint16_t type;
    WireBytesT body;
    bool taken;
  } cases[] = {
      {"12 bytes", kWireDataBucketStreamAck, WireBucketStreamAckBody({41, kStreamId, 10'000}), true},
      {"longer", kWireDataBucketStreamAck, WireBytes("2A 00 00 00 10 00 00 00 20 4E 00 00 FF FF"), true},
      {"8 bytes", kWireDataBucketStreamAck, WireBytes("2B 00 00 00 10 00 00 00"), false},
      {"another type", kWireDataBucketStream, WireBucketStreamAckBody({43, kStreamId, 1}), false},
  };
  for (const Case& c : cases) {
    subscriber.HandleAcknowledgement(
        oxhelper::CCommand(c.type, c.body.data(), static_cast<std::uint32_t>(c.body.size())));
  }
  EXPECT_EQ(record->acknowledged,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{41, 10'000}, {42, 20'000}}));

  const struct Readiness {
    bool paused;
    bool canSend;
    std::int64_t remaining;
    bool ready;
    // Unsigned, unlike the flow control's own value. A remaining time of -5 therefore has to be
    // cut to 0, since a plain conversion would turn it into an enormous pause.
    std::uint64_t pause;
  } readiness[] = {
      {false, true, 0, true, 0},
      {true, true, 30'000, false, 30'000},  // paused: not ready, even within the last 40 ms
      {true, false, 90'000, false, 90'000},
      {true, true, -5, false, 0},  // a pause that ran out reports none
  };
  for (const Readiness& r : readiness) {
    // The record is changed between calls on the same subscriber, so its answers must come from
    // the flow control each time. While paused it is not ready, whether canSend is true or false.
    record->paused = r.paused;
    record->canSend = r.canSend;
    record->remaining = r.remaining;
    EXPECT_EQ(subscriber.IsReady(), r.ready);
    EXPECT_EQ(subscriber.GetRemainingPause(), r.pause);
  }
}

TEST_F(BucketStreamTest, TheFactorysSubscribersNeverPause) {
  BucketStreamSubscriberFactory subscribers;
  // Set to success beforehand, so the check after the call shows only that the factory reported no
  // failure.
  oxhelper::MeetingError error = oxhelper::MeetingError_Success;
  const auto subscriber = subscribers.CreateSubscriber(p.sender, kSubscriberP, error);
  ASSERT_TRUE(subscriber);
  EXPECT_EQ(error, oxhelper::MeetingError_Success);
  // Three packets of 70,000 payload bytes go out, and only the first is acknowledged below. With
  // 140,000 payload bytes still open the subscriber must stay ready and report no pause.
  for (std::uint32_t packet = 1; packet <= 3; ++packet) {
    subscriber->Send(std::make_shared<PrioritizedCommand>(
        StreamDataCommand(kWireDataBucketStream, kStreamId, 0x10, packet, 70'000), 128, 0, 0, false, kStreamId,
        nullptr, nullptr));
  }
  const auto ack = WireBucketStreamAckBody({1, kStreamId, 1});
  subscriber->HandleAcknowledgement(oxhelper::CCommand(117, ack.data(), static_cast<std::uint32_t>(ack.size())));
  EXPECT_TRUE(subscriber->IsReady());
  EXPECT_EQ(subscriber->GetRemainingPause(), 0u);
  EXPECT_EQ(p.remote->total, 3u);
}

}  // namespace
}  // namespace oxtest::bucket_stream_test
