// The hole-punching machine's rows: the start paths by protocol, mode and
// authentication, the establishing timer of every attempt that leaves the
// start, the handshake flow, the master-ping destinations, the stored
// connectivity, the command dispatch from the session and from datagrams,
// deferred events and the send queue.

#include "network/udp/HolePunchSMFront.h"

#include "core/runtime/EditionFeatures.h"
#include "core/settings/MachineSettings.h"
#include "network/udp/HolePunchEvents.h"
#include "tests/network/udp/HolePunchWorld.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/connection/SocketOption.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::hole_punch_sm_front_test {
namespace {

using oxnetwork::HolePunchFlowRecord;
using oxnetwork::HolePunchPingRecord;
using oxnetwork::HolePunchSMFront;
using udptest::Bytes;
using namespace oxasiolib::oxudpsm;
using Endpoint = oxasiolib::IUdpSocket::Endpoint;

const Endpoint kHolePunchPeer(boost::asio::ip::make_address("127.0.0.1"), 40001);

// Only the first byte carries a value, the kind of flow or ping; the rest stays zero. A length of
// 0 takes the constructor without data, which the rows for command 41 and the empty type 97 rely
// on to build a command with no payload.
oxhelper::CCommand HolePunchCommand(std::uint16_t type, std::size_t length, std::uint8_t first = 0) {
  Bytes data(length, 0);
  if (length > 0) data[0] = first;
  return length == 0 ? oxhelper::CCommand(type) : oxhelper::CCommand(type, data.data(), static_cast<std::uint32_t>(length));
}

// A datagram with the legacy 3-byte header and the frames.
Bytes LegacyDatagram(const std::vector<Bytes>& frames) {
  // The frames follow the three header bytes back to back with no separator, so a caller can put
  // several frames, a cut frame or a wrong frame header into one datagram.
  Bytes out = {0x34, 0x12, 0x00};
  for (const Bytes& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

Bytes PingData(std::uint8_t kind) {
  Bytes data(HolePunchPingRecord::kSize, 0);
  data[0] = kind;
  return data;
}

// Adds to the shared world a shortcut to a late state and a line counter. The tests drive time by
// hand through Advance and run pending work through Poll, so a timeout is checked without waiting
// for it.
class HolePunchSMFrontTest : public holepunch::HolePunchWorld {
 protected:
  // Brings an old-protocol, mode-1 attempt to WaitingForUdpConn: the master
  // pings are "sent" as an empty queue and nobody answers for 2 s.
  void ToWaitingForUdpConn() {
    // Level 38 in mode 1 goes to SendingMasterPings during Start, so the destinations and the hook
    // have to be in place before it. The empty queue leaves nothing to send, and the two seconds
    // then run out in the wait for a ping response.
    SetSession(38);
    SetPingDestinations(L"a", L"b");
    protocol->hooks["SendMasterPings"] = [](HolePunchSMFront& machine) {
      machine.Raise(SendingStarted(std::make_shared<NextPacket::Queue>()));
    };
    Start(true);
    Advance(boost::posix_time::seconds(2));
    // A fatal assertion in a helper returns from the helper only. The calling test carries on, so
    // its later checks can fail as well when the state was not reached.
    ASSERT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitingForUdpConn)));
    EXPECT_TRUE(log.Contains(L"UDP: timeout waiting for ping response: (*)", 100));
  }
  // Counts log lines at every level. A line counts once, however often the text occurs in it, so
  // the result shows how often something was logged.
  int LinesContaining(const std::wstring& text) const {
    int n = 0;
    for (const auto& [level, line] : log.Lines()) n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
  }
};

// Runs every start path through the same clock: nothing is reported after 29 s, the failure comes
// at 30 s, and 60 s more bring no second one. A path that armed no timer would miss the failure,
// and one that armed two would log it twice.
TEST_F(HolePunchSMFrontTest, StartPathsByProtocolModeAndAuthenticationEachArmOneEstablishingTimer) {
  SetPingDestinations(L"a", L"b");
  struct Case {
    const char* name;
    std::int32_t level;
    std::int32_t kind;
    bool mode;
    bool authenticatedBefore;
    bool routed;
    // The two states are held by reference because std::type_info cannot be copied. The objects
    // typeid refers to live until the program ends, so the table can keep the references.
    const std::type_info& atStart;
    const std::type_info& afterAuthentication;
    std::size_t handshakes;
  };
  // Level 38 leaves the start at once, authenticated or not. Levels 39 and 41 stay in InitialState
  // until authentication and then wait for the handshake, and in mode 1 send one themselves. Kind
  // 9 takes the new path even at level 38, while without the routed record level 41 takes the old
  // one.
  const std::vector<Case> cases = {
      {"old, mode 0", 38, 0, false, false, true, typeid(HolePunchSMFront::WaitForUdpRequest),
       typeid(HolePunchSMFront::WaitForUdpRequest), 0},
      {"old, mode 1", 38, 0, true, false, true, typeid(HolePunchSMFront::SendingMasterPings),
       typeid(HolePunchSMFront::SendingMasterPings), 0},
      {"old, mode 0, authenticated", 38, 0, false, true, true, typeid(HolePunchSMFront::WaitForUdpRequest),
       typeid(HolePunchSMFront::WaitForUdpRequest), 0},
      {"old, mode 1, authenticated", 38, 0, true, true, true, typeid(HolePunchSMFront::SendingMasterPings),
       typeid(HolePunchSMFront::SendingMasterPings), 0},
      {"new, mode 0", 39, 0, false, false, true, typeid(HolePunchSMFront::InitialState),
       typeid(HolePunchSMFront::WaitingForHandshake), 0},
      {"new, mode 1", 41, 0, true, false, true, typeid(HolePunchSMFront::InitialState),
       typeid(HolePunchSMFront::WaitingForHandshake), 1},
      {"kind 9, mode 1, authenticated", 38, 9, true, true, true, typeid(HolePunchSMFront::WaitingForHandshake),
       typeid(HolePunchSMFront::WaitingForHandshake), 1},
      {"new, mode 0, authenticated", 39, 0, false, true, true, typeid(HolePunchSMFront::WaitingForHandshake),
       typeid(HolePunchSMFront::WaitingForHandshake), 0},
      {"no record, mode 0", 41, 9, false, false, false, typeid(HolePunchSMFront::WaitForUdpRequest),
       typeid(HolePunchSMFront::WaitForUdpRequest), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSession(c.level, c.kind);
    // Every round sets the handler anew, since the remote is shared by the cases. A null handler
    // makes the last row start without a record.
    remote->SetCommandHandler(c.routed ? routing.get() : nullptr);
    // A new carrier control per case keeps the switch signal of the previous round from counting
    // as authentication in this one.
    record->carrierControl = std::make_unique<oxnetwork::CarrierControl>(*record);
    remote->ClearRecords();
    results.clear();
    finished = 0;
    log.Clear();
    if (c.authenticatedBefore) record->carrierControl->SignalCarrierSwitch();
    Start(c.mode);
    EXPECT_TRUE(MainStateIs(c.atStart));
    // Cases not authenticated before the start get the signal now. No time is advanced here, so
    // the 30 s below still count from Start and not from the authentication.
    if (!c.authenticatedBefore) {
      record->carrierControl->SignalCarrierSwitch();
      Poll();
    }
    EXPECT_TRUE(MainStateIs(c.afterAuthentication));
    EXPECT_EQ(SentOverSession(HolePunchFlowRecord::kCommandType).size(), c.handshakes);
    Advance(boost::posix_time::seconds(29));
    EXPECT_TRUE(results.empty());
    Advance(boost::posix_time::seconds(1));
    ExpectFailure(L"establish udp connection timed out");
    // Sixty more seconds would cover two further periods of 30 s, so a timer that was left running
    // or armed again would show up as a second line.
    Advance(boost::posix_time::seconds(60));
    EXPECT_EQ(LinesContaining(L"establish udp connection timed out"), 1);
    Destroy();
  }
}

// The old protocol does not wait for authentication, so the signal finds the machine already in
// WaitForUdpRequest. The event is then refused by all five regions, with one line for each.
TEST_F(HolePunchSMFrontTest, APasswordEventAfterTheOldProtocolLeftTheStartHasNoRow) {
  SetSession(38);
  Start(false);
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitForUdpRequest)));
  EXPECT_EQ(NoTransitionLines(), 0) << "the start's timer event has its row";
  record->carrierControl->SignalCarrierSwitch();
  Poll();
  std::vector<std::wstring> lines;
  // Collects only lines that begin with the text: rfind with position 0 can match nowhere but at
  // the start.
  for (const auto& [level, text] : log.Lines()) {
    if (level == 100 && text.rfind(L"UDP: no transition", 0) == 0) lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 5u);
  // The lines come in region order, so the first names AllOk and the last the main state. The
  // names are the mangled ones of the Itanium C++ ABI, as GCC and Clang give them, so renaming a
  // state, an event or its namespace changes these strings, length digits included.
  EXPECT_NE(lines.front().find(L"N9oxasiolib7oxudpsm5AllOkE"), std::wstring::npos);
  EXPECT_EQ(lines.back(),
            L"UDP: no transition from state N9oxnetwork16HolePunchSMFront17WaitForUdpRequestE on event "
            L"N9oxnetwork14PasswordAuthedE: (*)");
}

// One empty destination of the two is enough to fail the attempt. The order of the log lines shows
// that the state is entered first and its entry then finds the fault, before any protocol call or
// receive.
TEST_F(HolePunchSMFrontTest, AnEmptyPingDestinationFailsAfterEnteringSendingMasterPings) {
  EnableStatistics();
  SetSession(38);
  SetPingDestinations(L"a", L"");
  Start(true);
  std::vector<std::wstring> lines;
  for (const auto& [level, text] : log.Lines()) {
    if (text.rfind(L"UDP: ", 0) == 0) lines.push_back(text);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], L"UDP: sending master pings ...: (*)");
  EXPECT_EQ(lines[1], L"UDP: create udp connection was not successful: SendingMasterPings: Ping destinations invalid: (*)");
  ExpectFailure(L"SendingMasterPings: Ping destinations invalid");
  EXPECT_TRUE(protocol->calls.empty());
  EXPECT_EQ(socket->receives, 0);
  // The statistics report is written when the attempt is destroyed, so Destroy has to come before
  // Report. Result 4 is the one recorded for this failure.
  Destroy();
  EXPECT_EQ(Report().result(), 4);
}

// Authentication is the gate for both directions: until it arrives nothing is sent, and the
// partner's early handshake is kept. Afterwards the machine sends its own handshake, takes the
// kept event and moves on to WaitForUdpRequest within one Poll.
TEST_F(HolePunchSMFrontTest, TheModeOneSideSendsItsHandshakeOnceAuthenticated) {
  SetSession(39);
  machineSettings->SetProperty(oxasiolib::AsioSettingsKeys::UseUDPFlowControlv2, SettingsValue(true), false,
                               oxhelper::ChangedByLogic);
  machineSettings->SetProperty(oxnetwork::MachineSettingsKeys::UDPPingVersion, SettingsValue(std::int32_t{0x103}),
                               false, oxhelper::ChangedByLogic);
  Start(true);
  // The partner's first handshake comes before the authentication.
  protocol->hooks["HandleFlow"] = [](HolePunchSMFront& machine) { machine.Raise(oxnetwork::FirstHandshakeHandled()); };
  Command(HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_HANDSHAKE, 0, 1, false, 0).ToCommand());
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::InitialState)));
  EXPECT_TRUE(SentOverSession(HolePunchFlowRecord::kCommandType).empty());
  record->carrierControl->SignalCarrierSwitch();
  Poll();
  const auto flows = SentOverSession(HolePunchFlowRecord::kCommandType);
  ASSERT_EQ(flows.size(), 1u);
  ASSERT_EQ(flows[0].GetLength(), 156u);
  const std::uint8_t* bytes = flows[0].GetData();
  // The record starts with its kind as a 32-bit little-endian number: 0B 00 00 00 is 11, the same
  // kind that the received handshake shows in the call "HandleFlow 11".
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x0B, 0, 0, 0}));
  const auto sent = HolePunchFlowRecord::FromBytes(bytes, 156);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->LocalConnectionNumber(), Machine().GetConnection()->GetConnectionNumber());
  EXPECT_TRUE(sent->FlowControlV2());
  // The setting 0x103 arrives in the record as its low byte, 0x03.
  EXPECT_EQ(sent->Byte146(), 0x03);
  EXPECT_EQ(sent->SupportedFeatures(), oxhelper::GetSupportedFeatures(*machineSettings));
  EXPECT_TRUE(log.Contains(L"UDP: send handshake: (*)", 100));
  // The deferred first handshake is taken once the region waits for it.
  EXPECT_EQ(protocol->calls, (std::vector<std::string>{"HandleFlow 11", "SendHandshake2Flow"}));
  // Reaching this state shows that the kept event was used after the region had moved to
  // WaitingForHandshake. Had it been lost on arrival, the machine would still be waiting for the
  // partner.
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitForUdpRequest)));
}

// Before authentication each incoming handshake raises an event that InitialState can only defer.
// With 40 sent and 8 dropped, the queue holds 32, and each dropped event writes its own line at
// level 200.
TEST_F(HolePunchSMFrontTest, EarlyHandshakesBeyondTheDeferredCapAreDroppedWithALine) {
  SetSession(39);
  Start(false);
  protocol->hooks["HandleFlow"] = [](HolePunchSMFront& machine) { machine.Raise(oxnetwork::FirstHandshakeHandled()); };
  const auto handshake = HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_HANDSHAKE, 0, 1, false, 0);
  for (int i = 0; i < 40; ++i) Command(handshake.ToCommand());
  int dropped = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text == L"UDP: deferred queue full, N9oxnetwork21FirstHandshakeHandledE dropped: (*)" && level == 200) ++dropped;
  }
  EXPECT_EQ(dropped, 8);
  record->carrierControl->SignalCarrierSwitch();
  Poll();
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitForUdpRequest)));
  // The variable counts second handshakes, not time. The first deferred event moves the machine on
  // to WaitForUdpRequest, so the other 31 must not cause another reply.
  std::size_t seconds = 0;
  for (const std::string& call : protocol->calls) seconds += call == "SendHandshake2Flow" ? 1 : 0;
  EXPECT_EQ(seconds, 1u);
}

TEST_F(HolePunchSMFrontTest, CommandsAreDispatchedByTypeAndLength) {
  SetSession(38);
  SetPingDestinations(L"a", L"b");
  Start(true);
  // Inject hands a datagram to a pending receive, so without one the datagram rows could not run.
  ASSERT_TRUE(socket->IsReceiving());
  struct Case {
    oxhelper::CCommand command;
    bool datagram;
    std::vector<std::string> calls;
    const wchar_t* line;
  };
  // The sizes are minimums: type 97 needs 156 bytes and type 71 needs 80. One byte less, 155 or
  // 79, is dropped without a line, while 300 or 200 bytes are taken. Kinds without a handler, such
  // as flow 10 or ping 2, and the unknown type 10 write one line instead.
  const std::vector<Case> cases = {
      {HolePunchCommand(97, 156, 5), false, {"HandleFlow 5"}, nullptr},
      {HolePunchCommand(97, 155, 5), false, {}, nullptr},
      {HolePunchCommand(97, 300, 12), false, {"HandleFlow 12"}, nullptr},
      {HolePunchCommand(71, 79, 3), true, {}, nullptr},
      {HolePunchCommand(71, 200, 3), true, {"HandlePing 3"}, nullptr},
      {HolePunchCommand(71, 80, 2), true, {}, L"UHP.HandlePing unhandled ping 2!"},
      {HolePunchCommand(97, 156, 10), false, {}, L"UHP.HandleFlow unhandled flow 10!"},
      {HolePunchCommand(97, 156, 0), false, {}, L"UHP.HandleFlow unhandled flow 0!"},
      {HolePunchCommand(10, 20, 1), false, {}, L"UHP.DispatchCmd: ignore ccmd type 10"},
      {HolePunchCommand(97, 0), false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.GetCommandType());
    protocol->calls.clear();
    log.Clear();
    if (c.datagram) {
      const std::uint8_t* data = c.command.GetData();
      ASSERT_TRUE(socket->Inject(
          LegacyDatagram({udptest::Frame(static_cast<std::uint8_t>(c.command.GetCommandType()),
                                         Bytes(data, data + c.command.GetLength()))}),
          kHolePunchPeer));
      Poll();
    } else {
      Command(c.command);
    }
    EXPECT_EQ(protocol->calls, c.calls);
    if (c.line != nullptr) {
      // Compares the whole log, so an extra line fails the case just as a missing one does.
      EXPECT_EQ(log.Lines(), (std::vector<std::pair<int, std::wstring>>{{200, c.line}}));
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
  // Only the first 80 bytes reach the ping's handling, with the datagram's sender.
  ASSERT_FALSE(protocol->pingBytes.empty());
  // The last ping that reached the protocol is the one of 200 bytes, since the later ping of kind
  // 2 stopped at the dispatcher. The recorded length is that of the whole command, not of the part
  // that was read.
  EXPECT_EQ(protocol->pingLengths.back(), 200u);
  EXPECT_EQ(protocol->senders.back(), kHolePunchPeer);
  // At a level above 200 the ignored type writes nothing.
  oxhelper::SetLogLevel(300);
  log.Clear();
  Command(HolePunchCommand(10, 20, 1));
  EXPECT_TRUE(log.Lines().empty());
}

// A datagram comes from whoever reaches the punching socket: it may bring a
// ping, never the partner's signalling, which comes over the session; and
// what the session brings is no ping.
TEST_F(HolePunchSMFrontTest, EachOriginTakesOnlyItsOwnCommandTypes) {
  // Full-size records make sure that a refused flow is refused for its origin and not for being
  // too short.
  const auto flowOf = [](std::uint8_t kind) { return HolePunchCommand(97, HolePunchFlowRecord::kSize, kind); };
  struct Case {
    const char* name;
    bool datagram;
    oxhelper::CCommand command;
    std::vector<std::string> calls;
    bool connected;
    const wchar_t* line;
  };
  // The origin is checked together with the type, before the kind is looked at: four different
  // flows by datagram give the same line. Type 10 belongs to neither origin and keeps its general
  // line. Command 41 completes the attempt over the session, but by datagram it leaves the results
  // empty.
  const std::vector<Case> cases = {
      {"ping by datagram", true, HolePunchCommand(71, 80, 3), {"HandlePing 3"}, false, nullptr},
      {"punch received by datagram", true, flowOf(HolePunchFlowRecord::UDPFLOW_PUNCHRECEIVED), {}, false,
       L"UHP.DispatchCmd: ccmd type 97 from a datagram of 127.0.0.1:40001 ignored"},
      {"switch flow by datagram", true, flowOf(HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP), {}, false,
       L"UHP.DispatchCmd: ccmd type 97 from a datagram of 127.0.0.1:40001 ignored"},
      {"handshake by datagram", true, flowOf(HolePunchFlowRecord::UDPFLOW_HANDSHAKE), {}, false,
       L"UHP.DispatchCmd: ccmd type 97 from a datagram of 127.0.0.1:40001 ignored"},
      {"punch initiation by datagram", true, flowOf(HolePunchFlowRecord::UDPFLOW_PUNCHINIT_CONFIRM), {}, false,
       L"UHP.DispatchCmd: ccmd type 97 from a datagram of 127.0.0.1:40001 ignored"},
      {"command 41 by datagram", true, oxhelper::CCommand(41), {}, false,
       L"UHP.DispatchCmd: ccmd type 41 from a datagram of 127.0.0.1:40001 ignored"},
      {"type 10 by datagram", true, HolePunchCommand(10, 20, 1), {}, false, L"UHP.DispatchCmd: ignore ccmd type 10"},
      {"flow over the session", false, flowOf(HolePunchFlowRecord::UDPFLOW_PUNCHRECEIVED), {"HandleFlow 5"}, false,
       nullptr},
      {"command 41 over the session", false, oxhelper::CCommand(41), {}, true, nullptr},
      {"ping over the session", false, HolePunchCommand(71, 80, 5), {}, false,
       L"UHP.DispatchCmd: ccmd type 71 over the session ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSession(38);
    SetPingDestinations(L"a", L"b");
    Start(true);
    ASSERT_TRUE(socket->IsReceiving());
    // The path's far end is known: a switch report would end the attempt.
    Machine().LearnPeerEndpoint(Endpoint(boost::asio::ip::make_address("203.0.113.5"), 4000));
    protocol->calls.clear();
    log.Clear();
    // Command 41 has no data, so the pointer is tested before a byte range is built from it; the
    // frame then goes out with an empty payload.
    if (c.datagram) {
      ASSERT_TRUE(socket->Inject(LegacyDatagram({udptest::Frame(static_cast<std::uint8_t>(c.command.GetCommandType()),
                                                                c.command.GetData() != nullptr
                                                                    ? Bytes(c.command.GetData(),
                                                                            c.command.GetData() + c.command.GetLength())
                                                                    : Bytes{})}),
                                 kHolePunchPeer));
      Poll();
    } else {
      Command(c.command);
    }
    EXPECT_EQ(protocol->calls, c.calls);
    // Only command 41 over the session may produce a result. The results are cleared at the end of
    // each round so that this count starts from zero.
    EXPECT_EQ(results.size(), c.connected ? 1u : 0u);
    EXPECT_EQ(puncher->GetCarrierOption(), 0);
    if (c.line != nullptr) EXPECT_TRUE(log.Contains(c.line, 200));
    Destroy();
    results.clear();
  }
}

TEST_F(HolePunchSMFrontTest, TheSwitchedToUdpCommandSucceedsWithThePeersPort) {
  EnableStatistics();
  SetSession(38);
  Start(false);
  Machine().LearnPeerEndpoint(Endpoint(boost::asio::ip::make_address("203.0.113.5"), 4000));
  Command(oxhelper::CCommand(41));
  EXPECT_TRUE(log.Contains(L"UDP: UHP.CMD_DISCONNECT_SWITCHEDTOUDP received: (*)", 100));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
  Destroy();
  const Message message = Report();
  EXPECT_EQ(message.result(), 7);
  EXPECT_EQ(message.udpport(), 4000u);
  EXPECT_FALSE(message.privateendpoint());
}

TEST_F(HolePunchSMFrontTest, TheConnectivityIsStoredAndLoggedUpToTheFirstZeroPort) {
  struct Case {
    std::vector<std::uint16_t> ports;
    bool isDefault;
    const wchar_t* line;
  };
  // A zero port ends the logged list: 5938, 0, 80 gives only p=5938. With no ports the line has
  // the address alone.
  const std::vector<Case> cases = {
      {{5938, 0, 80}, true, L"UDP: connectivity: a=203.0.113.5 p=5938: (*)"},
      {{}, false, L"UDP: connectivity: a=203.0.113.5: (*)"},
      {{4000, 4001}, false, L"UDP: connectivity: a=203.0.113.5 p=4000 p=4001: (*)"},
  };
  for (const Case& c : cases) {
    EnableStatistics();
    ToWaitingForUdpConn();
    oxhelper::oxudp::UdpConnectivity connectivity;
    connectivity.isDefault = c.isDefault;
    connectivity.p2 = 5;
    connectivity.firstField = "203.0.113.5";
    connectivity.ports = c.ports;
    Raise(oxnetwork::UdpConnReceived(connectivity));
    EXPECT_TRUE(log.Contains(c.line, 100));
    EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
    EXPECT_EQ(protocol->calls.back(), "StartPunching");
    // The stored connectivity keeps the full list, including the zero and the ports behind it; the
    // cut applies to the log line only.
    EXPECT_EQ(Machine().GetConnectivity().ports, c.ports);
    EXPECT_EQ(Machine().GetConnectivity().p2, 5);
    Destroy();
    const auto reports = writer->Reports();
    Message message;
    ASSERT_TRUE(message.ParseFromString(reports.back().bytes));
    // A default connectivity is recorded as result 2. Otherwise no result is set and the report
    // carries 6, the value used when an attempt ends without one.
    EXPECT_EQ(message.result(), c.isDefault ? 2 : 6);
    results.clear();
    protocol->calls.clear();
    log.Clear();
  }
}

// An event is offered to all five regions, and each one without a matching row writes its own
// line. UdpConnReceived has a row in WaitingForUdpConn but none in WaitForUdpRequest, so here it
// is refused five times too.
TEST_F(HolePunchSMFrontTest, EventsWithoutARowWriteOneLinePerRegion) {
  SetSession(38);
  Start(false);
  Raise(StopReceiving());
  EXPECT_EQ(NoTransitionLines(), 5);
  log.Clear();
  Raise(oxnetwork::UdpConnReceived(oxhelper::oxudp::UdpConnectivity{}));
  EXPECT_EQ(NoTransitionLines(), 5);
}

TEST_F(HolePunchSMFrontTest, DatagramsAreReadAsOneLegacyFrameAndTheRestIsDropped) {
  SetSession(38);
  SetPingDestinations(L"a", L"b");
  Start(true);
  ASSERT_TRUE(socket->IsReceiving());
  const Bytes ping = udptest::Frame(71, PingData(3));
  struct Case {
    Bytes datagram;
    std::vector<std::string> calls;
  };
  // Only the first frame of a datagram is read, so the ping of kind 4 behind another one is not
  // seen. Dropped without a line are a payload of 79 bytes, a frame starting 0x17 0x25 instead of
  // 0x17 0x24, a frame cut to 40 bytes, and datagrams shorter than the header.
  const std::vector<Case> cases = {
      {LegacyDatagram({ping}), {"HandlePing 3"}},
      {LegacyDatagram({ping, udptest::Frame(71, PingData(4))}), {"HandlePing 3"}},
      {LegacyDatagram({udptest::Frame(71, Bytes(79, 3))}), {}},
      {LegacyDatagram({Bytes{0x17, 0x25, 71, 80, 0}}), {}},
      {LegacyDatagram({Bytes(ping.begin(), ping.begin() + 40)}), {}},
      {Bytes{0x01}, {}},
      {Bytes{}, {}},
  };
  for (const Case& c : cases) {
    protocol->calls.clear();
    protocol->senders.clear();
    log.Clear();
    ASSERT_TRUE(socket->Inject(c.datagram, kHolePunchPeer));
    Poll();
    EXPECT_EQ(protocol->calls, c.calls);
    EXPECT_TRUE(log.Lines().empty());
    if (!c.calls.empty()) {
      ASSERT_FALSE(protocol->senders.empty());
      EXPECT_EQ(protocol->senders.back(), kHolePunchPeer);
    }
    // After a bad datagram, even an empty one, the receive has to be started again. Otherwise one
    // such datagram would end the reading, and the next Inject would fail.
    EXPECT_TRUE(socket->IsReceiving());
  }
}

// Covers two rules of the send region: one send at a time across all queues, and a failed send
// that neither stops its queue nor blocks the next one.
TEST_F(HolePunchSMFrontTest, SendQueuesGoStrictlyInOrderAndFailedSendsAreLoggedEach) {
  SetSession(38);
  Start(false);
  // Kind 1 holds a guard on the socket until its send completed; kind 0 none.
  std::vector<std::int32_t> kinds;
  int released = 0;
  Machine().SetSocketOptionFactory([&](oxasiolib::IUdpSocket&, std::int32_t kind) {
    kinds.push_back(kind);
    if (kind != 1) return std::shared_ptr<oxasiolib::SocketOption>();
    auto guard = std::make_shared<oxasiolib::SocketOption>(5);
    // The restore callback runs when the guard goes away, so the counter shows how long the
    // machine kept the guard, not when it asked for it.
    guard->SetRestore([&released](int) { ++released; });
    return guard;
  });
  socket->holdSends = true;
  const auto connection = Machine().GetConnection();
  const auto task = [&](std::uint16_t port, std::int32_t kind) {
    return NextPacket::SendTask{connection->CreateBuffer(HolePunchCommand(71, 80, 5)),
                                Endpoint(boost::asio::ip::make_address("127.0.0.1"), port), kind};
  };
  // The ports 1, 2 and 3 number the tasks in their expected order, across both queues. Only the
  // tasks for ports 1 and 3 ask for a guard.
  auto first = std::make_shared<NextPacket::Queue>(NextPacket::Queue{task(1, 1), task(2, 0)});
  auto second = std::make_shared<NextPacket::Queue>(NextPacket::Queue{task(3, 1)});
  Raise(SendingStarted(first));
  Raise(SendingStarted(second));
  // The second queue arrives while the first send is still held, so it has to wait: one datagram
  // is out, not two.
  ASSERT_EQ(socket->sent.size(), 1u);
  EXPECT_EQ(released, 0) << "held while the send is under way";
  ASSERT_TRUE(socket->CompleteHeld({}));
  Poll();
  EXPECT_EQ(released, 1);
  while (socket->CompleteHeld({})) Poll();
  // The factory is asked once per send and in send order, which gives kinds 1, 0, 1 and two
  // released guards in all.
  EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 0, 1}));
  EXPECT_EQ(released, 2);
  ASSERT_EQ(socket->sent.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(socket->sent[i].to.port(), i + 1);
  // 88 bytes in all: the 3-byte datagram header, the 5-byte frame header and the 80-byte ping.
  EXPECT_EQ(socket->sent[0].bytes.size(), 3u + 5u + 80u);

  socket->holdSends = false;
  socket->sent.clear();
  const auto refused = boost::asio::error::connection_refused;
  socket->sendErrors = {refused, refused, refused};
  log.Clear();
  Raise(SendingStarted(std::make_shared<NextPacket::Queue>(NextPacket::Queue{task(4, 0), task(5, 0), task(6, 0)})));
  EXPECT_EQ(socket->sent.size(), 3u);
  // Category name and number are taken from the error itself because both the value of
  // connection_refused and its text depend on the platform. The name is plain ASCII, so it can be
  // widened character by character.
  const std::string category = boost::system::error_code(refused).category().name();
  const std::wstring line = L"UDP: UHP.PacketSentFunctor error=" + std::wstring(category.begin(), category.end()) +
                            L":" + std::to_wstring(static_cast<int>(refused)) + L": (*)";
  int errors = 0;
  for (const auto& [level, text] : log.Lines()) errors += (level == 300 && text == line) ? 1 : 0;
  EXPECT_EQ(errors, 3);
  // Back in ReadyToSend: a new queue starts at once.
  Raise(SendingStarted(std::make_shared<NextPacket::Queue>(NextPacket::Queue{task(7, 0)})));
  // Three failed sends plus this one make four, so the region did return to ReadyToSend after the
  // errors.
  EXPECT_EQ(socket->sent.size(), 4u);
}

// Uses real sockets in place of the recording one, so the bytes and the sender address pass
// through the system's UDP stack. The peer shares io_ with the machine, so RunUntil drives both
// sides.
TEST_F(HolePunchSMFrontTest, OnLoopbackAMasterPingLeavesAndTheAnswerComesBackWithItsSender) {
  peers::LoopbackBlock block;
  bindAddress = boost::asio::ip::address(block.Address(1));
  boost::asio::ip::udp::socket peer(io_);
  peer.open(boost::asio::ip::udp::v4());
  // Port 0 lets the system choose a free port, so the endpoint can be read only after the bind.
  peer.bind(Endpoint(block.Address(2), 0));
  const Endpoint peerEndpoint = peer.local_endpoint();
  SetSession(38);
  SetPingDestinations(L"a", L"b");
  protocol->hooks["SendMasterPings"] = [peerEndpoint](HolePunchSMFront& machine) {
    auto queue = std::make_shared<NextPacket::Queue>();
    queue->push_back({machine.GetConnection()->CreateBuffer(
                          HolePunchPingRecord::MasterPing(HolePunchPingRecord::UDPPING_MASTERPING1, 7, 9).ToCommand()),
                      peerEndpoint, 1});
    machine.Raise(SendingStarted(queue));
  };
  Start(true);
  std::array<std::uint8_t, 2048> received{};
  Endpoint from;
  std::size_t length = 0;
  bool done = false;
  // The buffer, the sender endpoint and the captured variables are used by reference until the
  // handler runs, so they have to outlive the wait below.
  peer.async_receive_from(boost::asio::buffer(received), from, [&](const boost::system::error_code&, std::size_t n) {
    length = n;
    done = true;
  });
  ASSERT_TRUE(RunUntil([&]() { return done; }));
  ASSERT_EQ(length, 88u);
  // Behind the three header bytes come the frame mark 0x17 0x24, type 71, the length 80 as two
  // little-endian bytes, and then the first payload byte, the ping's kind 1.
  EXPECT_EQ(Bytes(received.begin() + 3, received.begin() + 9), (Bytes{0x17, 0x24, 71, 80, 0, 1}));
  EXPECT_EQ(from.address(), *bindAddress);
  ASSERT_TRUE(RunUntil([&]() { return MainStateIs(typeid(HolePunchSMFront::WaitingForPingResponse)); }));

  HolePunchPingRecord::PingOkValues values;
  values.address = "203.0.113.5";
  values.ports = {5938};
  const auto answer = HolePunchPingRecord::PingOk(values);
  const Bytes datagram =
      LegacyDatagram({udptest::Frame(71, Bytes(answer.Bytes().begin(), answer.Bytes().end()))});
  // The answer goes to the address the ping came from, so it arrives at the punching socket only
  // if the machine receives on the same port it sends from.
  peer.send_to(boost::asio::buffer(datagram), from);
  ASSERT_TRUE(RunUntil([&]() { return !protocol->calls.empty() && protocol->calls.back() == "HandlePing 3"; }));
  ASSERT_FALSE(protocol->senders.empty());
  EXPECT_EQ(protocol->senders.back(), peerEndpoint);
  EXPECT_EQ(protocol->pingBytes.back(), answer.Bytes());
}

}  // namespace
}  // namespace oxtest::hole_punch_sm_front_test
