/*
 * Drives a meeting control with commands in wire form and checks what each connection was sent,
 * what was logged and which participants and streams are left. A MeetingControlWorld supplies the
 * control, recording connections, a clock the tests advance and a journal of the calls made on
 * scripted streams; one test relays data through the real stream factory instead. The usual course
 * is to connect, join participants, clear what the joining sent or journalled, send the command
 * under test and compare. Posted completion handlers run when the world is run, so a check before
 * that shows whether one was called inline.
 */
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CMeetingControl.h"
#include "meetings/CParticipantRouter.h"
#include "meetings/IStreamCommitHandler.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/StreamFactory.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::meeting_control_test {

namespace {

using meetingstest::AddParticipantCommand;
using meetingstest::kOrganizer;
using meetingstest::kPresenter;
using meetingstest::kSpectator;
using meetingstest::MeetingCommand;
using meetingstest::MeetingControlWorld;
using meetingstest::Wire;
using meetingstest::WireSetInt;
using oxhelper::ParticipantIdentifier;
using peers::WireBCommand;
using transporttest::MeetingCommandsSent;
using transporttest::RecordingRemoteSender;

// Identifier order: O < P < Q < S (client number first).
const ParticipantIdentifier kO(7, 100000001);
const ParticipantIdentifier kP(9, 100000002);
// The two numbers are printed in different orders: kQ is [100000003,11] in the log lines but
// 11:100000003 in the stream journal.
const ParticipantIdentifier kQ(11, 100000003);
const ParticipantIdentifier kS(13, 100000004);

using Connection = std::shared_ptr<RecordingRemoteSender>;

std::vector<WireBCommand> Received(const Connection& connection) { return MeetingCommandsSent(*connection); }

// Keeps the order of sending, so comparing the result with a list checks the sequence and the
// absence of further commands as well as the types.
std::vector<std::uint8_t> Types(const Connection& connection) {
  std::vector<std::uint8_t> types;
  for (const auto& command : Received(connection)) types.push_back(command.type);
  return types;
}

// Integers are read as unsigned and cast back, so that negative values compare correctly. An
// absent parameter gives nullopt, which equals no expected number and so fails the check instead
// of passing as 0.
std::optional<std::int32_t> IntOf(const WireBCommand& command, std::uint8_t id) {
  const auto value = command.GetUInt(id);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// What a completion handler was called with, and how often.
struct Completion {
  // The handler captures this, so a Completion has to stay in place and outlive each operation it
  // was handed to. One object may serve several operations; their calls are then collected in one
  // list.
  oxasiolib::SendHandler Handler() {
    return [this](const boost::system::error_code& error) { calls.push_back(error); };
  }
  std::vector<boost::system::error_code> calls;
};

// Error codes are equal only if number and category both match, so the expected value is built in
// the system category like the one it is compared with.
const boost::system::error_code kBadAddress(static_cast<int>(std::errc::bad_address),
                                            boost::system::system_category());

struct ThreeConnections {
  Connection o, p, q;
};

// O (organizer), P and Q (spectators), each on a connection of its own; what they were sent is forgotten.
ThreeConnections JoinOrganizerAndTwo(MeetingControlWorld& world) {
  ThreeConnections c{world.Connect(), world.Connect(), world.Connect()};
  world.Join(c.o, kO, kOrganizer);
  world.Join(c.p, kP, kSpectator);
  world.Join(c.q, kQ, kSpectator);
  world.ClearSends();
  return c;
}

// P (presenter) on r, Q (spectator) on the other connection; what they were sent is forgotten.
std::pair<Connection, Connection> JoinPresenterAndSpectator(MeetingControlWorld& world) {
  // Initialisers in braces are evaluated left to right, so P's connection is made first and
  // becomes 1000 and Q's becomes 1001. The journal lines expected in the tests depend on these
  // numbers.
  std::pair<Connection, Connection> c{world.Connect(), world.Connect()};
  world.Join(c.first, kP, kPresenter);
  world.Join(c.second, kQ, kSpectator);
  world.ClearSends();
  return c;
}

class MeetingControlTest : public ::testing::Test {
 protected:
  // The tests look for lines logged at levels from 70 to 300, so the level is set below all of
  // them before a test builds its control.
  MeetingControlTest() { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// ---------------------------------------------------------------------------
// Streams

TEST_F(MeetingControlTest, ARegisterIsAnsweredToItsSourceAndAnnouncedToTheOthers) {
  MeetingControlWorld world;
  const auto [r, other] = JoinPresenterAndSpectator(world);

  WireBCommand request = MeetingCommand(1, kP);
  WireSetInt(request, 100, 5);
  request.params[101] = {128};
  WireSetInt(request, 105, 1);
  request.params[107] = {1, 0, 0, 0, 0, 0, 0, 0};
  // The sender's own number 77 goes out in parameter 255 and comes back in 250, so that the sender
  // can match the answer to its request. The answer no longer carries 255, and the announcement to
  // the others carries neither.
  WireSetInt(request, 255, 77);
  world.Send(r, request);

  const auto answers = Received(r);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetUInt(3), 1u);
  EXPECT_EQ(peers::WireMeetingErrorOf(answers[0]), 0);
  EXPECT_EQ(peers::WireGetBool(answers[0], 6), true);
  EXPECT_EQ(answers[0].GetUInt(250), 77u);
  EXPECT_EQ(answers[0].params.count(255), 0u);
  EXPECT_TRUE(log.Contains(
      L"CMeetingControl[" + std::to_wstring(world.control->GetInstanceNumber()) +
          L"]::Received_MeetingRegisterStream(): StreamID 1 (StreamType_Chat), Source[100000002,9]",
      70));
  const auto announced = Received(other);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].GetUInt(3), 1u);
  EXPECT_EQ(announced[0].params.count(250), 0u);
  EXPECT_EQ(announced[0].params.count(255), 0u);

  // Sending the same request again is no duplicate: it makes a second stream. Ids are handed out
  // in sequence, so the answer now names 2 and both streams stay registered.
  world.ClearSends();
  world.Send(r, request);
  ASSERT_EQ(Received(r).size(), 1u);
  EXPECT_EQ(Received(r)[0].GetUInt(3), 2u);
  EXPECT_EQ(world.control->GetStreamIds(), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(MeetingControlTest, ARegisterForASourceOnAnotherConnectionIsRefusedExceptDuringATakeOver) {
  MeetingControlWorld world;
  const auto [r, other] = JoinPresenterAndSpectator(world);

  WireBCommand request = MeetingCommand(1, kP);
  WireSetInt(request, 100, 5);
  // The command names P as its source but arrives on Q's connection. The refusal, error 4, goes
  // back to the connection that sent it, and no stream is made.
  world.Send(other, request);
  ASSERT_EQ(Received(other).size(), 1u);
  EXPECT_EQ(peers::WireMeetingErrorOf(Received(other)[0]), 4);
  EXPECT_TRUE(log.Contains(L"CMeetingControl::Received_MeetingRegisterStream(): stream source and source parameter "
                           L"not equal: [100000002,9] != [100000003,11]",
                           200));
  EXPECT_TRUE(world.control->GetStreamIds().empty());

  // Another control replays its stream 9 while taking over: kept under its own id, nothing answered.
  world.control->SetControlState(3);
  world.ClearSends();
  request.SetUInt(3, 9);
  // In state 3 a command without parameter 5 is queued, as the test of the entry shows, so the
  // replay has to carry it to be handled at once. The mismatch of source and connection that was
  // refused above is then accepted.
  peers::WireSetBool(request, 5, true);
  world.Send(other, request);
  EXPECT_EQ(world.control->GetStreamIds(), (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(Received(other).empty());
  EXPECT_TRUE(Received(r).empty());
  // A source that is no participant is answered even then.
  request = MeetingCommand(1, kS);
  peers::WireSetBool(request, 5, true);
  world.Send(other, request);
  ASSERT_EQ(Received(other).size(), 1u);
  EXPECT_EQ(peers::WireMeetingErrorOf(Received(other)[0]), 4);
}

TEST_F(MeetingControlTest, TheStreamCallsFollowTheRegistrationSubscriptionsAndRemovals) {
  MeetingControlWorld world;
  const Connection r = world.Connect();
  const Connection q = world.Connect();
  // s is connected now and so gets number 1002, but S joins only after the stream exists. That is
  // why the journal has a SendRegistration line for 1002 and none for Q, who was there when the
  // stream was made.
  const Connection s = world.Connect();
  world.Join(r, kP, kPresenter);
  world.Join(q, kQ, kSpectator);
  world.journal->Clear();

  WireBCommand request = MeetingCommand(1, kP);
  WireSetInt(request, 100, 14);
  peers::WireSetBool(request, 102, true);  // auto-subscribe
  world.Send(r, request);
  world.Join(s, kS, kSpectator);
  WireBCommand unsubscribe = MeetingCommand(3, kQ);
  unsubscribe.SetUInt(3, 1);
  peers::WireSetBool(unsubscribe, 100, false);
  world.Send(q, unsubscribe);
  world.Send(r, MeetingCommand(5, kP));  // the source leaves

  // The number before a stream call is the stream id, and 1000 to 1002 are the connections r, q
  // and s. The source's own connection is not subscribed. S is still subscribed when P leaves, yet
  // there is no RemoveSubscriber for it: closing the stream covers the subscribers that are left.
  EXPECT_EQ(world.journal->Lines(), (std::vector<std::string>{
                                        "CreateStream 1 source 1000 target 0:0 notify",
                                        "1 AddSubscriber 1001 11:100000003 0:0 notify",
                                        "1 SendRegistration 1002",
                                        "1 AddSubscriber 1002 13:100000004 0:0 notify",
                                        "1 RemoveSubscriber 1001 11:100000003 notify",
                                        "1 Close notify",
                                    }));
  EXPECT_TRUE(world.control->GetStreamIds().empty());
}

TEST_F(MeetingControlTest, DuringATakeOverStreamsChangeSilently) {
  MeetingControlWorld world;
  const auto [r, other] = JoinPresenterAndSpectator(world);
  world.control->SetControlState(3);
  world.journal->Clear();

  WireBCommand request = MeetingCommand(1, kP);
  request.SetUInt(3, 4);
  // Auto-subscribe is asked for but has no effect during the take-over. The single AddSubscriber
  // line below stems from Q's own subscribe command, as its last field shows: it names Q, where an
  // automatic subscription writes 0:0.
  peers::WireSetBool(request, 102, true);
  peers::WireSetBool(request, 5, true);
  world.Send(r, request);
  WireBCommand subscribe = MeetingCommand(3, kQ);
  subscribe.SetUInt(3, 4);
  peers::WireSetBool(subscribe, 100, true);
  peers::WireSetBool(subscribe, 5, true);
  world.Send(other, subscribe);
  WireBCommand leave = MeetingCommand(5, kQ);
  peers::WireSetBool(leave, 5, true);
  world.Send(other, leave);

  // None of these lines ends in "notify", unlike those of the test before: while state 3 lasts,
  // the streams are told to change without informing anybody.
  EXPECT_EQ(world.journal->Lines(), (std::vector<std::string>{
                                        "CreateStream 4 source 1000 target 0:0",
                                        "4 AddSubscriber 1001 11:100000003 11:100000003",
                                        "4 RemoveSubscriber 1001 0:0",
                                    }));
  // No answers while another control takes over; broadcasts still go out.
  EXPECT_EQ(Types(r), (std::vector<std::uint8_t>{5}));
  // Ids assigned later follow the replayed ones.
  world.control->SetControlState(0);
  world.Send(r, MeetingCommand(1, kP));
  EXPECT_EQ(world.control->GetStreamIds(), (std::vector<std::uint32_t>{4, 5}));
}

TEST_F(MeetingControlTest, SubscriptionRequestsTheControlRefusesOrPassesOn) {
  struct Case {
    const char* name;
    ParticipantIdentifier subscriber;
    std::uint32_t streamId;
    bool privateStream;
    // What the scripted stream returns when a subscriber is added. It matters only in the rows
    // whose request gets as far as the stream, which are the first two.
    oxhelper::MeetingError streamResult;
    std::optional<std::int32_t> answer;  // none: nothing sent back
    std::wstring line;
  };
  // A refusal by the stream (7) or for a private stream (6) is answered to the subscriber. An
  // unknown stream id and a subscription to one's own stream are only logged, and a success is
  // silent as well.
  const std::vector<Case> cases = {
      {"success sends nothing", kQ, 1, false, oxhelper::MeetingError_Success, std::nullopt, L""},
      {"the stream's refusal", kQ, 1, false, oxhelper::MeetingError_AlreadySubscribed, 7,
       L"]::AddSubscriber(): Could not add subscriber [100000003,11] to stream 1. Error = 7"},
      {"a private stream", kQ, 1, true, oxhelper::MeetingError_Success, 6,
       L"]::Received_MeetingSubscribeStream() source [100000003,11]tried to register private stream 1"},
      {"an unknown stream", kQ, 5, false, oxhelper::MeetingError_Success, std::nullopt,
       L"]::Received_MeetingSubscribeStream(): invalid streamID=5"},
      {"its own stream", kP, 1, false, oxhelper::MeetingError_Success, std::nullopt,
       L"]::Received_MeetingSubscribeStream(): tried to subscribed his own stream with id =1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Each row gets a world of its own, so the stream registered below is the first one and has id
    // 1, the id the rows name.
    MeetingControlWorld world;
    const Connection r = world.Connect();
    const Connection q = world.Connect();
    world.Join(r, kP, kPresenter);
    world.Join(q, kQ, kSpectator);
    WireBCommand request = MeetingCommand(1, kP);
    if (c.privateStream) {
      peers::WireSetBool(request, 104, true);
      // The private stream is addressed to Q, the same participant who then subscribes. Being its
      // target does not help: a private stream cannot be subscribed to by request.
      peers::WireSetParticipant(request, 2, Wire(kQ));
    }
    world.Send(r, request);
    // The result can be set only now, because the stream object comes into being with the register
    // command. It is the one stream of this world, hence index 0.
    world.streamFactory->streams.at(0)->addResult = c.streamResult;
    world.ClearSends();

    // The subscription has to come over the subscriber's own connection. On the other one it would
    // be dropped for speaking for a participant who is not there, and the row would test the wrong
    // refusal.
    const Connection from = c.subscriber == kP ? r : q;
    WireBCommand subscribe = MeetingCommand(3, c.subscriber);
    subscribe.SetUInt(3, c.streamId);
    peers::WireSetBool(subscribe, 100, true);
    world.Send(from, subscribe);
    const auto answers = Received(from);
    if (c.answer) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(peers::WireMeetingErrorOf(answers[0]), *c.answer);
    } else {
      EXPECT_TRUE(answers.empty());
    }
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line)) << c.name;
  }
}

TEST_F(MeetingControlTest, DataForAnUnknownStreamCompletesItsHandlersWithBadAddress) {
  MeetingControlWorld world;
  Completion sent;
  Completion acknowledged;
  const auto data = transporttest::DataCommand(42, 1012);
  ASSERT_EQ(data.GetLength(), 1012u);
  // No stream was ever registered in this world, so id 42 is unknown. Both handlers have to
  // complete all the same, since the sender may be waiting for either; they run in world.Run() and
  // not inside this call.
  world.control->CmdDataStream(data, world.Connect(), false, sent.Handler(), acknowledged.Handler());
  EXPECT_TRUE(sent.calls.empty()) << "completed inline";
  world.Run();
  EXPECT_EQ(sent.calls, (std::vector<boost::system::error_code>{kBadAddress}));
  EXPECT_EQ(acknowledged.calls, (std::vector<boost::system::error_code>{kBadAddress}));
  EXPECT_TRUE(log.Contains(L"CMeetingControl[" + std::to_wstring(world.control->GetInstanceNumber()) +
                               L"]::CmdDataStream(): invalid StreamID=42, discarding 1012 bytes",
                           200));

  // A header that cannot be read.
  const std::uint8_t shortBody[3] = {1, 2, 3};
  // Three bytes are too few for the stream header. The second handler may be left empty. The
  // bucket entry logs under the name CmdDataStream, so the log line does not tell which of the two
  // entries was used.
  world.control->CmdBucketDataStream(oxhelper::CCommand(116, shortBody, 3), world.connections[0], false,
                                     sent.Handler(), {});
  world.Run();
  EXPECT_EQ(sent.calls.size(), 2u);
  EXPECT_EQ(sent.calls.back(), kBadAddress);
  EXPECT_TRUE(log.Contains(L"]::CmdDataStream(): invalid command discarded", 300));
}

TEST_F(MeetingControlTest, DataRelaysThroughARealStreamToTheSubscribedConnections) {
  // The real stream completes its handlers on this context and not on the world's, so the test
  // decides by polling when they run. It is declared before the world because the streams hold its
  // executor and therefore have to be destroyed first.
  boost::asio::io_context streamIo;
  MeetingControlWorld world(3, std::make_unique<oxasiolib::StreamFactory>(
                                   1, std::make_shared<oxasiolib::PrioritizedCommandFactory>(), nullptr, nullptr,
                                   streamIo.get_executor()));
  const Connection r = world.Connect();
  const Connection q = world.Connect();
  const Connection s = world.Connect();
  world.Join(r, kP, kPresenter);
  world.Join(q, kQ, kSpectator);
  world.Join(s, kS, kSpectator);
  WireBCommand request = MeetingCommand(1, kP);
  WireSetInt(request, 100, 14);
  peers::WireSetBool(request, 102, true);
  world.Send(r, request);
  // Both others were told of their subscription.
  for (const Connection& c : {q, s}) {
    const auto received = Received(c);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().type, 3);
  }
  world.ClearSends();

  // Picks the commands of type 107 out of everything the connection was sent, so that meeting
  // commands do not upset the counts.
  const auto dataOf = [](const Connection& c) {
    std::vector<oxhelper::CCommand> data;
    for (const auto& command : transporttest::CommandsSent(*c)) {
      if (command.GetCommandType() == 107) data.push_back(command);
    }
    return data;
  };
  Completion sent;
  Completion acknowledged;
  world.control->CmdDataStream(transporttest::DataCommand(1, 100), r, false, sent.Handler(), acknowledged.Handler());
  // One command from the source becomes one send to each of the two subscribers, with the body
  // passed on byte for byte.
  ASSERT_EQ(dataOf(q).size(), 1u);
  ASSERT_EQ(dataOf(s).size(), 1u);
  EXPECT_EQ(transporttest::BodyBytes(dataOf(q)[0]), transporttest::BodyBytes(transporttest::DataCommand(1, 100)));
  // Q's send is done while S's is still open. The source's handler belongs to both sends, so
  // polling now must not complete it.
  transporttest::CompleteSends(*q);
  streamIo.poll();
  EXPECT_TRUE(sent.calls.empty()) << "completed before every subscriber's send";
  transporttest::CompleteSends(*s);
  // Once poll() has run out of work the context counts as stopped, and another poll() would run
  // nothing. Without the restart the handlers would never be seen, even if the stream had
  // completed them.
  streamIo.restart();
  streamIo.poll();
  EXPECT_EQ(sent.calls, (std::vector<boost::system::error_code>{boost::system::error_code()}));
  EXPECT_EQ(acknowledged.calls.size(), 1u);

  // Q leaves: the next data reaches S only.
  world.Send(q, MeetingCommand(5, kQ));
  world.ClearSends();
  world.control->CmdDataStream(transporttest::DataCommand(1, 100, 2), r, false, {}, {});
  EXPECT_TRUE(dataOf(q).empty());
  EXPECT_EQ(dataOf(s).size(), 1u);
  // The source leaves: its stream closes and data for it is refused.
  world.Send(r, MeetingCommand(5, kP));
  EXPECT_TRUE(world.control->GetStreamIds().empty());
}

TEST_F(MeetingControlTest, ARegisterTheFactoryRefusesIsNotAnswered) {
  MeetingControlWorld world;
  const Connection r = world.Connect();
  world.Join(r, kP, kPresenter);
  world.ClearSends();
  // Unlike a register with a wrong source, which gets error 4, a register that fails in the
  // factory leaves the sender without any answer. It must not leave an entry behind in the table
  // of streams either.
  world.streamFactory->refuse = true;
  world.Send(r, MeetingCommand(1, kP));
  EXPECT_TRUE(Received(r).empty());
  EXPECT_TRUE(world.control->GetStreamIds().empty());
}

// ---------------------------------------------------------------------------
// Admission

TEST_F(MeetingControlTest, ANewcomerIsBroughtUpToDateInOrder) {
  MeetingControlWorld world;
  const Connection o = world.Connect();
  const Connection p = world.Connect();
  const Connection r = world.Connect();
  world.Join(o, kO, kOrganizer);
  world.Join(p, kP, kPresenter);
  WireBCommand request = MeetingCommand(1, kP);
  peers::WireSetBool(request, 102, true);
  world.Send(p, request);
  // Stream 1 subscribes automatically; stream 2 is private between P and O. The newcomer Q must
  // hear of the first only, so the journal below has no line for stream 2.
  WireBCommand privateRequest = MeetingCommand(1, kP);
  peers::WireSetBool(privateRequest, 104, true);
  peers::WireSetParticipant(privateRequest, 2, Wire(kO));
  world.Send(p, privateRequest);
  world.ClearSends();
  world.journal->Clear();

  Completion done;
  world.Send(r, AddParticipantCommand(kQ, kSpectator), done.Handler());

  const auto received = Received(r);
  ASSERT_EQ(received.size(), 6u);
  // The three type 4 commands name O, P and last Q himself, so a newcomer knows who is there
  // before the 21, 22 and 23 arrive. The scripted stream sends nothing itself, which is why the
  // registration of stream 1 shows in the journal and not among these six.
  EXPECT_EQ(Types(r), (std::vector<std::uint8_t>{4, 4, 4, 21, 22, 23}));
  EXPECT_EQ(peers::WireGetParticipant(received[0], 1), Wire(kO));
  EXPECT_EQ(peers::WireGetParticipant(received[1], 1), Wire(kP));
  EXPECT_EQ(peers::WireGetParticipant(received[2], 1), Wire(kQ));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(peers::WireMeetingErrorOf(received[i]), 0);
  EXPECT_EQ(world.journal->Lines(), (std::vector<std::string>{"1 SendRegistration 1002",
                                                              "1 AddSubscriber 1002 11:100000003 0:0 notify"}));
  // The others get the newcomer's add only.
  EXPECT_EQ(Types(o), (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(done.calls.size(), 1u);

  // A second add of P over its own connection.
  world.ClearSends();
  world.Send(p, AddParticipantCommand(kP, kPresenter));
  ASSERT_EQ(Received(p).size(), 1u);
  EXPECT_EQ(peers::WireMeetingErrorOf(Received(p)[0]), 8);
  EXPECT_TRUE(Received(o).empty());
  EXPECT_TRUE(log.Contains(L"CMeetingControl[" + std::to_wstring(world.control->GetInstanceNumber()) +
                               L"]::Received_MeetingAddParticipant(): participant already exists: [100000002,9]",
                           200));
  EXPECT_EQ(world.control->GetCountedParticipants(), 2u) << "the duplicate is not counted";
}

TEST_F(MeetingControlTest, AnAddWithoutAUsableIdentifierIsDropped) {
  // A participant under the null identifier would be taken for "no
  // remembered organizer": removing it would not count it down.
  MeetingControlWorld world;
  world.control->SetMaximumParticipants(2);
  const Connection r = world.Connect();
  // On the wire -1 becomes 0xFFFFFFFF, and that pair is the destination for everybody in the relay
  // tests. As a participant's own identifier it is turned away just like the null one.
  for (const ParticipantIdentifier& id : {ParticipantIdentifier(), ParticipantIdentifier(-1, -1)}) {
    WireBCommand add(4, peers::kWireMeetingClass);
    peers::WireSetParticipant(add, 1, Wire(id));
    WireSetInt(add, 100, kSpectator);
    world.Send(r, add);
    EXPECT_TRUE(log.Contains(L"]::Received_MeetingAddParticipant(): invalid participant " + id.ToString(), 300));
  }
  world.Send(r, MeetingCommand(4));  // no Source at all
  EXPECT_TRUE(world.control->GetAllParticipants().empty());
  EXPECT_EQ(world.control->GetCountedParticipants(), 0u);
  EXPECT_TRUE(Received(r).empty());
  // A dropped add leaves no trace: neither the participant, nor the count, nor the connection is
  // registered. The sender is not told.
  EXPECT_FALSE(world.control->IsKnownConnection(r));
}

TEST_F(MeetingControlTest, AtTheLimitANonOrganizerIsRefusedAndTheOrganizersAreTold) {
  MeetingControlWorld world;
  // The first organizer does not count towards the maximum. After O, P and Q the count is 2, so
  // the meeting is full and S is the first to be turned away.
  world.control->SetMaximumParticipants(2);
  const Connection o = world.Connect();
  const Connection p = world.Connect();
  const Connection q = world.Connect();
  const Connection s = world.Connect();
  world.Join(o, kO, kOrganizer);
  world.Join(p, kP, kSpectator);
  world.Join(q, kQ, kSpectator);
  world.ClearSends();

  world.Join(s, kS, kSpectator);
  const auto sends = transporttest::CommandsSent(*s);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].GetCommandType(), 57);
  // The whole body is compared byte for byte, so a change in the order or width of the serialised
  // fields is noticed here. The check of P's command further down looks only at the type and one
  // parameter.
  EXPECT_EQ(transporttest::BodyHex(sends[0]),
            "09 04 04 04 00 00 00 00 00 00 00 06 01 00 00 00 01 64 04 00 00 00 03 00 00 00 FE 01 00 00 00 06");
  EXPECT_EQ(s->ends, (std::vector<std::uint32_t>{18}));
  const auto reports = Received(o);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 15);
  EXPECT_EQ(IntOf(reports[0], 1), 0);
  EXPECT_EQ(IntOf(reports[0], 2), 1);
  EXPECT_EQ(IntOf(reports[0], 3), 2);
  EXPECT_EQ(IntOf(reports[0], 4), 0);
  EXPECT_FALSE(world.control->HasParticipant(kS));
  EXPECT_FALSE(world.control->IsKnownConnection(s)) << "a refused connection stays registered";
  EXPECT_EQ(world.control->GetLimitActions(), 1u);

  // A second organizer makes room: the first participant without presenter role goes.
  const ParticipantIdentifier second(15, 100000005);
  const Connection t = world.Connect();
  world.ClearSends();
  // Only one organizer is left out of the count, so this second one needs a place. P goes rather
  // than Q because P comes first in identifier order and neither is a presenter. P's connection is
  // ended with 18, the same reason that the refused S got.
  world.Join(t, second, kOrganizer | kPresenter);
  EXPECT_FALSE(world.control->HasParticipant(kP));
  EXPECT_TRUE(world.control->HasParticipant(second));
  EXPECT_EQ(p->ends, (std::vector<std::uint32_t>{18}));
  ASSERT_FALSE(Received(p).empty());
  EXPECT_EQ(Received(p)[0].type, 9);
  EXPECT_EQ(IntOf(Received(p)[0], 100), 3);
}

TEST_F(MeetingControlTest, AnOrganizerOnTheConnectionOfOneRemovedForItStaysReachable) {
  MeetingControlWorld world;
  world.control->SetMaximumParticipants(1);
  const Connection o = world.Connect();
  // One connection carries both P and S. P is its only participant when S arrives and P is removed
  // to make room. If that removal took the connection off the list, S would be in the meeting but
  // would receive nothing that is sent to all.
  const Connection shared = world.Connect();
  world.Join(o, kO, kOrganizer);
  world.Join(shared, kP, kSpectator);
  world.Join(shared, kS, kOrganizer);  // P makes room
  EXPECT_FALSE(world.control->HasParticipant(kP));
  ASSERT_TRUE(world.control->HasParticipant(kS));
  EXPECT_TRUE(world.control->IsKnownConnection(shared));
  world.ClearSends();
  WireBCommand toAll = MeetingCommand(20, kO);
  // All ones in both halves of the destination address everybody.
  peers::WireSetParticipant(toAll, 2, {0xFFFFFFFF, 0xFFFFFFFF});
  world.Send(o, toAll);
  EXPECT_EQ(Types(shared), (std::vector<std::uint8_t>{20})) << "still a receiver of the broadcasts";
}

TEST_F(MeetingControlTest, TheTablesStopAtTheirBounds) {
  {
    SCOPED_TRACE("participants");
    MeetingControlWorld world;
    const Connection many = world.Connect();
    // With keep off the recorder does not store what it is sent. Every join and register here
    // causes sends that the test never reads, and over thousands of rounds they would pile up.
    many->keep = false;
    // No maximum is set in this world, so the refusal that follows comes from the fixed size of
    // the table. All 1024 share one connection, which shows that participants are counted and not
    // connections.
    for (std::int32_t i = 1; i <= 1024; ++i) world.Join(many, ParticipantIdentifier(i, 1), kSpectator);
    EXPECT_EQ(world.control->GetAllParticipants().size(), 1024u);
    const Connection late = world.Connect();
    world.Join(late, ParticipantIdentifier(5000, 1), kSpectator);
    EXPECT_EQ(world.control->GetAllParticipants().size(), 1024u);
    ASSERT_EQ(Received(late).size(), 1u);
    EXPECT_EQ(IntOf(Received(late)[0], 100), 3);
    EXPECT_EQ(late->ends, (std::vector<std::uint32_t>{18}));
    EXPECT_TRUE(log.Contains(L"]: participant table full, [1,5000] refused", 300));
  }
  {
    SCOPED_TRACE("streams");
    MeetingControlWorld world;
    const Connection r = world.Connect();
    world.Join(r, kP, kPresenter);
    r->keep = false;
    for (int i = 0; i < 4096; ++i) world.Send(r, MeetingCommand(1, kP));
    // Recording is switched on again so that the answer to register number 4097 can be read.
    r->keep = true;
    world.ClearSends();
    world.Send(r, MeetingCommand(1, kP));
    EXPECT_EQ(world.control->GetStreamIds().size(), 4096u);
    ASSERT_EQ(Received(r).size(), 1u);
    // Error 4 is also the answer to a register with a wrong source, so the sender cannot tell the
    // two apart. Only the log line names the full table.
    EXPECT_EQ(peers::WireMeetingErrorOf(Received(r)[0]), 4);
    EXPECT_TRUE(log.Contains(L"]: stream table full, register of [100000002,9] refused", 300));
  }
  {
    SCOPED_TRACE("history");
    MeetingControlWorld world;
    const Connection r = world.Connect();
    r->keep = false;
    // One join and leave more than the 4096 records that are kept. The record of i = 4097 pushes
    // out the oldest, that of i = 1, which the log prints as [1,1].
    for (std::int32_t i = 1; i <= 4097; ++i) {
      world.Join(r, ParticipantIdentifier(i, 1), kSpectator);
      world.Send(r, MeetingCommand(5, ParticipantIdentifier(i, 1)));
    }
    const auto history = world.control->GetParticipantHistory();
    EXPECT_EQ(history.size(), 4096u);
    EXPECT_TRUE(log.Contains(L"]: history full, record of [1,1] dropped", 300));
    EXPECT_EQ(world.control->GetCountedParticipants(), 0u);
  }
  {
    SCOPED_TRACE("pending commands");
    MeetingControlWorld world;
    world.control->SetControlState(3);
    const Connection r = world.Connect();
    Completion done;
    // In state 3 these commands, having no parameter 5, are put in the queue together with their
    // handlers. P never joined this world, so the queue takes a command before its source is
    // looked at.
    for (int i = 0; i < 1024; ++i) world.Send(r, MeetingCommand(6, kP), done.Handler());
    // The data command finds the queue full and is refused, and both of its handlers get the
    // error. These are the only two calls in done, because the handlers of the 1024 queued
    // commands are still waiting.
    world.control->CmdDataStream(transporttest::DataCommand(1, 20), r, false, done.Handler(), done.Handler());
    world.Run();
    EXPECT_EQ(world.control->GetPendingCount(), 1024u);
    EXPECT_EQ(done.calls, (std::vector<boost::system::error_code>{kBadAddress, kBadAddress}));
  }
}

// ---------------------------------------------------------------------------
// Removal and the end of the meeting

TEST_F(MeetingControlTest, TheLastOrganizersLostConnectionEndsTheMeetingAfterTenMinutes) {
  MeetingControlWorld world;
  const auto [o, p, q] = JoinOrganizerAndTwo(world);

  // Type 19 reports the connection itself as lost and names no participant here; the control finds
  // O by the connection the command came over.
  world.Send(o, MeetingCommand(19));
  EXPECT_TRUE(log.Contains(L"]::Received_MeetingPRRemovePartner(): removing [100000001,7]", 70));
  EXPECT_TRUE(o->ends.empty()) << "a lost connection is not ended again";
  // 599 s and then 1 s enclose the 600 s of the timer: one second early everybody must still be
  // there.
  world.Advance(boost::posix_time::seconds(599));
  EXPECT_TRUE(world.control->HasParticipant(kP));
  world.ClearSends();
  world.Advance(boost::posix_time::seconds(1));
  EXPECT_TRUE(log.Contains(L"]::EndMeetingTimer(): Timeout", 200));
  for (const Connection& c : {p, q}) {
    const auto received = Received(c);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].type, 9);
    EXPECT_EQ(IntOf(received[0], 100), 2);
    EXPECT_EQ(c->ends, (std::vector<std::uint32_t>{21}));
  }
  const auto toP = Received(p);
  // The second command tells P of his own removal. Its parameter 102 holds 21, the same reason
  // with which the connection is then recorded as ended.
  EXPECT_EQ(toP[1].type, 5);
  EXPECT_EQ(peers::WireGetParticipant(toP[1], 1), Wire(kP));
  EXPECT_EQ(IntOf(toP[1], 102), 21);
  EXPECT_TRUE(world.control->GetAllParticipants().empty());
  EXPECT_EQ(world.control->GetCountedParticipants(), 0u);
  // O went with the lost connection, P and Q followed at the time-out in identifier order. Each is
  // reported as removed exactly once.
  EXPECT_EQ(world.removed, (std::vector<ParticipantIdentifier>{kO, kP, kQ}));
}

TEST_F(MeetingControlTest, TheEndMeetingTimerStopsWhenItsReasonGoes) {
  struct Case {
    const char* name;
    // The step taken while the timer runs. The loop connects O first and P second, so
    // connections[1] is P's.
    std::function<void(MeetingControlWorld&)> after;
  };
  const std::vector<Case> cases = {
      {"the last participant leaves", [](MeetingControlWorld& w) { w.Send(w.connections[1], MeetingCommand(5, kP)); }},
      {"an organizer joins", [](MeetingControlWorld& w) { w.Join(w.Connect(), kS, kOrganizer); }},
      {"a role change makes one",
       [](MeetingControlWorld& w) {
         WireBCommand change = MeetingCommand(8, kP);
         WireSetInt(change, 100, kOrganizer);
         peers::WireSetParticipant(change, 101, Wire(kP));
         w.Send(w.connections[1], change);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingControlWorld world;
    world.Join(world.Connect(), kO, kOrganizer);
    world.Join(world.Connect(), kP, kSpectator);
    world.Send(world.connections[0], MeetingCommand(19));
    // Shows that the timer is running before the step. Without this check the missing time-out
    // below would prove nothing, as the timer might never have been started.
    EXPECT_EQ(world.clock->PendingWaits(), 1u);
    c.after(world);
    world.Advance(boost::posix_time::seconds(600));
    EXPECT_FALSE(log.Contains(L"EndMeetingTimer(): Timeout"));
  }
}

TEST_F(MeetingControlTest, AControlItsOwnerDroppedEndsNoMeeting) {
  MeetingControlWorld world;
  const Connection o = world.Connect();
  const Connection p = world.Connect();
  world.Join(o, kO, kOrganizer);
  world.Join(p, kP, kSpectator);
  world.Send(o, MeetingCommand(19));
  // The ten-minute timer is running when the world lets go of the control. Its expiry must then
  // end nobody. The test itself still holds p, so an end of that connection would be recorded.
  world.control.reset();
  world.Advance(boost::posix_time::seconds(600));
  EXPECT_TRUE(p->ends.empty());
  EXPECT_FALSE(log.Contains(L"EndMeetingTimer(): Timeout"));
}

TEST_F(MeetingControlTest, AnEndOfTheMeetingReachedTwiceRemovesEachParticipantOnce) {
  // O2 is the last organizer when the end of the meeting removes it, which
  // ends the meeting again from inside the first end.
  const ParticipantIdentifier o2(8, 100000002);
  MeetingControlWorld world;
  world.control->SetMaximumParticipants(3);
  const Connection o1 = world.Connect();
  world.Join(o1, kO, kOrganizer);
  world.Join(world.Connect(), o2, kOrganizer);
  world.Join(world.Connect(), kQ, kSpectator);
  const Connection s = world.Connect();
  world.Join(s, kS, kSpectator);
  // One organizer is left out of the count; the other organizer, Q and S make 3, which is just the
  // maximum. Nobody had to make room, so all four are present when the meeting ends.
  ASSERT_EQ(world.control->GetCountedParticipants(), 3u);

  WireBCommand leave = MeetingCommand(5, kS);
  peers::WireSetBool(leave, 100, true);  // and end the meeting
  world.Send(s, leave);
  EXPECT_TRUE(world.control->GetAllParticipants().empty());
  EXPECT_EQ(world.control->GetCountedParticipants(), 0u);
  // The count matters here: if the inner end of the meeting and the outer one both removed
  // somebody, that participant would be reported twice and the size would exceed 4.
  EXPECT_EQ(world.removed.size(), 4u);

  // Everybody can join again.
  for (std::int32_t i = 1; i <= 3; ++i) world.Join(world.Connect(), ParticipantIdentifier(20 + i, 5), kSpectator);
  // All three spectators fit only if the count really went back to 0. A single place still taken
  // would have cost the last of them his, as the maximum is 3.
  EXPECT_EQ(world.control->GetAllParticipants().size(), 3u);
}

TEST_F(MeetingControlTest, RemoveRequestsByKnownConnections) {
  MeetingControlWorld world;
  const auto [o, p, q] = JoinOrganizerAndTwo(world);

  // P removes Q: reason 23, whether or not P is an organizer.
  WireBCommand remove = MeetingCommand(5, kP);
  // Parameter 101 names the participant to be removed. A command of type 5 without it, as in the
  // leaves elsewhere, removes its own source.
  peers::WireSetParticipant(remove, 101, Wire(kQ));
  world.Send(p, remove);
  EXPECT_FALSE(world.control->HasParticipant(kQ));
  EXPECT_EQ(q->ends, (std::vector<std::uint32_t>{23}));
  ASSERT_EQ(Received(o).size(), 1u);
  EXPECT_EQ(IntOf(Received(o)[0], 102), 23);

  // An unknown connection asks: nothing.
  world.Send(world.Connect(), MeetingCommand(5, kO));
  EXPECT_TRUE(world.control->HasParticipant(kO));
  // The only organizer leaves: the meeting ends at once, code 1, reason 20.
  world.ClearSends();
  world.Send(o, MeetingCommand(5, kO));
  EXPECT_TRUE(world.control->GetAllParticipants().empty());
  // O, who leaves of his own accord, is ended with 1, and P, who is put out with the meeting, with
  // 20. A lost connection of the last organizer would instead have started the ten-minute timer
  // and left P in the meeting.
  EXPECT_EQ(o->ends, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(p->ends, (std::vector<std::uint32_t>{20}));
}

// ---------------------------------------------------------------------------
// Relay, roles, meeting type, entry

TEST_F(MeetingControlTest, RelayedCommandsReachTheirDestination) {
  MeetingControlWorld world;
  const auto [o, p, q] = JoinOrganizerAndTwo(world);

  WireBCommand toP = MeetingCommand(6, kQ);
  peers::WireSetParticipant(toP, 2, Wire(kP));
  // The error value is passed on as it was sent: P reads the same 3. The control does not replace
  // it with a result of its own, and O, who is not addressed, gets nothing.
  WireSetInt(toP, 4, 3);
  world.Send(q, toP);
  ASSERT_EQ(Received(p).size(), 1u);
  EXPECT_EQ(peers::WireMeetingErrorOf(Received(p)[0]), 3);
  EXPECT_TRUE(Received(o).empty());

  world.ClearSends();
  WireBCommand toAll = MeetingCommand(20, kQ);
  peers::WireSetParticipant(toAll, 2, {0xFFFFFFFF, 0xFFFFFFFF});
  world.Send(q, toAll);
  EXPECT_EQ(Types(o), (std::vector<std::uint8_t>{20}));
  EXPECT_EQ(Types(p), (std::vector<std::uint8_t>{20}));
  // A command relayed to everybody does not return to the connection it came from.
  EXPECT_TRUE(Received(q).empty());

  world.Send(p, MeetingCommand(6, kP));
  // A type 6 command without a destination cannot be relayed and is only logged. The expected text
  // has no square brackets round the instance number here, unlike the line checked in the first
  // test, so the two prefixes are not interchangeable.
  EXPECT_TRUE(log.Contains(L"CMeetingControl" + std::to_wstring(world.control->GetInstanceNumber()) +
                               L"::Received_UnknownMeetingCommand(): target invalid, source[100000002,9], CommandType 6",
                           300));

  // From another meeting control, and no peer control to pass it to.
  world.ClearSends();
  WireBCommand foreign = MeetingCommand(8, kP);
  peers::WireSetBool(foreign, 6, true);
  world.Send(p, foreign);
  EXPECT_TRUE(log.Contains(L"]::CmdMeetingControl(): Received CCommand from other MeetingControl for unknown "
                           L"partner: CC=6 CT=8",
                           200));
  EXPECT_TRUE(Received(o).empty());
}

TEST_F(MeetingControlTest, ACommandSpeakingForAnotherConnectionsParticipantIsDropped) {
  MeetingControlWorld world;
  const Connection r = world.Connect();
  const Connection other = world.Connect();
  world.Join(r, kP, kSpectator);
  world.Join(other, kQ, kSpectator);
  world.ClearSends();

  WireBCommand change = MeetingCommand(8, kP);
  WireSetInt(change, 100, kOrganizer);
  peers::WireSetParticipant(change, 101, Wire(kP));
  Completion done;
  world.Send(other, change, done.Handler());
  EXPECT_TRUE(log.Contains(L"]: source [100000002,9] not on the sending connection, CommandType 8", 300));
  // P is element 0 and Q element 1, both in the order of joining and in identifier order.
  EXPECT_FALSE(world.control->GetAllParticipants()[0]->HasRole(kOrganizer));
  EXPECT_EQ(done.calls.size(), 1u) << "the handlers still complete";
  world.Send(other, MeetingCommand(5, kP));
  EXPECT_TRUE(world.control->HasParticipant(kP));

  // Over its own connection, naming another participant: applied and broadcast (meeting type 3).
  WireBCommand own = MeetingCommand(8, kP);
  WireSetInt(own, 100, kPresenter);
  peers::WireSetParticipant(own, 101, Wire(kQ));
  world.Send(r, own);
  EXPECT_TRUE(world.control->GetAllParticipants()[1]->HasRole(kPresenter));
  // The sender gets the role change back as well, in contrast to a relayed command for everybody.
  // All participants thus learn the new role in the same way.
  EXPECT_EQ(Types(r), (std::vector<std::uint8_t>{8}));
  EXPECT_EQ(Types(other), (std::vector<std::uint8_t>{8}));
}

TEST_F(MeetingControlTest, RoleAndMeetingTypeChanges) {
  {
    SCOPED_TRACE("meeting of the older kind: silent role change");
    // In a meeting of type 1 the role change is applied but sent to nobody, whereas type 3 in the
    // test above broadcasts it. That it took effect can be seen only in the control's own records,
    // madeOrganizers and the history.
    MeetingControlWorld world(1);
    const Connection r = world.Connect();
    world.Join(r, kP, kSpectator);
    world.ClearSends();
    WireBCommand change = MeetingCommand(8, kP);
    WireSetInt(change, 100, kOrganizer);
    peers::WireSetParticipant(change, 101, Wire(kP));
    world.Send(r, change);
    EXPECT_TRUE(Received(r).empty());
    EXPECT_EQ(world.control->madeOrganizers, (std::vector<ParticipantIdentifier>{kP}));
    EXPECT_EQ(world.control->GetParticipantHistory().at(0).roles, kOrganizer);
  }
  {
    SCOPED_TRACE("meeting type");
    MeetingControlWorld world(3);
    const Connection o = world.Connect();
    const Connection p = world.Connect();
    world.Join(o, kO, kOrganizer);
    world.Join(p, kP, kSpectator);
    world.ClearSends();
    WireBCommand type = MeetingCommand(25, kP);
    WireSetInt(type, 100, 7);
    world.Send(p, type);
    EXPECT_TRUE(log.Contains(L"Participant [100000002,9] is not an organizer and can't change the meetingType", 200));
    // No participant belongs to this new connection, so the source is the null identifier, printed
    // as [0,0]. It is refused in the same way as a spectator.
    world.Send(world.Connect(), MeetingCommand(25));
    EXPECT_TRUE(log.Contains(L"Participant [0,0] is not an organizer and can't change the meetingType", 200));
    type = MeetingCommand(25, kO);
    WireSetInt(type, 100, 7);
    world.Send(o, type);
    EXPECT_EQ(world.control->GetMeetingType(), 7);
    EXPECT_EQ(Types(p), (std::vector<std::uint8_t>{25}));
    // The first change has left the type at 7, so the same command from the same organizer is now
    // refused for the meeting's type and not for the sender's role.
    world.Send(o, type);
    EXPECT_TRUE(log.Contains(L"Cannot change meetingType for non-quorrel meetings", 300));
  }
}

TEST_F(MeetingControlTest, MessageProcessorCommands) {
  {
    SCOPED_TRACE("before the processors exist");
    // The last argument leaves the message processors out. A type 22 command that comes too early
    // is then logged and lost, but its handler still completes, so the sender does not wait for
    // ever.
    MeetingControlWorld world(3, {}, false);
    const Connection o = world.Connect();
    world.Join(o, kO, kOrganizer);
    world.ClearSends();
    Completion done;
    world.Send(o, MeetingCommand(22, kO), done.Handler());
    EXPECT_TRUE(log.Contains(L"]: no message processors, CommandType 22", 300));
    EXPECT_TRUE(Received(o).empty());
    EXPECT_EQ(done.calls.size(), 1u);
  }
  {
    SCOPED_TRACE("a processor that throws");
    MeetingControlWorld world(3);
    const Connection o = world.Connect();
    world.Join(o, kO, kOrganizer);
    world.ClearSends();
    WireBCommand rights = MeetingCommand(22, kO);
    rights.params[100] = {1, 2, 3};  // malformed alterations
    Completion done;
    // The exception must not get out of the control: it is logged with the command's type and
    // nobody is answered. The handler completes without an error, since it reports that the
    // command was taken and not that it succeeded.
    world.Send(o, rights, done.Handler());
    EXPECT_TRUE(log.Contains(L"]::CmdMeetingControl(): CommandType 22", 300));
    EXPECT_TRUE(Received(o).empty());
    EXPECT_EQ(done.calls, (std::vector<boost::system::error_code>{boost::system::error_code()}));
  }
}

TEST_F(MeetingControlTest, TheEntryQueuesForwardsOrDeniesBeforeItDispatches) {
  MeetingControlWorld world;
  const Connection r = world.Connect();
  world.Join(r, kP, kPresenter);
  world.control->SetControlState(3);
  world.ClearSends();

  Completion queued;
  // In state 3 a command without parameter 5 is put aside before it has any effect: P stays and
  // the handler is kept with the command.
  world.Send(r, MeetingCommand(5, kP), queued.Handler());
  EXPECT_EQ(world.control->GetPendingCount(), 1u);
  EXPECT_TRUE(queued.calls.empty());
  EXPECT_TRUE(world.control->HasParticipant(kP));

  // The same with Synchronisation present (false) is handled.
  WireBCommand sync = MeetingCommand(5, kP);
  // It is the presence of parameter 5 that lets the command past the queue; its value is false
  // here.
  peers::WireSetBool(sync, 5, false);
  world.Send(r, sync, queued.Handler());
  EXPECT_FALSE(world.control->HasParticipant(kP));
  // Only the handler of the second command has run. The first leave is still in the queue, holding
  // its own copy.
  EXPECT_EQ(queued.calls.size(), 1u);

  // A denied connection: nothing handled, nothing completed.
  world.control->allowed = false;
  world.Send(world.Connect(), AddParticipantCommand(kS, kSpectator), queued.Handler());
  EXPECT_FALSE(world.control->HasParticipant(kS));
  EXPECT_EQ(queued.calls.size(), 1u);
  // State 3 is still set, so an allowed add without parameter 5 would have been queued, which also
  // means no participant and no completion. This line is what shows that the denial came first.
  EXPECT_TRUE(log.Contains(L"]::CmdMeetingControl(): denied, RemoteSessionID 1001", 300));
  world.control->allowed = true;

  // An unparsable body completes nothing.
  const std::uint8_t bad[2] = {1, 9};
  Completion unparsed;
  // Called directly, because Send takes a command and serialises it properly, which could not
  // produce this broken body.
  world.control->CmdMeetingControl(oxhelper::CCommand(57, bad, 2), r, nullptr, false, unparsed.Handler(), {});
  world.Run();
  EXPECT_TRUE(unparsed.calls.empty());
  EXPECT_TRUE(log.Contains(L"CMeetingControl::CmdMeetingControl() deserialize CCommand: len=2", 300));
}

TEST_F(MeetingControlTest, TheHistoryAndPeakFollowJoinsRoleChangesAndLeaves) {
  // The clock is installed before the world is built and the old one is put back after the inner
  // block has destroyed the world. The control thus sees one clock for its whole life, and later
  // tests are not left with this one.
  auto platformClock = std::make_shared<oxplatform::ManualClock>();
  const auto previous = oxplatform::SetClock(platformClock);
  {
    MeetingControlWorld world;
    const Connection o = world.Connect();
    const Connection p = world.Connect();
    world.Join(o, kO, kOrganizer);
    world.Advance(boost::posix_time::seconds(5));
    world.Join(p, kP, kSpectator);
    world.Advance(boost::posix_time::seconds(3));
    WireBCommand change = MeetingCommand(8, kO);
    WireSetInt(change, 100, kPresenter);
    peers::WireSetParticipant(change, 101, Wire(kP));
    world.Send(o, change);
    world.Send(p, MeetingCommand(19));  // P's connection is lost
    world.Advance(boost::posix_time::seconds(2));
    world.Join(world.Connect(), kQ, kSpectator);
    // Closes the records of those still present: O and Q get left = 10 (5 + 3 + 2 seconds) and
    // removedByControl true. P was lost at second 8, so his record keeps 8 and false.
    world.control->UpdateAllParticipantStatistics(true);

    // O and P make two at second 5. After P's loss Q's join at second 10 brings the number to two
    // again, but an equalled peak does not move its time.
    EXPECT_EQ(world.control->GetPeakParticipantCount(), 2u);
    EXPECT_EQ(world.control->GetSecondsToPeak(), 5);
    const auto history = world.control->GetParticipantHistory();
    ASSERT_EQ(history.size(), 3u);
    struct Expected {
      ParticipantIdentifier id;
      std::int32_t roles, joined, left;
      bool removed;
      std::wstring connection;
    };
    // The roles are the last ones held: P joined as a spectator and is recorded as presenter. The
    // connection text of P is still there although the connection was lost.
    const std::vector<Expected> expected = {
        {kO, kOrganizer, 0, 10, true, L"connection 1000"},
        {kP, kPresenter, 5, 8, false, L"connection 1001"},
        {kQ, kSpectator, 10, 10, true, L"connection 1002"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(history[i].identifier, expected[i].id);
      EXPECT_EQ(history[i].roles, expected[i].roles);
      EXPECT_EQ(history[i].joined, expected[i].joined);
      EXPECT_EQ(history[i].left, expected[i].left);
      EXPECT_EQ(history[i].removedByControl, expected[i].removed);
      EXPECT_EQ(history[i].connectionText, expected[i].connection);
    }
  }
  oxplatform::SetClock(previous);
}

TEST_F(MeetingControlTest, ConnectionsCarryingSeveralParticipants) {
  MeetingControlWorld world;
  const Connection shared = world.Connect();
  const Connection q = world.Connect();
  world.Join(shared, kO, kOrganizer);
  world.Join(shared, kS, kOrganizer);
  world.Join(q, kQ, kSpectator);
  EXPECT_EQ(world.senderFactory->created.size(), 2u) << "one command sender per connection";

  // A report goes once to a connection carrying two organizers.
  const std::uint8_t body[1] = {0};
  EXPECT_EQ(world.control->SendToOrganizers(oxhelper::CCommand(57, body, 1)), 1u);

  // A stream with auto-subscribe subscribes a connection of two with the null identifier.
  WireBCommand request = MeetingCommand(1, kQ);
  peers::WireSetBool(request, 102, true);
  world.journal->Clear();
  world.Send(q, request);
  // Connection 1000 carries O and S, so there is no single identifier to subscribe. A connection
  // with one participant has that participant's identifier in this place.
  EXPECT_EQ(world.journal->Lines().back(), "1 AddSubscriber 1000 0:0 0:0 notify");

  // Removing one of the two keeps the connection registered.
  world.Send(shared, MeetingCommand(5, kS));
  EXPECT_TRUE(world.control->IsKnownConnection(shared));
  world.ClearSends();
  WireBCommand toO = MeetingCommand(6, kQ);
  peers::WireSetParticipant(toO, 2, Wire(kO));
  world.Send(q, toO);
  EXPECT_EQ(Types(shared), (std::vector<std::uint8_t>{6}));
}

TEST_F(MeetingControlTest, StreamsReplayedClosedAndStoppedCaching) {
  MeetingControlWorld world;
  world.control->SetLocalRouter(true);
  const Connection r = world.Connect();
  world.Join(r, kP, kPresenter);
  WireBCommand cached = MeetingCommand(1, kP);
  // Parameter 106 asks for caching. Only stream 1 is registered with it, so only stream 1 may be
  // restarted when the second participant arrives.
  peers::WireSetBool(cached, 106, true);
  world.Send(r, cached);
  world.Send(r, MeetingCommand(1, kP));
  world.journal->Clear();

  // The second participant ends the caching; a third does not again.
  world.Join(world.Connect(), kQ, kSpectator);
  world.Join(world.Connect(), kS, kSpectator);
  const auto lines = world.journal->Lines();
  // Q's join makes the single Restart. A second one at S's join would restart a stream whose
  // caching has already ended.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 Restart"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "2 Restart"), 0);

  world.journal->Clear();
  world.control->SynchroniseStreams(r);
  EXPECT_EQ(world.journal->Lines(), (std::vector<std::string>{"1 Synchronize 1000", "2 Synchronize 1000"}));

  // Any participant closes any stream; an unknown id only logs.
  world.journal->Clear();
  WireBCommand close = MeetingCommand(2, kQ);
  close.SetUInt(3, 2);
  world.Send(world.connections[1], close);
  EXPECT_EQ(world.journal->Lines(), (std::vector<std::string>{"2 Close notify"}));
  EXPECT_EQ(world.control->GetStreamIds(), (std::vector<std::uint32_t>{1}));
  // The same close once more: stream 2 is gone by now, so its id is unknown and the command has no
  // effect beyond the log line.
  world.Send(world.connections[1], close);
  EXPECT_TRUE(log.Contains(L"]::CloseStream(): StreamID 2 not available.", 200));
}

TEST_F(MeetingControlTest, ConnectionsOnManyThreadsLeaveAConsistentMeeting) {
  MeetingControlWorld world;
  // O does not count, so four threads compete for three places. An add may therefore be refused,
  // and the register, data and leave of that round then come from somebody who is no participant;
  // the control has to cope with that as well.
  world.control->SetMaximumParticipants(3);
  const Connection organizer = world.Connect();
  world.Join(organizer, kO, kOrganizer);
  std::vector<Connection> connections;
  for (int i = 0; i < 4; ++i) {
    connections.push_back(world.Connect());
    connections.back()->keep = false;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      const ParticipantIdentifier id(100 + t, 200 + t);
      for (int round = 0; round < 100; ++round) {
        const auto& c = connections[t];
        world.control->CmdMeetingControl(meetingstest::Carrier(AddParticipantCommand(id, kSpectator)), c, nullptr,
                                         false, {}, {});
        world.control->CmdMeetingControl(meetingstest::Carrier(MeetingCommand(1, id)), c, nullptr, false, {}, {});
        // The stream id follows the round and not the answer to the register, so the data may be
        // for the thread's own stream, for another thread's or for none.
        world.control->CmdDataStream(transporttest::DataCommand(1 + round, 40), c, false, {}, {});
        // Even rounds leave with type 5, odd ones report the connection as lost with type 19, so
        // that both ways of removal run against the joins of the other threads.
        world.control->CmdMeetingControl(meetingstest::Carrier(MeetingCommand(round % 2 == 0 ? 5 : 19, id)), c,
                                         nullptr, false, {}, {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  world.Run();
  // Each round ends with its participant gone, so only O is left, who is not counted. A stream
  // closes when its source goes, so none may remain; a leftover would mean that a join, register
  // or removal had crossed another.
  EXPECT_EQ(world.control->GetAllParticipants().size(), 1u);
  EXPECT_EQ(world.control->GetCountedParticipants(), 0u);
  EXPECT_TRUE(world.control->GetStreamIds().empty());
}

// A commit handler as the local router's: a hand-over command sets the control state.
class StateSettingCommitHandler : public oxasiolib::IStreamCommitHandler {
 public:
  explicit StateSettingCommitHandler(oxasiolib::CMeetingControl& control) : m_control(control) {}
  void OnCommitCommand(const oxhelper::BCommand& command,
                       const std::shared_ptr<oxasiolib::IRemoteSender>& connection) override {
    commits.push_back(connection);
    // Calls back into the control while it is still handling the command. If the control held a
    // non-recursive lock around the handler, this could hang.
    m_control.SetControlState(command.GetParamInt(100).second);
  }
  void OnParticipantCommand(const oxhelper::BCommand& command) override { participants.push_back(command); }
  std::vector<std::shared_ptr<oxasiolib::IRemoteSender>> commits;
  std::vector<oxhelper::BCommand> participants;

 private:
  // Not owned: the control has to outlive each call made to this handler.
  oxasiolib::CMeetingControl& m_control;
};

TEST_F(MeetingControlTest, HandOverCommandsAndCommandsOfAnotherControl) {
  MeetingControlWorld world;
  auto handler = std::make_shared<StateSettingCommitHandler>(*world.control);
  world.control->SetCommitHandler(handler);
  const auto [r, other] = JoinPresenterAndSpectator(world);

  // Type 7 goes to the commit handler, which may call the control back.
  WireBCommand handOver = MeetingCommand(7);
  WireSetInt(handOver, 100, 3);
  // Parameter 6 marks a command of another control, and such commands are normally passed to the
  // peer. Type 7 is an exception and goes to the commit handler, as is the type 19 at the end of
  // this test, which is handled locally.
  peers::WireSetBool(handOver, 6, true);
  world.Send(r, handOver);
  ASSERT_EQ(handler->commits.size(), 1u);
  EXPECT_EQ(handler->commits[0], r);
  EXPECT_EQ(world.control->GetControlState(), 3);

  // While another control takes over, its add-participant commands go to the handler too.
  WireBCommand add = AddParticipantCommand(kS, kSpectator);
  peers::WireSetBool(add, 5, true);
  world.Send(other, add);
  EXPECT_EQ(handler->participants.size(), 1u);
  // The handler alone received the add. The control did not add S itself, so during a take-over it
  // is up to the handler what becomes of such participants.
  EXPECT_FALSE(world.control->HasParticipant(kS));

  // A command of another control is passed to the peer control unchanged.
  world.control->SetControlState(0);
  const Connection peer = world.Connect();
  WireBCommand foreign = MeetingCommand(6, kP);
  peers::WireSetBool(foreign, 6, true);
  // Called directly in order to give a peer connection as the third argument; the relay test,
  // where there is none, sees the same kind of command dropped with a log line.
  world.control->CmdMeetingControl(meetingstest::Carrier(foreign), r, peer, false, {}, {});
  const auto passed = transporttest::CommandsSent(*peer);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(transporttest::BodyBytes(passed[0]), foreign.Serialize());
  // A lost connection reported with the flag set is handled here.
  WireBCommand lost = MeetingCommand(19);
  peers::WireSetBool(lost, 6, true);
  world.Send(other, lost);
  EXPECT_FALSE(world.control->HasParticipant(kQ));
}

TEST_F(MeetingControlTest, EachControlTakesTheNextInstanceNumber) {
  MeetingControlWorld first;
  MeetingControlWorld second;
  // The numbers come from a counter that all controls share, so this holds as long as no other
  // control is made between the two worlds. For the same reason the log checks ask the control for
  // its number and do not assume one.
  EXPECT_EQ(second.control->GetInstanceNumber(), first.control->GetInstanceNumber() + 1);
}

}  // namespace

}  // namespace oxtest::meeting_control_test
