/*
 * Checks how a stream subscriber hands data and commands to its participant's sender, and what
 * becomes of them once that sender is gone. Shared data carries a send handler and an
 * acknowledgement handler, which record into a list owned by the test. While the sender lives they
 * travel on with the data; afterwards the subscriber has to complete them itself.
 */
#include "core/commands/CCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/ISubscriber.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/RegularStreamSubscriber.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <memory>
#include <vector>

namespace oxtest::subscriber_test {
namespace {

using oxhelper::ParticipantIdentifier;
using oxtest::transporttest::StreamParticipant;

const ParticipantIdentifier kP(11, 100000002);

// One recorder serves as both handlers, so a fully completed share adds two entries. It holds the
// list by reference, so the list has to outlive any call of the handlers.
std::shared_ptr<oxasiolib::PrioritizedCommand> Share(std::vector<boost::system::error_code>& completions) {
  auto record = [&completions](const boost::system::error_code& error) { completions.push_back(error); };
  return std::make_shared<oxasiolib::PrioritizedCommand>(oxhelper::CCommand(107), 128, 0, 0, false, 14, record,
                                                         record);
}

TEST(SubscriberTest, FactoryMakesAPlainSubscriberForEveryParticipant) {
  StreamParticipant participant(kP);
  oxasiolib::StreamSubscriberFactory factory;
  // Starts with a failure value, so Success below proves that the factory wrote the result.
  oxhelper::MeetingError error = oxhelper::MeetingError_AlreadySubscribed;
  const auto subscriber = factory.CreateSubscriber(participant.sender, kP, error);
  ASSERT_TRUE(subscriber);
  EXPECT_EQ(error, oxhelper::MeetingError_Success);
  EXPECT_EQ(subscriber->GetParticipant(), kP);
  EXPECT_TRUE(subscriber->IsReady());
  EXPECT_EQ(subscriber->GetRemainingPause(), 0u);
  EXPECT_EQ(subscriber->GetPosition(), 0u);
}

TEST(SubscriberTest, ASubscriberSendsThroughItsParticipantsSender) {
  StreamParticipant participant(kP);
  StreamParticipant other(ParticipantIdentifier(12, 100000003));
  oxasiolib::RegularStreamSubscriber subscriber(participant.sender, kP);
  EXPECT_TRUE(subscriber.IsSender(participant.sender));
  EXPECT_FALSE(subscriber.IsSender(other.sender));
  EXPECT_FALSE(subscriber.IsSender(nullptr));

  std::vector<boost::system::error_code> completions;
  subscriber.Send(Share(completions));
  ASSERT_EQ(participant.sender->Count(), 1u);
  // A plain command takes the same way as the share and arrives after it, but carries no handlers.
  subscriber.SendCommand(oxhelper::CCommand(57));
  const auto sends = participant.remote->Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].command.GetCommandType(), 107);
  EXPECT_TRUE(sends[0].handler) << "the share's handlers go with the data";
  EXPECT_EQ(sends[1].command.GetCommandType(), 57);
  EXPECT_FALSE(sends[1].handler);
  EXPECT_FALSE(sends[1].ackHandler);
  EXPECT_EQ(sends[1].selection, oxhelper::CarrierType::BestCarrier);
  EXPECT_TRUE(completions.empty()) << "the remote sender completes them";
}

TEST(SubscriberTest, AfterTheParticipantLeftNothingIsSentAndTheShareCompletesWithNoReceiver) {
  StreamParticipant participant(kP);
  oxasiolib::RegularStreamSubscriber subscriber(participant.sender, kP);
  const auto remote = participant.remote;
  // The subscriber must not keep the sender alive itself, or the sends below would still get
  // through.
  participant.sender.reset();

  const StreamParticipant another(kP);
  // A subscriber whose sender is gone must not match a null pointer, although neither stands for a
  // sender any more.
  EXPECT_FALSE(subscriber.IsSender(nullptr));
  // This sender belongs to the same participant id but is another object, so equal ids are not
  // enough for a match.
  EXPECT_FALSE(subscriber.IsSender(another.sender));
  subscriber.SendCommand(oxhelper::CCommand(57));
  std::vector<boost::system::error_code> completions;
  subscriber.Send(Share(completions));
  EXPECT_EQ(remote->total, 0u);
  // Nothing in this test runs an I/O service, so both handlers have to be called before Send
  // returns.
  ASSERT_EQ(completions.size(), 2u) << "the send handler and the acknowledgement handler, once each";
  for (const auto& error : completions) EXPECT_EQ(error, oxasiolib::MakeAsioLibError(16));
}

}  // namespace
}  // namespace oxtest::subscriber_test
