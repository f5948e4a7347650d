/*
 * Feeds commands to the command handlers of RemoteSession objects and checks the session state,
 * the commands a TestCarrier accepted, the acknowledgement results and the log lines. Carrier
 * commands mostly enter through ProcessGatewayCommand, while routed ones enter through
 * ProcessRouterCmdCCmd or ProcessRouterCmdBCmd. MakeSession must run before Sent, which polls and
 * then reads the newest carrier. The relay factory is set statically, so the fixture installs a
 * counting relay before each test and removes it afterwards.
 */
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCmdDataStreamHeader.h"
#include "core/commands/RCmdAckMap.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/transport/TestCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/keepalive/IRouterCommandHandlerRelay.h"
#include "transport/session/RemoteSession.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::i_process_command_handler_test {
namespace {

using oxasiolib::IProcessCommandHandler;
using oxasiolib::IRemoteSession;
using oxasiolib::RemoteSession;
using oxasiolib::RoutedBCommand;
using oxhelper::CarrierType;
using oxhelper::CCommand;
using oxtest::transporttest::TestCarrier;

// Fields sit at offsets 0 (client ID), 12 (major version), 16 (minor version) and 20 (flags),
// little-endian. A short length cuts off whatever lies beyond it: 20 bytes end right after the
// minor version and carry no flags, and 19 bytes lose the last byte of the minor version.
std::vector<std::uint8_t> IdentifyBody(std::size_t length, std::uint32_t clientId, std::uint32_t minor,
                                       std::uint32_t flags) {
  std::vector<std::uint8_t> body(length, 0);
  auto put = [&body](std::size_t offset, std::uint32_t value) {
    // The low byte goes first: 4242 is 0x1092 and is stored as 92 10 00 00. The size check drops
    // bytes past the end, so too short records can be built without writing outside the vector.
    for (int i = 0; i < 4 && offset + i < body.size(); ++i) body[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, clientId);
  // The major version is fixed at 2, the same value the own record holds at this offset.
  put(12, 2);
  put(16, minor);
  put(20, flags);
  return body;
}

// An empty body gives a length of 0, and its data pointer may then be null.
CCommand HandlerTestCommand(std::uint16_t type, const std::vector<std::uint8_t>& body) {
  return CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
}

// The optional tells "not acknowledged yet" from any acknowledgement value. Tests read the result
// only after their own reference to the acknowledgement is gone.
struct AckProbe {
  std::shared_ptr<std::optional<std::int32_t>> result = std::make_shared<std::optional<std::int32_t>>();
  std::shared_ptr<oxhelper::CRCmdAck> Make() {
    // The callback holds the result by shared pointer rather than through the probe, so it stays
    // valid if the acknowledgement outlives the probe.
    auto out = result;
    return oxhelper::CRCmdAck::Create([out](const oxhelper::CRCmdAck::TContent& content) { *out = content.ackResult; });
  }
};

// Only counts the router commands handed on. The factory gives the relay away as a unique_ptr, so
// the count lives in a shared object that the fixture can still read.
class RecordingRelay : public oxasiolib::IRouterCommandHandlerRelay {
 public:
  explicit RecordingRelay(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  void ReceivedRouterCmd(const CCommand&, CarrierType, const oxhelper::tRouterCmd&) override { ++*count_; }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

class IProcessCommandHandlerTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    // The counter is captured by value, so every relay of a test adds to the same number.
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory([count = relayed_](IProcessCommandHandler&) {
      return std::make_unique<RecordingRelay>(count);
    });
  }
  void TearDown() override {
    // The carriers are ended first, while their sessions are still held. The references go after a
    // Poll, and the factory is emptied last, when the fixture no longer holds any session.
    for (const auto& carrier : carriers_) carrier->EndCarrier(true, nullptr);
    Poll();
    sessions_.clear();
    carriers_.clear();
    Poll();
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
  }
  // The session gets the address of the fixture's io_ and a factory from its clock, so it must not
  // outlive the fixture. Both lists keep what is made here until TearDown, which is why tests may
  // use plain references to a handler.
  std::shared_ptr<RemoteSession> MakeSession(int direction, bool withCarrier = true) {
    auto session = std::make_shared<RemoteSession>(direction, oxasiolib::ConnectCallbacks{},
                                                   RemoteSession::Environment{&io_, clock_->Factory()});
    if (withCarrier) {
      auto carrier = TestCarrier::Create(session, clock_->Factory());
      // The carrier is activated before the session gets it, so the session never sees an inactive
      // one from here.
      carrier->Activate();
      session->AddCarrier(carrier);
      carriers_.push_back(carrier);
    }
    sessions_.push_back(session);
    return session;
  }
  static IProcessCommandHandler& Handler(const std::shared_ptr<RemoteSession>& session) {
    return *session->GetCommandHandler();
  }
  // Reads only the carrier made last, and everything that carrier has accepted so far. In the
  // loops each case makes a new session and carrier, so its list starts empty.
  std::vector<CCommand> Sent() {
    Poll();
    return carriers_.empty() ? std::vector<CCommand>() : carriers_.back()->accepted;
  }
  // The handler's log lines carry the session's ID in brackets, so matching it ties a line to the
  // session under test.
  std::wstring Id(const std::shared_ptr<RemoteSession>& session) { return std::to_wstring(session->GetID()); }

  std::shared_ptr<std::atomic<int>> relayed_ = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<RemoteSession>> sessions_;
  std::vector<std::shared_ptr<TestCarrier>> carriers_;
};

}  // namespace

TEST_F(IProcessCommandHandlerTest, TheOwnIdentifyRecordAnnouncesVersion2_41AndItsFlags) {
  const auto record = IProcessCommandHandler::BuildIdentifyRecord();
  // Read little-endian this is 2, then 0x29 = 41, then the flags 0x0001679F. The slice begins at
  // 12 because the first 12 bytes are not checked here.
  const std::vector<std::uint8_t> expected = {0x02, 0, 0, 0, 0x29, 0, 0, 0, 0x9F, 0x67, 0x01, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 12, record.begin() + 24), expected);
}

TEST_F(IProcessCommandHandlerTest, IdentifyRecordsAreTakenByLengthVersionAndDirection) {
  struct Case {
    std::size_t length;
    std::uint32_t minor;
    int direction;
    bool taken;
    std::uint32_t peerFlags;
    bool sessionIdSent;
  };
  // The cases walk the thresholds. 19 bytes are refused, while 20 suffice for ID and version but
  // leave the flags 0. With 32 bytes, minor 36 gives neither flags nor a session ID, 37 adds the
  // session ID, and 41 also stores the flags. An outgoing session stores the flags but sends no
  // session ID.
  const std::vector<Case> cases = {
      {19, 41, IRemoteSession::Direction_Incoming, false, 0, false},
      {20, 41, IRemoteSession::Direction_Incoming, true, 0, true},
      {32, 36, IRemoteSession::Direction_Incoming, true, 0, false},
      {32, 37, IRemoteSession::Direction_Incoming, true, 0, true},
      {32, 41, IRemoteSession::Direction_Incoming, true, 0x1679F, true},
      {32, 41, IRemoteSession::Direction_Outgoing, true, 0x1679F, false},
  };
  for (const Case& c : cases) {
    oxtest::LogCapture log;
    auto session = MakeSession(c.direction);
    Handler(session).ProcessGatewayCommand(HandlerTestCommand(10, IdentifyBody(c.length, 4242, c.minor, 0x1679F)),
                                           CarrierType::Router, nullptr);
    // A refused record leaves the client ID at 0, the value of a new session.
    EXPECT_EQ(session->GetClientID(), c.taken ? 4242u : 0u) << c.length << "/" << c.minor;
    EXPECT_EQ(session->GetPeerFlags(), c.peerFlags) << c.length << "/" << c.minor;
    EXPECT_EQ(session->IsReconnectEnabled(), c.sessionIdSent);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), c.sessionIdSent ? 1u : 0u) << c.length << "/" << c.minor;
    if (c.sessionIdSent) {
      const auto id = session->GetReconnectID();
      // The answer is command 54 with 8 bytes: the length 8 in two bytes, the key in two, then the
      // number in four. It must carry the identifier the session itself has stored.
      ASSERT_EQ(sent[0].GetCommandType(), 54);
      ASSERT_EQ(sent[0].GetLength(), 8u);
      const std::uint8_t* body = sent[0].GetData();
      EXPECT_EQ(body[0], 8);
      EXPECT_EQ(body[1], 0);
      // The shift binds before the bitwise or, so bytes 0x34 0x12 give 0x34 | 0x1200 = 0x1234.
      EXPECT_EQ(body[2] | body[3] << 8, id.key);
      std::uint32_t number = 0;
      std::memcpy(&number, body + 4, 4);
      EXPECT_EQ(number, id.number);
      // The reconnect number has exactly eight decimal digits, so it can never be 0, the value of
      // a session without one.
      EXPECT_GE(number, 10000000u);
      EXPECT_LE(number, 99999999u);
    }
    if (!c.taken) {
      // The expected text names 19 bytes because that is the only refused case. A further refused
      // length needs its own text.
      EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) +
                                   L"]::ReceiveCmdIdentify(): CCommand has wrong size (19 Bytes), IP: ",
                               300));
    }
  }
}

TEST_F(IProcessCommandHandlerTest, AnIdentifyOfAnotherClientIsRejectedWhole) {
  oxtest::LogCapture log;
  auto session = MakeSession(IRemoteSession::Direction_Outgoing);
  session->setClientID(100);
  session->SetPeerFlags(0x10);
  // Length 32 and minor 41 would be enough for the flags to be stored, so flags still at 0x10 show
  // that the ID mismatch stops the record before any field is taken.
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(10, IdentifyBody(32, 200, 41, 0x1)), CarrierType::Router,
                                         nullptr);
  EXPECT_EQ(session->GetClientID(), 100u);
  EXPECT_EQ(session->GetPeerFlags(), 0x10u);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) +
                               L"]::ReceiveCmdIdentify(): ClientID 200 already set (100), IP ",
                           300));
}

TEST_F(IProcessCommandHandlerTest, CmdSessionIDStoresTheReconnectIdentifier) {
  oxtest::LogCapture log;
  auto session = MakeSession(IRemoteSession::Direction_Outgoing);
  // Seven bytes are one short of the eight needed. The session must stay without a reconnect
  // identifier, even though the key bytes are all there.
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(54, {8, 0, 1, 2, 3, 4, 5}), CarrierType::Router, nullptr);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler::CmdSessionID: sData too short", 300));
  EXPECT_FALSE(session->IsReconnectEnabled());
  // After the length come the key bytes 34 12, giving 0x1234, and the number bytes 4E 61 BC 00,
  // giving 0x00BC614E = 12345678.
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(54, {8, 0, 0x34, 0x12, 0x4E, 0x61, 0xBC, 0x00}),
                                         CarrierType::Router, nullptr);
  EXPECT_TRUE(session->IsReconnectEnabled());
  EXPECT_EQ(session->GetReconnectID(), (IRemoteSession::ReconnectID{12345678, 0x1234}));
}

TEST_F(IProcessCommandHandlerTest, UnknownCommandsAreLoggedAndAcknowledgedAsNotHandled) {
  struct Case {
    std::uint16_t type;
    std::optional<std::wstring> name;  // none: accepted silently
    std::int32_t ack;
  };
  // An acknowledgement of 6 means not handled and comes with a log line, while 1 means success.
  // Types 33 and 63 do nothing visible but still count as handled.
  const std::vector<Case> cases = {
      {31, L"CMD_REQUESTRECONNECT", 6}, {71, L"CMD_UDPPING", 6}, {33, std::nullopt, 1}, {63, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    oxtest::LogCapture log;
    auto session = MakeSession(IRemoteSession::Direction_Incoming);
    session->setClientID(55);
    AckProbe probe;
    // Lines logged while the session was set up are dropped, otherwise the check for an empty log
    // below could fail on them.
    log.Clear();
    {
      // The block ends the test's own reference to the acknowledgement before the result is read.
      auto ack = probe.Make();
      Handler(session).ProcessGatewayCommand(CCommand(c.type), CarrierType::Router, ack);
    }
    ASSERT_TRUE(probe.result->has_value());
    EXPECT_EQ(**probe.result, c.ack) << c.type;
    if (c.name) {
      EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) +
                                   L"]::ProcessGatewayCommand(): Receive Unknown Command: " + *c.name +
                                   L", ClientID 55, ClientIP: ",
                               400));
    } else {
      EXPECT_TRUE(log.Lines().empty()) << c.type;
    }
  }
}

TEST_F(IProcessCommandHandlerTest, DefaultsSayTheyAreNotImplementedAndKeepTheSuccess) {
  oxtest::LogCapture log;
  auto session = MakeSession(IRemoteSession::Direction_Incoming);
  AckProbe probe;
  Handler(session).ProcessGatewayCommand(CCommand(45), CarrierType::Router, probe.Make());
  EXPECT_EQ(**probe.result, 1);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler::CmdNewMasterLogin is not implemented", 400));
  // This one enters through the session rather than the handler, so it also covers the session
  // passing a data command on.
  session->ProcessCommand(CCommand(100), CarrierType::Router);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler::ProcessRoutedData() not implemented", 400));
}

TEST_F(IProcessCommandHandlerTest, RoutedCarrierCommandsThatReachIntoTheSessionAreRefused) {
  // Each of these types would act on the session or its carrier if it came straight from the
  // carrier. Routed, they must be refused with 6 and leave flags, client ID, reconnect number,
  // carrier and relay untouched.
  for (const std::uint16_t type : {10, 13, 27, 41, 53, 54, 55, 56, 58, 60}) {
    oxtest::LogCapture log;
    auto session = MakeSession(IRemoteSession::Direction_Outgoing);
    session->setClientID(900);
    // 0x14 contains the bit 0x10 that lets router commands through in
    // RouterCommandsNeedTheirLengthAndThePeersSupport, so type 60 is not refused here for lack of
    // support.
    session->SetPeerFlags(0x14);
    oxhelper::tRouterCmd header;
    header.senderId = 31337;
    AckProbe probe;
    log.Clear();
    Handler(session).ProcessRouterCmdCCmd(HandlerTestCommand(type, IdentifyBody(32, 31337, 41, 0)),
                                          CarrierType::Router, header, probe.Make());
    EXPECT_EQ(**probe.result, 6) << type;
    EXPECT_EQ(session->GetPeerFlags(), 0x14u) << type;
    EXPECT_EQ(session->GetClientID(), 900u);
    EXPECT_EQ(session->GetReconnectID().number, 0u);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(carriers_.back()->IsEnding()) << type;
    EXPECT_EQ(*relayed_, 0);
    EXPECT_EQ(log.Lines().size(), 1u);
    // The guard keeps at(0) from throwing when the count check above has already failed.
    if (!log.Lines().empty()) EXPECT_EQ(log.Lines().at(0).first, 300);
  }
  // A routed data command is unknown to the dispatcher.
  auto session = MakeSession(IRemoteSession::Direction_Outgoing);
  AckProbe probe;
  Handler(session).ProcessRouterCmdCCmd(CCommand(100), CarrierType::Router, oxhelper::tRouterCmd(), probe.Make());
  EXPECT_EQ(**probe.result, 6);
}

TEST_F(IProcessCommandHandlerTest, RoutedBCommandsAreDispatchedByClassAndType) {
  struct Case {
    std::uint8_t commandClass;
    std::uint8_t type;
    std::int32_t ack;
    std::wstring line;
  };
  // A known class with an unknown type gets the line of its class, and an unknown class gets the
  // general one. The 17 and the 0 in the lines are the first two fields of the routed command.
  const std::vector<Case> cases = {
      {7, 13, 1, L"]::RCmdPing(): Received ping from 17"},
      {18, 42, 6, L"]::ProcessRouterCmdBCmd(): Received unexpected BCommand from 17 via 0: CC=18 CT=42"},
      {7, 99, 6, L"]::ProcessRouterCmdBCmd(): Received unexpected RouterCommand from 17 via 0: CC=7 CT=99"},
      {11, 9, 6, L"]::ProcessRouterCmdBCmd(): Received unexpected RouterControlCommand CC=11 CT=9"},
  };
  for (const Case& c : cases) {
    oxtest::LogCapture log;
    auto session = MakeSession(IRemoteSession::Direction_Incoming);
    AckProbe probe;
    {
      // The command owns a reference to its acknowledgement, so the block must end before the
      // result is checked.
      RoutedBCommand rcmd{17, 0, oxhelper::BCommand(c.type, c.commandClass, nullptr), probe.Make()};
      Handler(session).ProcessRouterCmdBCmd(rcmd);
    }
    ASSERT_TRUE(probe.result->has_value());
    EXPECT_EQ(**probe.result, c.ack) << int(c.commandClass) << "/" << int(c.type);
    EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) + c.line)) << int(c.type);
  }
}

TEST_F(IProcessCommandHandlerTest, RouterAcknowledgementsReachTheAcknowledgementMap) {
  auto session = MakeSession(IRemoteSession::Direction_Outgoing);
  struct Case {
    std::uint8_t type;
    std::int32_t expected;
  };
  std::uint32_t number = 0x7F000100;
  // Both commands carry 4 as their third parameter. Type 1 passes that on as the result, while
  // type 2 yields 3 regardless of it.
  for (const Case& c : {Case{1, 4}, Case{2, 3}}) {
    ++number;
    // The handler may stay registered for up to 60 seconds, so it shares ownership of the value.
    // The start value 0 differs from both expected results.
    auto got = std::make_shared<std::atomic<std::int32_t>>(0);
    ASSERT_TRUE(oxhelper::RCmdAckMap::GetInstance().AddAckHandler(
        number, 77, [got](std::int32_t result, std::uint32_t, const oxhelper::ByteArrayTuple&) { *got = result; },
        boost::posix_time::seconds(60)));
    oxhelper::BCommand ack(c.type, 11, nullptr);
    // Parameters 1 and 2 must match the number and the 77 the handler was registered with, or the
    // acknowledgement finds no entry.
    ack.AddParamUInt(1, number);
    ack.AddParamUInt(2, 77);
    ack.AddParamUInt(3, 4);
    Handler(session).ProcessRouterCmdBCmd(RoutedBCommand{5, 0, ack, nullptr});
    EXPECT_TRUE(oxtest::Eventually([&]() { return got->load() == c.expected; })) << int(c.type);
  }
}

TEST_F(IProcessCommandHandlerTest, RouterCommandsNeedTheirLengthAndThePeersSupport) {
  oxtest::LogCapture log;
  auto session = MakeSession(IRemoteSession::Direction_Outgoing);
  session->setClientID(12);
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(60, std::vector<std::uint8_t>(23, 0xAB)),
                                         CarrierType::Router, nullptr);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) + L"]::CmdRouterCmd(): cmd too short, 23 bytes, Dump:",
                           300));
  // 30 bytes pass the length check that 23 fail. The bytes at offsets 4 and 8 are the low bytes of
  // sender 3 and target 4, as the log line shows.
  std::vector<std::uint8_t> body(30, 0);
  body[4] = 3;
  body[8] = 4;
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(60, body), CarrierType::Router, nullptr);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) +
                               L"]::CmdRouterCmd(): RCmd not supported, ClientID 12, SenderID: 3, TargetID: 4",
                           300));
  EXPECT_EQ(*relayed_, 0);
  // The same body goes through once the peer's flags contain 0x10, so the missing flag was the
  // only obstacle.
  session->SetPeerFlags(0x10);
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(60, body), CarrierType::Router, nullptr);
  EXPECT_EQ(*relayed_, 1);
}

TEST_F(IProcessCommandHandlerTest, BucketsAreTimedPerStreamAndForgottenWhenTheyClose) {
  auto session = MakeSession(IRemoteSession::Direction_Outgoing);
  auto& handler = Handler(session);
  // Builds a packet of a header without payload, so the header length equals the command length.
  // The type and the memory must be set before the header object is laid over the command, and
  // clearing the memory gives unset fields the value 0.
  auto packet = [](std::uint32_t stream, std::uint32_t number, bool last) {
    CCommand command;
    command.SetCommandType(116);
    command.AllocateData(oxhelper::CCmdDataStream::GetHeaderSize(116));
    std::memset(command.GetData(), 0, command.GetLength());
    oxhelper::CCmdDataStreamHeader header(command);
    header.SetStreamId(stream);
    // Flag 0x10 marks the last packet of a bucket, which closes it and triggers the answer.
    header.SetFlags(last ? 0x10 : 0);
    header.SetPacketNumber(number);
    header.SetHeaderLength(static_cast<std::uint16_t>(command.GetLength()));
    return command;
  };
  handler.CmdDataBucketStream(packet(1, 10, false));
  handler.CmdDataBucketStream(packet(2, 20, false));
  handler.CmdDataBucketStream(packet(1, 11, false));
  EXPECT_EQ(handler.GetOpenBucketCount(), 2u);
  handler.CmdDataBucketStream(packet(1, 12, true));
  EXPECT_EQ(handler.GetOpenBucketCount(), 1u);
  // Stream 3 opens and closes within one call, so the count stays at 1, which is stream 2.
  handler.CmdDataBucketStream(packet(3, 30, true));  // a one-packet bucket
  EXPECT_EQ(handler.GetOpenBucketCount(), 1u);
  const auto sent = Sent();
  // Only the two last packets, 12 of stream 1 and 30 of stream 3, are answered. The answer holds
  // the packet number, then the stream, then a time that is 0 for a one-packet bucket.
  ASSERT_EQ(sent.size(), 2u);
  auto word = [](const CCommand& command, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, command.GetData() + offset, 4);
    return value;
  };
  EXPECT_EQ(sent[0].GetCommandType(), 117);
  EXPECT_EQ(word(sent[0], 0), 12u);
  EXPECT_EQ(word(sent[0], 4), 1u);
  EXPECT_EQ(word(sent[1], 0), 30u);
  EXPECT_EQ(word(sent[1], 4), 3u);
  EXPECT_EQ(word(sent[1], 8), 0u);
  // Streams a peer names at will do not grow the map without bound.
  for (std::uint32_t stream = 100; stream < 100 + 3000; ++stream) handler.CmdDataBucketStream(packet(stream, 1, false));
  // Stream 2 is still open, so without the limit there would be 3001 buckets here.
  EXPECT_EQ(handler.GetOpenBucketCount(), IProcessCommandHandler::kMaxOpenBuckets);
}

TEST_F(IProcessCommandHandlerTest, CommandsOfAMissingCarrierAreDroppedWithTheirLine) {
  struct Case {
    std::uint16_t type;
    std::vector<std::uint8_t> body;
    std::wstring line;
    int level;
  };
  // The lines print CarrierType::UdpToPartner as 2, and the session has no such carrier. Types 53,
  // 55 and 56 get four bytes so that the missing carrier, not a short body, is what stops them.
  const std::vector<Case> cases = {
      {13, {}, L"]::ReceiveCmdDisconnect: received CMD_DISCONNECT for non-existing carrier 2, ClientID 9", 100},
      {27, {}, L"]::ReceiveKeepAliveBeep(): received KeepAliveBeep for non-existing carrier 2, ClientID 9", 100},
      {53, {4, 0, 1, 0}, L"]::CmdEndSession(): received CmdEndSession for non-existing carrier 2, ClientID: 9", 200},
      {55, {1, 2, 3, 4}, L"]::CmdReconnectToSession(): received for non-existing carrier 2, ClientID: 9", 200},
      {56, {1, 2, 3, 4}, L"]::CmdReconnectToSessionAnswer(): received for non-existing carrier 2, ClientID: 9", 200},
  };
  for (const Case& c : cases) {
    oxtest::LogCapture log;
    auto session = MakeSession(IRemoteSession::Direction_Incoming);
    session->setClientID(9);
    Handler(session).ProcessGatewayCommand(HandlerTestCommand(c.type, c.body), CarrierType::UdpToPartner, nullptr);
    EXPECT_TRUE(log.Contains(L"IProcessCommandHandler[" + Id(session) + c.line, c.level)) << c.type;
  }
  oxtest::LogCapture log;
  auto session = MakeSession(IRemoteSession::Direction_Incoming);
  // Three bytes are one fewer than in the case above, and the complaint is then about the length.
  Handler(session).ProcessGatewayCommand(HandlerTestCommand(56, {1, 2, 3}), CarrierType::Router, nullptr);
  EXPECT_TRUE(log.Contains(L"IProcessCommandHandler::CmdReconnectToSessionAnswer(). sData is too short", 300));
}

}  // namespace oxtest::i_process_command_handler_test
