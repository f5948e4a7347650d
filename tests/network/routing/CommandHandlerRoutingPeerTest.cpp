/*
 * Drives CommandHandlerRouting over loopback connections against a router peer and checks what it
 * puts on the wire, how it reports the connect and how it brings up the session encryption. A test
 * opens an incoming or outgoing session, a partner leg joins the same router, the router pairs the
 * two, and the partner's identify makes the handler create a negotiation. Results are read from
 * the router's frame log, the completion counters, the session record and its recording control.
 * Settings, proxy configuration and handler parts are process-wide, so the fixture installs them
 * before a session opens and takes them back once it has ended. Tests that loop over cases call
 * NextSession between rounds, because counters and control belong to one session.
 */
#include "network/routing/CommandHandlerRouting.h"

#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CAESEncryption.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "encryption/crypto/CEncryption.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/session/CreateNegotiateEncryption.h"
#include "network/session/NegotiateEncryptionV1.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/network/routing/OutgoingSessionIntroduction.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/master/MasterTestMid.h"
#include "tests/peers/partner/ScriptedPartner.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/session/RemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::command_handler_routing_peer_test {
namespace {

using namespace oxtest::peers;
using oxnetwork::CommandHandlerRouting;

// In the frames the IDs are little-endian: 100000001 is 0x05F5E101 and shows up as 01 E1 F5 05,
// and the partner's as 02 E1 F5 05.
constexpr std::uint32_t kDevice = 100000001;
constexpr std::uint32_t kPartner = 100000002;

// What a session reported through its completion. The fields are atomic because the completion
// runs off the test's thread while the test polls them.
struct Completions {
  // Counts calls instead of flagging one, so that a second report for the same session is noticed.
  std::atomic<int> calls{0};
  // The ConnectResult as a number: the tests expect 1 when the router listens and 2 when nothing
  // does. 0 is the start value, before any report.
  std::atomic<int> result{0};
  std::atomic<bool> handler{false};
};

// Holds one session at a time with its completions. The negotiations are recorded fakes unless a
// test swaps in real ones with UseNegotiations before it opens a session.
class CommandHandlerRoutingPeerTest : public ::testing::Test {
 protected:
  // Everything global goes in here, before a test can create a session. The record then names
  // device and partner, since the handler checks the identified partner against
  // requestedPartnerId.
  CommandHandlerRoutingPeerTest() {
    oxnetwork::SetGlobalMachineSettings(world.settings);
    oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(world.settings));
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxnetwork::RoutingHandlerParts parts;
    parts.createNegotiation = negotiations.Factory();
    CommandHandlerRouting::SetParts(parts);
    session->ownDeviceId = kDevice;
    session->partnerClientId = {kPartner, kPartner};
    session->requestedPartnerId = kPartner;
  }
  // The body runs before the members are destroyed, so the session can still use the world while
  // it shuts down. A session that was never opened, or is already gone, gives no remote object and
  // needs no wait.
  ~CommandHandlerRoutingPeerTest() override {
    // The session ends before its world goes.
    if (const auto remote = session->LockRemoteSessionObject()) {
      remote->DisconnectAndEndSession(1);
      EXPECT_TRUE(WaitForControl([](auto& control) { return control.finishes == 1; }));
    }
    // The globals are cleared after the session has finished, so that a running handler does not
    // lose its settings midway and the next test does not inherit these.
    CommandHandlerRouting::SetParts({});
    oxnetwork::SetCurrentProxyConfiguration(nullptr);
    oxnetwork::SetGlobalMachineSettings(nullptr);
  }

  CommandHandlerRouting::Completion Probe() {
    // The lambda owns a share of the current Completions. When NextSession puts a new object in
    // place, a late call from the old session still lands in the old one and cannot disturb the
    // next round's count.
    return [probe = completions](CommandHandlerRouting* handler, oxasiolib::ConnectResult result) {
      probe->handler = handler != nullptr;
      probe->result = static_cast<int>(result);
      // Counted last: a test that sees calls == 1 can then rely on handler and result having been
      // stored already.
      ++probe->calls;
    };
  }
  // Opens an incoming session from a route record with the device as source and the partner as
  // remote. The action ID 7 is found again at the end of the record the handler sends to the
  // router. It returns without waiting for the connect; the Probe completion reports that.
  std::shared_ptr<oxasiolib::IRemoteSession> Passive(const std::string& router, const std::string& dnsName = {}) {
    oxhelper::tRequestConnect record;
    record.SourceClientID = kDevice;
    record.RemoteClientID = kPartner;
    record.SetRouterName(router);
    record.ActionID = 7;
    return CommandHandlerRouting::CreatePassiveSession(record, 1, session, dnsName, Probe());
  }
  // The device's own public key blobs (exchange, signature); empty when they do not export.
  static std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> OwnKeyBlobs() {
    // Makes the key pairs of this process, so blobs exported before a later call to this helper
    // may no longer match. The tests call it once, at their start.
    oxhelper::CEncryption::GeneratePrivateKeys();
    std::vector<std::uint8_t> blobs[2];
    // Selector 0 exports the exchange key and selector 1 the signature key, which gives the order
    // of the returned pair.
    for (int selector : {0, 1}) {
      blobs[selector].resize(oxhelper::CEncryption::kPublicKeyBlobLength);
      std::uint32_t length = static_cast<std::uint32_t>(blobs[selector].size());
      // A failed export leaves an empty vector, which the callers' first assertion turns into a
      // test failure instead of a negotiation on a zeroed key.
      if (!oxhelper::CEncryption::ExportOwnPublicKey(selector, blobs[selector].data(), length)) blobs[selector].clear();
    }
    return {blobs[0], blobs[1]};
  }
  // The real negotiations, on these key and text services.
  static oxnetwork::NegotiationEnvironment UseNegotiations(std::shared_ptr<oxnetwork::INegotiationServices> services) {
    // Replaces the fixture's recorder for sessions opened from now on. The environment is returned
    // so that a test can build a second negotiation, the partner's, on the same services.
    oxnetwork::NegotiationEnvironment environment;
    environment.services = std::move(services);
    oxnetwork::RoutingHandlerParts parts;
    parts.createNegotiation = oxnetwork::MakeNegotiationFactory(environment);
    CommandHandlerRouting::SetParts(parts);
    return environment;
  }
  // Ends the current session and starts the next round with a fresh record.
  void NextSession() {
    // The old session has to finish before the record is replaced: WaitForControl looks at the
    // control of the current record, so after the swap it would watch the wrong session.
    if (const auto remote = session->LockRemoteSessionObject()) {
      remote->DisconnectAndEndSession(1);
      EXPECT_TRUE(WaitForControl([](auto& control) { return control.finishes == 1; }));
    }
    session = world.Session();
    session->ownDeviceId = kDevice;
    session->partnerClientId = {kPartner, kPartner};
    session->requestedPartnerId = kPartner;
    // A fresh object brings the count back to 0. The old one lives on as long as the ended
    // session's completion, or a test, holds it.
    completions = std::make_shared<Completions>();
  }
  // The partner's end of the session, on a client of the test.
  std::shared_ptr<PeerConnection> Partner(RouterPeer& router, PeerClient& client, std::uint32_t flags) {
    // Identifies (10), sends the route record (11) and then the session mode (23), the same order
    // as the device's outgoing introduction. The client belongs to the caller and has to outlive
    // the leg.
    auto leg = client.Connect(router.Endpoint());
    EXPECT_TRUE(leg);
    WireIdentify identify;
    identify.clientId = kPartner;
    identify.flags = flags;
    leg->SendIdentify(identify, false);
    WireRouteRecord record;
    // The mirror image of the device's record: source and remote are swapped, while router name
    // and action ID 7 agree with what Passive uses.
    record.source = kPartner;
    record.remote = kDevice;
    record.routerName = router.Address();
    record.actionId = 7;
    leg->SendV1(11, WireRouteRecordBody(record));
    std::vector<std::uint8_t> mode(20, 0);
    mode[0] = 0x3C;
    leg->SendV1(23, mode);
    return leg;
  }
  // The device's outgoing session to the router, connected and introduced
  // (10, 11, 23) and reading, as the session's creator leaves it; empty when
  // a step failed.
  std::shared_ptr<oxasiolib::IRemoteSession> Outgoing(const RouterPeer& router) {
    // Widening character by character is enough here, as a numeric address is plain ASCII.
    const std::string host = router.Address();
    const auto remote =
        CommandHandlerRouting::CreateActiveSession(std::wstring(host.begin(), host.end()), 1, session, Probe());
    // The introduction is written to the connection, so the connect has to be reported as
    // successful first. Result 2, or no report in time, gives an empty pointer and the caller's
    // ASSERT fails.
    if (!remote || !Eventually([this] { return completions->calls.load() == 1; }) || completions->result.load() != 1) {
      return nullptr;
    }
    if (!routingtest::IntroduceOutgoingSession(*remote, kDevice, kPartner, router.Address())) return nullptr;
    return remote;
  }
  std::vector<FrameRecord> FromDevice(const RouterPeer& router) {
    std::vector<FrameRecord> frames;
    for (const FrameRecord& frame : router.Log()->Frames(FrameDirection::In)) {
      // Connection 1 is the first leg the router accepted. That is the device only while no
      // partner has connected before it, so use this helper in tests without such a race.
      if (frame.connection == 1) frames.push_back(frame);
    }
    return frames;
  }

  // The session control of the current record (a recording one).
  sessiontest::RecordingSessionControl& Control() { return streamstest::SessionControlOf(*session); }
  // Polls until the check holds or Eventually gives up. The check runs under the control's mutex,
  // because session threads write to it; it must not lock that mutex again or call back into
  // WaitForControl.
  template <class Check>
  bool WaitForControl(Check check) {
    return Eventually([this, check] {
      auto& control = Control();
      std::lock_guard lock(control.mutex);
      return check(control);
    });
  }

  // Declared first because session is made from it during initialisation; it is also destroyed
  // last, after the session and the completions.
  streamstest::StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  routingtest::NegotiationRecorder negotiations;
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
};

TEST_F(CommandHandlerRoutingPeerTest, AnIncomingSessionIntroducesTheDeviceAndHandsTheRouteRecordOver) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  ASSERT_TRUE(router.Listening());
  LogCapture log;
  const std::string address = router.Address();
  const auto remote = Passive(address);
  ASSERT_TRUE(remote);
  EXPECT_TRUE(log.Contains(L"CommandHandlerRouting[" + std::to_wstring(remote->GetID()) +
                               L"]::CreatePassiveSession(): incoming session via " +
                               std::wstring(address.begin(), address.end()) + L", protocol Tcp",
                           100));
  // The frames arrive after Passive has returned, so the test waits for two incoming ones before
  // it takes the list. The identify and the route record are what it expects.
  ASSERT_TRUE(router.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
    std::size_t in = 0;
    for (const FrameRecord& frame : frames) in += frame.direction == FrameDirection::In ? 1 : 0;
    return in >= 2;
  }));
  const auto frames = FromDevice(router);
  ASSERT_GE(frames.size(), 2u);
  ASSERT_EQ(frames[0].Type(), 10);
  // The sizes are asserted, not just expected, since the byte ranges below would run past a
  // shorter body.
  ASSERT_EQ(frames[0].body.size(), 32u);
  EXPECT_EQ(WireHex({frames[0].body.begin(), frames[0].body.begin() + 4}), "01 E1 F5 05");
  // Three little-endian 32-bit values from offset 12: 2, 41 (0x29) and the flags 0x1679F. The
  // flags include the bit 0x10000, by which a partner's identify selects version 2 in a later
  // test.
  EXPECT_EQ(WireHex({frames[0].body.begin() + 12, frames[0].body.begin() + 24}), "02 00 00 00 29 00 00 00 9F 67 01 00");
  ASSERT_EQ(frames[1].Type(), 22);
  ASSERT_EQ(frames[1].body.size(), 48u);
  EXPECT_EQ(WireHex({frames[1].body.begin(), frames[1].body.begin() + 8}), "01 E1 F5 05 02 E1 F5 05");
  // Bytes 44 to 47 of the 48 are the action ID from Passive, 7 in little-endian order. The byte
  // before them is 0.
  EXPECT_EQ(WireHex({frames[1].body.begin() + 43, frames[1].body.end()}), "00 07 00 00 00");
  ASSERT_TRUE(Eventually([this] { return completions->calls.load() == 1; }));
  EXPECT_TRUE(completions->handler.load());
  EXPECT_EQ(completions->result.load(), 1);
  EXPECT_TRUE(router.Problems().empty());
  EXPECT_EQ(streamstest::MetricsOf(*session).subscribed.size(), 1u);
}

TEST_F(CommandHandlerRoutingPeerTest, WithNothingListeningTheConnectFails) {
  LoopbackBlock block;
  LogCapture log;
  // No router is created on this block, so the address has no listener. A session object still
  // comes back: the failure is reported through the completion, not by an empty return value.
  const auto remote = Passive(block.Address(3).to_string());
  ASSERT_TRUE(remote);
  ASSERT_TRUE(Eventually([this] { return completions->calls.load() == 1; }));
  EXPECT_EQ(completions->result.load(), 2);
  EXPECT_TRUE(log.Contains(
      L"CommandHandlerRouting[" + std::to_wstring(remote->GetID()) + L"]::HandleConnectPassive(): connect failed!",
      300));
  // Leaves time for a wrong second report to arrive; checking the count at once would miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(completions->calls.load(), 1);
}

// The router's DNS name replaces the record's router name only when
// "ConnectToDNSNames" is set and the name is not empty.
TEST_F(CommandHandlerRoutingPeerTest, TheDnsNameReplacesTheRoutersNameWhenAskedFor) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  // Nothing listens at the record's router name.
  const std::string recordName = block.Address(4).to_string();
  // One combination of setting and name; viaDnsName says which of the two hosts the handler is
  // expected to use.
  struct Case {
    bool useDnsNames;
    std::string dnsName;
    bool viaDnsName;
  };
  // Setting on with a name goes to the router and connects. Setting off with the same name, or
  // setting on with an empty one, stays with the record's name, where nobody listens.
  for (const Case& c : {Case{true, router.Address(), true}, Case{false, router.Address(), false},
                        Case{true, "", false}}) {
    SCOPED_TRACE(c.useDnsNames ? "ConnectToDNSNames, name " + c.dnsName : "not ConnectToDNSNames");
    world.settings->SetProperty(oxnetwork::MachineSettingsKeys::ConnectToDNSNames, SettingsValue(c.useDnsNames), true,
                                oxhelper::ChangedByLogic);
    LogCapture log;
    const auto remote = Passive(recordName, c.dnsName);
    ASSERT_TRUE(remote);
    const std::string host = c.viaDnsName ? router.Address() : recordName;
    EXPECT_TRUE(log.Contains(L"]::CreatePassiveSession(): incoming session via " +
                                 std::wstring(host.begin(), host.end()) + L", protocol Tcp",
                             100));
    ASSERT_TRUE(Eventually([this] { return completions->calls.load() == 1; }));
    // The connect result confirms what the log line claims: result 1 is possible only through the
    // DNS name, as the record's own address refuses.
    EXPECT_EQ(completions->result.load(), c.viaDnsName ? 1 : 2);
    NextSession();
  }
}

// An outgoing session only connects: the session's creator introduces it.
TEST_F(CommandHandlerRoutingPeerTest, AnOutgoingSessionConnectsAndReportsOnce) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "router listens" : "nothing listens");
    const std::string host = listening ? router.Address() : block.Address(4).to_string();
    const std::wstring wideHost(host.begin(), host.end());
    // The router serves both rounds and keeps closed legs in its list, so each round compares with
    // the count at its start. The listening round adds one leg, the other adds none.
    const std::size_t legsBefore = router.Legs().size();
    LogCapture log;
    const auto remote = CommandHandlerRouting::CreateActiveSession(wideHost, 1, session, Probe());
    ASSERT_TRUE(remote);
    EXPECT_TRUE(log.Contains(L"CommandHandlerRouting[" + std::to_wstring(remote->GetID()) +
                                 L"]::CreateActiveSession(): outgoing session to 100000002 via " + wideHost +
                                 L", protocol Tcp",
                             100));
    EXPECT_TRUE(static_cast<CommandHandlerRouting*>(remote->GetCommandHandler())->IsActive());
    EXPECT_EQ(session->remoteSessionId, remote->GetID());
    ASSERT_TRUE(Eventually([this] { return completions->calls.load() == 1; }));
    EXPECT_TRUE(completions->handler.load());
    EXPECT_EQ(completions->result.load(), listening ? 1 : 2);
    // The "connect failed!" line is the incoming path's. An outgoing session leaves the report to
    // its completion, even when the result is 2.
    EXPECT_FALSE(log.Contains(L"connect failed!", 300));
    // The session ends; once the router has seen its connection close, every
    // frame the session sent has arrived, and none of the next case has.
    const std::shared_ptr<Completions> reported = completions;
    // Replaces completions, which is why the old object was kept above: the check after it proves
    // that ending a session does not report a second time.
    NextSession();
    EXPECT_EQ(reported->calls.load(), 1);
    if (!listening) {
      EXPECT_EQ(router.Legs().size(), legsBefore);
      continue;
    }
    ASSERT_TRUE(Eventually([&] {
      const auto legs = router.Legs();
      return legs.size() == legsBefore + 1 && legs.back().closed;
    }));
    // Asks for the frames of this round's connection alone. Other frame types are allowed;
    // identify, route record and session mode would mean that the handler introduced itself.
    for (const FrameRecord& frame : router.Log()->Frames(FrameDirection::In, router.Legs().back().connection)) {
      EXPECT_TRUE(frame.Type() != RouterPeer::kIdentify && frame.Type() != RouterPeer::kRequestConnect &&
                  frame.Type() != RouterPeer::kSessionMode)
          << "the handler introduced the session: " << frame.Type();
    }
  }
}

// The partner's identify comes first through the router; the device answers
// it as the responder and waits. A later identify goes nowhere.
TEST_F(CommandHandlerRoutingPeerTest, ThePairedPartnersIdentifyChoosesTheNegotiation) {
  // The two flag values differ in the bit 0x10000 alone: 0x679B without it gives version 1,
  // 0x1679B with it gives version 2.
  for (const auto& [flags, version] : {std::pair<std::uint32_t, std::int32_t>{0x679B, 1}, {0x1679B, 2}}) {
    SCOPED_TRACE(version);
    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    PeerClient partnerClient;
    ASSERT_TRUE(Passive(router.Address()));
    auto partner = Partner(router, partnerClient, flags);
    ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
    ASSERT_TRUE(Eventually([this] { return negotiations.Made().size() == 1; }));
    // The recorder holds its negotiations weakly, so a successful lock also shows that the handler
    // keeps this one alive.
    const auto negotiation = negotiations.Made()[0].lock();
    ASSERT_TRUE(negotiation);
    EXPECT_EQ(negotiation->version, version);
    EXPECT_EQ(negotiation->GetRole(), 2);
    // As responder the device has nothing to send first, so the handler creates the negotiation
    // without starting it and waits for the partner's request.
    EXPECT_EQ(negotiation->starts.load(), 0);
    EXPECT_EQ(session->partnerClientId[0], kPartner);
    ASSERT_TRUE(WaitForControl([](auto& control) { return control.timeouts == std::vector<std::uint32_t>{60}; }));
    // Captured from here on, so the line found below must come from the second identify.
    LogCapture log;
    WireIdentify again;
    again.flags = 0x679B;
    partner->SendIdentify(again, false);
    ASSERT_TRUE(
        Eventually([&] { return log.Contains(L"::ProcessGatewayCommand(): identify already received, ignored", 300); }));
    // Still the one from the first identify: a repeated identify must not replace a negotiation
    // under way, whatever its flags say.
    EXPECT_EQ(negotiations.Made().size(), 1u);
    EXPECT_TRUE(router.Problems().empty());
    NextSession();
    // The next round again waits for exactly one recorded negotiation. Without this the list would
    // hold two by then and the wait would time out.
    negotiations.negotiations.clear();
  }
}

// The router pairs the device with a device of its own, which would get the
// session keys and play the partner; in both directions the session ends.
TEST_F(CommandHandlerRoutingPeerTest, APartnerOtherThanTheRequestedOneEndsTheSession) {
  for (const bool outgoing : {false, true}) {
    SCOPED_TRACE(outgoing ? "outgoing" : "incoming");
    LoopbackBlock block;
    RouterPeer::Options options;
    WireIdentify other;
    other.clientId = 100000003;
    other.flags = 0x679B;
    // Swaps the identify on its way to the device. The partner leg still joins with its true ID,
    // so the pairing succeeds and the device alone sees 100000003.
    options.replaceIdentifyTo[kDevice] = other;
    RouterPeer router(block, options);
    PeerClient partnerClient;
    LogCapture log;
    if (outgoing) {
      ASSERT_TRUE(Outgoing(router));
    } else {
      ASSERT_TRUE(Passive(router.Address()));
    }
    Partner(router, partnerClient, 0x679B);
    // The vector is compared as a whole: exactly one end with code 24. A second end or another
    // code fails the wait.
    ASSERT_TRUE(WaitForControl([](auto& control) { return control.ends == std::vector<std::int32_t>{24}; }));
    EXPECT_TRUE(log.Contains(
        L"::HandleIdentify(): partner 100000003 is not the requested partner 100000002, session ended", 300));
    // The partner is checked before a negotiation is created, so no key exchange begins with the
    // wrong device.
    EXPECT_TRUE(negotiations.Made().empty());
    NextSession();
  }
}

// The device as responder of the first version behind the router: the
// partner's request (made by a requester of this process, whose own keys
// stand for the partner's) is confirmed and the session cipher stands.
TEST_F(CommandHandlerRoutingPeerTest, TheDeviceConfirmsThePartnersEncryptionRequest) {
  // One set of keys plays both sides: the exchange blob is given to the requester as its partner's
  // public key, the signature blob to the device as the requester's.
  const auto [publicBlob, signatureBlob] = OwnKeyBlobs();
  ASSERT_FALSE(publicBlob.empty() || signatureBlob.empty());
  const oxnetwork::NegotiationEnvironment environment =
      UseNegotiations(std::make_shared<negotiationtest::RecordingNegotiationServices>());
  session->partnerSignatureKey = oxhelper::CByteArrayWrapper(signatureBlob.data(), signatureBlob.size());

  boost::asio::io_context io;
  negotiationtest::NegotiationEnd partnerEnd(io, 9, kDevice);
  partnerEnd.record->partnerPublicKey = oxhelper::CByteArrayWrapper(publicBlob.data(), publicBlob.size());
  negotiationtest::Outcomes partnerOutcomes;
  auto requester = oxnetwork::NegotiateEncryptionV1::Create(partnerOutcomes.Completion(), *partnerEnd.record,
                                                            oxnetwork::NegotiateEncryptionBase::kRoleRequester,
                                                            partnerEnd.remote->GetStrand(), environment);
  // The request is ready as soon as Start returns, so it can be taken at once, before router and
  // device session exist.
  requester->Start();
  const std::vector<oxhelper::CCommand> request = partnerEnd.TakeSent();
  ASSERT_EQ(request.size(), 1u);

  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  PeerClient partnerClient;
  ASSERT_TRUE(Passive(router.Address()));
  auto partner = Partner(router, partnerClient, 0x679B);
  ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
  // The body is passed on unchanged; the real negotiation made it, and the partner leg only puts
  // it into a frame of type 93.
  partner->SendV1(93, std::vector<std::uint8_t>(request[0].GetData(), request[0].GetData() + request[0].GetLength()));
  ASSERT_TRUE(router.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
    for (const FrameRecord& frame : frames) {
      // Only the device sends 94 (either leg may be the router's first).
      if (frame.direction == FrameDirection::In && frame.Type() == 94) return true;
    }
    return false;
  })) << router.Log()->Dump();
  ASSERT_TRUE(Eventually([this] { return session->encryptionStatus.load() == 1; }));
  EXPECT_TRUE(session->sessionEncryption);
  // The requester has no connection of its own to the router, so the device's confirmation is
  // handed to it directly. Its single result of true shows that it accepts the answer.
  partnerEnd.record->carrierCommandReceiver->ReceiveCCommand(oxhelper::CCommand(94));
  EXPECT_EQ(partnerOutcomes.results, std::vector<bool>{true});
  {
    auto& control = Control();
    std::lock_guard lock(control.mutex);
    EXPECT_TRUE(control.ends.empty());
  }
  EXPECT_TRUE(router.Problems().empty());
}

// The device as responder against the scripted partner on its own keys, one
// session per switch: a sound request is confirmed (94) and the partner's
// stream, past its check bytes, decrypts on the record's cipher; a request
// with a broken field or check value is refused (95) and activates nothing;
// a data command before the request changes nothing.
TEST_F(CommandHandlerRoutingPeerTest, TheDeviceAnswersTheScriptedPartnersRequest) {
  const auto [publicBlob, signatureBlob] = OwnKeyBlobs();
  ASSERT_FALSE(publicBlob.empty() || signatureBlob.empty());
  UseNegotiations(std::make_shared<negotiationtest::RecordingNegotiationServices>());

  using Switch = ScriptedPartner::Switch;
  // Each switch with the answer the device must give. DataMidNegotiation expects 94, since the
  // early data must not spoil the sound request that follows it.
  const struct {
    Switch switchTo;
    std::uint16_t answer;
  } cases[] = {
      {Switch::None, 94},
      {Switch::BadMode, 95},
      {Switch::BadKeyLength, 95},
      {Switch::BadCheckValue, 95},
      {Switch::DataMidNegotiation, 94},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.switchTo));
    ScriptedPartner::Options options;
    options.ownId = kPartner;
    options.deviceId = kDevice;
    options.switchTo = c.switchTo;
    // A new partner for every round, which is why its signature key is put into the fresh session
    // record again below.
    ScriptedPartner partner(options);
    ASSERT_TRUE(partner.SetDeviceKeys(publicBlob, signatureBlob));
    session->partnerSignatureKey =
        oxhelper::CByteArrayWrapper(partner.SignatureBlob().data(), partner.SignatureBlob().size());

    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    ASSERT_TRUE(Passive(router.Address()));
    ASSERT_TRUE(partner.JoinActive(router.Endpoint(), router.Address()));
    ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
    partner.SendRequest();
    // Waits for either answer, so that a wrong one fails the comparison below with its value
    // instead of running into the time-out.
    ASSERT_TRUE(partner.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
      for (const FrameRecord& frame : frames) {
        if (frame.direction == FrameDirection::In && (frame.Type() == 94 || frame.Type() == 95)) return true;
      }
      return false;
    })) << partner.Log()->Dump();
    std::uint16_t answer = 0;
    for (const FrameRecord& frame : partner.Log()->Frames(FrameDirection::In)) {
      if (frame.Type() == 94 || frame.Type() == 95) answer = frame.Type();
    }
    EXPECT_EQ(answer, c.answer);
    if (c.answer == 94) {
      ASSERT_TRUE(Eventually([this] { return session->encryptionStatus.load() == 1; }));
      ASSERT_TRUE(session->sessionEncryption);
      const auto keys = partner.Keys();
      ASSERT_TRUE(keys);
      oxtest::peers::partnercrypto::OfbStream sending(keys->sending);
      std::uint8_t check[5] = {};
      // The check value has used the first 5 bytes of the key stream, so the stream must be moved
      // on by as much. In OFB the position depends on the byte count alone, so zeros do as input.
      sending.Apply(check, sizeof check);
      const std::vector<std::uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      std::vector<std::uint8_t> data = sending.Apply(plain);
      // Decrypts in place. A stream position off by one byte would already garble the data, so the
      // comparison proves position as well as keys.
      ASSERT_TRUE(session->sessionEncryption->Decrypt(data.data(), 16, 0));
      EXPECT_EQ(data, plain);
    } else {
      EXPECT_NE(session->encryptionStatus.load(), 1);
    }
    EXPECT_TRUE(router.Problems().empty());
    NextSession();
  }
}

// The master's key answers for the partner, given at once on the caller's thread.
class PartnerKeyServices : public oxnetwork::INegotiationServices {
 public:
  PartnerKeyServices(std::vector<std::uint8_t> publicKey, std::vector<std::uint8_t> signatureKey)
      : publicKey_(std::move(publicKey)), signatureKey_(std::move(signatureKey)) {}
  // The requested account ID is ignored and the answer is given before the call returns, so the
  // negotiation must cope with being called back from inside its own request.
  void GetPublicKey(PublicKeyAnswer answer, std::int32_t) override { answer({1, publicKey_}); }
  void GetSignatureKey(SignatureKeyAnswer answer, std::int32_t) override { answer({1, signatureKey_}); }
  void SendStatusInfoToGUI(std::int32_t, const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void SendStatusErrorToGUI(std::int32_t, const std::wstring&, const std::wstring&, const std::wstring&) override {}

 private:
  // Set once and const, so the session's threads can read the keys without a lock.
  const std::vector<std::uint8_t> publicKey_;
  const std::vector<std::uint8_t> signatureKey_;
};

// The device as requester (its outgoing session, introduced by the test)
// against the scripted partner's passive leg: the partner reads the device's
// 93 on its own keys and confirms, and what the device then encrypts
// decrypts on the partner's receiving stream past the check bytes; a partner
// that refuses (95 or 96) leaves the encryption off and the session ends.
TEST_F(CommandHandlerRoutingPeerTest, TheScriptedPartnerAnswersTheDevicesRequest) {
  const auto [publicBlob, signatureBlob] = OwnKeyBlobs();
  ASSERT_FALSE(publicBlob.empty() || signatureBlob.empty());

  using Switch = ScriptedPartner::Switch;
  // None is the partner that confirms; the other two refuse with 95 and 96 and must have the same
  // effect on the device.
  for (const Switch switchTo : {Switch::None, Switch::Answer95, Switch::Answer96}) {
    SCOPED_TRACE(static_cast<int>(switchTo));
    ScriptedPartner::Options options;
    options.ownId = kPartner;
    options.deviceId = kDevice;
    options.switchTo = switchTo;
    ScriptedPartner partner(options);
    ASSERT_TRUE(partner.SetDeviceKeys(publicBlob, signatureBlob));
    // The services hand out this round's partner keys, so they have to be installed before
    // Outgoing creates the session.
    UseNegotiations(std::make_shared<PartnerKeyServices>(partner.ExchangeBlob(), partner.SignatureBlob()));

    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    ASSERT_TRUE(Outgoing(router));
    ASSERT_TRUE(partner.JoinPassive(router.Endpoint(), router.Address()));
    ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));

    // Set once the partner has received the 93 and read it with its own keys. checkOk then tells
    // whether the check value in it was right.
    ASSERT_TRUE(Eventually([&] { return partner.DeviceRequest().has_value(); })) << partner.Log()->Dump();
    EXPECT_TRUE(partner.DeviceRequest()->checkOk);
    if (switchTo == Switch::None) {
      ASSERT_TRUE(Eventually([this] { return session->encryptionStatus.load() == 1; }));
      ASSERT_TRUE(session->sessionEncryption);
      const auto keys = partner.Keys();
      ASSERT_TRUE(keys);
      oxtest::peers::partnercrypto::OfbStream receiving(keys->receiving);
      std::uint8_t check[5] = {};
      // Skips the 5 check bytes of the device's request, so that the partner's stream stands where
      // the device's next encrypted byte begins.
      receiving.Apply(check, sizeof check);
      const std::vector<std::uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      std::vector<std::uint8_t> data = plain;
      ASSERT_TRUE(session->sessionEncryption->Encrypt(data.data(), 16, 0));
      // OFB XORs with the key stream, so the same Apply that encrypts on one side decrypts on the
      // other.
      EXPECT_EQ(receiving.Apply(data), plain);
    } else {
      // Any recorded end will do; the code is not compared.
      ASSERT_TRUE(WaitForControl([](auto& control) { return !control.ends.empty(); }));
      EXPECT_NE(session->encryptionStatus.load(), 1);
    }
    EXPECT_TRUE(router.Problems().empty());
    NextSession();
  }
}

// A partner that reads the device's request and never answers: the first
// version has no time-out, so the device's requester waits as long as the
// session lasts (neither completed nor ended, whatever time passes), and the
// session's end lets it go.
TEST_F(CommandHandlerRoutingPeerTest, TheDevicesRequestWaitsForASilentPartnerUntilTheSessionEnds) {
  const auto [publicBlob, signatureBlob] = OwnKeyBlobs();
  ASSERT_FALSE(publicBlob.empty() || signatureBlob.empty());
  ScriptedPartner::Options options;
  options.ownId = kPartner;
  options.deviceId = kDevice;
  options.switchTo = ScriptedPartner::Switch::Silence;
  ScriptedPartner partner(options);
  ASSERT_TRUE(partner.SetDeviceKeys(publicBlob, signatureBlob));
  oxnetwork::NegotiationEnvironment environment;
  environment.services = std::make_shared<PartnerKeyServices>(partner.ExchangeBlob(), partner.SignatureBlob());
  // The factory runs when the partner's identify is handled, on a session thread, while the test
  // reads made from its own.
  std::mutex madeMutex;
  // Held weakly on purpose: a strong pointer would keep the negotiation alive, and the last check,
  // that the session's end releases it, could not succeed.
  std::weak_ptr<oxnetwork::NegotiateEncryptionBase> made;
  auto completed = std::make_shared<std::atomic<int>>(0);
  oxnetwork::RoutingHandlerParts parts;
  // Wraps the real factory to count completions and remember the negotiation. It refers to locals
  // of this test, yet stays installed until the fixture's destructor, so no further session may be
  // opened after the test body has ended.
  parts.createNegotiation = [&, factory = oxnetwork::MakeNegotiationFactory(environment)](
                                oxnetwork::NegotiateEncryptionBase::Completion completion,
                                oxnetwork::OXSessionInformation& record, std::int32_t version, std::int32_t role,
                                oxasiolib::IRemoteSession::Strand strand) {
    // Holds the counter by shared ownership, because the negotiation may drop its completion later
    // than the test drops its locals. The result is passed on, so the handler behaves as usual.
    auto counted = [completed, completion = std::move(completion)](bool established) {
      ++*completed;
      completion(established);
    };
    auto negotiation = factory(std::move(counted), record, version, role, std::move(strand));
    std::lock_guard lock(madeMutex);
    made = negotiation;
    return negotiation;
  };
  CommandHandlerRouting::SetParts(parts);

  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  auto remote = Outgoing(router);
  ASSERT_TRUE(remote);
  ASSERT_TRUE(partner.JoinPassive(router.Endpoint(), router.Address()));
  ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
  ASSERT_TRUE(Eventually([&] { return partner.DeviceRequest().has_value(); })) << partner.Log()->Dump();
  // Returns a strong pointer that lives just for the expression using it, so a check does not
  // prolong the negotiation's life.
  auto negotiation = [&] {
    std::lock_guard lock(madeMutex);
    return made.lock();
  };
  ASSERT_TRUE(negotiation());
  // Moves the world's clock on by ten minutes, which would fire a time-out set on it; the short
  // real sleep then lets such a handler run before the checks.
  world.clock->Advance(boost::posix_time::minutes(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(negotiation());
  EXPECT_EQ(completed->load(), 0);
  EXPECT_NE(session->encryptionStatus.load(), 1);
  {
    auto& control = Control();
    std::lock_guard lock(control.mutex);
    EXPECT_TRUE(control.ends.empty());
  }
  remote->DisconnectAndEndSession(1);
  ASSERT_TRUE(WaitForControl([](auto& control) { return control.finishes == 1; }));
  // The test's own reference goes first, so that it cannot be what keeps the session, its handler
  // and the negotiation alive.
  remote.reset();
  EXPECT_TRUE(Eventually([&] { return !negotiation(); }));
  EXPECT_TRUE(router.Problems().empty());
}

// The device asks the master for the partner's key, by the partner's ID,
// through the product's master connector: as requester its exchange key, as
// responder its signature key. The master peer answers the blobs it holds for
// that account (not the device's own upload), and the negotiation with the
// scripted partner on them succeeds.
TEST_F(CommandHandlerRoutingPeerTest, TheDeviceNegotiatesWithThePartnersKeysFromTheMaster) {
  const auto [publicBlob, signatureBlob] = OwnKeyBlobs();
  ASSERT_FALSE(publicBlob.empty() || signatureBlob.empty());
  LoopbackBlock masterBlock;
  MasterPeer master(masterBlock, 1);
  ASSERT_TRUE(master.Listening());
  world.settings->SetProperty(oxnetwork::MachineSettingsKeys::AllowedConnectionProtocols, SettingsValue(std::int32_t{8}),
                              false, oxhelper::ChangedByLogic);
  // Points the master connector at the test's master peer. The settings and the device's account
  // are in place before the first session asks for a key.
  world.settings->SetProperty(oxhelper::GlobalSettingsKeys::Gatewayname,
                              SettingsValue(oxhelper::StringToWString(master.Host())), false, oxhelper::ChangedByLogic);
  world.settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, SettingsValue(static_cast<std::int32_t>(kDevice)),
                              false, oxhelper::ChangedByLogic);
  mastertest::PublishedMid mid({{0, L"mac0"}, {1, L"mid1"}}, 1);
  master.SetAccountKeys(kDevice, publicBlob, signatureBlob);
  // The product's services: the master connector and the process's hub.
  UseNegotiations(nullptr);

  for (const bool deviceRequests : {true, false}) {
    SCOPED_TRACE(deviceRequests ? "device requests" : "device responds");
    ScriptedPartner::Options options;
    options.ownId = kPartner;
    options.deviceId = kDevice;
    ScriptedPartner partner(options);
    ASSERT_TRUE(partner.SetDeviceKeys(publicBlob, signatureBlob));
    // The partner has new keys in each round, so the master's entry for its account is replaced
    // before the session starts. The test leaves the session record without a partner key, which
    // makes the device ask.
    master.SetAccountKeys(kPartner, partner.ExchangeBlob(), partner.SignatureBlob());
    // The master's list keeps growing over both rounds; only requests from this index on belong to
    // this one.
    const std::size_t before = master.Requests().size();

    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    if (deviceRequests) {
      ASSERT_TRUE(Outgoing(router));
      ASSERT_TRUE(partner.JoinPassive(router.Endpoint(), router.Address()));
      ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
      ASSERT_TRUE(Eventually([&] { return partner.DeviceRequest().has_value(); })) << partner.Log()->Dump();
      EXPECT_TRUE(partner.DeviceRequest()->checkOk);
    } else {
      ASSERT_TRUE(Passive(router.Address()));
      ASSERT_TRUE(partner.JoinActive(router.Endpoint(), router.Address()));
      ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
      partner.SendRequest();
    }
    ASSERT_TRUE(Eventually([this] { return session->encryptionStatus.load() == 1; })) << partner.Log()->Dump();
    std::vector<std::string> asked;
    const std::vector<MasterPeer::Request> requests = master.Requests();
    for (std::size_t r = before; r < requests.size(); ++r) {
      const auto function = requests[r].parameters.find("f");
      const auto account = requests[r].parameters.find("clientid");
      // Other requests to the master may lack these parameters. They are skipped, as are functions
      // that do not ask for a key.
      if (function == requests[r].parameters.end() || account == requests[r].parameters.end()) continue;
      if (function->second == "GetPublicKey" || function->second == "GetSignatureKey") {
        asked.push_back(function->second + " " + account->second);
      }
    }
    // Exactly one key request is allowed: "GetPublicKey 100000002" when the device requests,
    // "GetSignatureKey 100000002" when it responds. A repeated request, the other key or the
    // device's own ID fails.
    EXPECT_EQ(asked, std::vector<std::string>{(deviceRequests ? "GetPublicKey " : "GetSignatureKey ") +
                                              std::to_string(kPartner)});
    EXPECT_TRUE(router.Problems().empty());
    NextSession();
  }
  // Stops the connector's worker while the master peer, a local of this test, still exists and the
  // fixture's settings are still installed.
  oxhelper::StopMasterConnectWorker();
}

}  // namespace
}  // namespace oxtest::command_handler_routing_peer_test
