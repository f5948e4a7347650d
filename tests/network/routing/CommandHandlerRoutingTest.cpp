/*
 * Drives the routing command handler with hand-built carrier commands and checks what it leaves in
 * the session, the recording test doubles, the GUI and the log. In the first fixture, Routed()
 * joins a remote session, a session record and a handler, then Receive() hands commands to the
 * remote session as the router carrier would and pumps the world so their effects can be checked.
 * The doubles gather state across commands, so loops over case tables take a new session and clear
 * the recorders before they route again. The second fixture covers the static functions that
 * create sessions, where a failure reaches the caller through a completion that another thread may
 * run.
 */
#include "network/routing/CommandHandlerRouting.h"

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/LegacyDataCmdReceiver.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::command_handler_routing_test {
namespace {

using oxhelper::CarrierType;
using oxhelper::CCommand;
using oxnetwork::CommandHandlerRouting;

// Empty data takes the constructor with the type alone, so no pointer from an empty vector is
// passed on. Command 41 below is sent that way.
CCommand Carrier(std::uint16_t type, const std::vector<std::uint8_t>& data = {}) {
  return data.empty() ? CCommand(type) : CCommand(type, data.data(), static_cast<std::uint32_t>(data.size()));
}

// The partner's CMD_IDENTIFY: [id][0][0][2][41][flags][0][0].
CCommand Identify(std::uint32_t id, std::uint32_t flags) {
  // Eight words of four bytes fill the 32 bytes exactly, lowest byte first. The flags are word 5,
  // so 0x1679B lands at bytes 20 to 23 as 9B 67 01 00.
  std::vector<std::uint8_t> record(32, 0);
  const std::uint32_t words[] = {id, 0, 0, 2, 41, flags, 0, 0};
  for (std::size_t w = 0; w < 8; ++w) {
    for (std::size_t i = 0; i < 4; ++i) record[w * 4 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
  }
  return Carrier(10, record);
}

class CommandHandlerRoutingTest : public ::testing::Test {
 protected:
  // The machine settings are a process-wide pointer to an object that belongs to this fixture's
  // world. The destructor clears it in its body, before the members go, so no later test finds the
  // settings of a finished one.
  CommandHandlerRoutingTest() {
    oxnetwork::SetGlobalMachineSettings(world.settings);
    parts.createNegotiation = negotiations.Factory();
    parts.remote = operations;
  }
  ~CommandHandlerRoutingTest() override { oxnetwork::SetGlobalMachineSettings(nullptr); }

  // A routed session of the record over a remote session of this world.
  CommandHandlerRouting& Routed(bool outgoing, std::uint32_t requestedPartner = 0) {
    // Direction and partner IDs go into the session before the handler exists and are attached
    // further down, so an identify that arrives later is judged against them. A test that wants
    // other session values sets them before calling this.
    session->outgoing = outgoing ? 1 : 0;
    session->partnerClientId = {requestedPartner, requestedPartner};
    session->requestedPartnerId = requestedPartner;
    oxasiolib::ConnectCallbacks callbacks;
    // The remote session makes its own handler through this factory, which is what makes the
    // static_cast below valid: the handler it returns can be of no other type here. The lambda
    // reads parts through the fixture, so the fixture must outlive the call.
    callbacks.commandHandlerFactory = [this](oxasiolib::IRemoteSession& remote) {
      return std::unique_ptr<oxasiolib::IProcessCommandHandler>(new CommandHandlerRouting(remote, parts));
    };
    remote = world.Remote(
        *session, {CarrierType::Router}, callbacks,
        outgoing ? oxasiolib::IRemoteSession::Direction_Outgoing : oxasiolib::IRemoteSession::Direction_Incoming);
    session->SetCurrentRemoteSender(remote);
    auto& handler = static_cast<CommandHandlerRouting&>(*remote->GetCommandHandler());
    handler.AttachSessionInformation(session);
    handler.SetActive(outgoing);
    return handler;
  }
  // As the router carrier hands it over.
  void Receive(const CCommand& command) {
    // Pumping right after the command lets work that was posted while handling it run, so callers
    // can check results on the next line.
    remote->ProcessCommand(command, CarrierType::Router);
    world.Pump();
  }
  // The recorder holds weak pointers, so the result is locked and keeps the negotiation alive for
  // as long as the caller holds it. A wrong count is recorded as a failure but does not stop the
  // test, and with none made the result is null, so callers assert on it before use.
  std::shared_ptr<routingtest::RecordingNegotiation> OnlyNegotiation() {
    const auto made = negotiations.Made();
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? nullptr : made[0].lock();
  }

  // Order matters: session is made from world and control is taken from session, and members are
  // initialised in the order of declaration.
  streamstest::StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  // Bound once, to the control of the first session. A test that replaces session must fetch the
  // control again with SessionControlOf, as the loops do with their local named recorded; this
  // reference would still mean the old session's.
  sessiontest::RecordingSessionControl& control = streamstest::SessionControlOf(*session);
  routingtest::NegotiationRecorder negotiations;
  std::shared_ptr<routingtest::RecordingRoutingOperations> operations =
      std::make_shared<routingtest::RecordingRoutingOperations>();
  oxnetwork::RoutingHandlerParts parts;
  std::shared_ptr<oxasiolib::RemoteSession> remote;
};

// The two flag values differ in the single bit 0x10000: with it the negotiation is version 2,
// without it version 1. The role follows the direction instead, 1 for outgoing and 2 for incoming,
// and the outgoing side is the one that starts at once and moves the encryption status to
// requested.
TEST_F(CommandHandlerRoutingTest, ThePartnersIdentifyChoosesVersionAndRole) {
  struct Case {
    const char* name;
    bool outgoing;
    std::uint32_t flags;
    std::int32_t version;
    std::int32_t role;
    int starts;
  };
  for (const Case& c :
       {Case{"incoming, version 1", false, 0x679B, 1, 2, 0}, Case{"incoming, version 2", false, 0x1679B, 2, 2, 0},
        Case{"outgoing, version 1", true, 0x679B, 1, 1, 1}, Case{"outgoing, version 2", true, 0x1679B, 2, 1, 1}}) {
    SCOPED_TRACE(c.name);
    session = world.Session();
    // The recorder outlives each case. Without this the second case would find two negotiations
    // and OnlyNegotiation() would fail.
    negotiations.negotiations.clear();
    CommandHandlerRouting& handler = Routed(c.outgoing, 100000002);
    Receive(Identify(100000002, c.flags));
    const auto negotiation = OnlyNegotiation();
    ASSERT_TRUE(negotiation);
    EXPECT_EQ(negotiation->version, c.version);
    EXPECT_EQ(negotiation->GetRole(), c.role);
    EXPECT_EQ(negotiation->starts.load(), c.starts);
    EXPECT_EQ(session->encryptionStatus.load(), c.outgoing ? oxnetwork::OXSessionInformation::kEncryptionRequested
                                                           : oxnetwork::OXSessionInformation::kEncryptionNone);
    EXPECT_EQ(session->partnerClientId[0], 100000002u);
    // The two stored words are words 4 and 5 of the identify record: the constant 41 and the
    // flags.
    EXPECT_EQ(session->partnerIdentifyWords[0], 41u);
    EXPECT_EQ(session->partnerIdentifyWords[1], c.flags);
    EXPECT_TRUE(handler.IsIdentified());
  }
}

// A second identify would overwrite the partner and start a second
// negotiation; the session stalls under version 2. It goes nowhere.
TEST_F(CommandHandlerRoutingTest, ALaterIdentifyIsDroppedBeforeAnythingSeesIt) {
  Routed(false, 100000002);
  Receive(Identify(100000002, 0x1679B));
  const std::uint32_t peerFlags = remote->GetPeerFlags();
  LogCapture log;
  std::size_t seen = 0;
  // Connected after the first identify has been handled, so the count covers the two later ones
  // and must stay at zero.
  session->carrierCommandReceiver->GetHooks().Observers().connect([&](const CCommand&) { ++seen; });
  // One repeat has no ID and the other has the right ID with version 1 flags. Both must be
  // dropped, so neither a different partner nor a matching one can alter what the first identify
  // settled.
  Receive(Identify(0, 0x679B));
  Receive(Identify(100000002, 0x679B));
  EXPECT_EQ(negotiations.Made().size(), 1u);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(session->partnerClientId[0], 100000002u);
  EXPECT_EQ(session->partnerIdentifyWords[1], 0x1679Bu);
  EXPECT_EQ(remote->GetPeerFlags(), peerFlags);
  EXPECT_TRUE(log.Contains(L"CommandHandlerRouting[" + std::to_wstring(remote->GetID()) +
                               L"]::ProcessGatewayCommand(): identify already received, ignored",
                           300));
}

// The negotiation would authenticate whichever device the router paired,
// while the user is shown the partner asked for.
TEST_F(CommandHandlerRoutingTest, AnIncomingClassicSessionEndsWhenAnotherPartnerIdentifies) {
  struct Case {
    const char* name;
    bool outgoing;
    std::uint32_t instantSupport;
    std::uint8_t localNetwork;
    std::uint32_t identified;
    bool ends;
  };
  // The check holds in both directions, and an ID of 0 counts as a mismatch. Sessions on the local
  // network and instant support sessions are exempt: there 100000003 is accepted although
  // 100000002 was requested.
  for (const Case& c : {Case{"incoming, another partner", false, 0, 0, 100000003, true},
                        Case{"incoming, no ID", false, 0, 0, 0, true},
                        Case{"incoming, the partner", false, 0, 0, 100000002, false},
                        Case{"outgoing, another partner", true, 0, 0, 100000003, true},
                        Case{"outgoing, no ID", true, 0, 0, 0, true},
                        Case{"outgoing, the partner", true, 0, 0, 100000002, false},
                        Case{"local network, another partner", true, 0, 1, 100000003, false},
                        Case{"instant support, another partner", false, 1, 0, 100000003, false}}) {
    SCOPED_TRACE(c.name);
    session = world.Session();
    session->instantSupportFlags = c.instantSupport;
    session->localNetwork = c.localNetwork;
    negotiations.negotiations.clear();
    Routed(c.outgoing, 100000002);
    auto& recorded = streamstest::SessionControlOf(*session);
    LogCapture log;
    Receive(Identify(c.identified, 0x679B));
    const std::wstring line = L"::HandleIdentify(): partner " + std::to_wstring(c.identified) +
                              L" is not the requested partner 100000002, session ended";
    EXPECT_EQ(log.Contains(line, 300), c.ends);
    // A mismatch ends the session once, with the value 24, and no negotiation is made for the
    // wrong partner.
    EXPECT_EQ(recorded.ends, c.ends ? std::vector<std::int32_t>{24} : std::vector<std::int32_t>{});
    EXPECT_EQ(negotiations.Made().size(), c.ends ? 0u : 1u);
    // On a mismatch the ID set by Routed() stays, so the wrong one is not taken over. In the
    // exempt cases the identified ID replaces it, which is why the requested ID is kept in a field
    // of its own.
    EXPECT_EQ(session->partnerClientId[0], c.ends ? 100000002u : c.identified);
    // The partner asked for stays what it was, whoever identified.
    EXPECT_EQ(session->requestedPartnerId, 100000002u);
  }
}

// A plain packet 1 before the cipher stands would carry commands to the GUI
// as the partner's (a type 7 names the partner the user sees), and the
// partner's real packet 1 would later be dropped as a repeat.
TEST_F(CommandHandlerRoutingTest, ARoutedSessionRefusesPlainDataWheneverItComes) {
  for (const bool identified : {false, true}) {
    SCOPED_TRACE(identified ? "after the partner's identify" : "before the partner's identify");
    session = world.Session();
    negotiations.negotiations.clear();
    Routed(false, 100000002);
    auto receiver = std::make_unique<oxnetwork::LegacyDataCmdReceiver>(*session, world.clock->Factory());
    // Taken before the pointer is moved into the session. Moving a unique_ptr leaves the object
    // where it is, so the reference stays good while this session owns the receiver.
    oxnetwork::LegacyDataCmdReceiver& legacy = *receiver;
    session->legacyDataCmdReceiver = std::move(receiver);
    if (identified) Receive(Identify(100000002, 0x679B));
    LogCapture log;
    // Packet 1, nothing acknowledged; 12 bytes of channel header and an OX command of type 7.
    std::vector<std::uint8_t> packet = {1, 0, 0, 0, 0, 0, 0, 0};
    // With the 8 bytes above, 12 of header and 2 of command, the packet is 22 bytes long. It is
    // numbered 1, the next number after a last received of 0, so the refusal is due to the
    // encryption status and not to a gap in the numbering.
    packet.insert(packet.end(), 12, 0);
    packet.insert(packet.end(), {7, 0});
    Receive(Carrier(98, packet));
    // The number must not be used up by the refused packet, so the tracer still stands at 0 and
    // packet 1 can be accepted later.
    EXPECT_EQ(session->packetTracer->lastReceived, 0u);
    EXPECT_EQ(legacy.RefusedForEncryption(), 1u);
    EXPECT_TRUE(log.Contains(L"::CmdData(): encryption status = 0", 300));
  }
}

TEST_F(CommandHandlerRoutingTest, TheNegotiationsOutcomeStartsTheLegacySenderOrEndsTheSession) {
  struct Case {
    const char* name;
    bool established;
    bool routerEnding;
  };
  for (const Case& c :
       {Case{"established", true, false}, Case{"failed", false, false},
        Case{"established, router carrier ending", true, true}, Case{"failed, router carrier ending", false, true}}) {
    SCOPED_TRACE(c.name);
    session = world.Session();
    negotiations.negotiations.clear();
    CommandHandlerRouting& handler = Routed(false, 100000002);
    auto& recorded = streamstest::SessionControlOf(*session);
    Receive(Identify(100000002, 0x679B));
    auto negotiation = OnlyNegotiation();
    ASSERT_TRUE(negotiation);
    if (c.routerEnding) {
      // Ends the router carrier between the identify and the outcome. After that neither outcome
      // may act: success starts no legacy sender and failure records no end.
      world.CarrierOf(*remote, CarrierType::Router)->EndCarrier(false, nullptr);
      world.Pump();
    }
    negotiation->Finish(c.established);
    // The handler gives up its negotiation during Finish(), while the object itself must survive
    // until that call has returned. The live count of 1 shows that it does.
    EXPECT_FALSE(handler.HasNegotiation());
    // Released once its own call has returned.
    EXPECT_EQ(negotiations.alive->load(), 1);
    // The test's own pointer has to go first, since it alone would hold the count at 1. The pump
    // then lets posted work drop what it still holds.
    negotiation.reset();
    world.Pump();
    EXPECT_EQ(negotiations.alive->load(), 0);
    const bool acts = !c.routerEnding;
    EXPECT_EQ(streamstest::LegacySender(*session).Starts(), acts && c.established ? 1 : 0);
    EXPECT_EQ(recorded.ends, acts && !c.established ? std::vector<std::int32_t>{24} : std::vector<std::int32_t>{});
  }
}

TEST_F(CommandHandlerRoutingTest, WithoutANegotiationTheSessionEnds) {
  // The factory now yields no negotiation. The handler must end the session with 24 rather than
  // carry on without encryption. The session is not replaced here, so control can be used
  // directly.
  negotiations.make = false;
  Routed(true, 100000002);
  LogCapture log;
  Receive(Identify(100000002, 0x679B));
  EXPECT_TRUE(log.Contains(L"::EncryptConnection(): no encryption negotiation of version 1", 300));
  EXPECT_EQ(control.ends, std::vector<std::int32_t>{24});
}

// One session takes the whole series of commands, so the recorded lists grow from step to step and
// the expected sizes depend on the order. A command inserted here can change the checks that
// follow it.
TEST_F(CommandHandlerRoutingTest, TheRoutersAndThePartnersCommandsReachTheirMembers) {
  Routed(true);
  const std::wstring id = std::to_wstring(remote->GetID());
  std::vector<std::uint8_t> mode(20, 0);
  // The first byte, 0x3C, is 60 and arrives as the timeout of 60. A record of 20 bytes is
  // accepted, while the 24 bytes sent next are refused with a log line and add no timeout.
  mode[0] = 0x3C;
  Receive(Carrier(23, mode));
  EXPECT_EQ(control.timeouts, std::vector<std::uint32_t>{60});
  {
    LogCapture log;
    Receive(Carrier(23, std::vector<std::uint8_t>(24, 0)));
    EXPECT_TRUE(log.Contains(L"CCommandReceiver[" + id + L"]::ReceivedCmdSessionMode(): invalid length=24", 300));
  }
  // Four bytes are enough for a reconnect. The 1 in the third byte arrives as the first value, and
  // the participant identifier stays at its default.
  Receive(Carrier(61, {0, 0, 1, 0}));
  ASSERT_EQ(control.reconnects.size(), 1u);
  EXPECT_EQ(control.reconnects[0].first, 1);
  EXPECT_EQ(control.reconnects[0].second, oxhelper::ParticipantIdentifier());
  {
    LogCapture log;
    // Each command is one byte short of what is accepted elsewhere in this test: 3 bytes instead
    // of 4 for command 61, and 11 instead of 12 for command 58.
    Receive(Carrier(61, {0, 0, 1}));
    Receive(Carrier(58, std::vector<std::uint8_t>(11, 0)));
    EXPECT_TRUE(log.Contains(L"CommandHandlerRouting[" + id + L"]::CmdPartnerReconnect(): Too short (3 Bytes)", 400));
    EXPECT_TRUE(log.Contains(
        L"CommandHandlerRouting[" + id + L"]::ProcessCarrierSwitch(): length < sizeof(tCarrierSwitch)", 300));
  }
  {
    LogCapture log;
    Receive(Carrier(91, {1, 2}));
    EXPECT_TRUE(log.Contains(L"CCommandReceiver[" + id + L"]::ReceiveCCommand(): Invalid Command CMD_DATA2", 400));
    // This end is recorded with 0, unlike the 24 used for identify and encryption failures. The
    // commands below still reach their members on the same session.
    EXPECT_EQ(control.ends, std::vector<std::int32_t>{0});
  }
  Receive(Carrier(58, std::vector<std::uint8_t>(12, 0)));
  Receive(Carrier(113, {2, 0}));
  Receive(Carrier(97, {1}));
  Receive(Carrier(72, {1}));
  Receive(Carrier(41));
  // Calls are compared in the order sent. The list has a single carrier switch, so the 11-byte
  // command 58 above never got as far as the operations.
  EXPECT_EQ(operations->Calls(),
            (std::vector<std::string>{"carrier switch 58", "deactivation 113", "udp 97", "udp 72", "switch to udp"}));
  Receive(Carrier(107, {1}));
  Receive(Carrier(116, std::vector<std::uint8_t>(32, 0)));
  Receive(Carrier(57, {1}));
  // Commands 107, 116 and 57 all go to the pseudo router, one entry each.
  EXPECT_EQ(sessiontest::PseudoRouter(*session).routed.size(), 3u);
  Receive(Carrier(98, {1}));
  EXPECT_EQ(sessiontest::LegacyReceiver(*session).received.size(), 1u);
  {
    LogCapture log;
    Receive(Carrier(64, {1}));
    // With the routable handler gone, commands 107 and 120 must end in the interface's defaults,
    // which log that they are not implemented, and must not touch the missing handler.
    session->pseudoRoutableCmdHandler.reset();
    Receive(Carrier(107, {1}));
    Receive(Carrier(120, {1}));
    EXPECT_FALSE(log.Contains(L"::CmdBandwidthTest: received CMD_BANDWIDTH_TEST for non-existing carrier", 200));
    EXPECT_TRUE(log.Contains(L"IProcessCommandHandler::CmdDataStream is not implemented", 400));
    EXPECT_TRUE(log.Contains(L"IProcessCommandHandler::ProcessRoutedData() not implemented", 400));
  }
}

TEST_F(CommandHandlerRoutingTest, ABandwidthTestNeedsItsCarrier) {
  Routed(true);
  LogCapture log;
  // Bypasses Receive(), which names the router carrier each time. The remote session was made with
  // a router carrier alone, so a test command that claims to come over UdpToRouter finds no
  // carrier, and the log names it by its number, 3.
  remote->ProcessCommand(Carrier(64, {1}), CarrierType::UdpToRouter);
  world.Pump();
  EXPECT_TRUE(log.Contains(L"CommandHandlerRouting[" + std::to_wstring(remote->GetID()) +
                               L"]::CmdBandwidthTest: received CMD_BANDWIDTH_TEST for non-existing carrier 3",
                           200));
}

TEST_F(CommandHandlerRoutingTest, TheRemoteSessionsEventsReachSessionControlAndTheGui) {
  CommandHandlerRouting& handler = Routed(true);
  handler.OnReconnectStarted();
  handler.OnReconnectedAsClient();
  handler.CmdNoPartnerConnect();
  world.Pump();
  // One message each comes from the start of the reconnect and from its completion. The missing
  // partner shows up separately, as the single box checked next.
  EXPECT_EQ(world.gui->All(2, 16).size(), 2u);
  const auto boxes = world.gui->All(1, 4);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->GetParamString(19).second, L"IDS_STATUS_MSG_NOROUTE_NoRoutingPartner");
  EXPECT_EQ(boxes[0]->GetParamString(18).second, L"IDS_ERROR_ERROR");
  // An incoming session shows no box.
  session->outgoing = 0;
  // The direction is read from the session at the time of the call, so changing it on a live
  // session is enough. The list of boxes is cumulative, and its size staying at 1 means that no
  // second box came.
  handler.CmdNoPartnerConnect();
  world.Pump();
  EXPECT_EQ(world.gui->All(1, 4).size(), 1u);
  // The end of the remote session finishes the session.
  world.CarrierOf(*remote, CarrierType::Router)->EndCarrier(true, nullptr);
  world.Pump();
  EXPECT_EQ(control.finishes, 1);
}

TEST_F(CommandHandlerRoutingTest, AnIdentifiedPartnerStartsAnInstantSupportSessionOrTheUdpCarrier) {
  struct Case {
    const char* name;
    std::uint32_t instantSupport;
    bool outgoing;
    bool useUdp;
    bool customServer;
    bool starts;
    bool udp;
  };
  // Instant support takes precedence: its case is outgoing with UDP allowed, yet no UDP carrier is
  // started. Otherwise UDP needs all three conditions, an outgoing session, the UDP setting on and
  // no custom server, and each of the remaining cases breaks one of them.
  for (const Case& c :
       {Case{"instant support", 2, true, true, false, true, false}, Case{"outgoing", 0, true, true, false, false, true},
        Case{"outgoing without UDP", 0, true, false, false, false, false},
        Case{"outgoing to a custom server", 0, true, true, true, false, false},
        Case{"incoming", 0, false, true, false, false, false}}) {
    SCOPED_TRACE(c.name);
    // The settings belong to the world and survive from case to case, so both are written each
    // time, before the handler is made.
    world.settings->SetProperty(oxclientbase::ClientSettingsKeys::useUDP, SettingsValue(c.useUdp), true,
                                oxhelper::ChangedByLogic);
    world.settings->SetProperty(oxhelper::GlobalSettingsKeys::Uses_CustomServer, SettingsValue(c.customServer), true,
                                oxhelper::ChangedByLogic);
    session = world.Session();
    session->instantSupportFlags = c.instantSupport;
    negotiations.negotiations.clear();
    operations->Clear();
    CommandHandlerRouting& handler = Routed(c.outgoing, 100000002);
    Receive(Identify(100000002, 0x679B));
    auto& recorded = streamstest::SessionControlOf(*session);
    EXPECT_EQ(recorded.starts.size(), c.starts ? 1u : 0u);
    if (c.starts) {
      // Routed() had made this handler active because the case is outgoing. Starting the instant
      // support session turns it passive, and its negotiation has role 2, as on an incoming
      // session.
      EXPECT_FALSE(handler.IsActive());
      EXPECT_EQ(OnlyNegotiation()->GetRole(), 2);
    }
    EXPECT_EQ(operations->Calls(), c.udp ? std::vector<std::string>{"start udp"} : std::vector<std::string>{});
  }
}

// An HTTP-fast connection that came up as plain HTTP makes the next
// connections use plain HTTP, when plain HTTP is allowed; nothing else does.
TEST_F(CommandHandlerRoutingTest, AnHttpFastConnectionThatIsPlainHttpFallsBack) {
  namespace MK = oxnetwork::MachineSettingsKeys;
  const auto http = static_cast<int>(oxhelper::CarrierTransport::Http);
  const auto tcp = static_cast<int>(oxhelper::CarrierTransport::Tcp);
  struct Case {
    const char* name;
    std::int32_t protocol;
    int transport;
    std::int32_t allowed;
    oxasiolib::ConnectResult result;
    std::int32_t after;
  };
  // The fallback turns protocol 2 into 1. 0xE is 0xF without its lowest bit, the bit of protocol
  // 1, so there the setting stays at 2. Each other unchanged case alters one more condition: the
  // transport, the connect result or the configured protocol.
  for (const Case& c : {Case{"fast, came as HTTP", 2, http, 0xF, oxasiolib::ConnectResult::Connected, 1},
                        Case{"fast, HTTP not allowed", 2, http, 0xE, oxasiolib::ConnectResult::Connected, 2},
                        Case{"fast, came as TCP", 2, tcp, 0xF, oxasiolib::ConnectResult::Connected, 2},
                        Case{"fast, failed", 2, http, 0xF, oxasiolib::ConnectResult::Failed, 2},
                        Case{"TCP", 8, http, 0xF, oxasiolib::ConnectResult::Connected, 8}}) {
    // Both entry points, for active and passive connects, must reach the same result, so each case
    // runs through both. The protocol is set again each time because the previous run may have
    // changed it.
    for (const bool outgoing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (outgoing ? ", active" : ", passive"));
      world.settings->SetProperty(MK::ConnectionProtocol, SettingsValue(c.protocol), true, oxhelper::ChangedByLogic);
      world.settings->SetProperty(MK::AllowedConnectionProtocols, SettingsValue(c.allowed), true,
                                  oxhelper::ChangedByLogic);
      session = world.Session();
      CommandHandlerRouting& handler = Routed(outgoing);
      // Has to be set before the connect result is handed over, since the handler compares the
      // transport the carrier really has with the protocol that was configured.
      world.CarrierOf(*remote, CarrierType::Router)->transportKind = c.transport;
      LogCapture log;
      if (outgoing) {
        handler.HandleConnectActive(c.result);
      } else {
        handler.HandleConnectPassive(oxhelper::tRequestConnect(), c.result);
      }
      world.Pump();
      EXPECT_EQ(world.settings->GetInt(MK::ConnectionProtocol), c.after);
      // The log line must appear exactly when the setting changed, which rules out a silent
      // fallback as well as a false report.
      EXPECT_EQ(log.Contains(
                    L"CommandHandlerRouting::HandleHttpFastResult: HTTPFast connection failed, fallback to HTTP", 200),
                c.after != c.protocol);
    }
  }
}

// A completion that waits for the handler's call on another thread; shared
// with the completion, so that a late call finds it.
struct CompletionProbe {
  // A promise takes one value, and a second set_value would throw in the thread that runs the
  // completion. The counter beside it prevents that and still shows repeated calls.
  std::promise<std::pair<bool, oxasiolib::ConnectResult>> result;
  std::atomic<int> calls{0};
  static CommandHandlerRouting::Completion Of(const std::shared_ptr<CompletionProbe>& probe) {
    return [probe](CommandHandlerRouting* handler, oxasiolib::ConnectResult connect) {
      // fetch_add returns the count before the call, so the first call sees 0 and sets the result,
      // while a second sees 1 and is merely counted. The handler is reduced to whether it was
      // null, so no pointer to it is kept after the call.
      if (probe->calls.fetch_add(1) == 0) probe->result.set_value({handler != nullptr, connect});
    };
  }
  // Can be called once per probe, because a promise hands out its future a single time.
  std::pair<bool, oxasiolib::ConnectResult> Wait() {
    auto future = result.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      // The opposite of the failure that the tests expect, so the comparison in the caller fails
      // too instead of passing on a timeout.
      return {true, oxasiolib::ConnectResult::Connected};
    }
    return future.get();
  }
};

class CommandHandlerRoutingConnectionTest : public ::testing::Test {
 protected:
  // The proxy configuration is process-wide, and a test here may have set it from this world's
  // settings. Clearing it keeps it from reaching the next test.
  ~CommandHandlerRoutingConnectionTest() override { oxnetwork::SetCurrentProxyConfiguration(nullptr); }
  streamstest::StreamsWorld world;
};

// No connection for the protocol: the caller hears of it once, posted.
TEST_F(CommandHandlerRoutingConnectionTest, WithoutAConnectionTheCompletionGetsAFailure) {
  // A configuration must be set, or creation would stop at the offline check tested below and
  // never get to choosing a connection.
  oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(world.settings));
  oxasiolib::RemoteSession::InstallFactoryHook();
  for (const int protocol : {3, 6}) {
    SCOPED_TRACE(protocol);
    auto session = world.Session();
    auto passive = std::make_shared<CompletionProbe>();
    auto active = std::make_shared<CompletionProbe>();
    LogCapture log;
    oxhelper::tRequestConnect record;
    record.SetRouterName("127.0.0.1");
    // The failure is reported twice over: the call returns nothing at once, and the completion
    // then gets a null handler with Failed. Passive and active sessions have separate probes, so
    // one cannot stand in for the other.
    EXPECT_FALSE(
        CommandHandlerRouting::CreatePassiveSession(record, protocol, session, {}, CompletionProbe::Of(passive)));
    EXPECT_FALSE(
        CommandHandlerRouting::CreateActiveSession(L"127.0.0.1", protocol, session, CompletionProbe::Of(active)));
    EXPECT_EQ(passive->Wait(), std::make_pair(false, oxasiolib::ConnectResult::Failed));
    EXPECT_EQ(active->Wait(), std::make_pair(false, oxasiolib::ConnectResult::Failed));
    EXPECT_TRUE(log.Contains(
        L"CommandHandlerRouting::CreateConnection(): no connection for protocol " + std::to_wstring(protocol), 300));
    // The session's weak link to a remote session must be empty, so a failed attempt leaves no
    // half-made remote session behind.
    EXPECT_TRUE(session->remoteSession.expired());
  }
}

TEST_F(CommandHandlerRoutingConnectionTest, OfflineNothingIsMade) {
  // No proxy configuration is what counts as offline. Protocol 1 is used so that the refusal comes
  // from that state and is logged as such, not as a missing connection.
  oxnetwork::SetCurrentProxyConfiguration(nullptr);
  auto session = world.Session();
  auto probe = std::make_shared<CompletionProbe>();
  LogCapture log;
  EXPECT_FALSE(CommandHandlerRouting::CreateActiveSession(L"127.0.0.1", 1, session, CompletionProbe::Of(probe)));
  EXPECT_EQ(probe->Wait(), std::make_pair(false, oxasiolib::ConnectResult::Failed));
  // Read after Wait() has returned, when the first call has been counted. A second completion that
  // had already come by then would show here as 2.
  EXPECT_EQ(probe->calls.load(), 1);
  EXPECT_TRUE(log.Contains(L"CommandHandlerRouting::CreateActiveSession: Oxbrindle is offline", 400));
}

}  // namespace
}  // namespace oxtest::command_handler_routing_test
