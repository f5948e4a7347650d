/*
 * Drives the handlers that turn IPC commands into session work, with a real session manager
 * between recording parts. HandlersWorld initialises the manager over a test endpoint, a recording
 * channel and a factory register. A test then hands a command to a handler directly, or sends it
 * through the endpoint's dispatchers, and reads what the factories, the channel, the event
 * recorder or the session entries wrote down. The edition and the socket registry are shared by
 * the whole process, so the edition has to be set before a world is built, and session ids must
 * not collide with sockets that are still registered.
 */
#include "app/sessions/IpcServerCommandHandler.h"

#include "app/sessions/IncomingConnectParamBuilder.h"
#include "app/sessions/IpcClientCommandHandler.h"
#include "app/sessions/IpcClientCommandHandlerImplIOS.h"
#include "app/sessions/IpcServerIncomingSessionHandler.h"
#include "app/sessions/RemoteScreenBroadcast.h"
#include "app/sessions/RunningIncomingSession.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/IpcCommandDispatcher.h"
#include "support/LogCapture.h"
#include "support/RecordingNetworkSideChannel.h"
#include "tests/app/sessions/ServerEndpointWorld.h"
#include "tests/app/sessions/SessionManagementWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::session_command_handlers_test {

namespace {

using oxsessionmanagement::IpcClientCommandHandler;
using oxsessionmanagement::IpcServerCommandHandler;
using oxsessionmanagement::IpcServerIncomingSessionHandler;
using oxsessionmanagement::ISessionManager;
using oxsessionmanagement::RunningIncomingSession;
using oxsessionmanagement::SessionManager;
using oxtest::sessions::CommandPtr;
using oxtest::sessions::EntryJournal;
using oxtest::sessions::JournalOutgoingEntry;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::ServerEndpointWorld;
using oxtest::sessions::ServerWorldOptions;
using oxtest::sessions::SessionEventRecorder;
using oxtest::sessions::SpacedHex;
using oxtest::sessions::TestFactoryRegister;
using oxtest::sessions::TestSessionManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Sets the edition for the test and puts the previous one back.
class EditionGuard {
 public:
  // The member initialiser runs before the body, so the old edition is read before the new one
  // replaces it.
  explicit EditionGuard(std::uint32_t edition) : m_previous(oxhelper::GetEdition()) { oxhelper::SetEdition(edition); }
  // Declare the guard before the world that depends on it. Locals are destroyed in reverse order,
  // so the edition then still holds while the world is torn down.
  ~EditionGuard() { oxhelper::SetEdition(m_previous); }
  // A copy would put the old edition back at the end of its own life, possibly in the middle of a
  // test.
  EditionGuard(const EditionGuard&) = delete;
  EditionGuard& operator=(const EditionGuard&) = delete;

 private:
  const std::uint32_t m_previous;
};

// The GUI endpoint's registration entry over the channel's own dispatchers,
// one per command class; it writes each registration down as
// "class/priority: types".
class TestCommandEndpoint : public oxinterprocessbase::IIpcCommandEndpoint {
 public:
  // Class 2 at priority 4 with the types 15 and 14 is written as "2/4: 14 15". The set iterates in
  // ascending order, so the text does not depend on the order in which a handler names its types.
  void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& types,
                                      const oxinterprocessbase::IpcCommandHandlerHandle& handle) override {
    std::string line = std::to_string(commandClass) + "/" + std::to_string(handle.priority) + ":";
    for (const std::uint8_t type : types) line += " " + std::to_string(type);
    registrations.push_back(line);
    auto& dispatcher = dispatchers[commandClass];
    // The first registration for a class makes its dispatcher and later ones join it, so handlers
    // of different priorities for one class meet in the same dispatcher.
    if (!dispatcher) dispatcher = std::make_shared<oxinterprocessbase::IpcCommandDispatcher>();
    dispatcher->RegisterHandler(types, handle);
  }
  // A command of a class without registrations is dropped without a sign. A test notices this by
  // the missing effect.
  void Dispatch(const CommandPtr& command) {
    if (const auto it = dispatchers.find(command->GetCommandClass()); it != dispatchers.end()) {
      it->second->DispatchCommandInternal(command);
    }
  }

  std::vector<std::string> registrations;
  std::map<std::uint8_t, std::shared_ptr<oxinterprocessbase::IpcCommandDispatcher>> dispatchers;
};

// A manager made with its real parts over a test endpoint, a recording
// channel and a register of recording factories.
struct HandlersWorld {
  // The default member initialisers below have run by now, so the endpoint, the channel and the
  // factories exist when they are handed over. The factories go in with Initialise and not with
  // the collaborators.
  HandlersWorld() {
    SessionManager::Collaborators collaborators;
    collaborators.logins = std::make_shared<oxshared::LoginManager>();
    collaborators.commandEndpoint = endpoint;
    collaborators.channel = channel;
    manager = std::make_shared<TestSessionManager>(nullptr, collaborators);
    manager->Initialise(factories);
  }
  // A session command of the class and type for the session.
  static CommandPtr Command(std::uint8_t commandClass, std::uint8_t type, std::int32_t sessionId) {
    // The argument order differs between the two helpers: Command takes the class first,
    // MakeCommand the type. Both are small integers, so a swap would compile. Command(2, 21, 7)
    // gives class 2, type 21, with session id 7 in parameter 252.
    CommandPtr command = MakeCommand(type, commandClass);
    command->AddParamInt(252, sessionId);
    return command;
  }

  // Shared with the manager, so that a test can still read what these parts recorded after the
  // manager has used them.
  std::shared_ptr<TestCommandEndpoint> endpoint = std::make_shared<TestCommandEndpoint>();
  std::shared_ptr<oxtest::RecordingNetworkSideChannel> channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  std::shared_ptr<TestFactoryRegister> factories = std::make_shared<TestFactoryRegister>();
  std::shared_ptr<TestSessionManager> manager;
};

// The leading space lets the list follow "6/2:" or "6/1:" directly, in the form the endpoint
// writes. The types 12, 19 and 20 are absent.
const char* const kTransferTypes = " 1 2 3 4 5 6 7 8 9 10 11 13 14 15 16 17 18 21 22 23 24 25";

class SessionCommandHandlersTest : public ::testing::Test {
 protected:
  // The messages the tests look for are logged at 100 and 300, both above this level.
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

// The comparison covers the order of registration as well as the content. Edition 21 gives the six
// server lines; edition 1 gives five client lines first and then the same six.
TEST_F(SessionCommandHandlersTest, TheHandlersRegisterAtTheirRanksAndOnlyEditionsWithOutgoingSessionsHaveAClientSide) {
  const std::vector<std::string> serverSide{"1/2: 32", "2/2: 21 22", std::string("6/2:") + kTransferTypes,
                                            "1/4: 32", "2/4: 14 15 21 25 29", "2/4: 5"};
  {
    // The inner scope ends this guard and its world before the second guard reads the edition, so
    // the two set-ups do not nest.
    EditionGuard edition(21);
    HandlersWorld world;
    EXPECT_THAT(world.endpoint->registrations, ::testing::ElementsAreArray(serverSide));
  }
  EditionGuard edition(1);
  HandlersWorld world;
  std::vector<std::string> both{"1/1: 32", "2/1: 21 22", std::string("6/1:") + kTransferTypes, "1/4: 32",
                                "2/4: 1 3 16 17 21 32"};
  both.insert(both.end(), serverSide.begin(), serverSide.end());
  EXPECT_THAT(world.endpoint->registrations, ::testing::ElementsAreArray(both));
}

TEST_F(SessionCommandHandlersTest, PerSessionCommandsReachTheirIncomingSessionAndAnEarlyOneWaitsForIt) {
  // The endpoint world's default session is reached under id 7, which is why the commands below
  // carry 7.
  ServerEndpointWorld session;
  HandlersWorld world;
  // This handler is called directly. Commands sent through world.endpoint further down go to the
  // handlers that registered there while the world was built.
  const auto server = IpcServerCommandHandler::Create(world.manager, nullptr);
  std::vector<std::string> given;
  session.endpoint->onIpcCommand = [&given](const CommandPtr& command) {
    given.push_back(std::to_string(command->GetCommandClass()) + "/" + std::to_string(command->GetCommandType()));
  };

  // The same command is offered by two ways. The dispatcher finds no session and returns false
  // without keeping it, while HandleIpcCommand keeps it and returns true. Type 14 is not kept: it
  // returns false and does not turn up once the session is there.
  const CommandPtr early = HandlersWorld::Command(2, 21, 7);
  EXPECT_FALSE(server->GetDispatcher()->HandleIpcCommand(early));
  EXPECT_TRUE(server->HandleIpcCommand(early)) << "kept for the session";
  EXPECT_FALSE(server->HandleIpcCommand(HandlersWorld::Command(2, 14, 7)));
  // Adding the session hands it the waiting command. One "2/21" arrives although the command was
  // offered twice, which shows that the dispatcher's refusal left no copy behind.
  world.manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(session.endpoint));
  EXPECT_THAT(given, ElementsAre("2/21"));

  // Through the channel, beside the catch-all handler: each command once.
  const auto catchAll = oxinterprocessbase::DefaultIpcCommandHandler::Create(world.endpoint);
  given.clear();
  // Type 21 of class 2 is registered at rank 2 and again at rank 4, so this is the command that
  // would arrive twice if a delivery at one rank did not stop the other. Type 14 stands at rank 4
  // alone and must still get through.
  world.endpoint->Dispatch(HandlersWorld::Command(2, 21, 7));
  world.endpoint->Dispatch(HandlersWorld::Command(2, 22, 7));
  world.endpoint->Dispatch(HandlersWorld::Command(6, 3, 7));
  world.endpoint->Dispatch(HandlersWorld::Command(2, 14, 7));
  EXPECT_THAT(given, ElementsAre("2/21", "2/22", "6/3", "2/14"));

  given.clear();
  // The control command finds its session by parameter 1, not by 252. With the parameter set to 7
  // the session does get it, yet the result stays false, so false here does not mean that nobody
  // was reached.
  CommandPtr control = MakeCommand(32, 1);
  EXPECT_FALSE(server->HandleIpcCommand(control)) << "no parameter 1: nobody";
  control->AddParamInt(1, 7);
  EXPECT_FALSE(server->HandleIpcCommand(control));
  EXPECT_THAT(given, ElementsAre("1/32"));
}

// A manager on which the session registers right after the handler looked
// for it and found nothing: the moment a session on another thread may come.
class RacingManager : public TestSessionManager {
 public:
  using TestSessionManager::TestSessionManager;
  // The result is taken before the hook runs and is returned unchanged, so the caller sees "no
  // session" although one has registered meanwhile. The hook is emptied before it is called; a
  // look-up made while the session registers, or any later one, therefore does not run it again.
  IncomingEntryPtr GetIncomingSession(std::int32_t sessionId) override {
    IncomingEntryPtr found = TestSessionManager::GetIncomingSession(sessionId);
    if (const auto registering = std::exchange(afterLookUp, nullptr)) registering();
    return found;
  }
  // Works for one look-up. Set it anew to play the race a second time.
  std::function<void()> afterLookUp;
};

TEST_F(SessionCommandHandlersTest, AnEarlyCommandKeptWhileItsSessionRegistersReachesItOnce) {
  ServerEndpointWorld session;
  SessionManager::Collaborators collaborators;
  collaborators.logins = std::make_shared<oxshared::LoginManager>();
  const auto manager = std::make_shared<RacingManager>(nullptr, collaborators);
  // No factories and no endpoint are needed: the test uses just the look-up, the registration and
  // the buffer of early commands.
  manager->Initialise();
  const auto server = IpcServerCommandHandler::Create(manager, nullptr);
  int given = 0;
  session.endpoint->onIpcCommand = [&given](const CommandPtr&) { ++given; };
  // The manager is captured by reference. A captured shared pointer would make the manager own
  // itself through its own hook until the hook has run.
  manager->afterLookUp = [&] {
    manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(session.endpoint));
  };
  // The order played here is: look-up finds nothing, session registers while the buffer is still
  // empty, command is kept. Registration alone cannot deliver it any more. A count of 1 with an
  // empty buffer rules out both a command left waiting and one delivered twice.
  EXPECT_TRUE(server->HandleIpcCommand(HandlersWorld::Command(2, 21, 7)));
  EXPECT_EQ(given, 1);
  EXPECT_EQ(manager->GetEarlyCommandBuffer().Size(), 0u) << "nothing waits for a session that is there";
}

TEST_F(SessionCommandHandlersTest, AnAnnouncementWithoutPartnerOfARemoteControlConnectionMakesNothing) {
  HandlersWorld world;
  const auto announcements = IpcServerIncomingSessionHandler::Create(world.manager, world.factories, world.channel, nullptr);
  const auto factory = world.factories->AddIncoming(3);
  SessionEventRecorder events({oxshared::EventSessionStarted}, {1000});
  oxtest::LogCapture log;
  // The command names the partner in parameter 2 but has no client id in parameter 1, which the
  // log shows as 0. For this kind of connection (parameter 23 is 1) the name alone is not enough.
  CommandPtr command = HandlersWorld::Command(2, 5, 9);
  command->AddParamInt(3, 1);
  command->AddParamInt(23, 1);
  command->AddParamString(2, L"Ann");
  // True means that the announcement was taken, not that a session was made.
  EXPECT_TRUE(announcements->HandleIpcCommand(command));
  EXPECT_TRUE(log.Contains(
      L"IpcServerIncomingSessionHandler::CreateIncomingSession(): No OxbrindleID And Partner Name for incoming "
      L"connection Ann , 0 ",
      300));
  // This refusal is silent towards the others: no factory call, no start event and no command to
  // the network side. An announced session that merely finds no factory, as in the next test, does
  // cause an event and an end command.
  EXPECT_THAT(factory->Calls(), IsEmpty());
  EXPECT_THAT(events.Take(), IsEmpty());
  EXPECT_THAT(world.channel->SentCommands(), IsEmpty());
  // Type 5 is the announcement; a neighbouring type is left to other handlers.
  EXPECT_FALSE(announcements->HandleIpcCommand(HandlersWorld::Command(2, 4, 9)));
}

TEST_F(SessionCommandHandlersTest, AnAnnouncedSessionNobodyMakesIsEndedTowardsTheNetworkSide) {
  // No factory is added to this world, so the announcement is complete but nobody can make the
  // session.
  HandlersWorld world;
  const auto announcements = IpcServerIncomingSessionHandler::Create(world.manager, world.factories, world.channel, nullptr);
  SessionEventRecorder events({oxshared::EventSessionStarted}, {1000, 1013, 1014});
  oxtest::LogCapture log;
  CommandPtr command = HandlersWorld::Command(2, 5, 9);
  command->AddParamInt(23, 10);
  command->AddParamInt(3, 1);
  command->AddParamInt(1, 123);
  // The socket registry is shared by the process. A socket left under id 9 by another test would
  // spoil the check at the end, so the test stops here in that case.
  ASSERT_FALSE(oxshared::CPseudoSocket::Find(9));
  announcements->HandleIpcCommand(command);
  // The recorder writes the event number and then the requested properties with their value kinds.
  // The start event fires even though the session is ended towards the network side.
  EXPECT_THAT(events.Take(), ElementsAre("1014 1000=i:9 1013=i:1 1014=i:2"));
  const auto sent = world.channel->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  // The whole serialised command is compared, so a change in the order or width of its parameters
  // fails here too.
  EXPECT_EQ(SpacedHex(sent[0].command), "04 02 FC 04 00 00 00 09 00 00 00 FE 01 00 00 00 02");
  EXPECT_EQ(sent[0].processTypes, 5u);
  EXPECT_TRUE(log.Contains(
      L"IpcServerIncomingSessionHandler::CreateIncomingSession: Incoming session with ID 9, Type 1 not supported.", 300));
  EXPECT_FALSE(oxshared::CPseudoSocket::Find(9)) << "no socket is left behind for it";
}

TEST_F(SessionCommandHandlersTest, AnAnnouncementOfASessionMadeAlreadyOnlyUpdatesItsPartner) {
  ServerWorldOptions options;
  // Must equal the id in the announcement below, or the handler would try to make a new session
  // instead of finding this one.
  options.sessionId = 9;
  ServerEndpointWorld session(options);
  HandlersWorld world;
  const auto announcements = IpcServerIncomingSessionHandler::Create(world.manager, world.factories, world.channel, nullptr);
  world.manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(session.endpoint));
  // Created after the session was set up and added, so it catches just what the announcements
  // cause.
  SessionEventRecorder events({oxshared::EventSessionStarted}, {1000});
  oxtest::LogCapture log;

  // The first pass carries neither parameter 9 nor a name, so it sets the client id to 123 and
  // leaves flag 3 alone. The same command then gets both and is handled again, which changes the
  // flag and the name.
  CommandPtr command = HandlersWorld::Command(2, 5, 9);
  command->AddParamInt(23, 10);
  command->AddParamInt(3, 1);
  command->AddParamInt(1, 123);
  announcements->HandleIpcCommand(command);
  EXPECT_EQ(session.param->GetPartnerClientID(), 123u);
  EXPECT_FALSE(session.param->GetFlag(3));
  command->AddParamBool(9, true);
  command->AddParamString(2, L"Bob");
  announcements->HandleIpcCommand(command);
  EXPECT_TRUE(session.param->GetFlag(3));
  EXPECT_EQ(session.param->GetPartnerName(), L"Bob");
  EXPECT_THAT(events.Take(), IsEmpty());
  EXPECT_THAT(world.channel->SentCommands(), IsEmpty());
  // This world has no factory, so an attempt to make the session anew would have left this message
  // and an end command.
  EXPECT_FALSE(log.Contains(L"not supported"));
}

TEST_F(SessionCommandHandlersTest, AnAnnouncedSessionIsMadeByTheFactoryOfItsKindOverItsSocket) {
  HandlersWorld world;
  const auto announcements = IpcServerIncomingSessionHandler::Create(world.manager, world.factories, world.channel, nullptr);
  const auto factory = world.factories->AddIncoming(1);
  const auto meetings = world.factories->AddIncoming(2);
  std::shared_ptr<oxshared::CPseudoSocket> registered;
  // Looks in the registry while the factory is being called. That the result equals the socket
  // handed over proves the socket is registered under the session id before the factory runs, so a
  // factory may look it up.
  factory->onCreate = [&registered](const auto&, const auto&) { registered = oxshared::CPseudoSocket::Find(9); };
  SessionEventRecorder events({oxshared::EventMeetingStartedInSession}, {1000, 1021, 1022});

  CommandPtr command = HandlersWorld::Command(2, 5, 9);
  // Kind 5 with connection type 1 goes to the factory registered under 1; the meeting below, with
  // kind and type 9, goes to the one under 2.
  command->AddParamInt(23, 5);
  command->AddParamInt(3, 1);
  command->AddParamInt(1, 123);
  announcements->HandleIpcCommand(command);
  auto calls = factory->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].param->GetOriginValue(), 5);
  EXPECT_EQ(calls[0].param->GetConnectionType(), 1);
  EXPECT_EQ(calls[0].param->GetConnectionKind(), 5);
  EXPECT_EQ(calls[0].socket, registered);
  // The factory receives the channel as a weak pointer and has to lock it before use.
  EXPECT_EQ(calls[0].channel.lock(), world.channel);

  CommandPtr meeting = HandlersWorld::Command(2, 5, 11);
  meeting->AddParamInt(23, 9);
  meeting->AddParamInt(3, 9);
  // The meeting id is read as a number without its letter and dashes, so "m12-345-678" is
  // announced as 12345678.
  meeting->AddParamString(13, L"m12-345-678");
  meeting->AddParamString(15, L"secret");
  announcements->HandleIpcCommand(meeting);
  ASSERT_EQ(meetings->Calls().size(), 1u);
  // The recorder was there for both announcements, so a single line also shows that the ordinary
  // session fired no meeting event.
  EXPECT_THAT(events.Take(), ElementsAre("1023 1000=i:11 1021=i:12345678 1022=s:secret"));
}

TEST_F(SessionCommandHandlersTest, TheAnnouncementFillsTheConnectionParametersRowByRow) {
  HandlersWorld world;
  const auto announcements = IpcServerIncomingSessionHandler::Create(world.manager, world.factories, world.channel, nullptr);
  // The rows get values that tell them apart, such as 51 for parameter 5 and 161 for parameter 16,
  // so two swapped rows show up in the checks.
  CommandPtr full = HandlersWorld::Command(2, 5, 9);
  full->AddParamInt(23, 10);
  full->AddParamInt(3, 1);
  full->AddParamString(2, L"Ann");
  // Above the largest signed 32-bit value, so a client id that passed through a signed type
  // without care would show.
  full->AddParamUInt(1, 0xFFFFFFF0u);
  full->AddParamUInt(5, 51);
  full->AddParamUInt(6, 61);
  full->AddParamUInt(16, 161);
  full->AddParamBool(7, true);
  full->AddParamInt(8, -8);
  full->AddParamInt(12, 12);
  full->AddParamString(13, L"m1-234");
  full->AddParamBool(14, true);
  full->AddParamString(15, L"pw");
  full->AddParamString(19, L"s9-876");
  full->AddParamInt(20, 20);
  full->AddParamString(21, L"text");
  full->AddParamInt(22, 22);
  // Both halves differ from zero: cut down to 32 bits, the value would come back as 4.
  full->AddParamUInt64(4, 0x0000000500000004ull);
  full->AddParamBool(10, true);
  full->AddParamBool(9, true);
  const auto param = announcements->BuildIncomingConnectParam(*full);
  ASSERT_TRUE(param);
  EXPECT_EQ(param->GetConnectionKind(), 10);
  EXPECT_EQ(param->GetSessionID(), 9);
  EXPECT_EQ(param->GetOriginValue(), 5);
  EXPECT_EQ(param->GetConnectionType(), 1);
  EXPECT_EQ(param->GetPartnerName(), L"Ann");
  EXPECT_EQ(param->GetPartnerClientID(), 0xFFFFFFF0u);
  // The fields 1 to 7 come from the parameters 5, 6, 16, 8, 12, 20 and 22, in that order. Field 8
  // stays 0, as no parameter set here reaches it. The -8 is compared in its unsigned form,
  // 4294967288.
  const std::vector<std::uint32_t> numbers{51, 61, 161, static_cast<std::uint32_t>(-8), 12, 20, 22, 0};
  // Fields count from 1 and the vector from 0.
  for (int field = 1; field <= 8; ++field) EXPECT_EQ(param->GetNumberField(field), numbers[field - 1]) << field;
  EXPECT_TRUE(param->IsDirectConnection());
  EXPECT_EQ(param->GetSessionIdentifier().GetNumber(), 1234);
  EXPECT_EQ(param->GetSecondSessionIdentifier().GetNumber(), 9876);
  EXPECT_EQ(param->GetMeetingPasswordToken(), L"pw");
  EXPECT_EQ(param->GetTextField(1), L"text");
  EXPECT_EQ(param->GetValue64(), 0x0000000500000004ull);
  EXPECT_TRUE(param->GetFlag(1));
  EXPECT_TRUE(param->GetFlag(2));
  EXPECT_FALSE(param->GetFlag(3)) << "flag 3 only in the update of a session made already";

  // Missing parameters do not make the build fail. They leave zeros, empty texts and cleared
  // flags, so the result being non-null says nothing about the announcement being complete.
  const auto empty = announcements->BuildIncomingConnectParam(*MakeCommand(5, 2));
  ASSERT_TRUE(empty);
  // The origin is 5 without any parameter in the command, so it is not read from one.
  EXPECT_EQ(empty->GetOriginValue(), 5);
  for (int field = 1; field <= 8; ++field) EXPECT_EQ(empty->GetNumberField(field), 0u) << field;
  EXPECT_EQ(empty->GetPartnerName(), L"");
  EXPECT_FALSE(empty->GetFlag(1));
  EXPECT_FALSE(empty->IsDirectConnection());
  EXPECT_EQ(empty->GetValue64(), 0u);
  EXPECT_FALSE(empty->GetSessionIdentifier().IsValid());
}

// ---- the client side (editions with outgoing sessions) -------------------------------------

struct ClientWorld : HandlersWorld {
  ClientWorld() {
    // A closed registry: the refusing login is the login's own to test, and
    // its thread must not outlive the test.
    refusingLogins->CancelAll();
  }
  // Makes a separate handler around the world's manager. Its implementation gets the closed login
  // registry, which is not the one the manager was given, so closing it leaves the manager's
  // logins untouched.
  std::shared_ptr<IpcClientCommandHandler> Client() {
    return IpcClientCommandHandler::Create(
        manager,
        std::make_shared<oxsessionmanagement::IpcClientCommandHandlerImplIOS>(manager, factories, channel,
                                                                              refusingLogins),
        nullptr);
  }
  std::shared_ptr<oxshared::LoginManager> refusingLogins = std::make_shared<oxshared::LoginManager>();
  // Parameter 25 carries the kind and parameter 2 the connection type, here as a number:
  // ChangeMode(5) gives 5 and 1, ChangeMode(9) gives 9 and 9. The session is 7 throughout.
  static CommandPtr ChangeMode(std::int32_t kind) {
    CommandPtr command = Command(2, 3, 7);
    command->AddParamInt(25, kind);
    command->AddParamInt(2, kind == 9 ? 9 : 1);
    return command;
  }
};

TEST_F(SessionCommandHandlersTest, AChangeModeStartsTheGuiSideOfTheSessionByItsSourceAndKind) {
  // Has to come before the world, since edition 1 is what gives the manager its client side.
  EditionGuard edition(1);
  ClientWorld world;
  const auto client = world.Client();
  const auto outgoing = world.factories->AddOutgoing(3);
  const auto bySource = world.factories->AddIncoming(6);
  SessionEventRecorder events({oxshared::EventSessionStarted}, {1000, 1013, 1014});
  oxtest::LogCapture log;

  // Without a session id the command still counts as handled; the log is the sign that nothing was
  // started.
  EXPECT_TRUE(client->HandleIpcCommand(MakeCommand(3, 2)));
  EXPECT_TRUE(log.Contains(L"SessionManagerClient::SessionChangeMode: no SessionID in bcmd - failed!", 300));

  // The missing own id is logged but does not stop the start: the outgoing factory is called once
  // and the start event fires.
  EXPECT_TRUE(client->HandleIpcCommand(ClientWorld::ChangeMode(1)));
  EXPECT_TRUE(log.Contains(L"IpcClientCommandHandlerImpl::HandleSessionChangeMode: own Wendrake ID not available", 300));
  ASSERT_EQ(outgoing->Calls().size(), 1u);
  const auto param = outgoing->Calls()[0].param;
  EXPECT_EQ(param->GetOriginValue(), 1);
  EXPECT_EQ(param->GetReportedConnectionKind(), 1);
  EXPECT_EQ(outgoing->Calls()[0].socket, oxshared::CPseudoSocket::Find(7));
  EXPECT_THAT(events.Take(), ElementsAre("1014 1000=i:7 1013=i:1 1014=i:2"));

  // With parameter 21 set, kind 5 goes to the incoming factory under 6 and its parameters get the
  // session source 1. The same kind without parameter 21, further down, reaches neither factory,
  // so both counts stay at 1.
  CommandPtr sourced = ClientWorld::ChangeMode(5);
  sourced->AddParamBool(21, true);
  client->HandleIpcCommand(sourced);
  EXPECT_EQ(bySource->Calls().size(), 1u);
  EXPECT_EQ(bySource->Calls()[0].param->GetSessionSource(), 1);

  // A meeting is passed to the manager itself and not to a factory.
  client->HandleIpcCommand(ClientWorld::ChangeMode(9));
  EXPECT_EQ(world.manager->meetings.size(), 1u);
  client->HandleIpcCommand(ClientWorld::ChangeMode(5));
  EXPECT_EQ(outgoing->Calls().size(), 1u);
  EXPECT_EQ(bySource->Calls().size(), 1u);

  // An outgoing entry's parameters are taken over, not made anew.
  EntryJournal journal;
  auto entry = std::make_shared<JournalOutgoingEntry>(7, journal);
  // These parameters keep origin 0, whereas those made anew above had 1. Together with the equal
  // pointer this shows they were reused. The test never sets their session id, yet it is 7
  // afterwards.
  entry->param = oxshared::CConnectParam::Create(world.manager, 1, true);
  world.manager->AddOutgoingSession(entry);
  client->HandleIpcCommand(ClientWorld::ChangeMode(1));
  ASSERT_EQ(outgoing->Calls().size(), 2u);
  EXPECT_EQ(outgoing->Calls()[1].param, entry->param);
  EXPECT_EQ(entry->param->GetOriginValue(), 0);
  EXPECT_EQ(entry->param->GetSessionID(), 7);
  // The socket of session 7 is still found in the registry of the process, so the test closes it
  // itself.
  oxshared::CPseudoSocket::Find(7)->Close(false);
}

TEST_F(SessionCommandHandlersTest, TheClientSideRoutesToOutgoingSessionsAndRefusesAWaitingConnection) {
  EditionGuard edition(1);
  ClientWorld world;
  const auto client = world.Client();
  EntryJournal journal;
  world.manager->AddOutgoingSession(std::make_shared<JournalOutgoingEntry>(7, journal));
  oxtest::LogCapture log;

  // True again means taken and not delivered: the entry hears of the update after parameter 1 has
  // been added as true.
  CommandPtr update = HandlersWorld::Command(2, 16, 7);
  EXPECT_TRUE(client->HandleIpcCommand(update));
  EXPECT_THAT(journal.Take(), IsEmpty()) << "an update without its flag goes nowhere";
  update->AddParamBool(1, true);
  client->HandleIpcCommand(update);
  EXPECT_THAT(journal.Take(), ElementsAre("out 7 gets 2/16"));

  // A type 6 command for the unknown session 8 is refused and not kept, while 2/21 for the same
  // session waits in the buffer. That is why its size is 1 and not 2.
  EXPECT_TRUE(client->GetDispatcher()->HandleIpcCommand(HandlersWorld::Command(6, 4, 7)));
  EXPECT_FALSE(client->GetDispatcher()->HandleIpcCommand(HandlersWorld::Command(6, 4, 8)));
  EXPECT_TRUE(client->HandleIpcCommand(HandlersWorld::Command(2, 21, 8)));
  EXPECT_EQ(world.manager->GetEarlyCommandBuffer().Size(), 1u);
  CommandPtr control = MakeCommand(32, 1);
  control->AddParamInt(1, 7);
  EXPECT_FALSE(client->HandleIpcCommand(control));
  // Type 22 belongs to the dispatcher's registration at rank 1, not to the types of
  // HandleIpcCommand. The journal below accordingly has no "2/22", while the control command is
  // there despite its false result.
  EXPECT_FALSE(client->HandleIpcCommand(HandlersWorld::Command(2, 22, 7)));
  EXPECT_THAT(journal.Take(), ElementsAre("out 7 gets 6/4", "out 7 gets 1/32"));

  EXPECT_TRUE(client->HandleIpcCommand(HandlersWorld::Command(2, 1, 5)));
  EXPECT_TRUE(log.Contains(L"Connection incoming, sessionID = 5", 100));
  EXPECT_TRUE(world.manager->incomingConnections.empty()) << "this device refuses it by a login of its own";
  // The login registry was closed when the world was built, so no login for session 5 remains in
  // it.
  EXPECT_EQ(world.refusingLogins->FindLogin(5), nullptr);
}

TEST_F(SessionCommandHandlersTest, TheManagersPartsTakeTheHandOverAndTheHubsRequests) {
  HandlersWorld world;
  const auto factory = world.factories->AddIncoming(4);
  auto param = oxshared::CConnectParam::Create(world.manager, 10, false);
  // The hand-over takes finished parameters, so the session id is set by hand here.
  param->SetSessionID(3);
  const auto socket = oxshared::CPseudoSocket::Create();
  EXPECT_TRUE(world.manager->ChangeToServerMode(socket, param));
  ASSERT_EQ(factory->Calls().size(), 1u);
  // The manager passes on the channel from its collaborators, so the factory gets the same object
  // the test holds.
  EXPECT_EQ(factory->Calls()[0].channel.lock(), world.channel);
  EXPECT_NE(world.manager->GetSessionEvents(), nullptr);
  EXPECT_NE(world.manager->GetRemoteScreenBroadcast(), nullptr);
  EXPECT_EQ(world.manager->GetRemoteScreenBroadcast()->GetRemoteScreenCountOfAllSessions(), 0);
}

}  // namespace

}  // namespace oxtest::session_command_handlers_test
