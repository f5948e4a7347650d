#pragma once
// A routed session without sockets or a command-channel hub, for the fuzz
// target and the benchmark: a session table whose records get the product's
// senders and receivers over StreamsInitializer's doubles, and remote
// sessions on the world's io_context with a role carrier for the router,
// whose handler is the routing handler with a recording negotiation and
// recorded remote-session operations. Every timer of the remote sessions runs
// on a manual clock. Pump runs what is ready.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <utility>

#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/CTerminalServer.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/ManualClock.h"
#include "tests/transport/RoleCarrier.h"
#include "transport/session/RemoteSession.h"

namespace oxtest::routingtest {

struct RoutedSessionWorld {
  // What a record's initializer is made of; StreamsInitializer's when empty.
  using InitializerMaker = std::function<std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(
      const sessiontest::ControlMembersOptions&, std::shared_ptr<oxhelper::IUtcClock>)>;

  explicit RoutedSessionWorld(std::size_t maxHeldBytes = oxnetwork::DirectionControl::kMaxHeldBytes,
                              InitializerMaker maker = {})
      : clock(std::make_shared<sessiontest::SteppingUtcClock>()),
        table(nullptr, clock, [this] { return manager->GetOSSessionControl(); }) {
    sessiontest::ControlMembersOptions options;
    options.guard = std::make_shared<oxnetwork::CConnectionGuard>();
    options.environment.io = &io;
    options.maxHeldBytes = maxHeldBytes;
    if (!maker) {
      maker = [](const sessiontest::ControlMembersOptions& made, std::shared_ptr<oxhelper::IUtcClock> utc) {
        return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(
            new streamstest::StreamsInitializer(made, std::move(utc)));
      };
    }
    oxnetwork::OXSessionInformationManager::Options managerOptions;
    managerOptions.terminalServer = &table;
    managerOptions.initializers = [options, maker, utc = clock] { return maker(options, utc); };
    manager = oxnetwork::OXSessionInformationManager::Create(std::move(managerOptions));
    table.RefreshOwnSession();
    parts.createNegotiation = negotiations.Factory();
    parts.remote = operations;
  }

  // A record of the OS session, served by the GUI process.
  std::shared_ptr<oxnetwork::OXSessionInformation> Session() {
    auto session = manager->CreateSessionInformation(0, 0, false);
    session->osSessionId = oxhelper::GetCurrentSessionId();
    session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
    return session;
  }

  // Makes the session's routing handler (the plain one when empty).
  using HandlerMaker = std::function<std::unique_ptr<oxnetwork::CommandHandlerRouting>(
      oxasiolib::IRemoteSession& remote, const oxnetwork::RoutingHandlerParts& parts)>;

  // The record's remote session (this device made it when outgoing) with the
  // routing handler attached to the record; its router carrier is `carrier`.
  std::shared_ptr<oxasiolib::RemoteSession> Routed(oxnetwork::OXSessionInformation& session, bool outgoing,
                                                   HandlerMaker maker = {}) {
    oxasiolib::ConnectCallbacks callbacks;
    callbacks.commandHandlerFactory = [parts = parts, maker](oxasiolib::IRemoteSession& remote) {
      return std::unique_ptr<oxasiolib::IProcessCommandHandler>(
          maker ? maker(remote, parts) : std::make_unique<oxnetwork::CommandHandlerRouting>(remote, parts));
    };
    auto remote = std::make_shared<oxasiolib::RemoteSession>(
        outgoing ? oxasiolib::IRemoteSession::Direction_Outgoing : oxasiolib::IRemoteSession::Direction_Incoming,
        callbacks, oxasiolib::RemoteSession::Environment{&io, timers->Factory()});
    carrier = transporttest::RoleCarrier::Create(remote, oxhelper::CarrierType::Router);
    carrier->Activate();
    remote->AddCarrier(carrier);
    session.remoteSession = remote;
    session.remoteSessionId = remote->GetID();
    session.SetCurrentRemoteSender(remote);
    auto& handler = HandlerOf(*remote);
    handler.AttachSessionInformation(session.GetSelf());
    handler.SetActive(outgoing);
    return remote;
  }
  static oxnetwork::CommandHandlerRouting& HandlerOf(oxasiolib::RemoteSession& remote) {
    return static_cast<oxnetwork::CommandHandlerRouting&>(*remote.GetCommandHandler());
  }

  // Ends the remote session's carriers and lets everything go.
  void End(std::shared_ptr<oxasiolib::RemoteSession>& remote) {
    for (const auto& live : remote->GetCarrierContainer().GetAllCarriers()) live->EndCarrier(true, nullptr);
    Pump();
    carrier.reset();
    remote.reset();
    Pump();
  }

  // End, then the record's members shut down and the table emptied.
  void Finish(std::shared_ptr<oxasiolib::RemoteSession>& remote,
              std::shared_ptr<oxnetwork::OXSessionInformation>& session) {
    End(remote);
    oxnetwork::OXSessionInfoInitializeriOS().ShutdownMembers(*session);
    session.reset();
    Pump();
    manager->ClearSessionTable();
  }

  void Pump() {
    io.restart();
    while (io.poll() > 0) io.restart();
  }

  boost::asio::io_context io;
  // The remote sessions' timers: nothing waits for real.
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<sessiontest::SteppingUtcClock> clock;
  oxnetwork::CTerminalServer table;
  std::shared_ptr<oxnetwork::OXSessionInformationManager> manager;
  NegotiationRecorder negotiations;
  std::shared_ptr<RecordingRoutingOperations> operations = std::make_shared<RecordingRoutingOperations>();
  oxnetwork::RoutingHandlerParts parts;
  std::shared_ptr<transporttest::RoleCarrier> carrier;
};

}  // namespace oxtest::routingtest
