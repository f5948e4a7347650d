/*
 * Checks the manager's helpers that connect sessions with the rest of the program. A terminate
 * event from the process-wide hub has to end the matching entries, and a notification of a start
 * or an end has to come out of the hub with the right properties. The other two tests relay a
 * command to incoming sessions and count remote screens over outgoing ones. The helpers must not
 * keep the manager alive: three of the tests drop it and expect the helpers to do nothing from
 * then on.
 */
#include "app/sessions/SessionEvents.h"

#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/RemoteScreenBroadcast.h"
#include "app/sessions/RunningIncomingSession.h"
#include "app/sessions/SessionManagerBroadcastHelper.h"
#include "core/runtime/Logging.h"
#include "tests/app/sessions/ServerEndpointWorld.h"
#include "tests/app/sessions/SessionManagementWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::session_events_test {

namespace {

using oxsessionmanagement::RemoteScreenBroadcast;
using oxsessionmanagement::RunningIncomingSession;
using oxsessionmanagement::SessionEvents;
using oxsessionmanagement::SessionManagerBroadcastHelper;
using oxtest::sessions::EntryJournal;
using oxtest::sessions::JournalIncomingEntry;
using oxtest::sessions::JournalOutgoingEntry;
using oxtest::sessions::MakeBareManager;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::RecordingSocket;
using oxtest::sessions::ServerEndpointWorld;
using oxtest::sessions::ServerWorldOptions;
using oxtest::sessions::SessionEventRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The hub is one instance for the process, so the event reaches every listener still registered
// and not just the one the test made.
void FireTerminate(std::int32_t sessionId) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, sessionId);
  oxshared::CEventHub::GetInstance()->FireEvent(oxshared::EventSessionTerminated, properties);
}

class SessionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

TEST_F(SessionEventsTest, ARequestToEndASessionLeavesItsOutgoingThenItsIncomingEntryUntilUnregistered) {
  EntryJournal journal;
  auto manager = MakeBareManager();
  const auto events = SessionEvents::Create(manager);
  // The incoming entry is added first, yet the outgoing one is ended first, so the order comes
  // from the handling of the event and not from the order of registration. Entry 6 is there to
  // show that other sessions stay.
  manager->AddIncomingSession(std::make_shared<JournalIncomingEntry>(5, journal));
  manager->AddOutgoingSession(std::make_shared<JournalOutgoingEntry>(5, journal));
  manager->AddIncomingSession(std::make_shared<JournalIncomingEntry>(6, journal));

  // No entry has id 4, and an unknown id must pass without effect.
  FireTerminate(4);
  EXPECT_THAT(journal.Take(), IsEmpty());
  FireTerminate(5);
  EXPECT_THAT(journal.Take(), ElementsAre("end out 5 1", "end in 5 1"));
  EXPECT_TRUE(manager->HasIncomingSessionWithId(6));

  events->Unregister();
  FireTerminate(6);
  EXPECT_THAT(journal.Take(), IsEmpty());
  EXPECT_TRUE(manager->HasIncomingSessionWithId(6));

  // The first listener has unregistered. Without a new one the last check would pass because
  // nobody listens, and not because the manager is gone.
  const auto again = SessionEvents::Create(manager);
  manager.reset();
  FireTerminate(6);  // the manager is gone: nothing to reach
  EXPECT_THAT(journal.Take(), IsEmpty());
}

TEST_F(SessionEventsTest, StartAndEndAreAnnouncedWithTheirKindsAndTheValueKindsTheListenersRead) {
  auto manager = MakeBareManager();
  const auto events = SessionEvents::Create(manager);
  SessionEventRecorder recorder({oxshared::EventSessionStarted, oxshared::EventSessionEnded},
                                {1000, 1013, 1014, 1015, 1039, 1046, 1047});
  // Kind 9 is the meeting case and 1 an ordinary one. They use the sessions 49 and 41, so their
  // lines cannot be confused.
  for (const std::int32_t kind : {9, 1}) {
    auto param = oxshared::CConnectParam::Create(manager, kind, false);
    param->SetSessionID(40 + kind);
    param->SetConnectionType(kind == 9 ? 9 : 1);
    param->SetPartnerName(L"Ann");
    events->NotifySessionStarted(param);
    events->NotifySessionEnded(param);
  }
  // The leading number is the event, the rest are properties: "-" stands for an absent one, and i,
  // u and s for signed, unsigned and string values. The value of 1014 follows the kind (1 for kind
  // 9, 3 for kind 1) and is on the start event alone. 1047 is present but empty on the end event,
  // which differs from absent.
  EXPECT_THAT(recorder.Take(),
              ElementsAre("1014 1000=i:49 1013=i:9 1014=i:1 1015=- 1039=- 1046=- 1047=-",
                          "1015 1000=i:49 1013=i:9 1014=- 1015=i:1 1039=u:2 1046=s:Ann 1047=s:",
                          "1014 1000=i:41 1013=i:1 1014=i:3 1015=- 1039=- 1046=- 1047=-",
                          "1015 1000=i:41 1013=i:1 1014=- 1015=i:1 1039=u:2 1046=s:Ann 1047=s:"));
}

// Three sessions: only the one whose partner sent its information and
// supports the command gets it, on its endpoint's strand.
TEST_F(SessionEventsTest, OnlyThePartnerStateCommandIsRelayedAndOnlyToPartnersThatTakeIt) {
  struct Session {
    std::int32_t id;
    std::int32_t connectionType;  // 9 makes the partner support it
    bool infoReceived;
  };
  // Session 1 meets both conditions. Sessions 2 and 3 each miss a different one, so dropping
  // either check in the relay makes one of them receive the command.
  const std::vector<Session> table{{1, 9, true}, {2, 9, false}, {3, 1, true}};
  std::vector<std::shared_ptr<RecordingSocket>> sockets;
  std::vector<std::unique_ptr<ServerEndpointWorld>> worlds;
  auto manager = MakeBareManager();
  for (const Session& session : table) {
    sockets.push_back(std::make_shared<RecordingSocket>(session.id));
    ServerWorldOptions options;
    options.sessionId = session.id;
    options.connectionType = session.connectionType;
    options.socket = sockets.back();
    worlds.push_back(std::make_unique<ServerEndpointWorld>(options));
    worlds.back()->endpoint->GetBaseSessionInformation()->SetPartnerInfoReceived(session.infoReceived);
    // The running entry shares the endpoint with its world, so draining the world also runs what
    // the relay queued for that entry.
    manager->AddIncomingSession(std::make_shared<RunningIncomingSession>(worlds.back()->endpoint));
  }
  SessionManagerBroadcastHelper helper(manager);
  // Sending is queued on each endpoint's strand, and draining runs what is queued there.
  auto drain = [&worlds] {
    for (const auto& world : worlds) world->Drain();
  };

  drain();
  for (const auto& socket : sockets) socket->Clear();  // what the endpoints sent when they started

  // One command has the wrong type and the next the wrong class. MakeCommand takes the type first,
  // so the relayed command is type 48 of class 4.
  helper.BroadcastIncomingSessions(MakeCommand(47, 4));
  helper.BroadcastIncomingSessions(MakeCommand(48, 5));
  manager->Broadcast(MakeCommand(48, 4), 1);
  // Drained before the check for silence; otherwise a command still waiting on a strand would go
  // unnoticed.
  drain();
  for (const auto& socket : sockets) EXPECT_THAT(socket->SentCommands(), IsEmpty());

  manager->Broadcast(MakeCommand(48, 4), 0);  // the manager without parts relays nothing
  helper.BroadcastIncomingSessions(MakeCommand(48, 4));
  EXPECT_THAT(sockets[0]->SentCommands(), IsEmpty()) << "sent only on the endpoint's strand";
  drain();
  const auto sent = sockets[0]->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 48);
  EXPECT_EQ(sent[0].priority, 136);
  EXPECT_EQ(sent[0].processTypes, 1u);
  EXPECT_THAT(sockets[1]->SentCommands(), IsEmpty());
  EXPECT_THAT(sockets[2]->SentCommands(), IsEmpty());

  // The sockets are not cleared again, so the count of 1 is the command from before and nothing
  // was added.
  manager.reset();
  helper.BroadcastIncomingSessions(MakeCommand(48, 4));
  drain();
  EXPECT_EQ(sockets[0]->SentCommands().size(), 1u);
}

// A remote-screen component that records the budget it is given.
class TestScreens : public oxsessionmanagement::IRemoteScreenComponent {
 public:
  explicit TestScreens(int screens) : screens(screens) {}
  int GetScreenCount() const override { return screens; }
  // Appends rather than overwrites, so a test can tell one update from several.
  void SetMaximumCacheScreens(int budget) override { budgets.push_back(budget); }
  int screens;
  std::vector<int> budgets;
};

TEST_F(SessionEventsTest, RemoteScreensAreCountedOverTheOutgoingSessionsThatHaveThem) {
  ServerWorldOptions first;
  first.sessionId = 1;
  first.socket = std::make_shared<RecordingSocket>(1);
  // Copied from the first options, so both the id and the socket must be replaced, or the two
  // worlds would share one socket.
  ServerWorldOptions second = first;
  second.sessionId = 2;
  second.socket = std::make_shared<RecordingSocket>(2);
  ServerEndpointWorld one(first);
  ServerEndpointWorld two(second);
  EntryJournal journal;
  auto manager = MakeBareManager();

  // Without a lookup (the sessions of this program have no component): 0, nobody.
  RemoteScreenBroadcast plain(manager);
  EXPECT_EQ(plain.GetRemoteScreenCountOfAllSessions(), 0);

  // Keyed by the address of the endpoint, which stays valid as long as the two worlds above live.
  std::map<const oxbasesession::ISessionEndpoint*, std::shared_ptr<TestScreens>> components{
      {one.endpoint.get(), std::make_shared<TestScreens>(2)}, {two.endpoint.get(), std::make_shared<TestScreens>(3)}};
  // Holds the map by reference, so the map has to outlive the broadcast. An endpoint without a
  // component yields null.
  RemoteScreenBroadcast broadcast(manager, [&components](const oxbasesession::ISessionEndpoint& endpoint) {
    const auto it = components.find(&endpoint);
    return it == components.end() ? nullptr : std::shared_ptr<oxsessionmanagement::IRemoteScreenComponent>(it->second);
  });
  // With no outgoing sessions this update must reach nobody. The budget lists below hold a single
  // 5, so this call added nothing to them.
  broadcast.UpdateMaximumCacheSizeOfAllSessions();
  EXPECT_EQ(broadcast.GetRemoteScreenCountOfAllSessions(), 0) << "no outgoing sessions";

  class SessionEntry : public JournalOutgoingEntry {
   public:
    // In the initialiser the name in the parentheses is the parameter, which hides the member of
    // the same name.
    SessionEntry(std::int32_t id, EntryJournal& journal, std::shared_ptr<oxbasesession::ISessionEndpointServer> session)
        : JournalOutgoingEntry(id, journal), session(std::move(session)) {}
    std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return session; }
    std::shared_ptr<oxbasesession::ISessionEndpointServer> session;
  };
  manager->AddOutgoingSession(std::make_shared<SessionEntry>(1, journal, one.endpoint));
  manager->AddOutgoingSession(std::make_shared<SessionEntry>(2, journal, two.endpoint));
  // An entry without a session of its own must be passed over and adds nothing to the sum.
  manager->AddOutgoingSession(std::make_shared<JournalOutgoingEntry>(3, journal));
  EXPECT_EQ(broadcast.GetRemoteScreenCountOfAllSessions(), 5);
  broadcast.UpdateMaximumCacheSizeOfAllSessions();
  // Each component is given the total of 2 + 3 = 5, not its own share of it.
  EXPECT_THAT(components[one.endpoint.get()]->budgets, ElementsAre(5));
  EXPECT_THAT(components[two.endpoint.get()]->budgets, ElementsAre(5));
  EXPECT_EQ(plain.GetRemoteScreenCountOfAllSessions(), 0);

  manager.reset();
  // The count is worked out anew on each call, so it falls to 0 and does not stay at 5.
  EXPECT_EQ(broadcast.GetRemoteScreenCountOfAllSessions(), 0);
}

}  // namespace

}  // namespace oxtest::session_events_test
