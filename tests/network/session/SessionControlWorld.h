#pragma once
// The world of the session-control tests: a session table (SessionWorld) whose
// records get the product's session, carrier and direction control and
// watcher over recording doubles (ControlInitializer), a connection-guard
// table of the test's own, the network side's hub of the command channel on
// the test's io_context with the table as its session collaborators, a
// scripted GUI process connected in the process's OS session, client
// settings, and real remote sessions with role carriers. Every timer runs on
// a manual clock; Pump runs what is ready.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionHubCollaborators.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/transport/RoleCarrier.h"
#include "transport/session/RemoteSession.h"

namespace oxtest::sessiontest {

class ControlWorld {
 public:
  // What makes the records' members, given the world's options.
  using InitializerMaker =
      std::function<std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(const ControlMembersOptions& options)>;

  // The direction controls hold at most maxHeldBytes of the partner's
  // commands; the records get ControlInitializer's members unless a maker is given.
  explicit ControlWorld(std::size_t maxHeldBytes = oxnetwork::DirectionControl::kMaxHeldBytes,
                        InitializerMaker maker = {})
      : osSession(oxhelper::GetCurrentSessionId()),
        settings(std::make_shared<oxnetwork::MachineSettings>()),
        clock(ManualClock::Create()),
        guard(std::make_shared<oxnetwork::CConnectionGuard>()) {
    oxhelper::SetLogLevel(50);
    oxclientbase::SetClientSettingsInstance(settings);
    ControlMembersOptions options;
    options.guard = guard;
    options.environment.io = &io;
    options.environment.timers = clock->Factory();
    options.maxHeldBytes = maxHeldBytes;
    if (!maker) {
      maker = [](const ControlMembersOptions& made) {
        return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new ControlInitializer(made));
      };
    }
    sessions = std::make_unique<SessionWorld>([options, maker] { return maker(options); });
    hub = oxnetwork::CInterProcessNetwork::Create(settings, io, clock->Factory());
    oxnetwork::HubCollaborators collaborators;
    oxnetwork::AddSessionCollaborators(collaborators, sessions->manager, guard);
    hub->RegisterCollaborators(collaborators);
    oxnetwork::SetInterProcessNetwork(hub);
    gui = Connect(2, 4242);
  }

  ~ControlWorld() {
    // Carriers hold their session: end them so that both go.
    for (const auto& remote : remotes) {
      for (const auto& carrier : remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    }
    Pump();
    remotes.clear();
    hub->Stop();
    Pump();
    oxnetwork::SetInterProcessNetwork(nullptr);
    oxclientbase::SetClientSettingsInstance(nullptr);
  }

  void Pump() { ScriptedChannelClient::Pump(io); }

  // A client process of the type through the whole handshake, in the OS session.
  std::unique_ptr<ScriptedChannelClient> Connect(std::uint32_t type, std::int32_t processId) {
    auto client = std::make_unique<ScriptedChannelClient>(io);
    client->Connect(*hub->GetIntraProcessServer());
    ScriptedChannelClient::Registration registration;
    registration.processType = type;
    registration.processId = processId;
    registration.session = static_cast<std::uint32_t>(osSession);
    client->Handshake(registration);
    client->ClearReceived();
    return client;
  }

  // A record of the table in the OS session, served by the GUI process.
  std::shared_ptr<oxnetwork::OXSessionInformation> Session(bool outgoing = false) {
    auto session = sessions->manager->CreateSessionInformation(0, 0, false);
    session->osSessionId = osSession;
    session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
    session->outgoing = outgoing ? 1 : 0;
    return session;
  }

  // A remote session of this world with a role carrier of each role given
  // (activated, the first one carrying the session), attached to the record.
  // The remote session gets its handler and producers from the callbacks.
  std::shared_ptr<oxasiolib::RemoteSession> Remote(oxnetwork::OXSessionInformation& session,
                                                   std::vector<oxhelper::CarrierType> roles,
                                                   const oxasiolib::ConnectCallbacks& callbacks = {},
                                                   int direction = oxasiolib::IRemoteSession::Direction_Incoming) {
    auto remote = std::make_shared<oxasiolib::RemoteSession>(direction, callbacks,
                                                             oxasiolib::RemoteSession::Environment{&io, clock->Factory()});
    for (const oxhelper::CarrierType role : roles) {
      auto carrier = transporttest::RoleCarrier::Create(remote, role);
      carrier->Activate();
      remote->AddCarrier(carrier);
    }
    remotes.push_back(remote);
    session.remoteSession = remote;
    session.remoteSessionId = remote->GetID();
    return remote;
  }
  static std::shared_ptr<transporttest::RoleCarrier> CarrierOf(oxasiolib::RemoteSession& remote,
                                                                oxhelper::CarrierType role) {
    return std::dynamic_pointer_cast<transporttest::RoleCarrier>(remote.GetCarrierContainer().GetCarrierByRole(role));
  }

  // A command of the GUI side for the session (parameter 252), to the network side.
  void SendFromGui(ScriptedChannelClient& client, oxhelper::BCommand command,
                   const oxnetwork::OXSessionInformation& session) {
    command.AddParamUInt(252, session.sessionId);
    client.Send(command, 1);
    Pump();
  }

  boost::asio::io_context io;
  const std::int32_t osSession;
  std::shared_ptr<oxnetwork::MachineSettings> settings;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<oxnetwork::CConnectionGuard> guard;
  std::unique_ptr<SessionWorld> sessions;
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::unique_ptr<ScriptedChannelClient> gui;
  std::vector<std::shared_ptr<oxasiolib::RemoteSession>> remotes;
};

// A command of a class and type, made as a command's own constructor makes it.
inline oxhelper::BCommand Command(std::uint8_t type, std::uint8_t commandClass) {
  return oxhelper::BCommand(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
}

// The bytes of a parameter.
inline std::vector<std::uint8_t> ParamBytes(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple param = command.GetParam(id);
  if (param.first == 0) return {};
  return std::vector<std::uint8_t>(param.second.get(), param.second.get() + param.first);
}

// The 8-byte wire form of a participant.
inline std::vector<std::uint8_t> ParticipantBytes(const oxhelper::ParticipantIdentifier& identifier) {
  const auto bytes = identifier.ToParamBytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace oxtest::sessiontest
