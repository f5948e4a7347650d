// An allowed session runs on the GUI side, end to end: the application's
// session manager (a test subclass of the product's, in the place of the
// world's recording owner and session manager) takes the admitted session
// from the login, its remote-support handler asks the session factory, and
// the test's factory makes and starts the supported side's server endpoint
// over the session's pseudo socket and registers it. The partner's
// information reaches the endpoint over the partner's legacy channel; the
// partner leaving ends the entry through the hub's request to end the
// session, which announces the end.
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/OXAppDelegate.h"
#include "app/sessions/BaseSession.h"
#include "app/sessions/BaseSessionEndpointServer.h"
#include "app/sessions/RunningIncomingSession.h"
#include "core/runtime/BasicIOService.h"
#include "core/settings/UserSettingsInstance.h"
#include "tests/app/sessions/SessionManagementWorld.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/partner/PartnerInfoCommand.h"
#include "ui/incoming/IncomingRemoteSupportSessionUIManager.h"

namespace oxtest::incoming_session_peer_test {

namespace {

using namespace oxtest::milestone_c;
using oxsessionmanagement::ISessionManager;
using oxsessionmanagement::RunningIncomingSession;
using oxtest::sessions::EntryJournal;
using oxtest::sessions::SessionEventRecorder;
using oxtest::sessions::TestFactoryRegister;
using oxtest::sessions::TestSessionManager;

// The running entry, writing down each end it is asked for.
class RecordingRunningSession : public RunningIncomingSession {
 public:
  RecordingRunningSession(std::shared_ptr<oxbasesession::ISessionEndpointServer> session, EntryJournal& journal)
      : RunningIncomingSession(std::move(session)), journal_(journal) {}
  void End(std::int32_t reason) override {
    journal_.Add("end " + std::to_string(GetSessionID()) + " " + std::to_string(reason));
    RunningIncomingSession::End(reason);
  }

 private:
  EntryJournal& journal_;
};

// Factory 4 of the test: the supported side's server endpoint over the
// session's socket, on a strand of the process's I/O service, started and
// registered as a running entry.
class ServerEndpointFactory : public oxbasesession::ISessionFactory {
 public:
  ServerEndpointFactory(std::weak_ptr<ISessionManager> manager, EntryJournal& journal)
      : manager_(std::move(manager)), journal_(journal) {}
  std::uint32_t GetSessionType() const override { return 4; }
  void CreateSession(const std::shared_ptr<oxshared::CConnectParam>& param,
                     const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                     const std::weak_ptr<oxshared::INetworkSideChannel>& channel) override {
    const std::shared_ptr<ISessionManager> manager = manager_.lock();
    if (!manager) return;
    journal_.Add("make " + std::to_string(param->GetSessionID()) + " kind " +
                 std::to_string(param->GetConnectionKind()));
    std::weak_ptr<ISessionManager> weak = manager;
    auto session = oxbasesession::BaseSession::Create(
        param, socket, std::make_shared<int>(0),
        [weak](const std::shared_ptr<oxhelper::BCommand>& command, oxbasesession::BroadcastFilter filter) {
          if (const auto owner = weak.lock()) owner->Broadcast(command, filter);
        },
        [] { return std::shared_ptr<oxdatatransceiver::IDataTransceiverManager>(); });
    auto endpoint = std::make_shared<oxbasesession::BaseSessionEndpointServer>(
        boost::asio::make_strand(oxhelper::GetIOService()), session, nullptr, UserSettingsInstance.Get(), channel);
    endpoint->Init();
    endpoint->Start();
    {
      std::lock_guard lock(mutex_);
      endpoints_.push_back(endpoint);
    }
    manager->AddIncomingSession(std::make_shared<RecordingRunningSession>(endpoint, journal_));
  }
  std::shared_ptr<oxbasesession::BaseSessionEndpointServer> Endpoint() const {
    std::lock_guard lock(mutex_);
    return endpoints_.empty() ? nullptr : endpoints_.back();
  }

 private:
  const std::weak_ptr<ISessionManager> manager_;
  EntryJournal& journal_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<oxbasesession::BaseSessionEndpointServer>> endpoints_;
};

// The journal's lines that start with the text.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

TEST(IncomingSessionPeer, AnAllowedSessionRunsItsServerEndpointUntilThePartnerLeaves) {
  startworld::InChild([] {
    ScenarioHome home;
    LogCapture log;
    Peers peers;
    EntryJournal made;
    oxsessionmanagement::SessionManager::Collaborators collaborators;
    auto manager = std::make_shared<TestSessionManager>(nullptr, collaborators);
    auto factories = std::make_shared<TestFactoryRegister>();
    const auto factory = std::make_shared<ServerEndpointFactory>(manager, made);
    factories->incoming[4] = factory;
    GuiDevice device(peers, {}, {}, manager);
    DeviceScreen screen(device);
    // The GUI side's endpoint is the process's now: the handlers register with it.
    manager->Initialise(factories);
    std::mutex addedMutex;
    std::vector<std::int32_t> added;
    const boost::signals2::scoped_connection addedSeen =
        manager->ConnectIncomingSessionAdded([&](const ISessionManager::IncomingEntryPtr& entry) {
          std::lock_guard lock(addedMutex);
          added.push_back(entry->GetSessionID());
        });
    SessionEventRecorder ended({oxshared::EventSessionEnded}, {1000, 1013, 1015, 1039, 1046, 1047});
    SessionEventRecorder informed({oxshared::EventClientInformationReceived}, {1000});
    ASSERT_TRUE(peers.master.Listening() && device.Ready() && screen.Launched());
    const auto completion =
        CompleteSessionStarted(device, [](BCommand& started) { started.AddParamInt(27, 10); });

    ASSERT_TRUE(device.ConnectPartner());
    const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
    // The partner's login, keeping its legacy channel for what follows.
    peers::LegacyChannel::Options options;
    options.banner.clear();
    const std::shared_ptr<peers::LegacyChannel> channel = device.partner->OpenLegacyChannel(options);
    ASSERT_TRUE(channel);
    std::future<LoginOutcome> login = std::async(std::launch::async, [channel] {
      peers::LegacyLoginTransport transport(channel);
      return LoginClient(transport, AnnScript()).Run();
    });
    ASSERT_TRUE(screen.WaitForPrompt());
    ASSERT_TRUE(screen.Tap("IDS_FT_ALLOW"));
    const LoginOutcome outcome = Outcome(device, login);
    ASSERT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;

    // The hand-over reaches the factory; the running entry is registered once.
    ASSERT_TRUE(device.Eventually([&] { return manager->HasIncomingSessionWithId(session); }));
    EXPECT_EQ(LinesStartingWith(made.Take(), "make"),
              (std::vector<std::string>{"make " + std::to_string(session) + " kind 10"}));
    // The added signal fires once the manager's lock is released, a moment
    // after the entry can be found.
    EXPECT_TRUE(device.Eventually([&] {
      std::lock_guard lock(addedMutex);
      return !added.empty();
    }));
    {
      std::lock_guard lock(addedMutex);
      EXPECT_EQ(added, std::vector<std::int32_t>{session});
    }
    EXPECT_TRUE(device.owner->HandOvers().empty()) << "the manager took the owner's place";
    // The delegate follows the manager's sessions: the session's screen control stands.
    const auto& screens = device.application.Wiring().Delegate().sessionUIController();
    ASSERT_TRUE(screens);
    EXPECT_TRUE(device.Eventually([&] { return screens->ControllerFor(session) != nullptr; }));
    const auto endpoint = factory->Endpoint();
    ASSERT_TRUE(endpoint);

    // The partner's information, once the network side heard of the
    // hand-over and the login let the session's socket go: answered to the
    // network side, announced.
    ASSERT_TRUE(device.Eventually([&] {
      return !device.sessionSeen.OfType(3).empty() && device.logins->FindLogin(session) == nullptr;
    }));
    peers::PartnerInfoScript script = peers::PartnerInfoScript::Desktop(kPartner);
    channel->Send(peers::MakePartnerInfoCommand(script));
    ASSERT_TRUE(device.Eventually([&] { return !device.sessionSeen.OfType(55).empty(); }));
    EXPECT_EQ(device.sessionSeen.OfType(55)[0].GetParamInt(252).second, session);
    ASSERT_TRUE(device.Eventually([&] { return endpoint->IsPartnerInfoReceived(); }));
    EXPECT_EQ(informed.Take(), std::vector<std::string>{"1068 1000=i:" + std::to_string(session)});
    const std::wstring partner = endpoint->GetPartnerDisplayName(oxhelper::ParticipantIdentifier{});

    // The partner leaves: the network side ends the session, the GUI side's
    // endpoint asks the hub to end it, the manager ends the entry.
    device.router.CloseLeg(kPartner);
    ASSERT_TRUE(device.Eventually([&] { return ended.Count() != 0; }));
    EXPECT_FALSE(manager->HasIncomingSessionWithId(session));
    EXPECT_EQ(LinesStartingWith(made.Take(), "end"),
              (std::vector<std::string>{"end " + std::to_string(session) + " 1"}));
    const auto end = ended.Take();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0], "1015 1000=i:" + std::to_string(session) + " 1013=i:10 1015=i:1 1039=u:1 1046=s:" +
                          Utf8(partner) + " 1047=s:RemoteSupport");
  });
}

}  // namespace

}  // namespace oxtest::incoming_session_peer_test
