// Milestone B's world, shared by its end-to-end tests: the real network start
// in a child process, the master, keep-alive and router peers on loopback, the
// GUI side as a type-2 client of the command channel, and a scripted partner
// with its keys at the master and the device's keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "encryption/certificates/CertificateData.h"
#include "encryption/securenetwork/SecureNetworkFactory.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SecureNetwork.h"
#include "network/startup/OXRouterClock.h"
#include "platform/LittleEndian.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/network/startup/StartupPeers.h"
#include "tests/peers/partner/ScriptedPartner.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/support/Eventually.h"

namespace oxtest::milestone_b {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;
using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;
using peers::MasterPeer;
using peers::RouterPeer;
using peers::ScriptedPartner;
using startworld::ConnectGui;
using startworld::InChild;
using startworld::Peers;
using startworld::StartWorld;

constexpr std::uint32_t kDevice = MasterPeer::kFirstAccountId;  // the first registration
constexpr std::uint32_t kPartner = kDevice + 1;
constexpr std::uint32_t kFlagsV1 = 0x679B;  // without bit 16

// The frames the device sent to the router (on the connection whose identify
// names the device), their types in order.
inline std::vector<std::uint16_t> DeviceTypesAtRouter(const RouterPeer& router) {
  const std::vector<FrameRecord> frames = router.Log()->Frames(FrameDirection::In);
  std::optional<std::size_t> device;
  for (const FrameRecord& frame : frames) {
    if (frame.Type() == 10 && frame.body.size() >= 4 && oxplatform::GetUInt32LE(frame.body.data()) == kDevice) {
      device = frame.connection;
      break;
    }
  }
  std::vector<std::uint16_t> types;
  for (const FrameRecord& frame : frames) {
    if (device && frame.connection == *device) types.push_back(frame.Type());
  }
  return types;
}

inline bool Contains(const std::vector<std::uint16_t>& types, std::uint16_t type) {
  for (std::uint16_t t : types) {
    if (t == type) return true;
  }
  return false;
}

// How many frames of a type the router got, from every connection.
inline std::size_t RouterFramesIn(const RouterPeer& router, std::uint16_t type) {
  std::size_t count = 0;
  for (const FrameRecord& frame : router.Log()->Frames(FrameDirection::In)) count += frame.Type() == type;
  return count;
}

inline bool PartnerGot(const ScriptedPartner& partner, std::uint16_t type) {
  for (const FrameRecord& frame : partner.Log()->Frames(FrameDirection::In)) {
    if (frame.Type() == type) return true;
  }
  return false;
}

// Session commands to the GUI: started, the status of a connection request, ended.
constexpr int kSessionStarted = 1;
constexpr int kConnectStatus = 2;
constexpr int kSessionEnded = 4;

// The session commands of one type the GUI got, in order.
inline std::vector<std::shared_ptr<oxhelper::BCommand>> GuiSessionCommands(const oxtest::TestClientEndpoint& gui, int type) {
  std::vector<std::shared_ptr<oxhelper::BCommand>> found;
  for (const auto& command : gui.SessionCommands()) {
    if (command->GetCommandType() == type) found.push_back(command);
  }
  return found;
}

inline bool DeviceHasSession(std::uint32_t sessionId) {
  for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    if (session->sessionId == sessionId) return true;
  }
  return false;
}

// The one session of the device whose encryption is active.
inline bool EncryptionActive() {
  for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    if (session->encryptionStatus.load() == oxnetwork::OXSessionInformation::kEncryptionActive) return true;
  }
  return false;
}

// The scripted partner of these worlds (by default the first version, action
// 7), its keys at the master under its own ID; `keysSet` tells whether it took the device's keys.
inline std::unique_ptr<ScriptedPartner> MakePartner(MasterPeer& master,
                                                    const std::function<void(ScriptedPartner::Options&)>& adjust,
                                                    bool& keysSet) {
  ScriptedPartner::Options options;
  options.ownId = kPartner;
  options.deviceId = kDevice;
  options.identifyFlags = kFlagsV1;
  options.actionId = 7;
  if (adjust) adjust(options);
  auto partner = std::make_unique<ScriptedPartner>(options);
  master.SetAccountKeys(options.ownId, partner->ExchangeBlob(), partner->SignatureBlob());
  keysSet = partner->SetDeviceKeys(master.PublicKeyOf(kDevice), master.SignatureKeyOf(kDevice));
  return partner;
}

// The device started, its GUI connected and logged in; the partner's keys are
// at the master and the device's at the partner.
struct Device {
  // `adjust` may change the partner's options (its identify flags for the
  // second version of the negotiation, say) before the partner is made.
  explicit Device(Peers& peers, const std::function<void(ScriptedPartner::Options&)>& adjust = {})
      : world(oxhelper::StringToWString(peers.master.Host())), router(peers.block, RouterPeer::Options()) {
    startworld::SetMilestoneASettings(world);
    world.Set(GK::ClientID, std::int32_t{0});
    world.Set(MK::ConnectToDNSNames, false);
    started = world.Start();
    gui = ConnectGui();
    loggedIn = oxtest::Eventually([&] { return world.settings->GetBool(CK::Is_Logged_In); });
    partner = MakePartner(peers.master, adjust, keysSet);
  }
  ~Device() { world.Stop(); }

  StartWorld world;
  RouterPeer router;
  std::shared_ptr<startworld::GuiEndpoint> gui;
  std::unique_ptr<ScriptedPartner> partner;
  bool started = false;
  bool loggedIn = false;
  bool keysSet = false;
};

// The same route request for a world that makes its device otherwise: true
// once the device has joined the given router with it.
inline bool SendPartnersRouteRequestTo(Peers& peers, RouterPeer& router) {
  KeepAlivePeer::RouteRequest request;
  request.source = kDevice;
  request.remote = kPartner;
  const std::string routerName = router.Address();
  request.router = std::u16string(routerName.begin(), routerName.end());
  request.actionId = 7;
  request.dnsName = "dns.invalid";
  request.sessionData = peers.master.SignatureKeyOf(kPartner);
  if (!peers.keepAlive.SendRouteRequest(0, request)) return false;
  return oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(router), 22); });
}

// The partner's route request on the device's keep-alive channel, naming the
// device's router peer; true once the device has joined the router with it.
inline bool SendPartnersRouteRequest(Peers& peers, Device& device) {
  return SendPartnersRouteRequestTo(peers, device.router);
}

// The partner's route request answered, the partner joined as the active
// side and its request for encryption settled: the session's ID as the GUI
// learnt it, once the device's encryption is active and the partner holds
// its streams; none when a step did not come.
inline std::optional<std::uint32_t> EncryptedIncomingSession(Peers& peers, Device& device) {
  if (!SendPartnersRouteRequest(peers, device)) return std::nullopt;
  if (!device.partner->JoinActive(device.router.Endpoint(), device.router.Address())) return std::nullopt;
  if (!oxtest::Eventually([&] { return PartnerGot(*device.partner, 10); })) return std::nullopt;
  device.partner->SendRequest();
  // The second version asks the router clock, whose request waits on the
  // world's manual timers at no delay.
  if (!oxtest::Eventually([&] {
        device.world.clock->Advance(boost::posix_time::seconds(0));
        return EncryptionActive() && device.partner->Keys().has_value();
      })) {
    return std::nullopt;
  }
  if (!oxtest::Eventually([&] { return !GuiSessionCommands(*device.gui, kSessionStarted).empty(); })) {
    return std::nullopt;
  }
  return GuiSessionCommands(*device.gui, kSessionStarted).front()->GetParamUInt(252).second;
}

// The settings the GUI got again with the value it had got last (once each):
// a value sent to and fro. A setting reaches the GUI when it changes.
inline std::vector<std::wstring> EchoedSettings(const startworld::GuiEndpoint& gui) {
  std::map<std::wstring, ::SettingsValue> last;
  std::set<std::wstring> echoed;
  for (const auto& [name, value] : gui.SettingValues()) {
    const auto before = last.find(name);
    if (before != last.end() && oxhelper::SettingsValueEquals(before->second, value)) echoed.insert(name);
    last[name] = value;
  }
  return std::vector<std::wstring>(echoed.begin(), echoed.end());
}

// ---- the partner's own route request, the relay, the GUI's beacons ----

constexpr std::uint32_t kFlagsV2 = kFlagsV1 | 0x10000;

// The keep-alive peer relays every route the master peer grants to the
// partner's device (RSA-sealed to the key the device uploaded, when asked).
inline void RelayGrants(Peers& peers, MasterPeer::Routes& routes,
                        std::optional<KeepAlivePeer::Sealing> sealing = std::nullopt) {
  if (sealing == KeepAlivePeer::Sealing::Rsa) peers.keepAlive.SetDevicePublicKey(peers.master.PublicKeyOf(kDevice));
  routes.onGrant = [&peers, sealing](const MasterPeer::Grant& grant) {
    KeepAlivePeer::GrantedRoute route;
    route.requester = grant.id1;
    route.partner = grant.id2;
    route.routeValue = grant.routeValue;
    route.router = grant.router;
    route.dnsName = grant.dnsName;
    route.requesterSignatureKey = peers.master.SignatureKeyOf(grant.id1);
    peers.keepAlive.RelayGrant(route, sealing);
  };
}

inline boost::asio::ip::tcp::endpoint MasterEndpoint(const Peers& peers) {
  return {boost::asio::ip::make_address(peers.master.Host()), MasterPeer::kMasterPort};
}

// The device's only session; empty when it has none or more.
inline std::shared_ptr<oxnetwork::OXSessionInformation> OnlyDeviceSession() {
  const auto sessions = oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1);
  return sessions.size() == 1 ? sessions.front() : nullptr;
}

// The GUI-state beacons the GUI got: kind, active, value.
struct Beacon {
  std::int32_t kind = 0;
  bool active = false;
  std::int32_t value = 0;
  bool operator==(const Beacon&) const = default;
};
inline std::vector<Beacon> GuiBeacons(const startworld::GuiEndpoint& gui) {
  std::vector<Beacon> beacons;
  for (const auto& command : gui.Beacons()) {
    beacons.push_back(
        {command->GetParamInt(1).second, command->GetParamBool(2).second, command->GetParamInt(3).second});
  }
  return beacons;
}

// The master requests of one function.
inline std::vector<MasterPeer::Request> RequestsOf(const MasterPeer& master, const std::string& function) {
  std::vector<MasterPeer::Request> found;
  for (const auto& request : master.Requests()) {
    const auto f = request.parameters.find("f");
    if (f != request.parameters.end() && f->second == function) found.push_back(request);
  }
  return found;
}

// The device's machine certificate, signed by the keep-alive peer's
// certificate service once the router time is known (the second version's
// handshake speaks with it); false when it did not come.
inline bool DeviceCertified(StartWorld& world) {
  const auto client = std::dynamic_pointer_cast<oxnetwork::CKeepAliveClientClient>(
      Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  if (!client || !oxtest::Eventually([&] {
        world.clock->Advance(boost::posix_time::seconds(0));
        return !client->GetRouterClock()->GetRouterTime().is_not_a_date_time();
      })) {
    return false;
  }
  const oxencrypt::SecureNetworkFactory factory = oxencrypt::GetSecureNetworkFactory();
  const auto network = factory ? std::dynamic_pointer_cast<oxnetwork::SecureNetwork>(factory()) : nullptr;
  if (!network) return false;
  struct Answer {
    std::mutex mutex;
    std::optional<bool> valid;
  };
  const auto answer = std::make_shared<Answer>();
  network->GetCertificateData([answer](const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper&) {
    std::lock_guard lock(answer->mutex);
    answer->valid = data.certificate.IsValid();
  });
  bool valid = false;
  oxtest::Eventually([&] {
    std::lock_guard lock(answer->mutex);
    valid = answer->valid.value_or(false);
    return answer->valid.has_value();
  });
  return valid;
}

// The GUI's connection request (session command 2, kind 1) to the partner text given.
inline void SendConnectionRequest(startworld::GuiEndpoint& gui, const std::wstring& partner, std::int32_t sessionId,
                                  std::int32_t requestId) {
  oxhelper::BCommand request(2);
  request.SetCommandClass(2);
  request.AddParamString(1, partner);
  request.AddParamInt(13, 1);
  request.AddParamInt(252, sessionId);
  request.AddParamInt(255, requestId);
  static_cast<oxinterprocessbase::InterProcessBase&>(gui).SendCommand(request, 1);
}

}  // namespace oxtest::milestone_b
