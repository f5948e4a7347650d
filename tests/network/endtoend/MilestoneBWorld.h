// Milestone B's world, shared by its end-to-end tests: the real network start
// in a child process, the master, keep-alive and router peers on loopback, the
// GUI side as a type-2 client of the command channel, and a scripted partner
// with its keys at the master and the device's keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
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
    ScriptedPartner::Options options;
    options.ownId = kPartner;
    options.deviceId = kDevice;
    options.identifyFlags = kFlagsV1;
    options.actionId = 7;
    if (adjust) adjust(options);
    partner = std::make_unique<ScriptedPartner>(options);
    peers.master.SetAccountKeys(kPartner, partner->ExchangeBlob(), partner->SignatureBlob());
    keysSet = partner->SetDeviceKeys(peers.master.PublicKeyOf(kDevice), peers.master.SignatureKeyOf(kDevice));
  }
  ~Device() { world.Stop(); }

  StartWorld world;
  RouterPeer router;
  std::shared_ptr<oxtest::TestClientEndpoint> gui;
  std::unique_ptr<ScriptedPartner> partner;
  bool started = false;
  bool loggedIn = false;
  bool keysSet = false;
};

// The partner's route request on the device's keep-alive channel, naming the
// device's router peer; true once the device has joined the router with it.
inline bool SendPartnersRouteRequest(Peers& peers, Device& device) {
  KeepAlivePeer::RouteRequest request;
  request.source = kDevice;
  request.remote = kPartner;
  const std::string routerName = device.router.Address();
  request.router = std::u16string(routerName.begin(), routerName.end());
  request.actionId = 7;
  request.dnsName = "dns.invalid";
  request.sessionData = peers.master.SignatureKeyOf(kPartner);
  if (!peers.keepAlive.SendRouteRequest(0, request)) return false;
  return oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(device.router), 22); });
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

}  // namespace oxtest::milestone_b
