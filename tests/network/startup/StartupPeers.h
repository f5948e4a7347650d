#pragma once
// The peers and GUI helpers of the network start's scenarios with peers: the
// master and the keep-alive server (time and certificate services) on
// loopback, milestone A's settings, the GUI side as a type-2 client of the
// command channel.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/BasicIOService.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/runtime/CException.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/UserSettings.h"
#include "ipc/ControlCommandType.h"
#include "ipc/InterProcessShared.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxtest::startworld {

using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;
using peers::MasterPeer;

// The functions of the master requests, in order, and whether a ping came first.
inline std::vector<std::string> MasterFunctions(const MasterPeer& master) {
  std::vector<std::string> functions;
  for (const MasterPeer::Request& request : master.Requests()) {
    const auto f = request.parameters.find("f");
    functions.push_back(f == request.parameters.end() ? "?" : f->second);
  }
  return functions;
}

inline std::size_t CountOf(const std::vector<std::string>& functions, const std::string& function) {
  std::size_t count = 0;
  for (const std::string& f : functions) count += f == function;
  return count;
}

inline std::vector<std::uint16_t> InTypes(const peers::FrameLog& log) {
  std::vector<std::uint16_t> types;
  for (const FrameRecord& frame : log.Frames(FrameDirection::In)) types.push_back(frame.Type());
  return types;
}

inline constexpr char kRouterTime[] = "20260102T030405";

// The peers of one device run: master, keep-alive server with its time and
// certificate services; every peer's frames are printed when the run failed.
struct Peers {
  Peers() : master(block, 1), keepAlive(block, [] {
              KeepAlivePeer::Options options;
              options.host = 4;
              options.port = 5938;
              return options;
            }()) {
    KeepAlivePeer::TimeService time;
    time.text = kRouterTime;
    keepAlive.SetTimeService(time);
    peers::CertificateService::Options options;
    options.routerTime = kRouterTime;
    certificates = std::make_unique<peers::CertificateService>(keepAlive, options);
    master.SetKeepAliveEndpoint(keepAlive.Endpoint().address().to_string() + ":5938");
    master.SetGatewayName(master.Host());
  }
  ~Peers() {
    if (startworld::ScenarioFailed()) {
      std::fprintf(stderr, "master:\n%s\nkeep-alive:\n%s\n", master.Log()->Dump().c_str(),
                   keepAlive.Log()->Dump().c_str());
    }
  }
  peers::LoopbackBlock block;
  MasterPeer master;
  KeepAlivePeer keepAlive;
  std::unique_ptr<peers::CertificateService> certificates;
};

// Milestone A's settings on top of the start's world.
inline void SetMilestoneASettings(StartWorld& world) {
  world.Set(GK::UseTestMasterKeys, true);
  world.Set(MK::AllowedConnectionProtocols, std::int32_t{8});
  world.Set(MK::ConnectionProtocol, std::int32_t{8});
  world.Set(CK::useUDP, false);
}

// The GUI side: a type-2 client of the command channel. A GUI process keeps
// the setting values the network side sends in a copy of its own; it never
// hands them to the network side's settings. In this test process both sides
// would reach the one settings instance, and the network side sends back
// every value it is handed, so the plain client's way (which hands them on)
// would keep the two sending one value to and fro for ever. This client
// records them instead, and keeps the GUI-state beacons whole.
class GuiEndpoint : public oxtest::TestClientEndpoint {
 public:
  using TestClientEndpoint::TestClientEndpoint;

  void ProcessControlCommand(const CommandPtr& command) override {
    if (command->GetCommandType() == oxhelper::Control_SettingValue) {
      const std::wstring name = command->GetParamString(oxshared::UserSettings::kParamName).second;
      ::SettingsValue value;
      try {
        value = command->GetParamAny(oxshared::UserSettings::kParamValue, oxshared::UserSettings::kParamValueDescriptor)
                    .second;
      } catch (const oxhelper::CException&) {
      }
      std::lock_guard lock(m_guiMutex);
      m_settingValues.emplace_back(name, std::move(value));
      return;
    }
    if (command->GetCommandType() == oxhelper::Control_GUIState) {
      std::lock_guard lock(m_guiMutex);
      m_beacons.push_back(command);
    }
    TestClientEndpoint::ProcessControlCommand(command);
  }

  // The setting values that came, by name and value, in order.
  std::vector<std::pair<std::wstring, ::SettingsValue>> SettingValues() const {
    std::lock_guard lock(m_guiMutex);
    return m_settingValues;
  }
  // The GUI-state beacons that came (control commands of type 54), in order.
  std::vector<CommandPtr> Beacons() const {
    std::lock_guard lock(m_guiMutex);
    return m_beacons;
  }

 private:
  mutable std::mutex m_guiMutex;
  std::vector<std::pair<std::wstring, ::SettingsValue>> m_settingValues;
  std::vector<CommandPtr> m_beacons;
};

// Like the application once its window stands, the GUI takes the held-back
// commands (all but a few control types wait until it does), so that session
// commands reach it.
inline std::shared_ptr<GuiEndpoint> ConnectGui() {
  oxinterprocessbase::ClientEndpointCollaborators collaborators;
  collaborators.service = &oxhelper::GetIOService();
  auto endpoint = oxshared::InterProcessShared::Create<GuiEndpoint>(2, collaborators);
  endpoint->StartIntraProcessConnection(*oxnetwork::GetInterProcessNetwork(), oxhelper::GetIOService());
  endpoint->StartQueuedCommandProcessing(true);
  return endpoint;
}

}  // namespace oxtest::startworld
