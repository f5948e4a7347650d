// The hole-punching protocol on the machine: master pings and the ping
// answer, the master's connectivity, punch initiation and punches, the
// answers to punches and MTU tests, handshakes, directions and the switch,
// and the bounds on what the partner or a stranger controls.

#include "network/udp/HolePunchProtocol.h"

#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "network/udp/HolePunchEvents.h"
#include "tests/network/udp/HolePunchWorld.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::hole_punch_protocol_test {
namespace {

using oxnetwork::HolePunchFlowRecord;
using oxnetwork::HolePunchPingRecord;
using oxnetwork::HolePunchSMFront;
using udptest::Bytes;
using Endpoint = oxasiolib::IUdpSocket::Endpoint;

// Parses the literal with make_address, which throws on text that is not an address, so a mistyped
// address ends the test instead of yielding an empty endpoint.
Endpoint HolePunchProtocolAt(const char* address, std::uint16_t port) {
  return Endpoint(boost::asio::ip::make_address(address), port);
}

// Builds what the socket would hand over: three fixed bytes, then the command in its frame. The
// sent side has a lead of the same length, which is why TakePings and the size checks count 3
// bytes, then 5, then the data. The command type is cut to one byte, so only types up to 255
// survive.
Bytes HolePunchProtocolDatagram(const oxhelper::CCommand& command) {
  Bytes out = {0x34, 0x12, 0x00};
  const std::uint8_t* data = command.GetData();
  return udptest::Concat(out, udptest::Frame(static_cast<std::uint8_t>(command.GetCommandType()),
                                             Bytes(data, data + command.GetLength())));
}

// Drives one attempt from three sides: Command delivers as the session does, Datagram as the UDP
// socket does, and a stored answer plays the master. The route matters, because the machine takes
// some commands by one route and ignores them by the other. Advance moves the clock past the ping
// wait, and Flows, TakePings and the recorded results show what came of it.
class HolePunchProtocolTest : public holepunch::HolePunchWorld {
 protected:
  // The connectivity callback only stores the request and its answer function and returns, so the
  // machine stays waiting until a test calls the answer. That lets a test put events between the
  // request and its answer.
  HolePunchProtocolTest() {
    realProtocol = std::make_shared<oxnetwork::HolePunchProtocol>(
        [this](std::int32_t clientId, std::int32_t threadId, oxnetwork::HolePunchProtocol::ConnectivityAnswer answer) {
          requests.push_back({clientId, threadId});
          answers.push_back(std::move(answer));
        },
        [this]() { return online; });
    // 70000 does not fit in 16 bits, so a client ID cut to a word on its way into a ping or a
    // master request would show as 4464 and fail the comparison.
    machineSettings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, SettingsValue(std::int32_t{70000}), false,
                                 oxhelper::ChangedByLogic);
    SetPingDestinations(L"127.0.0.1", L"127.0.0.2");
  }
  void SetMaxPunches(std::int32_t n) {
    machineSettings->SetProperty(oxnetwork::MachineSettingsKeys::UDPMaxPunches, SettingsValue(n), false,
                                 oxhelper::ChangedByLogic);
  }
  // The flows sent over the session, in order.
  std::vector<HolePunchFlowRecord> Flows() const {
    // Nothing is cleared here, unlike in TakePings: each call returns the whole history since
    // remote->ClearRecords(). Counts after several steps are therefore totals, and a test that
    // wants only the last step's flows has to clear first.
    std::vector<HolePunchFlowRecord> out;
    for (const auto& command : SentOverSession(HolePunchFlowRecord::kCommandType)) {
      out.push_back(*HolePunchFlowRecord::FromBytes(command.GetData(), command.GetLength()));
    }
    return out;
  }
  // The ping records of the datagrams sent since the last call, with where they went.
  std::vector<std::pair<HolePunchPingRecord, Endpoint>> TakePings() {
    std::vector<std::pair<HolePunchPingRecord, Endpoint>> out;
    for (const auto& sent : socket->sent) {
      // The smallest datagram accepted is 3 + 5 + 80 = 88 bytes. The command type sits at byte 5
      // and the record begins at byte 8. These are EXPECTs because an ASSERT cannot be used in a
      // function that returns a value, so a failed check does not stop the parsing below.
      EXPECT_GE(sent.bytes.size(), 3u + 5u + 80u);
      EXPECT_EQ(sent.bytes[5], 71);
      out.emplace_back(*HolePunchPingRecord::FromBytes(sent.bytes.data() + 8, sent.bytes.size() - 8), sent.to);
    }
    // Emptying the socket's list is what makes the next call return only newer datagrams. Tests
    // also call this just to drop the datagrams of their setup.
    socket->sent.clear();
    return out;
  }
  // Poll runs the work the datagram set off, so callers can check states and logs right after the
  // call. A failing ASSERT leaves only this helper, and the test itself goes on.
  void Datagram(const oxhelper::CCommand& command, const Endpoint& from) {
    ASSERT_TRUE(socket->Inject(HolePunchProtocolDatagram(command), from));
    Poll();
  }
  // Each value differs from the others so that a mix-up of fields shows: 1, 5, 11 and 22 must come
  // out as p1, p2, p3 and p4 of the machine's connectivity.
  oxhelper::CCommand PingOk(std::vector<std::uint16_t> ports) {
    HolePunchPingRecord::PingOkValues values;
    values.address = "203.0.113.5";
    values.ports = std::move(ports);
    values.byte1 = 1;
    values.byte2 = 5;
    values.value1 = 11;
    values.value2 = 22;
    return HolePunchPingRecord::PingOk(values).ToCommand();
  }
  // A partner's punch initiation naming its public address and ports, and its local ones.
  HolePunchFlowRecord PunchInit(HolePunchFlowRecord::FlowKind kind, std::vector<std::uint16_t> ports,
                                std::string locals = "", std::uint16_t localPort = 0) {
    oxhelper::oxudp::UdpConnectivity partner;
    partner.firstField = "127.0.0.9";
    partner.ports = std::move(ports);
    partner.p1 = 0;
    partner.p2 = 5;
    std::optional<HolePunchFlowRecord::LocalEndpoint> local;
    if (!locals.empty()) local = HolePunchFlowRecord::LocalEndpoint{locals, localPort};
    return HolePunchFlowRecord::PunchInit(kind, 5, partner, local);
  }
  // Old protocol, mode 0: the partner's punch initiation arrives while this
  // side waits for its request; the machine answers and punches.
  void ToPunchingByMaster(bool mode) {
    // Session level 38 selects the old protocol, without handshakes. The initiation itself is left
    // to the caller.
    SetSession(38);
    Start(mode);
  }

  struct Request {
    std::int32_t clientId;
    std::int32_t threadId;
  };
  // requests and answers grow together, so the same index in both belongs to the same request.
  // Neither is emptied between attempts: a test that starts several must count on or take
  // answers.back().
  std::vector<Request> requests;
  std::vector<oxnetwork::HolePunchProtocol::ConnectivityAnswer> answers;
  // Read through the fixture each time the protocol asks, so a change in mid-test holds from the
  // next request on.
  bool online = true;
};

// Follows mode 1 from the pings through the timeout to the master's answer: only when no
// destination has answered for two seconds is the master asked, and only its answer leads to
// punching.
TEST_F(HolePunchProtocolTest, MasterPingsWithoutAnAnswerAskTheMasterForTheConnectivity) {
  EnableStatistics();
  SetSession(38);
  Start(true);
  const auto pings = TakePings();
  ASSERT_EQ(pings.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The kind tells the two pings apart: the first destination gets kind 1, the second kind 2.
    EXPECT_EQ(pings[i].first.Kind(), i + 1);
    EXPECT_EQ(pings[i].first.ClientId(), 70000u);
    EXPECT_EQ(pings[i].first.ConnectionId(), Machine().GetConnection()->GetConnectionId());
    EXPECT_EQ(pings[i].second, HolePunchProtocolAt(i == 0 ? "127.0.0.1" : "127.0.0.2", 5938));
  }
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitingForPingResponse)));
  EXPECT_TRUE(requests.empty());
  Advance(boost::posix_time::seconds(2));
  EXPECT_TRUE(log.Contains(L"UDP: timeout waiting for ping response: (*)", 100));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].clientId, 70000);
  // The connection ID travels in the signed threadId argument, so it is turned back to unsigned
  // for the comparison. Otherwise an ID with its top bit set would be compared as a negative
  // number.
  EXPECT_EQ(static_cast<std::uint32_t>(requests[0].threadId), Machine().GetConnection()->GetConnectionId());
  // A late ping answer updates the connectivity and is only logged by the main region.
  log.Clear();
  Datagram(PingOk({4000}), HolePunchProtocolAt("127.0.0.2", 5938));
  EXPECT_EQ(Machine().GetConnectivity().firstField, "203.0.113.5");
  EXPECT_EQ(NoTransitionLines(), 5);
  // The master's answer arrives on another thread's call and is taken on the strand.
  oxhelper::oxudp::UdpConnectivity answer;
  // A connectivity starts out as default. Clearing the flag marks this one as holding a real
  // answer, as a ping answer also does.
  answer.isDefault = false;
  answer.firstField = "198.51.100.7";
  answer.ports = {6000};
  answer.p2 = 9;
  answers[0](answer);
  Poll();
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
  const auto flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].Kind(), HolePunchFlowRecord::UDPFLOW_REQUESTUDP);
  // The 9 is p2 of the master's answer: the request for UDP passes it on to the partner in this
  // byte.
  EXPECT_EQ(flows[0].Byte147(), 9);
  EXPECT_TRUE(log.Contains(L"UDP: PingOK.RequestUDP: (*)", 100));
  Destroy();
  const Message message = Report();
  EXPECT_TRUE(message.has_pinganswered());
  EXPECT_TRUE(message.pinganswered()) << "the late answer counted";
  EXPECT_TRUE(message.connectivityrequested());
}

// Sends the same answer by three routes: over the session, from an address that was not pinged,
// and from one that was. Only the last may set the connectivity, since that is what the partner
// will be told to punch.
TEST_F(HolePunchProtocolTest, APingAnswerCountsOnlyFromADestinationThatWasPinged) {
  SetSession(38);
  Start(true);
  // Over the session a ping is not taken at all.
  Command(PingOk({4000}));
  EXPECT_TRUE(log.Contains(L"UHP.DispatchCmd: ccmd type 71 over the session ignored", 200));
  EXPECT_TRUE(Machine().GetConnectivity().isDefault);
  // The port is the right one and only the address differs, so this shows that the sender's
  // address is compared too.
  Datagram(PingOk({4000}), HolePunchProtocolAt("127.0.0.3", 5938));
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitingForPingResponse)));
  Datagram(PingOk({4000, 4001}), HolePunchProtocolAt("127.0.0.1", 5938));
  EXPECT_TRUE(log.Contains(L"UDP: connectivity: a=203.0.113.5 p=4000 p=4001: (*)", 100));
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
  const auto& connectivity = Machine().GetConnectivity();
  EXPECT_FALSE(connectivity.isDefault);
  EXPECT_EQ(connectivity.p1, 1);
  EXPECT_EQ(connectivity.p2, 5);
  EXPECT_EQ(connectivity.p3, 11);
  EXPECT_EQ(connectivity.p4, 22);
  // Two ports were named but twenty entries are stored: an answer adds its full set of port slots,
  // unused ones included. The log line above names only the two that are set.
  EXPECT_EQ(connectivity.ports.size(), 20u);
  // Together with the first, four answers would make 80 entries. The first of these three brings
  // the list to 40 and the other two add nothing, so repeated answers cannot grow it without end.
  for (int i = 0; i < 3; ++i) Datagram(PingOk({5000}), HolePunchProtocolAt("127.0.0.2", 5938));
  EXPECT_EQ(Machine().GetConnectivity().ports.size(), 40u) << "two answers' worth, no more";
}

// On a fast path the first answer comes while the second ping is still
// being sent: it must not be lost to a master request 2 s later.
TEST_F(HolePunchProtocolTest, APingAnswerBeforeThePingsHaveLeftWaitsForThem) {
  SetSession(38);
  // Creating and starting are separate here because the socket must exist for its sends to be
  // held, and the hold must be in place before the first ping goes out.
  Create(true);
  socket->holdSends = true;
  puncher->Start();
  Poll();
  // The second ping is sent only after the first one's completion, so with completions held just
  // one datagram is there.
  ASSERT_EQ(socket->sent.size(), 1u);
  Datagram(PingOk({4000}), HolePunchProtocolAt("127.0.0.1", 5938));
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::SendingMasterPings)));
  // No line means the early answer was kept for later and not dropped as an event without a
  // transition. Completing the held sends then leads straight to punching.
  EXPECT_EQ(NoTransitionLines(), 0);
  while (socket->CompleteHeld({})) Poll();
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
  // This is the full ping wait. Had its timer been left running, a request to the master would
  // appear now.
  Advance(boost::posix_time::seconds(2));
  EXPECT_TRUE(requests.empty());
}

// Runs one mode-0 attempt per row, each with two local addresses that are punched ahead of the
// public ports and are not counted against the limit.
TEST_F(HolePunchProtocolTest, PunchesGoToTheLocalAddressesFirstThenToAtMostTheAllowedPublicPorts) {
  EnableStatistics();
  struct Case {
    std::int32_t maxPunches;
    std::vector<std::uint16_t> ports;
    std::vector<std::uint16_t> publicPunches;
  };
  // A zero port ends the list, so 4002 after it gets no punch. A limit of 0 still allows one
  // punch. With -1, 25 ports give 20 punches, and equal ports are not merged. A limit of 3 keeps
  // the first three of four ports, in the order given.
  const std::vector<Case> cases = {
      {25, {4000, 4001, 0, 4002}, {4000, 4001}},
      {0, {4000, 4001, 4002}, {4000}},
      {-1, std::vector<std::uint16_t>(25, 4000), std::vector<std::uint16_t>(20, 4000)},
      {3, {4000, 4001, 4002, 4003}, {4000, 4001, 4002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxPunches);
    SetMaxPunches(c.maxPunches);
    SetSession(38);
    Start(false);
    Command(PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, c.ports, "127.0.0.7,127.0.0.8", 7000).ToCommand());
    const auto pings = TakePings();
    // The two local punches come on top: the row with limit 0 sends 2 + 1 = 3 datagrams, the row
    // with -1 sends 2 + 20 = 22.
    ASSERT_EQ(pings.size(), 2 + c.publicPunches.size());
    EXPECT_EQ(pings[0].second, HolePunchProtocolAt("127.0.0.7", 7000));
    EXPECT_EQ(pings[1].second, HolePunchProtocolAt("127.0.0.8", 7000));
    for (std::size_t i = 0; i < c.publicPunches.size(); ++i) {
      EXPECT_EQ(pings[2 + i].second, HolePunchProtocolAt("127.0.0.9", c.publicPunches[i]));
      EXPECT_EQ(pings[2 + i].first.Kind(), HolePunchPingRecord::UDPPING_PUNCH);
      // A punch carries the address and port it was aimed at, so that the receiver can report back
      // which of the punches came through.
      EXPECT_EQ(pings[2 + i].first.Address(), "127.0.0.9");
      EXPECT_EQ(pings[2 + i].first.Ports()[0], c.publicPunches[i]);
    }
    EXPECT_EQ(consideration->starts, 1);
    // The answer to the initiation names this side.
    const auto flows = Flows();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0].Kind(), HolePunchFlowRecord::UDPFLOW_PUNCHINIT_ANSWER);
    EXPECT_EQ(flows[0].ConnectionId(), Machine().GetConnection()->GetConnectionId());
    EXPECT_EQ(Machine().GetConnection()->GetPartnerValue(), 5);
    Destroy();
    const Message message = Report();
    // The report counts the public punches only, without the two local ones.
    EXPECT_EQ(message.punchessent(), c.publicPunches.size());
    // The rows share one fixture, so what a row recorded is reset by hand: a new statistics
    // writer, the count of starts and the session's commands. With the records kept, the second
    // row would find two flows where one is expected. The old writer is uninstalled before its
    // handle is overwritten.
    writer = std::make_shared<RecordingStatisticsWriter>();
    oxhelper::StatisticsEvent::Uninstall(statisticsHandle);
    statisticsHandle = oxhelper::StatisticsEvent::Install(writer, oxclientbase::StatisticsConfiguration::Get());
    consideration->starts = 0;
    remote->ClearRecords();
  }
}

// Each initiation names where the punches go: without a bound the partner
// makes this device send 20 datagrams to any host per flow.
TEST_F(HolePunchProtocolTest, ThePartnersInitiationsStartAtMostEightBatchesOfPunches) {
  // Both kinds of initiation draw on the same allowance: of 30 sent in turn, the first 8 start 20
  // punches each and the other 22 start none.
  EnableStatistics();
  SetSession(38);
  Start(false);
  std::vector<std::uint16_t> ports(20);
  // Ports 4000 to 4019 are all different from zero, so none ends a batch early and each full batch
  // is 20 datagrams.
  for (std::size_t i = 0; i < ports.size(); ++i) ports[i] = static_cast<std::uint16_t>(4000 + i);
  for (int i = 0; i < 30; ++i) {
    Command(PunchInit(i % 2 == 0 ? HolePunchFlowRecord::UDPFLOW_PUNCHINIT : HolePunchFlowRecord::UDPFLOW_PUNCHINIT_CONFIRM,
                      ports)
                .ToCommand());
  }
  EXPECT_EQ(TakePings().size(), 8u * 20u);
  int lines = 0;
  // A comparison that holds adds 1, so this counts exact matches. One line is expected for all 22
  // refused batches, which keeps a flood of initiations from flooding the log.
  for (const auto& [level, text] : log.Lines()) lines += text == L"UDP: UHP.SendUDPPunches 8 batches sent, no more: (*)";
  EXPECT_EQ(lines, 1);
  Destroy();
  const Message message = Report();
  EXPECT_EQ(message.punchessent(), 160u);
  // The initiations named 30 * 20 = 600 ports, but the report holds 40 of them, two initiations'
  // worth.
  EXPECT_EQ(message.partnerports_size(), 40);
}

// The first attempt, in mode 0, shows that a connectivity event does not start the punching state
// there. The second, in mode 1, gets to punching through the master and then receives the punches.
TEST_F(HolePunchProtocolTest, PunchesAreAnsweredWithWhereTheyWereAimedAndTheFirstMovesOn) {
  ToPunchingByMaster(false);
  Command(PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, {4000}).ToCommand());
  oxhelper::oxudp::UdpConnectivity connectivity;
  connectivity.isDefault = false;
  connectivity.firstField = "127.0.0.9";
  connectivity.ports = {4000};
  Machine().GetConnectivity() = connectivity;
  // Punching as the master's answer leaves it.
  Raise(oxnetwork::UdpConnReceived(connectivity));
  ASSERT_FALSE(MainStateIs(typeid(HolePunchSMFront::Punching))) << "no row while waiting for the request";
  Destroy();

  SetSession(38);
  Start(true);
  Advance(boost::posix_time::seconds(2));
  // Index 0 fits because the mode-0 attempt before asked the master nothing.
  answers[0](connectivity);
  Poll();
  ASSERT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
  // Drops the pings, punches and flows of the way here, so the counts below begin with the first
  // punch received.
  TakePings();
  remote->ClearRecords();
  log.Clear();
  const Endpoint from = HolePunchProtocolAt("127.0.0.1", 40001);
  Datagram(HolePunchPingRecord::Punch("127.0.0.99", 5555).ToCommand(), from);
  EXPECT_TRUE(log.Contains(L"UDP: punch received a=127.0.0.1:40001: (*)", 100));
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::PunchReceived)));
  // The first punch's sender is punched back.
  const auto pings = TakePings();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].second, from);
  auto flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].Kind(), HolePunchFlowRecord::UDPFLOW_PUNCHRECEIVED);
  EXPECT_EQ(flows[0].Address(), "127.0.0.99");
  EXPECT_EQ(flows[0].Ports()[0], 5555);
  Datagram(HolePunchPingRecord::Punch("127.0.0.98", 5556).ToCommand(), from);
  EXPECT_TRUE(log.Contains(L"UDP: punch ignored a=127.0.0.1:40001: (*)", 100));
  flows = Flows();
  // The second punch changes no state and is logged as ignored, yet it is still answered, with its
  // own aimed address.
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[1].Address(), "127.0.0.98");
  // At most 64 answers, the rest counted in one line.
  for (int i = 0; i < 70; ++i) Datagram(HolePunchPingRecord::Punch("127.0.0.98", 5556).ToCommand(), from);
  // 2 + 70 = 72 punches arrived since the records were cleared. The last 8 get no answer and share
  // one log line.
  EXPECT_EQ(Flows().size(), 64u);
  int limitLines = 0;
  for (const auto& [level, text] : log.Lines()) limitLines += text.find(L"punches answered, no more") != std::wstring::npos;
  EXPECT_EQ(limitLines, 1);
}

TEST_F(HolePunchProtocolTest, AReportedPunchCountsOnlyForAnAddressThisAttemptPunched) {
  SetSession(38);
  Start(false);
  Command(PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, {4000}).ToCommand());
  TakePings();
  // The punch record serves only to put the address text into the field form that the flow takes.
  const auto report = [](const char* address, std::uint16_t port) {
    HolePunchPingRecord punch = HolePunchPingRecord::Punch(address, port);
    return HolePunchFlowRecord::PunchReceived(5, punch.GetAddressField(), port, 0, 0).ToCommand();
  };
  // Three near misses: a wrong address with the right port, the right address with a wrong port,
  // and an empty address. Each must be logged and must set off no datagram.
  for (const auto& [address, port] : std::vector<std::pair<const char*, std::uint16_t>>{
           {"198.51.100.1", 4000}, {"127.0.0.9", 4001}, {"", 4000}}) {
    log.Clear();
    Command(report(address, port));
    EXPECT_TRUE(log.Contains(L"UHP.HandleFlow punch received for " +
                                 oxhelper::StringToWString(std::string(address)) + L":" + std::to_wstring(port) +
                                 L" not punched, ignored",
                             200));
    EXPECT_TRUE(TakePings().empty());
  }
  Command(report("127.0.0.9", 4000));
  EXPECT_EQ(Machine().GetConnection()->GetRemoteEndpoint(), HolePunchProtocolAt("127.0.0.9", 4000));
  // The MTU tests go there, 448 then 1008 bytes of data.
  ASSERT_EQ(socket->sent.size(), 2u);
  // With the 3 + 5 bytes before the data, the two tests are 456 and 1016 bytes long.
  EXPECT_EQ(socket->sent[0].bytes.size(), 3u + 5u + 448u);
  EXPECT_EQ(socket->sent[1].bytes.size(), 3u + 5u + 1008u);
  EXPECT_EQ(socket->sent[1].to, HolePunchProtocolAt("127.0.0.9", 4000));
}

// The size reported back is the smaller of what the test claims and what arrived, so neither a
// false claim nor a shortened datagram can raise it.
TEST_F(HolePunchProtocolTest, MtuTestsAreAnsweredWithWhatArrivedAtMost) {
  SetSession(38);
  Start(true);
  // Puts the record at the front of a zero-filled buffer of the arrived length. The buffer must be
  // at least as long as the record, or the copy would run past its end.
  const auto test = [](std::uint16_t claimed, std::size_t arrived) {
    Bytes data(arrived, 0);
    const auto record = HolePunchPingRecord::MtuTest(1, 2, claimed);
    std::copy(record.Bytes().begin(), record.Bytes().end(), data.begin());
    return oxhelper::CCommand(71, data.data(), static_cast<std::uint32_t>(data.size()));
  };
  const Endpoint from = HolePunchProtocolAt("127.0.0.9", 4000);
  Datagram(test(1008, 448), from);
  Datagram(test(448, 1008), from);
  Datagram(test(1008, 1008), from);
  const auto flows = Flows();
  ASSERT_EQ(flows.size(), 3u);
  // Claimed 1008 with 448 arrived gives 448, claimed 448 with 1008 arrived gives 448 as well, and
  // only 1008 for both gives 1008.
  EXPECT_EQ(flows[0].LocalPortOrSize(), 448);
  EXPECT_EQ(flows[1].LocalPortOrSize(), 448);
  EXPECT_EQ(flows[2].LocalPortOrSize(), 1008);
  EXPECT_TRUE(log.Contains(L"UDP: send UDPFLOW_MTUTESTRECEIVED (size = 448): (*)", 100));
  for (int i = 0; i < 20; ++i) Datagram(test(448, 448), from);
  // 3 + 20 = 23 tests arrived and 16 are answered.
  EXPECT_EQ(Flows().size(), 16u);
}

TEST_F(HolePunchProtocolTest, HandshakesSettleTheVersionAndThePartnersParameters) {
  struct Case {
    HolePunchFlowRecord::FlowKind kind;
    std::uint8_t partner;
    std::uint8_t before;
    std::uint8_t after;
  };
  // This side's own ping version is 3, which the expected versions in the table are measured
  // against.
  machineSettings->SetProperty(oxnetwork::MachineSettingsKeys::UDPPingVersion, SettingsValue(std::int32_t{3}), false,
                               oxhelper::ChangedByLogic);
  // A first handshake settles on the lower version: the partner's 5 against 3 gives 3, its 2 gives
  // 2. A second handshake is meant to carry the settled version already, so 5, above this side's
  // own, is not taken and the version stays 0, while 2 is.
  const std::vector<Case> cases = {
      {HolePunchFlowRecord::UDPFLOW_HANDSHAKE, 5, 0, 3},
      {HolePunchFlowRecord::UDPFLOW_HANDSHAKE, 2, 0, 2},
      {HolePunchFlowRecord::UDPFLOW_HANDSHAKE2, 5, 0, 0},
      {HolePunchFlowRecord::UDPFLOW_HANDSHAKE2, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SetSession(39);
    Start(false);
    // The 0x200 bit announces the partner's heartbeats, and 0x4321 is the number this side will
    // then expect in the partner's datagrams. Session level 39 is above 38, where handshakes are
    // in use.
    Command(HolePunchFlowRecord::Handshake(c.kind, 0x200, 0x4321, false, c.partner).ToCommand());
    const auto connection = Machine().GetConnection();
    EXPECT_EQ(connection->GetPingVersion(), c.after);
    EXPECT_TRUE(connection->IsHeartbeatSupported());
    EXPECT_EQ(connection->GetConnection()->GetPartnerConnectionNumber(), 0x4321);
    Destroy();
  }
  // The mode-0 side answers a first handshake with its second once authenticated.
  SetSession(39);
  record->carrierControl = std::make_unique<oxnetwork::CarrierControl>(*record);
  Start(false);
  record->carrierControl->SignalCarrierSwitch();
  Poll();
  // Drops anything sent on account of the signal, so the single flow below is the answer to the
  // handshake.
  remote->ClearRecords();
  Command(HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_HANDSHAKE, 0, 1, false, 2).ToCommand());
  const auto flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].Kind(), HolePunchFlowRecord::UDPFLOW_HANDSHAKE2);
  EXPECT_EQ(flows[0].Byte146(), 2) << "the negotiated version";
  EXPECT_EQ(flows[0].LocalConnectionNumber(), Machine().GetConnection()->GetConnectionNumber());
  // The handshake settles parameters only. The main state still waits for the partner's request.
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitForUdpRequest)));
}

TEST_F(HolePunchProtocolTest, MtuAnswersAndDirectionsLeadToThePrepareSwitch) {
  // Mode 0: an MTU answer is acknowledged with "send possible" and moves nothing.
  SetSession(38);
  Start(false);
  Command(HolePunchFlowRecord::MtuTestReceived(448).ToCommand());
  EXPECT_TRUE(log.Contains(L"UDP: send UDPFLOW_UDPSENDPOSSIBLE: (*)", 100));
  auto flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].Kind(), HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE);
  // A 448 answer leaves the limit at 528. Only the 1008 answer in the second part raises it.
  EXPECT_EQ(Machine().GetConnection()->GetMaxPayload(), 528);
  Destroy();

  // Mode 1: the answers raise the payload and tell that the partner receives.
  remote->ClearRecords();
  // The fixture keeps results across attempts, so they are emptied for the mode-1 part to count
  // its own.
  results.clear();
  finished = 0;
  EnableStatistics();
  SetSession(38);
  Start(true);
  Advance(boost::posix_time::seconds(2));
  oxhelper::oxudp::UdpConnectivity connectivity;
  connectivity.isDefault = false;
  connectivity.firstField = "127.0.0.9";
  connectivity.ports = {4000};
  answers[0](connectivity);
  Poll();
  ASSERT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
  log.Clear();
  Command(HolePunchFlowRecord::MtuTestReceived(448).ToCommand());
  EXPECT_TRUE(log.Contains(L"UDP: Got mtu test response before punch.: (*)", 200));
  Command(HolePunchFlowRecord::MtuTestReceived(1008).ToCommand());
  EXPECT_EQ(Machine().GetConnection()->GetMaxPayload(), 1008);
  EXPECT_EQ(Machine().GetDeferredCount(), 2u) << "the partner's reports wait for the first punch";
  Datagram(HolePunchPingRecord::Punch("127.0.0.99", 5555).ToCommand(), HolePunchProtocolAt("127.0.0.1", 40001));
  // The first punch releases both deferred reports at once, so the machine passes on to
  // SendPossible. Without reports waiting it would stop in PunchReceived.
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::SendPossible)));
  remote->ClearRecords();
  Command(HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE).ToCommand());
  EXPECT_TRUE(log.Contains(L"UDP: send UDPFLOW_UDP_PREPARE_SWITCHTOUDP 2: (*)", 100));
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::SendReceivePossible)));
  ASSERT_EQ(Flows().size(), 1u);
  EXPECT_EQ(Flows()[0].Kind(), HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP);
  EXPECT_TRUE(results.empty()) << "without observed endpoints success waits for the switch";
  // Gives the attempt a known far end. Without one the switch report below would be ignored, and
  // the port in the statistics, 4000, is taken from here.
  Machine().LearnPeerEndpoint(HolePunchProtocolAt("127.0.0.9", 4000));
  Command(HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP).ToCommand());
  EXPECT_TRUE(log.Contains(L"UDP: UDP prepare switch received: (*)", 100));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
  EXPECT_TRUE(results[0].flag);
  Destroy();
  const Message message = Report();
  EXPECT_EQ(message.result(), 7);
  EXPECT_EQ(message.udpport(), 4000u);
  EXPECT_EQ(message.maxpacketsize(), 1008u);
}

// Covers two ends before any flow is sent: the request for UDP is refused after the master has
// answered, and the master is offline when it should be asked.
TEST_F(HolePunchProtocolTest, ARefusedRequestSendsNothingAndAnOfflineMasterEndsTheAttempt) {
  EnableStatistics();
  SetSession(38, 9);
  record->partnerIdentifyWords[0] = 38;
  record->connectionKind = 0;
  consoleHandler->reporting = {true};
  Start(true);
  Advance(boost::posix_time::seconds(2));
  oxhelper::oxudp::UdpConnectivity connectivity;
  connectivity.isDefault = false;
  connectivity.firstField = "127.0.0.9";
  answers[0](connectivity);
  Poll();
  ExpectFailure(L"udp request is not allowed");
  EXPECT_TRUE(Flows().empty());
  Destroy();
  EXPECT_EQ(Report().result(), 5);

  online = false;
  results.clear();
  finished = 0;
  Start(true);
  Advance(boost::posix_time::seconds(2));
  EXPECT_TRUE(log.Contains(L"RequestUdpConn: Oxbrindle is offline", 400));
  ExpectFailure(L"RequestUdpConn: Oxbrindle is offline");
  // Still the one request of the first part: the online check comes before the callback, which the
  // second attempt never reaches.
  EXPECT_EQ(requests.size(), 1u);
}

// A partner that reports its switch before any punch of this side reached it
// would have the carrier send the session to no address the attempt learnt:
// the report is ignored until the far end is known.
TEST_F(HolePunchProtocolTest, ASwitchReportBeforeThePathIsKnownIsIgnored) {
  // The same report in its three forms: two flow kinds, and command 41, which is not a flow. Each
  // has its own log line.
  const struct {
    const char* name;
    oxhelper::CCommand command;
    const wchar_t* line;
  } cases[] = {
      {"flow 8", HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP).ToCommand(),
       L"UHP: UDPFLOW_UDP_PREPARE_SWITCHTOUDP before the partner's path was learnt, ignored"},
      {"flow 9", HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP).ToCommand(),
       L"UHP: UDPFLOW_DISCONNECT_SWITCHEDTOUDP before the partner's path was learnt, ignored"},
      {"command 41", oxhelper::CCommand(41),
       L"UHP: CMD_DISCONNECT_SWITCHEDTOUDP before the partner's path was learnt, ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetSession(38);
    results.clear();
    Start(false);
    log.Clear();
    Command(c.command);
    EXPECT_TRUE(log.Contains(c.line, 200));
    EXPECT_TRUE(results.empty());
    // An ignored report must leave the carrier option alone too, not just the result.
    EXPECT_EQ(puncher->GetCarrierOption(), 0);
    // Once a punch of this side reached the partner, the report ends the attempt.
    Machine().LearnPeerEndpoint(HolePunchProtocolAt("127.0.0.9", 4000));
    // The very same command now succeeds, so the known far end is the only thing that made the
    // difference.
    Command(c.command);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
    Destroy();
  }
}

// A stranger who reaches the punching socket punches it, then reports by
// datagram that a punch reached it and that the partner switched: the
// attempt must neither take the stranger as the path's far end nor end.
TEST_F(HolePunchProtocolTest, AStrangersDatagramsNeitherNameThePathNorEndTheAttempt) {
  const struct {
    const char* name;
    oxhelper::CCommand command;
  } cases[] = {
      {"flow 8", HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP).ToCommand()},
      {"flow 9", HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP).ToCommand()},
      {"command 41", oxhelper::CCommand(41)},
  };
  const Endpoint stranger = HolePunchProtocolAt("127.0.0.66", 6666);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetSession(38);
    Start(true);
    Advance(boost::posix_time::seconds(2));
    oxhelper::oxudp::UdpConnectivity connectivity;
    connectivity.isDefault = false;
    connectivity.firstField = "127.0.0.9";
    connectivity.ports = {4000};
    // Each pass adds an answer and the earlier ones belong to attempts already destroyed, so the
    // newest is the one to call.
    answers.back()(connectivity);
    Poll();
    ASSERT_TRUE(MainStateIs(typeid(HolePunchSMFront::Punching)));
    const Endpoint before = Machine().GetConnection()->GetRemoteEndpoint();
    // The stranger's punch is a ping: it is answered and punched back.
    Datagram(HolePunchPingRecord::Punch("127.0.0.66", 6666).ToCommand(), stranger);
    // The device has just punched this address back, so the report names an endpoint it did send
    // to. It must still change nothing when it comes by datagram.
    HolePunchPingRecord self = HolePunchPingRecord::Punch("127.0.0.66", 6666);
    Datagram(HolePunchFlowRecord::PunchReceived(5, self.GetAddressField(), 6666, 0, 0).ToCommand(), stranger);
    Datagram(HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_HANDSHAKE, 0, 0x4321, false, 2).ToCommand(),
             stranger);
    Datagram(c.command, stranger);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(Machine().GetConnection()->GetRemoteEndpoint(), before);
    // 0x4321 is the number from the stranger's handshake. Had it been taken, the device would
    // accept datagrams bearing the stranger's number.
    EXPECT_NE(Machine().GetConnection()->GetConnection()->GetPartnerConnectionNumber(), 0x4321);
    EXPECT_EQ(puncher->GetCarrierOption(), 0);
    // No MTU tests went to the stranger.
    for (const auto& sent : socket->sent) EXPECT_NE(sent.bytes.size(), 3u + 5u + 448u);
    Destroy();
    results.clear();
  }
}

TEST_F(HolePunchProtocolTest, ThePartnersSwitchSucceedsAndSetsTheCarrierOption) {
  SetSession(38);
  Start(false);
  // Comes first because a switch report before the far end is known is ignored.
  Machine().LearnPeerEndpoint(HolePunchProtocolAt("127.0.0.9", 4000));
  Command(HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP).ToCommand());
  EXPECT_TRUE(log.Contains(L"UDP: UDPFLOW_DISCONNECT_SWITCHEDTOUDP received from partner: (*)", 100));
  ASSERT_EQ(results.size(), 1u);
  // The flag follows the mode given to Start: false here, true in the mode-1 attempt that ends
  // with the prepare switch.
  EXPECT_FALSE(results[0].flag);
  EXPECT_EQ(puncher->GetCarrierOption(), 1);
}

}  // namespace
}  // namespace oxtest::hole_punch_protocol_test
