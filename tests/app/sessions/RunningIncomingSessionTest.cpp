/*
 * Checks a running incoming session's register entry and the handler that has such sessions built
 * for remote-support connections. The entry passes commands and its end on to an endpoint, and can
 * take over a command held by a pending predecessor. The handler examines the connect parameters,
 * calls the factory registered under 4, and listens for state changes so that an ended session's
 * entry leaves the register. ServerEndpointWorld supplies a real endpoint for session 7, while
 * HandlerWorld supplies the register, the factories and the handler. Work posted to the endpoint
 * runs only when a test drains it, so tests drain before reading those effects.
 */
#include "app/sessions/RunningIncomingSession.h"

#include "app/sessions/IncomingRemoteSupportSessionHandler.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "tests/app/sessions/ServerEndpointWorld.h"
#include "tests/app/sessions/SessionManagementWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace oxtest::running_incoming_test {

namespace {

using oxsessionmanagement::IHeldCommandSource;
using oxsessionmanagement::IIncomingSessionEntry;
using oxsessionmanagement::IncomingRemoteSupportSessionHandler;
using oxsessionmanagement::ISessionManager;
using oxsessionmanagement::RunningIncomingSession;
using oxsessionmanagement::SessionState;
using oxtest::sessions::CommandPtr;
using oxtest::sessions::FireStateChange;
using oxtest::sessions::MakeBareManager;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::ServerEndpointWorld;
using oxtest::sessions::SessionEventRecorder;
using oxtest::sessions::TestFactoryRegister;
using oxtest::sessions::TestSessionManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// An incoming entry that stands for a session before it runs, holding a command.
class HeldCommandEntry : public IIncomingSessionEntry, public IHeldCommandSource {
 public:
  HeldCommandEntry(std::int32_t id, SessionState state, CommandPtr held) : id(id), state(state), held(std::move(held)) {}
  oxbasesession::SessionType GetSessionType() const override { return 0; }
  std::int32_t GetSessionID() const override { return id; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return nullptr; }
  bool HandleCommand(const CommandPtr&) override { return false; }
  void End(std::int32_t) override {}
  ISessionManager::SessionObjectPtr GetSession() const override { return nullptr; }
  SessionState GetState() const override { return state; }
  void TakeOver(const std::shared_ptr<IIncomingSessionEntry>&) override {}
  // Hands the command over and leaves null behind, so a second take gets nothing.
  CommandPtr TakeHeldCommand() override { return std::exchange(held, nullptr); }

  std::int32_t id;
  SessionState state;
  CommandPtr held;
};

// Parameter 252 is set to 7, the default session ID of ServerEndpointWorld. Parameter 1 carries
// the number by which a test recognises the command when it arrives.
CommandPtr Numbered(std::uint8_t type, std::int32_t number) {
  CommandPtr command = MakeCommand(type, 2);
  command->AddParamInt(252, 7);
  command->AddParamInt(1, number);
  return command;
}

class RunningIncomingSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

TEST_F(RunningIncomingSessionTest, ItStandsForItsEndpointAndEndingItAnnouncesTheEndWithThePartnerAndTheTypeName) {
  ServerEndpointWorld world;
  world.param->SetPartnerClientID(123456789);
  std::vector<std::uint8_t> given;
  // The hook runs before the endpoint handles the command, so it records that the entry passed the
  // command on, whatever the endpoint then makes of it.
  world.endpoint->onIpcCommand = [&given](const CommandPtr& command) { given.push_back(command->GetCommandType()); };
  SessionEventRecorder events({oxshared::EventSessionEnded}, {1000, 1013, 1015, 1039, 1046, 1047});
  auto entry = std::make_shared<RunningIncomingSession>(world.endpoint);

  EXPECT_EQ(entry->GetSessionID(), 7);
  EXPECT_EQ(entry->GetSessionType(), world.endpoint->GetSessionType());
  EXPECT_EQ(entry->GetConnectParam(), world.param);
  EXPECT_EQ(entry->GetState(), SessionState::Running);
  EXPECT_EQ(entry->GetSession(), world.endpoint);
  entry->HandleCommand(Numbered(22, 1));
  EXPECT_THAT(given, ElementsAre(22));

  // The name is read before the session ends, because the expected event text is built from it.
  // The check for an empty name keeps the comparison below from passing with no partner in it.
  const std::wstring partner = world.endpoint->GetPartnerDisplayName(oxhelper::ParticipantIdentifier{});
  ASSERT_FALSE(partner.empty());
  entry->End(0);
  // The endpoint's strand has no thread of its own here; without this call, work posted by the end
  // would still be waiting when the events are read.
  world.Drain();
  // Copying the wide name character by character into a narrow string is right only for plain
  // ASCII names. The 1000=i:7 at the front is the session ID.
  EXPECT_THAT(events.Take(), ElementsAre("1015 1000=i:7 1013=i:1 1015=i:1 1039=u:1 1046=s:" +
                                         std::string(partner.begin(), partner.end()) + " 1047=s:RemoteSupport"));
  const auto ended = world.ipc->SentOf(4, 2);
  ASSERT_EQ(ended.size(), 1u) << "the endpoint ends the session towards the network side";
  EXPECT_EQ(ended[0].GetParamInt(252).second, 7);
}

TEST_F(RunningIncomingSessionTest, ItTakesTheCommandOnlyAPendingPredecessorHolds) {
  ServerEndpointWorld world;
  std::vector<std::int32_t> given;
  world.endpoint->onIpcCommand = [&given](const CommandPtr& command) { given.push_back(command->GetParamInt(1).second); };
  RunningIncomingSession entry(world.endpoint);

  // Three predecessors that must yield nothing: one that holds a command but is already running,
  // one that is pending but holds none, and no predecessor at all. The last one below is pending
  // and holds command 2, so exactly that number reaches the endpoint.
  entry.TakeOver(std::make_shared<HeldCommandEntry>(7, SessionState::Running, Numbered(21, 1)));
  entry.TakeOver(std::make_shared<HeldCommandEntry>(7, SessionState::Pending, nullptr));
  entry.TakeOver(nullptr);
  EXPECT_THAT(given, IsEmpty());
  entry.TakeOver(std::make_shared<HeldCommandEntry>(7, SessionState::Pending, Numbered(21, 2)));
  EXPECT_THAT(given, ElementsAre(2));
}

// ---- the remote-support session handler --------------------------------------------------------

struct HandlerWorld {
  HandlerWorld() {
    // The factory is registered under 4 before the handler exists, and kept here so that tests can
    // read its calls or hook into its creation.
    factory = factories->AddIncoming(4);
    handler = IncomingRemoteSupportSessionHandler::Create(manager, factories, channel);
    manager->ConnectIncomingSessionRemoved([this](const ISessionManager::IncomingEntryPtr& entry) {
      removed.push_back(entry->GetSessionID());
    });
  }
  std::shared_ptr<oxshared::CConnectParam> Param(std::int32_t kind, std::int32_t sessionId,
                                                 std::int32_t connectionType = 0) const {
    auto param = oxshared::CConnectParam::Create(manager, kind, false);
    param->SetSessionID(sessionId);
    // A connection type of 0 is not written, so the parameters stay as they are when no type was
    // ever set.
    if (connectionType != 0) param->SetConnectionType(connectionType);
    return param;
  }

  std::shared_ptr<TestSessionManager> manager = MakeBareManager();
  std::shared_ptr<TestFactoryRegister> factories = std::make_shared<TestFactoryRegister>();
  std::shared_ptr<oxtest::RecordingNetworkSideChannel> channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  std::shared_ptr<oxtest::sessions::RecordingSessionFactory> factory;
  std::shared_ptr<IncomingRemoteSupportSessionHandler> handler;
  std::vector<std::int32_t> removed;
};

TEST_F(RunningIncomingSessionTest, OnlyARemoteSupportConnectionIsHandedToFactoryFour) {
  HandlerWorld world;
  const auto socket = oxshared::CPseudoSocket::Create();
  // Kinds 9 and 1 and missing parameters are all refused before the factory is called, which the
  // empty call list proves.
  EXPECT_FALSE(world.handler->CreateSession(socket, world.Param(9, 5)));
  EXPECT_FALSE(world.handler->CreateSession(socket, world.Param(1, 5)));
  EXPECT_FALSE(world.handler->CreateSession(socket, nullptr));
  EXPECT_THAT(world.factory->Calls(), IsEmpty());

  const auto param = world.Param(10, 5);
  // ChangeToServerMode leads to the same factory as CreateSession. The factory must get the very
  // same parameters and socket, and a weak reference to the channel, which is why the test locks
  // it before comparing.
  EXPECT_TRUE(world.handler->ChangeToServerMode(socket, param));
  const auto calls = world.factory->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].param, param);
  EXPECT_EQ(calls[0].socket, socket);
  EXPECT_EQ(calls[0].channel.lock(), world.channel);

  // The world still holds the factory itself, so this refusal comes from the lookup under 4
  // finding nothing.
  world.factories->incoming.erase(4);
  EXPECT_FALSE(world.handler->CreateSession(socket, param)) << "no factory";
  world.factories.reset();
  EXPECT_FALSE(world.handler->CreateSession(socket, param)) << "no register";
}

// The login leaves the kind 0 when the session-started command names none and
// sets the partner's connection mode as the type: mode 10 is remote support
// too, but a kind that was given decides alone.
TEST_F(RunningIncomingSessionTest, AConnectionWithoutKindIsRemoteSupportWhenThePartnersModeIs) {
  struct Case {
    std::int32_t kind;
    std::int32_t connectionType;
    bool taken;
  };
  // With kind 0 the type decides, so type 10 is taken while 1 and 9 are not. With a kind given the
  // type has no say: 10 with type 0 is taken, and 9 with type 10 is refused.
  const Case cases[] = {{0, 10, true}, {10, 10, true}, {10, 0, true}, {0, 0, false},
                        {0, 1, false}, {0, 9, false},  {9, 10, false}, {1, 10, false}};
  for (const Case& c : cases) {
    // A new world for each row keeps the factory's call count to that row alone: one call when
    // taken, none when refused.
    HandlerWorld world;
    const auto socket = oxshared::CPseudoSocket::Create();
    EXPECT_EQ(world.handler->ChangeToServerMode(socket, world.Param(c.kind, 5, c.connectionType)), c.taken)
        << "kind " << c.kind << ", type " << c.connectionType;
    EXPECT_EQ(world.factory->Calls().size(), c.taken ? 1u : 0u) << "kind " << c.kind << ", type " << c.connectionType;
  }
}

// The ended state lets the entry leave as every leave does: taken out under
// the register's lock, then ended (its GUI side goes, and the network side
// is told) and announced to the register's listeners, outside the lock (a
// listener may ask the register again).
TEST_F(RunningIncomingSessionTest, TheEndedStateLetsTheEntryLeaveEndedAndAnnounced) {
  // Declared before the handler's world, so it is destroyed after it. The register still holds an
  // entry for this endpoint when the test finishes.
  ServerEndpointWorld session;
  HandlerWorld world;
  // Starts as true so that the later check for false also proves that the listener ran.
  bool registeredWhenAnnounced = true;
  world.manager->ConnectIncomingSessionRemoved([&](const ISessionManager::IncomingEntryPtr& entry) {
    registeredWhenAnnounced = world.manager->HasIncomingSessionWithId(entry->GetSessionID());
  });
  world.manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(session.endpoint));
  // Both the state and the ID must match: 16 for session 7 and 32 for session 8 change nothing,
  // and 32 for session 7 takes the entry out.
  FireStateChange(7, 16);
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(7));
  FireStateChange(8, 32);
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(7));
  FireStateChange(7, 32);
  EXPECT_FALSE(world.manager->HasIncomingSessionWithId(7));
  session.Drain();
  EXPECT_THAT(world.removed, ElementsAre(7));
  EXPECT_FALSE(registeredWhenAnnounced);
  EXPECT_THAT(session.ipc->SentOf(4, 2), Not(IsEmpty())) << "the session's end went to the network side";
  FireStateChange(7, 32);
  EXPECT_THAT(world.removed, ElementsAre(7)) << "a second report finds nothing to take out";

  // The same ID is registered again, this time with the handler destroyed before the report. The
  // entry stays, which shows that the handler did the removing and that its subscription ends with
  // it.
  world.manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(session.endpoint));
  world.handler.reset();
  FireStateChange(7, 32);
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(7)) << "a handler that is gone no longer listens";
}

// The partner leaves while the factory builds the session: the session
// reports its end before its entry is registered. The entry must not stay.
TEST_F(RunningIncomingSessionTest, ASessionThatEndsWhileItsFactoryBuildsItIsTakenOutOnceTheFactoryReturns) {
  ServerEndpointWorld session;
  HandlerWorld world;
  // The creation hook holds this list by reference, so each part of the test can set which
  // sessions end during the next creation.
  std::vector<std::int32_t> reportedEnded;
  world.factory->onCreate = [&](const std::shared_ptr<oxshared::CConnectParam>& param,
                                const std::shared_ptr<oxshared::CPseudoSocket>&) {
    // The order matters: the end is reported while nothing is registered under the ID, and only
    // then is the entry added. The handler therefore has to remember the report and act on it
    // after the factory returns.
    for (const std::int32_t id : reportedEnded) FireStateChange(id, 32);
    world.manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(session.endpoint));
    EXPECT_EQ(param->GetSessionID(), 7);
  };

  reportedEnded = {7};
  // The call still answers true, since the factory did build the session, even though its entry is
  // already gone when the call returns.
  EXPECT_TRUE(world.handler->CreateSession(session.pseudoSocket, world.Param(10, 7)));
  EXPECT_FALSE(world.manager->HasIncomingSessions());
  EXPECT_THAT(world.removed, ElementsAre(7)) << "it left as every leave does: announced";

  // The record of the creation went with it: a later session under the ID stays.
  reportedEnded = {};
  // If the remembered end of the first creation were kept, this new session 7 would be taken out
  // as well.
  EXPECT_TRUE(world.handler->CreateSession(session.pseudoSocket, world.Param(10, 7)));
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(7));

  // The end of another session while this one is built takes nothing of this one.
  world.manager->RemoveIncomingSession(7);
  // Session 8 ends while 7 is being built. The handler must compare IDs and not treat just any end
  // during the creation as its own.
  reportedEnded = {8};
  EXPECT_TRUE(world.handler->CreateSession(session.pseudoSocket, world.Param(10, 7)));
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(7));
}

}  // namespace

}  // namespace oxtest::running_incoming_test
