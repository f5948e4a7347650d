/*
 * Drives the application's session manager, and the channel handlers that lead into it, with
 * hand-built session commands and checks the outcome on recording doubles. The fixture joins one
 * manager to a login registry, a command endpoint, a piped socket and a manual clock. Tests that
 * use this manager call Init first, because building it links nothing yet. Where a running session
 * is needed, an endpoint of ServerEndpointWorld is wrapped in an entry and added to the manager.
 * That session is taken out again, or the manager shut down, before the world is drained.
 */
#include "app/AppSessionManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AbstractConnectionFactoryLegacy.h"
#include "app/AbstractSessionFactory.h"
#include "app/IpcConnectionInfoHandler.h"
#include "app/IpcSessionEndMessageHandler.h"
#include "authentication/IRemoteSupportAccessFunctions.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "authentication/IIncomingLoginMaker.h"
#include "gui/channel/IMessageBoxHandlerGUI.h"
#include "gui/services/IpcSessionIncomingServerHandler.h"
#include "ipc/SessionManagerServer.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/PipeSocket.h"
#include "support/RecordingNetworkSideChannel.h"
#include "tests/app/sessions/ServerEndpointWorld.h"

namespace oxtest::app_session_manager_test {

namespace {

using oxhelper::BCommand;

// The session ID of the login tests. The expected log lines spell it out as "sessionID = 5", so
// the two change together; the sessions of ServerEndpointWorld are found under 7 instead.
constexpr std::int32_t kSession = 5;

// The channel endpoint's registration entry: what registered for which class.
class RecordingCommandEndpoint : public oxinterprocessbase::IIpcCommandEndpoint {
 public:
  // Keeps the class and its types but drops the handler handle, so nothing can be dispatched
  // through this double. Tests that need a handler to run call it directly.
  void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                      const oxinterprocessbase::IpcCommandHandlerHandle&) override {
    for (const std::uint8_t type : commandTypes) registered[commandClass].insert(type);
  }
  // Command class to command types. Tests read it with operator[], so a class nobody registered
  // for reads as an empty set and a count of 0 instead of throwing.
  std::map<std::uint8_t, std::set<std::uint8_t>> registered;
};

class RecordingMessages : public oxgui::IMessageBoxHandlerGUI {
 public:
  void CloseAllMessageBoxes() override {}
  void ShowSimpleMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t,
                            std::int32_t) override {
    shown.push_back({text, caption});
  }
  // Text first, caption second, in the order shown. Tests clear it themselves between cases.
  std::vector<std::pair<std::wstring, std::wstring>> shown;
};

// The supported side's endpoint, recording the terminations it is given.
class TerminationRecordingEndpoint : public sessions::RecordingServerEndpoint {
 public:
  using RecordingServerEndpoint::RecordingServerEndpoint;
  void HandleSessionTerminate(const BCommand& command) override {
    // Noted before the base class acts on the command, so the reason is kept whatever the base
    // does with the session. Parameter 7 carries the reason of the end.
    terminations.push_back(command.GetParamInt(7).second);
    RecordingServerEndpoint::HandleSessionTerminate(command);
  }
  // One reason per termination in order of arrival, never cleared here, so its size also tells how
  // many commands reached the endpoint.
  std::vector<std::int32_t> terminations;
};

// A running entry around an endpoint.
class EndpointEntry : public oxsessionmanagement::IIncomingSessionEntry {
 public:
  // Shares ownership of the endpoint and hands nearly every question on to it, so the manager
  // files the entry under the endpoint's own session ID.
  explicit EndpointEntry(std::shared_ptr<oxbasesession::BaseSessionEndpointServer> endpoint)
      : m_endpoint(std::move(endpoint)) {}
  oxbasesession::SessionType GetSessionType() const override { return m_endpoint->GetSessionType(); }
  std::int32_t GetSessionID() const override { return m_endpoint->GetSessionID(); }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return m_endpoint->GetConnectParam(); }
  bool HandleCommand(const std::shared_ptr<BCommand>& command) override { return m_endpoint->HandleIpcCommand(command); }
  void End(std::int32_t reason) override { m_endpoint->EndSession(reason); }
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return m_endpoint; }
  // Running from construction on, and still so after End. A test can therefore add the entry
  // without a start sequence and send it several ends in a row.
  oxsessionmanagement::SessionState GetState() const override { return oxsessionmanagement::SessionState::Running; }
  void TakeOver(const std::shared_ptr<IIncomingSessionEntry>&) override {}

 private:
  const std::shared_ptr<oxbasesession::BaseSessionEndpointServer> m_endpoint;
};

// Builds what the channel would deliver for a session: command class 2 with the session ID in
// parameter 252. The tests use type 1 for an incoming connection, 4 for a session's end and 12 for
// connection information, and add the further parameters themselves.
std::shared_ptr<BCommand> SessionCommand(std::uint8_t type, std::int32_t sessionId) {
  auto command = std::make_shared<BCommand>(type);
  command->SetCommandClass(2);
  command->AddParamInt(252, sessionId);
  return command;
}

class AppSessionManagerTest : public ::testing::Test {
 protected:
  // The level in force is read in the initialiser list, before the body changes it; the destructor
  // puts it back, since the level is shared by the whole process.
  AppSessionManagerTest() : m_level(oxhelper::GetLogLevel()) { oxhelper::SetLogLevel(50); }
  ~AppSessionManagerTest() override {
    // Some tests have already shut the manager down, so this can be the second Shutdown and has to
    // be harmless then. It comes before the pipe is closed, while the manager's collaborators all
    // still exist.
    if (manager) manager->Shutdown(1);
    pipe->Close(false);
    oxhelper::SetLogLevel(m_level);
  }

  std::shared_ptr<oxapplication::AppSessionManager> MakeManager() {
    oxapplication::AppSessionManager::AppCollaborators collaborators;
    collaborators.sessions.logins = logins;
    collaborators.sessions.commandEndpoint = endpoint;
    collaborators.sessions.channel = channel;
    collaborators.loginCollaborators.channel = channel;
    // Every session ID gets the same pipe. The lambda holds the bare fixture pointer, so it must
    // not be called once the fixture is gone.
    collaborators.loginCollaborators.socketMaker = [this](std::int32_t) { return pipe; };
    collaborators.loginCollaborators.timerService = &io;
    // Timers run on the manual clock, so none of them depends on real time passing.
    collaborators.loginCollaborators.timers = clock->Factory();
    collaborators.messages = messages;
    // Owned by a shared pointer because Init needs one to the manager itself; the test with a
    // plain manager shows it throwing otherwise.
    return std::make_shared<oxapplication::AppSessionManager>(nullptr, collaborators);
  }
  void Init() {
    manager->Init(connectionFactory, sessionFactory, nullptr);
  }

  // Declaration order matters from here to the manager: MakeManager runs as the manager's
  // initialiser and reads the members above it, which must be built by then. Destruction runs the
  // other way round, so the fixture lets go of its manager before the io context and the clock
  // end.
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<PipeSocket> pipe = std::make_shared<PipeSocket>(kSession);
  std::shared_ptr<oxshared::LoginManager> logins = std::make_shared<oxshared::LoginManager>();
  std::shared_ptr<RecordingCommandEndpoint> endpoint = std::make_shared<RecordingCommandEndpoint>();
  std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
  std::shared_ptr<oxapplication::AbstractSessionFactory> sessionFactory =
      std::make_shared<oxapplication::AbstractSessionFactory>();
  // The factory gets empty weak pointers for everything it would look up; these tests only use its
  // links to the session manager and the session factory.
  std::shared_ptr<oxapplication::AbstractConnectionFactoryLegacy> connectionFactory =
      std::make_shared<oxapplication::AbstractConnectionFactoryLegacy>(
          std::weak_ptr<oxhelper::ISettings>(), std::weak_ptr<void>(), std::weak_ptr<void>(),
          std::weak_ptr<oxinterprocessbase::InterProcessBase>());
  std::shared_ptr<oxapplication::AppSessionManager> manager = MakeManager();
  LogCapture log;

 private:
  const int m_level;
};

TEST_F(AppSessionManagerTest, AnIncomingConnectionIsLoggedAndGetsOneLoginOnlyWhenItAsksForOne) {
  Init();
  auto withoutLogin = SessionCommand(1, kSession);
  manager->HandleIncomingConnection(withoutLogin);
  EXPECT_TRUE(log.Contains(L"Connection incoming, sessionID = 5", 100));
  // The connection was logged, yet without parameter 14 no login was made for it.
  EXPECT_EQ(logins->FindLogin(kSession), nullptr);

  auto withLogin = SessionCommand(1, kSession);
  withLogin->AddParamBool(14, true);
  // Emptied so that the line found next can only come from the second command.
  log.Clear();
  manager->HandleIncomingConnection(withLogin);
  EXPECT_TRUE(log.Contains(L"Connection incoming, sessionID = 5", 100));
  const auto login = logins->FindLogin(kSession);
  ASSERT_NE(login, nullptr);

  log.Clear();
  manager->HandleIncomingConnection(withLogin);
  EXPECT_TRUE(log.Contains(L"Connection incoming, sessionID = 5", 100));
  // The same object, not just some login: a repeated command neither replaces the first login nor
  // adds another.
  EXPECT_EQ(logins->FindLogin(kSession), login);

  // The shutdown stops the registry: no login after it.
  manager->Shutdown(1);
  EXPECT_TRUE(logins->IsStopped());
  manager->HandleIncomingConnection(withLogin);
  // Null covers both halves: the login made earlier is no longer found, and the new command did
  // not create one.
  EXPECT_EQ(logins->FindLogin(kSession), nullptr);
}

TEST_F(AppSessionManagerTest, InitLinksTheFactoriesAndTheChannelsSessionManagerUntilShutdown) {
  Init();
  EXPECT_TRUE(manager->IsInitialised());
  EXPECT_EQ(connectionFactory->GetSessionManager(), manager);
  EXPECT_EQ(connectionFactory->GetSessionFactory(), sessionFactory);
  EXPECT_EQ(manager->GetSessionFactory(), sessionFactory);
  // Types 4 and 12 of class 2 are the session end and the connection information that the handler
  // tests below send by hand.
  EXPECT_EQ(endpoint->registered[2].count(4), 1u);
  EXPECT_EQ(endpoint->registered[2].count(12), 1u);
  EXPECT_NE(manager->CreateRemoteSupportAccessFunctions(), nullptr);

  // While initialised the channel's server-side manager finds a running
  // session's endpoint through this manager.
  sessions::ServerEndpointWorld world;
  manager->AddIncomingSession(std::make_shared<EndpointEntry>(world.endpoint));
  const auto server = oxgui::SessionManagerServer::GetInstance();
  // The lookup goes through the channel's server-side manager, not the one under test, so finding
  // session 7 proves that Init linked the two.
  EXPECT_NE(server->FindServerThreadInfo(7), nullptr);
  manager->Shutdown(1);
  // The server object is reached through a static accessor and outlives this manager, so the
  // shutdown has to undo the link.
  EXPECT_EQ(server->FindServerThreadInfo(7), nullptr);
  EXPECT_EQ(manager->GetIncomingSessionCount(), 0);
  world.Drain();
}

// The login maker of the GUI side: keeps the access functions a login is started with.
class AccessKeepingLoginMaker : public oxshared::IIncomingLoginMaker {
 public:
  std::shared_ptr<oxshared::ILoginRegistryEntry> Start(const std::shared_ptr<BCommand>&, std::int32_t, std::int32_t,
                                                       const std::weak_ptr<oxshared::IIncomingLoginOwner>&,
                                                       const std::shared_ptr<oxshared::IRemoteSupportAccessFunctions>& access)
      override {
    // Only the access functions are kept. The null returned next means no registry entry comes of
    // it, and the handler must still report the command as handled.
    given.push_back(access);
    return nullptr;
  }
  std::vector<std::shared_ptr<oxshared::IRemoteSupportAccessFunctions>> given;
};

TEST_F(AppSessionManagerTest, ALoginStartedByTheChannelGetsThisDevicesModulesAndRefusesAPartnerNeedingNoneOfThem) {
  Init();
  auto maker = std::make_shared<AccessKeepingLoginMaker>();
  oxgui::IpcSessionIncomingServerHandler handler(manager, maker, logins);
  auto incoming = SessionCommand(1, kSession);
  EXPECT_TRUE(handler.HandleIpcCommand(incoming));
  // The command carries no parameter 14, yet the maker was asked exactly once: this path does not
  // depend on that flag.
  ASSERT_EQ(maker->given.size(), 1u);
  const auto access = maker->given[0];
  ASSERT_NE(access, nullptr);
  std::vector<std::int32_t> supported;
  access->GetSupportedModules(supported);
  // Only a module found in both lists counts. A partner offering {9} shares nothing with this
  // device and is refused; one offering {9, 4} passes through 4.
  EXPECT_FALSE(access->HasCommonModule({9}, supported));
  EXPECT_TRUE(access->HasCommonModule({9, 4}, supported));
}

TEST_F(AppSessionManagerTest, InitOfAManagerNotOwnedBySharedPointerFailsAndChangesNothing) {
  // Lives on the stack, so no shared pointer owns it and asking for one to itself throws.
  oxapplication::AppSessionManager plain;
  EXPECT_THROW(plain.Init(connectionFactory, sessionFactory, nullptr), std::bad_weak_ptr);
  EXPECT_FALSE(plain.IsInitialised());
  // The fixture's own manager is not initialised in this test, so null shows that the failed Init
  // threw before it linked the factory.
  EXPECT_EQ(connectionFactory->GetSessionManager(), nullptr);
}

TEST_F(AppSessionManagerTest, ASessionEndReachesTheSessionAndShowsTheMessagesOfItsReason) {
  Init();
  sessions::ServerEndpointWorld world;
  // Built from the world's own strand, session and settings, so it answers to the same session 7,
  // but records its terminations.
  auto ending = std::make_shared<TerminationRecordingEndpoint>(world.strand, world.session, nullptr, world.settings,
                                                               world.ipc, oxbasesession::ServerEndpointCollaborators{});
  ending->Init();
  manager->AddIncomingSession(std::make_shared<EndpointEntry>(ending));
  oxapplication::IpcSessionEndMessageHandler handler(manager, messages);

  // Loaded through the same lookup the messages use, so the comparison holds in whatever language
  // the strings come.
  const std::wstring title = oxhelper::LoadLocalizedString(std::string_view("IDS_OXBRINDLE_TITLE"));
  struct Case {
    std::int32_t reason;
    const char* text;  // none: no message
  };
  // Reasons 23 and 27 each have a text of their own, while 0 ends the session silently. All three
  // go to the same entry, which stays in the manager throughout.
  const Case cases[] = {{23, "IDS_YOU_GOT_KICKED"}, {27, "IDS_LOCKED_MEETING_REJECTED"}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    messages->shown.clear();
    auto end = SessionCommand(4, 7);
    end->AddParamInt(7, c.reason);
    EXPECT_TRUE(handler.HandleIpcCommand(end));
    ASSERT_FALSE(ending->terminations.empty());
    EXPECT_EQ(ending->terminations.back(), c.reason);
    if (!c.text) {
      EXPECT_TRUE(messages->shown.empty());
      continue;
    }
    ASSERT_EQ(messages->shown.size(), 1u);
    EXPECT_EQ(messages->shown[0].first, oxhelper::LoadLocalizedString(std::string_view(c.text)));
    EXPECT_EQ(messages->shown[0].second, title);
  }
  // One termination per case, with or without a message: showing a text does not replace passing
  // on the end.
  EXPECT_EQ(ending->terminations.size(), 3u);
  // Other commands are not the handler's.
  EXPECT_FALSE(handler.HandleIpcCommand(SessionCommand(12, 7)));
  // Taken out before the drain, so the manager no longer holds the endpoint while the world
  // finishes its work.
  manager->RemoveIncomingSession(7);
  world.Drain();
}

TEST_F(AppSessionManagerTest, ConnectionInformationForAnUnknownSessionIsHandledAndChangesNothing) {
  Init();
  sessions::ServerEndpointWorld world;
  manager->AddIncomingSession(std::make_shared<EndpointEntry>(world.endpoint));
  oxapplication::IpcConnectionInfoHandler handler(manager, nullptr, nullptr);
  auto info = SessionCommand(12, 99);
  info->AddParamString(9, L"text");
  // True although no session 99 exists: the handler claims the command by its kind, not by whether
  // a session took it.
  EXPECT_TRUE(handler.HandleIpcCommand(info));
  EXPECT_EQ(world.param->GetConnectionInfoText9(), L"");

  // The session's own information takes its text.
  auto own = SessionCommand(12, 7);
  own->AddParamString(9, L"via router 3");
  EXPECT_TRUE(handler.HandleIpcCommand(own));
  // Same command type and parameter as before; only the session ID differs, 7 instead of 99, and
  // now the text arrives.
  EXPECT_EQ(world.param->GetConnectionInfoText9(), L"via router 3");
  // With the manager gone the command still counts as handled.
  oxapplication::IpcConnectionInfoHandler orphan(std::weak_ptr<oxsessionmanagement::ISessionManager>(), nullptr,
                                                 nullptr);
  EXPECT_TRUE(orphan.HandleIpcCommand(own));
  manager->RemoveIncomingSession(7);
  world.Drain();
}

}  // namespace

}  // namespace oxtest::app_session_manager_test
