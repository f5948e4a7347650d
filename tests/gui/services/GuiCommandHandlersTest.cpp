#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "authentication/CLogin.h"
#include "authentication/IIncomingLoginMaker.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/IRemoteSupportAccessFunctions.h"
#include "authentication/LoginManager.h"
#include "authentication/LoginServerMaker.h"
#include "core/commands/BCommand.h"
#include "gui/services/IpcSessionIncomingServerHandler.h"
#include "gui/services/MainWindowGuiCommandHandler.h"
#include "gui/services/ProxyControlCommandHandler.h"
#include "ipc/ControlCommandType.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "tests/gui/channel/GuiEndpointFixture.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest::gui_command_handlers_test {

namespace {

using oxhelper::BCommand;
using oxshared::LoginManager;

// ---- the login's collaborators, recorded -------------------------------------------------------

class NoModules : public oxshared::IRemoteSupportAccessFunctions {
 public:
  void GetSupportedModules(std::vector<std::int32_t>& modules) const override { modules.clear(); }
  bool HasCommonModule(const std::vector<std::int32_t>&, const std::vector<std::int32_t>&) const override {
    return false;
  }
};

// Keeps the access object it made last, so that a test can check that this very object, and not
// another one, was handed to the maker.
class RecordingOwner : public oxshared::IIncomingLoginOwner {
 public:
  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>&,
                          const std::shared_ptr<oxshared::CConnectParam>&) override {
    return false;
  }
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override {
    made = std::make_shared<NoModules>();
    return made;
  }
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> made;
};

class ParamOwner : public oxshared::IConnectParamOwner {
 public:
  void RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>&) override {}
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return channel; }
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
};

// A login without a thread or a socket. It carries a session ID in its connect parameters, which
// is what lets a test find it in the registry by session, and it only counts its cancellations.
class RecordedLogin : public oxshared::ILoginRegistryEntry {
 public:
  explicit RecordedLogin(std::int32_t sessionId)
      : m_param(oxshared::CConnectParam::Create(std::make_shared<ParamOwner>(), 1, false)) {
    m_param->SetSessionID(sessionId);
  }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return m_param; }
  void Cancel() override { ++cancelled; }
  int cancelled = 0;

 private:
  std::shared_ptr<oxshared::CConnectParam> m_param;
};

// Records each start and then registers a login that does nothing. Both lists grow by one per
// call, so starts[i] and logins[i] belong together, and a start that the registry refuses is
// recorded as well.
class RecordingMaker : public oxshared::IIncomingLoginMaker {
 public:
  struct Started {
    std::shared_ptr<BCommand> command;
    std::int32_t sessionId;
    std::int32_t concurrentState;
    std::shared_ptr<oxshared::IIncomingLoginOwner> owner;
    std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> access;
  };
  std::shared_ptr<oxshared::ILoginRegistryEntry> Start(
      const std::shared_ptr<BCommand>& command, std::int32_t sessionId, std::int32_t concurrentState,
      const std::weak_ptr<oxshared::IIncomingLoginOwner>& owner,
      const std::shared_ptr<oxshared::IRemoteSupportAccessFunctions>& access) override {
    // The weak owner is locked for the record: the entry keeps the owner alive from here on, or
    // holds null if the owner was already gone.
    starts.push_back({command, sessionId, concurrentState, owner.lock(), access});
    logins.push_back(std::make_shared<RecordedLogin>(sessionId));
    // As the product's maker: registered, or cancelled when refused.
    if (registry && !registry->AddLogin(logins.back())) {
      logins.back()->Cancel();
      return nullptr;
    }
    return logins.back();
  }
  std::vector<Started> starts;
  std::vector<std::shared_ptr<RecordedLogin>> logins;
  std::shared_ptr<LoginManager> registry;
};

// The product's maker, on a handler's thread that goes on slowly after the
// start: it returns only once the started login's thread has ended. `before`
// runs before the start.
class SlowReturningMaker : public oxshared::IIncomingLoginMaker {
 public:
  SlowReturningMaker(oxshared::LoginCollaborators collaborators, std::shared_ptr<LoginManager> registry)
      : maker(std::move(collaborators), std::move(registry)) {}
  std::shared_ptr<oxshared::ILoginRegistryEntry> Start(
      const std::shared_ptr<BCommand>& command, std::int32_t sessionId, std::int32_t concurrentState,
      const std::weak_ptr<oxshared::IIncomingLoginOwner>& owner,
      const std::shared_ptr<oxshared::IRemoteSupportAccessFunctions>& access) override {
    // By now the handler has already made its own check of the registry, so a stop made in this
    // hook falls between that check and the registration.
    if (before) before();
    const auto login = maker.Start(command, sessionId, concurrentState, owner, access);
    // A refused start gives null; the cast then gives null too and there is nothing to join.
    if (const auto running = std::dynamic_pointer_cast<oxshared::CLogin>(login)) running->Close();  // joins
    return login;
  }
  oxshared::LoginServerMaker maker;
  std::function<void()> before;
};

class GuiCommandHandlersTest : public GuiEndpointFixture {
 protected:
  // Needs the endpoint, so a test calls StartWithHub or MakeEndpoint first. The maker gets the
  // same registry as the handler, since the handler looks there for logins that the maker added.
  void MakeIncomingHandler() {
    maker->registry = registry;
    incoming = oxgui::IpcSessionIncomingServerHandler::Create(endpoint, owner, maker, registry);
  }
  // Builds a class 2 command with the session ID in parameter 252. In these tests type 1 announces
  // an incoming session and type 4 ends one.
  static std::shared_ptr<BCommand> Session(std::uint8_t type, std::int32_t sessionId) {
    auto command = Command(2, type);
    command->AddParamInt(252, sessionId);
    return command;
  }

  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<RecordingMaker> maker = std::make_shared<RecordingMaker>();
  std::shared_ptr<LoginManager> registry = std::make_shared<LoginManager>();
  std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> incoming;
};

// ---- the main window and the proxy -----------------------------------------------------------

TEST_F(GuiCommandHandlersTest, TheMainWindowQuestionIsAnsweredToTheAsker) {
  StartWithHub();
  const auto handler = oxgui::MainWindowGuiCommandHandler::Create(endpoint);
  auto question = Command(1, oxhelper::Control_MainWindow);
  question->AddParamInt(1, 2);
  question->AddParamInt(2, 1);
  // The asker's number comes in as parameter 255 and must go back as parameter 250 of the answer,
  // here 4711 both times, so that the answer finds its way to the one who asked.
  question->AddParamUInt(255, 4711);
  endpoint->ProcessControlCommand(question);
  const auto answers = endpoint->SentOf(1, oxhelper::Control_MainWindow);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].mask, 1u);
  EXPECT_EQ(answers[0].command->GetParamUInt(250).second, 4711u);
  // The whole pair is compared, so a missing parameter cannot pass for an answer.
  EXPECT_EQ(answers[0].command->GetParamBool(3), std::make_pair(std::uint32_t{1}, true));

  // Another request: handled, silent.
  endpoint->ClearSent();
  auto notice = Command(1, oxhelper::Control_MainWindow);
  notice->AddParamInt(1, 1);
  // Called directly, the handler must claim the notice although it sends nothing; a false here
  // would let the endpoint go on looking for another taker.
  EXPECT_TRUE(handler->HandleIpcCommand(notice));
  endpoint->ProcessControlCommand(notice);
  EXPECT_TRUE(endpoint->SentCommands().empty());
  EXPECT_FALSE(log.Contains(L"not handled"));
}

TEST_F(GuiCommandHandlersTest, ProxyControlCommandsStopAtTheGuiAndTheCallbackIsNeverCalled) {
  int called = 0;
  // With no endpoint to register at, creation only logs the problem. The handler is still usable
  // by direct calls: it claims types 14 and 25 and declines 15.
  const auto handler = oxgui::ProxyControlCommandHandler::Create(nullptr, [&] { ++called; });
  EXPECT_TRUE(handler->HandleIpcCommand(Command(1, 14)));
  EXPECT_TRUE(handler->HandleIpcCommand(Command(1, 25)));
  EXPECT_FALSE(handler->HandleIpcCommand(Command(1, 15)));
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(log.Contains(L"IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized", 300));

  // The endpoint's own proxy handler: neither reaches the shared layer.
  StartWithHub();
  endpoint->ProcessControlCommand(Command(1, 14));
  endpoint->ProcessControlCommand(Command(1, 25));
  EXPECT_FALSE(log.Contains(L"not handled"));
  EXPECT_TRUE(endpoint->SentCommands().empty());
}

// ---- the incoming-session logins -------------------------------------------------------------

TEST_F(GuiCommandHandlersTest, AnIncomingSessionStartsItsLoginAndItsEndCancelsIt) {
  StartWithHub();
  MakeIncomingHandler();
  // Session ID 0 stands for no session, so the maker must not be called for it.
  endpoint->ProcessSessionCommand(Session(1, 0));
  EXPECT_TRUE(maker->starts.empty());

  auto incomingSession = Session(1, 5);
  // Parameter 13 is what reaches the maker as the concurrent state, here 3.
  incomingSession->AddParamInt(13, 3);
  endpoint->ProcessSessionCommand(incomingSession);
  ASSERT_EQ(maker->starts.size(), 1u);
  EXPECT_EQ(maker->starts[0].command, incomingSession);
  EXPECT_EQ(maker->starts[0].sessionId, 5);
  EXPECT_EQ(maker->starts[0].concurrentState, 3);
  EXPECT_EQ(maker->starts[0].owner, owner);
  EXPECT_EQ(maker->starts[0].access, owner->made);
  EXPECT_EQ(registry->FindLogin(5), maker->logins[0]);

  // The end of a session without a login changes nothing.
  endpoint->ProcessSessionCommand(Session(4, 6));
  // The end of session 6 must leave the login of session 5 alone: the handler cancels by session
  // ID, not whatever login happens to be there.
  EXPECT_EQ(maker->logins[0]->cancelled, 0);
  // Session command 4 goes to the handler before the pseudo socket.
  endpoint->ProcessSessionCommand(Session(4, 5));
  EXPECT_EQ(maker->logins[0]->cancelled, 1);
  // Cancelling is not enough: the entry must also leave the registry, or a later session with the
  // same ID would be refused as a duplicate.
  EXPECT_EQ(registry->FindLogin(5), nullptr);
  EXPECT_FALSE(log.Contains(L"not handled"));
}

// A login the registry would refuse is not started: two logins of one
// session would read one pseudo socket, and a stopped registry takes none.
TEST_F(GuiCommandHandlersTest, NoLoginIsStartedThatTheRegistryWouldRefuse) {
  MakeEndpoint();
  MakeIncomingHandler();
  // Added to the registry directly, past the maker, so any entry in the maker's list would come
  // from the handler.
  const auto first = std::make_shared<RecordedLogin>(5);
  ASSERT_TRUE(registry->AddLogin(first));
  // True means that the command was dealt with, not that a login was started.
  EXPECT_TRUE(incoming->HandleIpcCommand(Session(1, 5)));
  EXPECT_TRUE(maker->starts.empty());
  EXPECT_TRUE(log.Contains(
      L"IpcSessionIncomingServerHandler: no login started for session 5 (registry stopped or login exists)", 300));

  // Stops the registry as well as cancelling its logins. Session 6 never had a login, so the
  // refusal below can only come from the stop.
  registry->CancelAll();
  log.Clear();
  EXPECT_TRUE(incoming->HandleIpcCommand(Session(1, 6)));
  EXPECT_TRUE(maker->starts.empty());
  EXPECT_TRUE(log.Contains(L"no login started for session 6", 300));
}

// The product's login is registered before its thread runs: one that ends
// before the handler's thread goes on has left the registry again (and
// would otherwise stay there for good), and one that a stop between the
// handler's check and the start makes the registry refuse is cancelled
// without having run.
TEST_F(GuiCommandHandlersTest, TheLoginIsRegisteredBeforeItRuns) {
  struct Case {
    const char* name;
    bool stopBeforeStart;
  };
  for (const Case& c : {Case{"ends at once", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // CancelAll stops a registry for good, so each case needs a new one, shared by the maker, the
    // hook and the handler.
    registry = std::make_shared<LoginManager>();
    MakeEndpoint();
    // The partner is gone: the login's socket is closed from the start.
    const auto socket = std::make_shared<PipeSocket>(5);
    socket->Close(false);
    const auto channel = std::make_shared<RecordingNetworkSideChannel>();
    oxshared::LoginCollaborators collaborators;
    collaborators.channel = channel;
    // Hands the login the closed socket whatever session is asked for, so a login that does run
    // finds its partner gone and ends by itself.
    collaborators.socketMaker = [socket](std::int32_t) { return socket; };
    const auto slow = std::make_shared<SlowReturningMaker>(collaborators, registry);
    if (c.stopBeforeStart) slow->before = [this] { registry->CancelAll(); };
    incoming = oxgui::IpcSessionIncomingServerHandler::Create(endpoint, owner, slow, registry);

    EXPECT_TRUE(incoming->HandleIpcCommand(Session(1, 5)));
    // Holds in both cases for different reasons: the first login was registered and removed itself
    // at its end, the second was never accepted.
    EXPECT_EQ(registry->FindLogin(5), nullptr);
    // The run line must appear in the first case and be absent in the second. No waiting is
    // needed, because the slow maker has joined the login's thread before the handler returned.
    EXPECT_EQ(log.Contains(L"CLogin::run()", 100), !c.stopBeforeStart);
    // Either way the network side is told to end the classic session.
    ASSERT_FALSE(channel->SentOf(4, 2).empty());
    EXPECT_EQ(channel->SentOf(4, 2)[0].GetParamInt(252).second, 5);
  }
}

TEST_F(GuiCommandHandlersTest, WithoutItsOwnerTheHandlerStartsNothing) {
  MakeEndpoint();
  MakeIncomingHandler();
  // Works only as long as the handler holds no strong reference to its owner; the reset then
  // leaves it without one.
  owner.reset();
  EXPECT_TRUE(incoming->HandleIpcCommand(Session(1, 5)));
  EXPECT_TRUE(maker->starts.empty());
  // A session command of another type is declined, so a missing owner does not make the handler
  // claim everything.
  EXPECT_FALSE(incoming->HandleIpcCommand(Session(9, 5)));
}

}  // namespace

}  // namespace oxtest::gui_command_handlers_test
