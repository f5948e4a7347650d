#pragma once
// The GUI side's end-to-end world: milestone B's device (the real network
// start in a child process, the master, keep-alive and router peers, a
// scripted partner) with the GUI side made by the application's own device
// wiring (app/DeviceWiring.h), in place of the test endpoint: the endpoint of
// the command channel, the message boxes and their command handler, the
// main-window handler, the notification centre, the dialog handler, the
// incoming-session handler with the product's login maker and the process's
// login registry, and the delegate's launch (main screen, prompt, session
// screens). The test's thread is the main thread.
//
// A partner's route request becomes a session; its session-started command
// reaches the incoming-session handler, whose login talks to the partner
// over the session's real pseudo socket, through the hub, the session's IPC
// handler and the legacy channel.
//
// What the login asks of the user and whom it hands the session to are the
// wiring's parameters: the login's collaborators (empty makers are the
// product's questions over the channel; tests give scripted ones), a
// recording owner, a recording session manager with its panels. A failed run
// prints the router's and the partner's frames besides the master's and the
// keep-alive server's.

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceWiring.h"
#include "app/OXApplicationKQ.h"
#include "authentication/CLogin.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/LoginCollaborators.h"
#include "authentication/LoginManager.h"
#include "authentication/LoginServerMaker.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "gui/channel/InterProcessGUI.h"
#include "gui/services/IpcSessionIncomingServerHandler.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/IPCHandler.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "network/session/CConnectParam.h"
#include "tests/authentication/AuthenticationTestSupport.h"
#include "tests/network/endtoend/MilestoneBWorld.h"
#include "tests/peers/partner/LegacyChannel.h"
#include "tests/peers/partner/LegacyLoginTransport.h"
#include "tests/peers/partner/LoginClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"

namespace oxtest::gui_endtoend {

using milestone_b::kDevice;
using milestone_b::kFlagsV1;
using milestone_b::kPartner;
using milestone_b::kSessionStarted;
using peers::RouterPeer;
using peers::ScriptedPartner;
using startworld::InChild;
using startworld::Peers;
using startworld::StartWorld;

// The application's session manager as the login sees it: it records each
// hand-over and takes it, keeping the session's socket as a session would
// (the partner's data for the session waits there for a reader).
class RecordingLoginOwner : public oxshared::IIncomingLoginOwner {
 public:
  struct HandOver {
    std::int32_t socketSession = 0;
    std::shared_ptr<oxshared::CConnectParam> connectParam;
    std::shared_ptr<oxshared::CPseudoSocket> socket;
  };

  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                          const std::shared_ptr<oxshared::CConnectParam>& connectParam) override {
    std::lock_guard lock(m_mutex);
    m_handOvers.push_back({socket ? socket->GetSessionID() : 0, connectParam, socket});
    return true;
  }
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override {
    return nullptr;
  }
  std::vector<HandOver> HandOvers() const {
    std::lock_guard lock(m_mutex);
    return m_handOvers;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<HandOver> m_handOvers;
};

// The user's answers, scripted: every question of a kind is answered at once
// with the kind's answer (1 deny, 3 allow; 0 none) and recorded.
class ScriptedUser {
 public:
  std::uint32_t remoteSupportAnswer = 3;
  std::uint32_t messageBoxAnswer = 1;
  std::uint32_t connectionWarningAnswer = 2;

  // Login collaborators whose three questions are this user's.
  oxshared::LoginCollaborators Collaborators() {
    oxshared::LoginCollaborators collaborators;
    collaborators.remoteSupportConfirmation = [this](const std::wstring& partnerText) {
      return Ask(L"remote support: " + partnerText, remoteSupportAnswer);
    };
    collaborators.messageBoxConfirmation = [this](std::int32_t accessKind, const oxshared::AccessRequestInputs&,
                                                  std::uint32_t) {
      return Ask(L"described request: " + std::to_wstring(accessKind), messageBoxAnswer);
    };
    collaborators.connectionWarning = [this](std::uint32_t) { return Ask(L"connection warning", connectionWarningAnswer); };
    return collaborators;
  }
  // What the user was asked, in order ("remote support: <partner>", ...).
  std::vector<std::wstring> Questions() const {
    std::lock_guard lock(m_mutex);
    return m_questions;
  }

 private:
  oxshared::LoginCollaborators::Confirmation Ask(const std::wstring& question, std::uint32_t answer) {
    std::lock_guard lock(m_mutex);
    m_questions.push_back(question);
    return std::make_shared<ConfirmationDouble>(answer);
  }
  mutable std::mutex m_mutex;
  std::vector<std::wstring> m_questions;
};

// What reached the GUI's endpoint of some command types, seen first and
// passed on (the handlers behind it still take each command).
class GuiCommandRecorder : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  static constexpr int kPriority = -1000;

  GuiCommandRecorder(oxinterprocessbase::IpcCommandRegistrations registrations)
      : m_registrations(std::move(registrations)) {}
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    if (!command) return false;
    std::lock_guard lock(m_mutex);
    m_commands.push_back(*command);
    return false;
  }
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override {
    registrations = m_registrations;
  }
  // The commands of one class and type, in order.
  std::vector<oxhelper::BCommand> Of(std::uint8_t commandClass, std::uint8_t type) const {
    std::vector<oxhelper::BCommand> found;
    std::lock_guard lock(m_mutex);
    for (const auto& command : m_commands) {
      if (command.GetCommandClass() == commandClass && command.GetCommandType() == type) found.push_back(command);
    }
    return found;
  }

 private:
  const oxinterprocessbase::IpcCommandRegistrations m_registrations;
  mutable std::mutex m_mutex;
  std::vector<oxhelper::BCommand> m_commands;
};

// The session commands (class 2) that the GUI side sent for one session, as
// the session's IPC handler on the network side got them.
class SessionCommandRecorder {
 public:
  // False when the device has no such session.
  bool Watch(std::uint32_t sessionId) {
    for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
      if (session->sessionId != sessionId) continue;
      const std::shared_ptr<oxnetwork::IPCHandler> handler = session->GetIPCHandler();
      if (!handler) return false;
      m_connection = handler->GetSessionCommandFilter().Observers().connect([this](oxhelper::BCommand& command) {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
      });
      return true;
    }
    return false;
  }
  ~SessionCommandRecorder() { m_connection.disconnect(); }
  std::vector<oxhelper::BCommand> OfType(std::uint8_t type) const {
    std::vector<oxhelper::BCommand> found;
    std::lock_guard lock(m_mutex);
    for (const auto& command : m_commands) {
      if (command.GetCommandType() == type) found.push_back(command);
    }
    return found;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<oxhelper::BCommand> m_commands;
  boost::signals2::scoped_connection m_connection;
};

// Milestone B's device with the application's GUI side. Made and used on the
// test's thread in the scenario's child process.
struct GuiDevice {
  // `login` are the collaborators of every login the incoming-session handler
  // starts (empty members: the product's); `adjust` may change the partner's
  // options before the partner is made.
  // `manager`, when given, takes the place of the recording owner and of
  // the recording session manager; with `applicationSessions` the
  // application's own session manager does. `wiring` may change the
  // wiring's parameters last (as the program's options do).
  explicit GuiDevice(Peers& peers, oxshared::LoginCollaborators login = {},
                     const std::function<void(ScriptedPartner::Options&)>& adjust = {},
                     std::shared_ptr<oxsessionmanagement::SessionManager> manager = nullptr,
                     bool applicationSessions = false,
                     const std::function<void(oxapplication::DeviceWiring::Parameters&)>& wiring = {})
      : peers(peers),
        world(oxhelper::StringToWString(peers.master.Host())),
        router(peers.block, RouterPeer::Options()),
        manager(std::move(manager)),
        application({}, WiringParameters(std::move(login), applicationSessions, wiring)) {
    startworld::SetMilestoneASettings(world);
    world.Set(milestone_b::GK::ClientID, std::int32_t{0});
    world.Set(milestone_b::MK::ConnectToDNSNames, false);
    // The GUI side first, as the application makes it, then the network
    // start; the endpoint connects once the hub stands.
    guiMade = application.Init();
    gui = application.GetEndpoint();
    incoming = application.Wiring().IncomingHandler();
    if (gui) {
      // The login's status texts, main-window notices, message boxes and
      // beacons, and the session-started command.
      guiSeen = std::make_shared<GuiCommandRecorder>(oxinterprocessbase::IpcCommandRegistrations{
          {1, {{GuiCommandRecorder::kPriority, {4, 7, 44, 54}}}}, {2, {{GuiCommandRecorder::kPriority, {1}}}}});
      guiSeen->RegisterForCommands(guiSeen, gui);
    }
    started = world.Start();
    if (gui && started) {
      application.ConnectEndpoint();
      guiConnected = gui->GetState() == 3;
    }
    // Incoming connections are accepted.
    if (auto client = oxclientbase::GetClientSettingsInstance()) {
      client->SetProperty(oxclientbase::ClientSettingsKeys::Security_AcceptIncoming, SettingsValue(true), true,
                          oxhelper::ChangedByLogic);
    }
    loggedIn = oxtest::Eventually([&] { return world.settings->GetBool(milestone_b::CK::Is_Logged_In); });
    partner = milestone_b::MakePartner(peers.master, adjust, keysSet);
  }

  // The application's order: the GUI side goes (the delegate terminates, the
  // logins are cancelled), the GUI's endpoint stops, then the network side.
  ~GuiDevice() {
    if (startworld::ScenarioFailed()) {
      std::fprintf(stderr, "router:\n%s\npartner:\n%s\nwindow stack:\n%s\n", router.Log()->Dump().c_str(),
                   partner ? partner->Log()->Dump().c_str() : "(none)", ui.Dump().c_str());
      std::fflush(stderr);
    }
    application.Wiring().TakeDown();
    ui.Pump();
    if (gui) {
      gui->StartQueuedCommandProcessing(false);
      gui->Shutdown(1);
    }
    world.Stop();
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  }

  // The wiring's parameters of this world: its owner, the login's
  // collaborators, the recording session manager and its panels; with the
  // application's session manager, the program's panels (the chat screen).
  oxapplication::DeviceWiring::Parameters WiringParameters(
      oxshared::LoginCollaborators login, bool applicationSessions,
      const std::function<void(oxapplication::DeviceWiring::Parameters&)>& wiring) {
    oxapplication::DeviceWiring::Parameters parameters;
    if (!applicationSessions) {
      parameters.loginOwner = manager ? std::shared_ptr<oxshared::IIncomingLoginOwner>(manager) : owner;
      parameters.sessionManager = manager ? std::shared_ptr<oxsessionmanagement::ISessionManager>(manager) : sessions;
      parameters.panelMaker = RecordingPanelMaker(journal);
    }
    parameters.login = std::move(login);
    parameters.logins = logins;
    if (wiring) wiring(parameters);
    return parameters;
  }

  bool Ready() const { return guiMade && guiConnected && started && loggedIn && keysSet; }

  // Polls a condition until it holds; false after its bound.
  using Wait = std::function<bool(const std::function<bool()>&)>;
  static bool WaitEventually(const std::function<bool()>& condition) { return oxtest::Eventually(condition); }

  // The partner's route request on the device's keep-alive channel: the
  // device joins the router; the partner joins as the active side and asks
  // for the encryption, which the device grants. True once the session is
  // encrypted.
  bool ConnectPartner() {
    if (!milestone_b::SendPartnersRouteRequestTo(peers, router)) return false;
    if (!partner->JoinActive(router.Endpoint(), router.Address())) return false;
    return SettleEncryption(WaitEventually);
  }

  // The master grants the partners' own route requests through the world's
  // router, and the keep-alive peer relays each grant to the device.
  void GrantRoutes() {
    peers::MasterPeer::Routes routes;
    routes.router = router.Address();
    routes.dnsName = "dns.invalid";
    routes.reachable = [](std::uint32_t id2) { return id2 == kDevice; };
    milestone_b::RelayGrants(peers, routes);
    peers.master.SetRoutes(routes);
  }

  // The partner's own route request (RequestRoute2 to the master, granted as
  // GrantRoutes or the caller set the master's routes): the device joins the
  // router with the relayed record, the partner joins as the active side with
  // its granted route; then as ConnectPartner. `wait` polls each step.
  bool ConnectPartnerByItsOwnRequest(const Wait& wait = WaitEventually) {
    const std::size_t joins = milestone_b::RouterFramesIn(router, 22);
    const auto route = partner->RequestRoute(milestone_b::MasterEndpoint(peers));
    if (!route || !wait([&] { return milestone_b::RouterFramesIn(router, 22) > joins; })) return false;
    if (!partner->JoinActive(router.Endpoint(), *route)) return false;
    return SettleEncryption(wait);
  }

  // The partner, joined, asks for the encryption once the device's identify
  // came. The first version settles the partner's streams with its request,
  // the second with its handshake (which may ask the router clock, whose
  // request waits on the world's manual timers at no delay): its legacy
  // channel opens only then, before the device's first data can come (the
  // login's banner, once the session started). The login client's banner
  // goes first. True once the session is encrypted.
  bool SettleEncryption(const Wait& wait) {
    if (!wait([&] { return milestone_b::PartnerGot(*partner, 10); })) return false;
    partner->SendRequest();
    if (!wait([&] {
          world.clock->Advance(boost::posix_time::seconds(0));
          return partner->Keys().has_value();
        })) {
      return false;
    }
    peers::LegacyChannel::Options channelOptions;
    channelOptions.banner.clear();
    channel = partner->OpenLegacyChannel(channelOptions);
    if (!channel) return false;
    return wait([&] { return milestone_b::PartnerGot(*partner, 94); }) && wait(milestone_b::EncryptionActive) &&
           sessionSeen.Watch(SessionId());
  }

  // Plays the partner's login over its legacy channel, on a thread of its own.
  std::future<peers::LoginOutcome> StartPartnerLogin(peers::LoginScript script) {
    return std::async(std::launch::async, [channel = channel, script = std::move(script)]() mutable {
      peers::LegacyLoginTransport transport(channel);
      return peers::LoginClient(transport, std::move(script)).Run();
    });
  }
  // The same, waiting for its end (bound by the script's receive time-out)
  // while the main queue runs.
  peers::LoginOutcome RunPartnerLogin(peers::LoginScript script) {
    std::future<peers::LoginOutcome> done = StartPartnerLogin(std::move(script));
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) ui.Pump();
    return done.get();
  }

  // The device's one session with the partner (0 before there is one).
  static std::uint32_t SessionId() {
    for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
      return session->sessionId;
    }
    return 0;
  }

  // Waits for the condition, running the main queue meanwhile.
  bool Eventually(const std::function<bool()>& condition) {
    return oxtest::Eventually([&] {
      ui.Pump();
      return condition();
    });
  }

  Peers& peers;
  // The test's thread is the main thread, from the start.
  oxtest::UiDriver ui;
  StartWorld world;
  RouterPeer router;
  std::shared_ptr<RecordingLoginOwner> owner = std::make_shared<RecordingLoginOwner>();
  const std::shared_ptr<oxshared::LoginManager> logins = oxshared::LoginManager::GetInstance();
  SessionJournal journal;
  std::shared_ptr<RecordingSessionManager> sessions = std::make_shared<RecordingSessionManager>();
  std::shared_ptr<oxsessionmanagement::SessionManager> manager;
  oxapplication::OXApplicationKQ application;
  std::shared_ptr<oxgui::InterProcessGUI> gui;
  std::shared_ptr<GuiCommandRecorder> guiSeen;
  std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> incoming;
  std::unique_ptr<ScriptedPartner> partner;
  // The partner's end of the session's legacy data channel (ConnectPartner).
  std::shared_ptr<peers::LegacyChannel> channel;
  // Watched from the encryption on (ConnectPartner).
  SessionCommandRecorder sessionSeen;
  bool guiMade = false;
  bool guiConnected = false;
  bool started = false;
  bool loggedIn = false;
  bool keysSet = false;
};

}  // namespace oxtest::gui_endtoend
