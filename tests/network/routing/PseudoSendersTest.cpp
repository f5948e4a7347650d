// The pseudo router's senders (loopback, relay), the non-prioritised sender
// and the UDP-data factory, and the hand-over of the meeting configuration.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "network/routing/CLoopbackSender.h"
#include "network/routing/CPseudoRouter.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "network/routing/CRelaySender.h"
#include "network/routing/NonprioritizedCommandSender.h"
#include "network/routing/PrioritizedCommandUDPDataFactory.h"
#include "support/LogCapture.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/network/routing/PseudoRouterWorld.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/PrioritizedCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::routingtest {
namespace {

using meetingstest::AddParticipantCommand;
using meetingstest::Carrier;
using oxhelper::ParticipantIdentifier;

// A default-constructed error code has the value 0, meaning success, so comparing with it checks
// that a handler was completed without an error.
const boost::system::error_code kSent;

boost::system::error_code AsioLib(int value) { return oxasiolib::MakeAsioLibError(value); }

// Copies the bytes out so that a failing comparison covers contents and length rather than
// pointers.
std::vector<std::uint8_t> Body(const oxhelper::CCommand& command) {
  return std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

class PseudoSendersTest : public ::testing::Test {
 protected:
  // Sends through the sender and runs until both handlers have completed.
  void SendAndComplete(oxasiolib::IRemoteSender& sender, const oxhelper::CCommand& command) {
    // Without clearing, the counts waited for below would include the completions of an earlier
    // send, and errors[0] would still be that send's result.
    handler.errors.clear();
    ack.errors.clear();
    sender.SendCommand(command, handler.Handler(), ack.Handler(), oxhelper::CarrierType::Router);
    // Asks for exactly one completion of each handler, so a handler already called twice is as
    // much a failure as one that never runs.
    EXPECT_TRUE(world.RunUntil([&] { return handler.errors.size() == 1 && ack.errors.size() == 1; }))
        << "type " << command.GetCommandType();
    world.Run();
  }

  PseudoRouterWorld world;
  Completions handler;
  Completions ack;
};

TEST_F(PseudoSendersTest, TheLoopbackDeliversRoutedTypesLocallyAndRefusesOthers) {
  LogCapture log;
  world.Handler().StopPseudoRouter();  // the local side without a router in between
  // The sender gets only a weak reference to the session, so it has to cope with a session that
  // ends before it does; the orphan below covers that.
  const auto loopback = std::make_shared<oxnetwork::CLoopbackSender>(world.io, world.session->GetWeakSelf());
  // A null where marks a command that must not arrive anywhere, and result is then the error both
  // handlers get.
  struct Case {
    oxhelper::CCommand command;
    const char* where;
    boost::system::error_code result;
  };
  const std::uint8_t data[] = {12, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  // Type 21 counts as routed only inside the meeting carrier and arrives at "meeting", 107 arrives
  // at "streams", and 23 has no local destination, so it ends in AsioLib_WrongState.
  const Case cases[] = {
      {MeetingCarrier(oxhelper::BCommand(21, 6, std::shared_ptr<const oxhelper::BCommand>())), "meeting", kSent},
      {oxhelper::CCommand(107, data, sizeof data), "streams", kSent},
      {oxhelper::CCommand(23), nullptr, AsioLib(oxasiolib::AsioLib_WrongState)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.GetCommandType());
    world.journal->Clear();
    SendAndComplete(*loopback, c.command);
    const std::vector<JournalEntry> entries = world.journal->Entries();
    // An assertion rather than an expectation, because entries[0] is read next and must not be
    // touched when the journal is empty.
    ASSERT_EQ(entries.size(), c.where ? 1u : 0u);
    if (c.where) EXPECT_EQ(entries[0].where, c.where);
    EXPECT_EQ(handler.errors[0], c.result);
    EXPECT_EQ(ack.errors[0], c.result);
  }
  EXPECT_TRUE(log.Contains(L"CLoopbackSender::SendInternal(): Unexpected Command CMD_SESSIONMODE", 300));

  // Once the session has gone nothing is delivered, yet the send completes.
  std::weak_ptr<oxnetwork::OXSessionInformation> gone;
  {
    // This is the only strong reference the test holds, so leaving the block lets the session go
    // and gone expires.
    auto other = oxnetwork::OXSessionInformation::Create();
    gone = other;
  }
  const auto orphan = std::make_shared<oxnetwork::CLoopbackSender>(world.io, gone);
  world.journal->Clear();
  // The same command reached "meeting" while its session lived, so the empty journal can only come
  // from the missing session. The handler still hears success, not an error.
  SendAndComplete(*orphan, cases[0].command);
  EXPECT_TRUE(world.journal->Entries().empty());
  EXPECT_EQ(handler.errors[0], kSent);
}

TEST_F(PseudoSendersTest, TheRelaySendsThroughTheSessionAndCompletesWhatItCannotSend) {
  LogCapture log;
  const auto relay = std::make_shared<oxnetwork::CRelaySender>(world.io, world.session->GetWeakSelf());
  struct Case {
    std::uint16_t type;
    const char* where;
    oxhelper::CarrierType selection;
    boost::system::error_code result;
  };
  // SendAndComplete asks for Router each time, yet 57 and 119 are expected with BestCarrier: the
  // relay replaces the caller's choice for what goes to the session's sender. Type 59 goes to the
  // remote session instead and keeps Router. The selection in the row for 23 is not compared,
  // since nothing arrives.
  const Case cases[] = {
      {57, "sender", oxhelper::CarrierType::BestCarrier, kSent},
      {119, "sender", oxhelper::CarrierType::BestCarrier, kSent},
      {59, "remote", oxhelper::CarrierType::Router, kSent},
      {23, nullptr, oxhelper::CarrierType::BestCarrier, AsioLib(oxasiolib::AsioLib_WrongState)},
  };
  const std::uint8_t body[] = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    world.journal->Clear();
    SendAndComplete(*relay, oxhelper::CCommand(c.type, body, sizeof body));
    const std::vector<JournalEntry> entries = world.journal->Entries();
    ASSERT_EQ(entries.size(), c.where ? 1u : 0u);
    if (c.where) {
      EXPECT_EQ(entries[0].where, c.where);
      EXPECT_EQ(entries[0].selection, c.selection);
      // Both handlers have to travel with the command, because the relay leaves their completion
      // to whoever takes it over.
      EXPECT_TRUE(entries[0].withHandler && entries[0].withAck);
    }
    EXPECT_EQ(handler.errors[0], c.result);
    EXPECT_EQ(ack.errors[0], c.result);
  }
  EXPECT_TRUE(log.Contains(L"CRelaySender::SendInternal(): Unexpected Command CMD_SESSIONMODE", 400));

  // Without remote session both handlers hear AsioLib 14.
  world.session->remoteSession.reset();
  world.journal->Clear();
  // Type 57 went out with success in the table above, so the error now comes from the missing
  // remote session and not from the type.
  SendAndComplete(*relay, oxhelper::CCommand(57, body, sizeof body));
  EXPECT_TRUE(world.journal->Entries().empty());
  EXPECT_EQ(handler.errors[0], AsioLib(oxasiolib::AsioLib_NoGatewaySession));
  EXPECT_EQ(ack.errors[0], AsioLib(oxasiolib::AsioLib_NoGatewaySession));
}

TEST_F(PseudoSendersTest, TheRelaySendsWithinTheCallersTurnAndNeverCompletesInsideIt) {
  const auto relay = std::make_shared<oxnetwork::CRelaySender>(world.io, world.session->GetWeakSelf());
  const std::uint8_t body[] = {1, 2, 3};
  // Called directly, since SendAndComplete runs the world and would hide whether the send happened
  // inside the call or in a posted step.
  relay->SendCommand(oxhelper::CCommand(107, body, sizeof body), handler.Handler(), ack.Handler(),
                     oxhelper::CarrierType::BestCarrier);
  // At the session's sender before anything posted has run: no hop of its own.
  EXPECT_EQ(world.journal->At("sender").size(), 1u);
  world.Run();
  // Comparing with a one-element vector also catches a second completion, which looking at
  // errors[0] would miss.
  EXPECT_EQ(handler.errors, std::vector<boost::system::error_code>{kSent});
  EXPECT_EQ(ack.errors, std::vector<boost::system::error_code>{kSent});

  // What is completed within the call runs after it, once.
  struct Case {
    const char* what;
    std::uint16_t type;
    std::function<void()> arrange;
    boost::system::error_code result;
  };
  // The arrangements add up, as nothing is restored between rows: the sender removed in the second
  // row is still absent in the third. The row for the unexpected type therefore comes first, while
  // the session is whole.
  const Case cases[] = {
      {"an unexpected type", 23, [] {}, AsioLib(oxasiolib::AsioLib_WrongState)},
      {"no sender of the session's", 107, [this] { world.session->SetCurrentRemoteSender(nullptr); },
       AsioLib(oxasiolib::AsioLib_NoGatewaySession)},
      {"no remote session", 57, [this] { world.session->remoteSession.reset(); },
       AsioLib(oxasiolib::AsioLib_NoGatewaySession)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    handler.errors.clear();
    ack.errors.clear();
    relay->SendCommand(oxhelper::CCommand(c.type, body, sizeof body), handler.Handler(), ack.Handler(),
                       oxhelper::CarrierType::BestCarrier);
    // Looked at before the world runs: a handler called from inside SendCommand would already have
    // left its entry here. Callers may rely on not being re-entered by their own completion.
    EXPECT_TRUE(handler.errors.empty());
    EXPECT_TRUE(ack.errors.empty());
    world.Run();
    EXPECT_EQ(handler.errors, std::vector<boost::system::error_code>{c.result});
    EXPECT_EQ(ack.errors, std::vector<boost::system::error_code>{c.result});
  }
}

TEST_F(PseudoSendersTest, SeveralCommandsGoOutOneByOneOnTheBestCarrierWithOneCompletion) {
  const auto relay = std::make_shared<oxnetwork::CRelaySender>(world.io, world.session->GetWeakSelf());
  const std::uint8_t body[] = {1};
  const std::vector<oxhelper::CCommand> three(3, oxhelper::CCommand(107, body, 1));
  // Router is requested here, but each command is expected on BestCarrier below, so the argument
  // does not decide the carrier for a batch.
  relay->SendCommands(three, handler.Handler(), ack.Handler(), oxhelper::CarrierType::Router);
  // Waits for the handler alone; the acknowledgement handler is not passed on for a batch, so
  // waiting for it would never end well.
  EXPECT_TRUE(world.RunUntil([&] { return !handler.errors.empty(); }));
  world.Run();
  const std::vector<JournalEntry> sent = world.journal->At("sender");
  ASSERT_EQ(sent.size(), 3u);
  for (const JournalEntry& entry : sent) {
    EXPECT_EQ(entry.selection, oxhelper::CarrierType::BestCarrier);
    EXPECT_FALSE(entry.withAck);
  }
  // Three sends lead to one completion, and the extra run above gives a surplus one the chance to
  // show up.
  EXPECT_EQ(handler.errors, std::vector<boost::system::error_code>{kSent});
  EXPECT_TRUE(ack.errors.empty());
}

TEST_F(PseudoSendersTest, TheNonprioritisedSenderCompletesAShareWhoseConnectionHasGone) {
  LogCapture log;
  auto connection = std::make_shared<transporttest::RecordingRemoteSender>();
  oxnetwork::NonprioritizedCommandSender sender(connection);
  EXPECT_EQ(sender.GetRemoteSender(), connection);
  bool preSendRan = false;
  // Held by a shared pointer because the same command is sent twice, first over the live
  // connection and then after it has gone.
  auto command = std::make_shared<oxasiolib::PrioritizedCommand>(oxhelper::CCommand(107), 1, 0, 0, false, 5,
                                                                 handler.Handler(), ack.Handler());
  // The callback dereferences connection, which is reset further down, so it must not run again
  // for the second send.
  command->preSend = [&] {
    preSendRan = true;
    EXPECT_TRUE(connection->Sends().empty()) << "the callback runs before the send";
  };
  sender.SendCommand(command);
  EXPECT_TRUE(preSendRan);
  ASSERT_EQ(connection->Sends().size(), 1u);
  EXPECT_EQ(connection->Sends()[0].selection, oxhelper::CarrierType::BestCarrier);
  EXPECT_TRUE(connection->Sends()[0].handler && connection->Sends()[0].ackHandler);

  // Drops the test's reference; that the next send finds no connection shows that the sender does
  // not keep it alive itself.
  connection.reset();
  sender.SendCommand(command);
  EXPECT_TRUE(log.Contains(L"IPrioritizedSender::SendCommand(): RemoteSession not valid", 300));
  // One entry each, though the command was sent twice: the recording connection only kept the
  // handlers of the first send, so these completions belong to the second.
  EXPECT_EQ(handler.errors, std::vector<boost::system::error_code>{AsioLib(oxasiolib::AsioLib_NoRemoteSession)});
  EXPECT_EQ(ack.errors, std::vector<boost::system::error_code>{AsioLib(oxasiolib::AsioLib_NoRemoteSession)});
}

TEST_F(PseudoSendersTest, TheUdpDataFactoryNumbersFromZeroAndKeepsTheFlagWord) {
  oxnetwork::PrioritizedCommandUDPDataFactory factory;
  // 0x80 has the top bit of a byte set; widened as a signed value it would become negative and no
  // longer equal 128.
  for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{5}, std::uint8_t{0x80}}) {
    oxhelper::CCommand command(107);
    command.SetFlags(flags);
    const auto made = factory.Create(command, 3, true, 9, {}, {});
    EXPECT_EQ(made->flagWord, flags);
    EXPECT_EQ(made->streamId, 9u);
    EXPECT_EQ(made->priority, 3);
  }
  EXPECT_EQ(factory.GetCount(), 3u);
  std::vector<std::int32_t> numbers;
  // The three commands made in the loop above took 0, 1 and 2, so the same factory goes on with 3,
  // 4 and 5.
  for (int i = 0; i < 3; ++i) numbers.push_back(factory.Create(oxhelper::CCommand(107), 0, false, 1, {}, {})->sequenceNumber);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 4, 5}));
}

// Adds a running pseudo router to the fixture and feeds it from both sides, so that the tests can
// follow what a meeting command sets off on the loopback and on the relay.
class PseudoHandOverTest : public PseudoSendersTest {
 protected:
  void SetUp() override {
    // The router has to be started first, since the meeting control is obtained from it. A fatal
    // failure in SetUp skips the test body, so the tests may use control unchecked.
    world.Handler().StartPseudoRouter();
    control = world.Router()->GetMeetingControl();
    ASSERT_TRUE(control);
  }
  // A command of this device, through the handler, run to its completion.
  void FromDevice(const oxhelper::CCommand& command) {
    // Its own completions keep this step apart from the fixture's handler, and they stay alive
    // until the wait below is over.
    Completions done;
    world.Handler().SendCommand(command, done.Handler());
    EXPECT_TRUE(world.RunUntil([&] { return !done.errors.empty(); }));
    world.Run();
  }
  // Received commands carry no completion handler, so there is nothing to wait for and the world
  // is simply run.
  void FromPartner(const oxhelper::CCommand& command) {
    world.Handler().RouteReceivedCommand(command);
    world.Run();
  }
  // Builds a command of type 7 with the state in parameter 100, wrapped as the meeting commands of
  // this device are.
  oxhelper::CCommand Commit(std::int32_t state) {
    oxhelper::BCommand commit(7, 6, std::shared_ptr<const oxhelper::BCommand>());
    commit.AddParamInt(100, state);
    return MeetingCarrier(commit);
  }

  std::shared_ptr<oxnetwork::CPseudoRoutingSession> control;
};

TEST_F(PseudoHandOverTest, AnOrganizerMadeOnTheRelayIsAnnouncedToThePartnersSide) {
  FromDevice(Carrier(AddParticipantCommand(kDevice, meetingstest::kOrganizer)));
  FromPartner(Carrier(AddParticipantCommand(kPartner, meetingstest::kPresenter)));
  // Both joins leave entries of their own; clearing here makes the count of one below refer to the
  // role change alone.
  world.journal->Clear();
  peers::WireBCommand change = meetingstest::MeetingCommand(8, kDevice);
  meetingstest::WireSetInt(change, 100, meetingstest::kOrganizer | meetingstest::kPresenter);
  peers::WireSetParticipant(change, 101, meetingstest::Wire(kPartner));
  FromDevice(Carrier(change));
  const std::vector<JournalEntry> remote = world.journal->At("remote");
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].command.GetCommandType(), 59);
  EXPECT_EQ(remote[0].selection, oxhelper::CarrierType::Router);
  // The whole body is compared, so a parameter added, dropped or moved fails the test even if its
  // values are right.
  EXPECT_EQ(Body(remote[0].command),
            (std::vector<std::uint8_t>{0x0E, 0x03, 0x64, 0x01, 0x00, 0x00, 0x00, 0x01, 0x65, 0x01, 0x00, 0x00, 0x00,
                                       0x00, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x08}));
}

TEST_F(PseudoHandOverTest, ACommitHandsTheMeetingOverToThePartnersSide) {
  LogCapture log;
  FromDevice(Carrier(AddParticipantCommand(kDevice, meetingstest::kOrganizer)));
  FromPartner(Carrier(AddParticipantCommand(kPartner, meetingstest::kPresenter)));
  world.journal->Clear();
  FromDevice(Commit(1));
  world.Run();
  EXPECT_TRUE(log.Contains(L"CPseudoRouter: send MeetingControl to router", 100));
  EXPECT_FALSE(log.Contains(L"carrier switch failed"));
  EXPECT_EQ(control->GetControlState(), 1);

  // The loopback: the commit's begin (exactly these bytes), then its end.
  const std::vector<JournalEntry> local = world.journal->At("meeting");
  // Begin and end are read from the front and the back, which are different entries only if there
  // are at least two.
  ASSERT_GE(local.size(), 2u);
  EXPECT_EQ(Body(local.front().command),
            (std::vector<std::uint8_t>{0x07, 0x05, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                                       0x01, 0x00, 0x00, 0x00, 0x01, 0x64, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00,
                                       0x00, 0x00, 0x65, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE,
                                       0x01, 0x00, 0x00, 0x00, 0x06}));
  const auto last = Inner(local.back().command);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->GetCommandType(), 7);
  // The device committed with state 1, but the closing command carries 3, so it is not an echo of
  // what was sent in.
  EXPECT_EQ(last->GetParamInt(100).second, 3);

  // The relay: the device's record, then the partner's, then the rest, all replays.
  const std::vector<JournalEntry> relayed = world.journal->At("sender");
  ASSERT_GE(relayed.size(), 2u);
  std::vector<ParticipantIdentifier> records;
  for (const JournalEntry& entry : relayed) {
    const auto inner = Inner(entry.command);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->GetParamBool(5).second);
    EXPECT_FALSE(inner->HasParam(6));
    // Only commands of type 4 are collected as participant records; the other relayed commands
    // just have to pass the replay checks above.
    if (inner->GetCommandType() == 4) {
      EXPECT_EQ(inner->GetParamInt(4).second, 0);
      records.push_back(oxhelper::GetParamParticipantIdentifier(*inner, 1));
    }
  }
  // Comparing the whole list fixes order and number: the device before the partner, and neither of
  // them twice.
  EXPECT_EQ(records, (std::vector<ParticipantIdentifier>{kDevice, kPartner}));
}

TEST_F(PseudoHandOverTest, ARefusedCarrierSwitchIsLoggedAndTheConfigurationStillGoesOut) {
  LogCapture log;
  // The session starts on a carrier other than Router, so the hand-over has to ask for a switch,
  // which the next line makes fail.
  world.remote->SetCurrentCarrierType(oxhelper::CarrierType::UdpToPartner);
  world.remote->SetSwitchOutcome(false);
  FromPartner(Carrier(AddParticipantCommand(kPartner, meetingstest::kPresenter)));
  world.journal->Clear();
  FromDevice(Commit(1));
  world.Run();
  // Router stays the allowed carrier although the switch was refused, and the single request shows
  // that it is not repeated.
  EXPECT_EQ(world.remote->AllowedCarrierType(), oxhelper::CarrierType::Router);
  EXPECT_EQ(world.remote->SwitchRequests(), 1);
  EXPECT_TRUE(log.Contains(L"CPseudoRouter::SendConfigToRouter: carrier switch failed!", 400));
  EXPECT_TRUE(log.Contains(L"CStreamSendHandler::SendParticipantToRemoteSender  participant is NULL", 300))
      << "nobody joined through the loopback";
  EXPECT_FALSE(world.journal->At("sender").empty()) << "the partner's record still goes out";
  EXPECT_GE(world.journal->At("meeting").size(), 2u);

  // A later commit with state 4 is what brings the message that the meeting control was sent; the
  // refused switch does not prevent it.
  FromDevice(Commit(4));
  EXPECT_TRUE(log.Contains(L"CPseudoRouter: MeetingControl was sent to router", 100));
}

}  // namespace
}  // namespace oxtest::routingtest
