#pragma once
// The GUI side's endpoint with the real network-side hub, as the application
// wires them: the test's thread is the main loop's thread and starts the
// channel there; an I/O thread of its own runs the endpoint and the hub. The
// GUI's user settings are installed, the string table has its own "IDS_LNG"
// text, and the timers run on a manual clock. Shared by the GUI tests.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/HubCollaborators.h"
#include "ipc/IPCHandshake.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/MainQueue.h"
#include "platform/UserInfo.h"
#include "tests/ipc/HubFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingGuiEndpoint.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest {

// An I/O service run by a thread of its own: the start blocks its caller
// while the handshake runs here.
struct RunningService {
  RunningService() : work(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~RunningService() { Stop(); }
  // Ends the thread; what is still queued stays queued.
  void Stop() {
    if (!thread.joinable()) return;
    work.reset();
    io.stop();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
};

class GuiEndpointFixture : public ::testing::Test {
 protected:
  static constexpr char kLanguageText[] = "en-test";

  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxplatform::AdoptMainThread();
    oxplatform::SetPreferredLanguagesForTesting({"en"});
    texts.WriteTable("en.lproj", {{"IDS_LNG", kLanguageText}});
    oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
    settings = oxgui::UserSettingsGUI::Create();
    UserSettingsInstance.Set(settings);
  }
  void TearDown() override {
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
    if (endpoint) endpoint->Shutdown(oxhelper::DisconnectReason_UserEnd);
    if (hub) hub->Stop();
    oxnetwork::SetInterProcessNetwork(nullptr);
    // The two sides' connectors hold strands of each other's service. With
    // nothing running any more, the objects go and then every handler left on
    // either service, so that no strand outlives the service it belongs to.
    service.Stop();
    endpoint.reset();
    hub.reset();
    for (int pass = 0; pass < 1000; ++pass) {
      service.io.restart();
      idleHubIo.restart();
      if (service.io.poll() + idleHubIo.poll() == 0) break;
    }
    UserSettingsInstance.Reset();
    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
    oxhelper::ResetTranslationForTesting();
    oxplatform::SetPreferredLanguagesForTesting({});
  }

  // The process's hub on the service; a hub on a service nothing runs never answers.
  void MakeHub(boost::asio::io_context& hubIo) {
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), hubIo,
                                                  timers->Factory());
    oxnetwork::HubCollaborators collaborators;
    collaborators.terminalServer = terminalServer;
    hub->RegisterCollaborators(collaborators);
    oxnetwork::SetInterProcessNetwork(hub);
  }
  oxinterprocessbase::ClientEndpointCollaborators Collaborators() {
    oxinterprocessbase::ClientEndpointCollaborators collaborators;
    collaborators.service = &service.io;
    collaborators.timers = timers->Factory();
    collaborators.clock = utcClock;
    return collaborators;
  }
  void MakeEndpoint() { endpoint = RecordingGuiEndpoint::Make(Collaborators()); }
  // The application's order: the start on the main thread, then the held-back
  // commands, then the process-wide endpoint.
  void Start() {
    endpoint->StartIntraProcessConnection();
    endpoint->StartQueuedCommandProcessing(true);
    oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
  }
  // Hub and endpoint, started; the handshake's own commands are forgotten.
  void StartWithHub() {
    MakeHub(service.io);
    MakeEndpoint();
    Start();
    ASSERT_EQ(endpoint->GetState(), 3);
    endpoint->ClearSent();
  }

  // A per-session process of the user's session joins through the hub. Step
  // by step: the hub answers on the service's own thread.
  bool JoinAsPerSessionProcess(ScriptedChannelClient& desktop) {
    desktop.Connect(*hub->GetIntraProcessServer());
    desktop.SendChallenge(std::vector<std::uint8_t>(16, 0xA5));
    if (!Eventually([&] { return desktop.Last(1, 45) != nullptr; }) || !desktop.HubProofIsValid()) return false;
    desktop.SendProof();
    ScriptedChannelClient::Registration registration;
    registration.processType = 4;
    registration.session = static_cast<std::uint32_t>(oxplatform::GetUserId());
    desktop.SendInit(registration);
    if (!Eventually([&] { return desktop.Last(1, 2) != nullptr; })) return false;
    return desktop.SendConnected();
  }

  static std::shared_ptr<oxhelper::BCommand> Command(std::uint8_t commandClass, std::uint8_t type) {
    return std::make_shared<oxhelper::BCommand>(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
  }

  TemporaryBundle texts;
  std::shared_ptr<oxgui::UserSettingsGUI> settings;
  RunningService service;
  // The service of a hub that never answers: nothing runs it.
  boost::asio::io_context idleHubIo;
  std::shared_ptr<oxplatform::ManualClock> platformClock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<oxhelper::IUtcClock> utcClock = oxhelper::MakeUtcClock(platformClock);
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<RecordingTerminalServer> terminalServer = std::make_shared<RecordingTerminalServer>();
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::shared_ptr<RecordingGuiEndpoint> endpoint;
  LogCapture log;
};

}  // namespace oxtest
