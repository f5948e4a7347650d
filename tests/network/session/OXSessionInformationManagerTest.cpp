/*
 * Checks the table that creates session records and finds them again, together with the starting
 * and stopping of LAN accept servers and the life of a record's members. The table does not own
 * its records: a test keeps a session alive through its shared pointer and makes it gone by
 * dropping that pointer, while the entry stays behind. The tests use the manager inside
 * SessionWorld, except two that create their own in order to pass in an initializer, one to hold
 * creations at a latch and one to log the order of member calls.
 */
#include "network/session/OXSessionInformationManager.h"

#include "core/runtime/CException.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandSender.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

namespace oxtest::ox_session_information_manager_test {
namespace {

using oxnetwork::OXSessionInformation;
using oxnetwork::OXSessionInformationManager;
using sessiontest::SessionWorld;

TEST(OXSessionInformationManagerTest, RequestedIdIsTakenOnlyWhenFreeAndNotZero) {
  SessionWorld world;
  const auto first = world.manager->CreateSessionInformation(4242, 0, false);
  ASSERT_EQ(first->sessionId, 4242u);

  struct Case {
    std::uint32_t requested;
    const char* what;
  };
  // In both cases the manager has to pick an ID itself, and the one it picks may be neither 0 nor
  // the 4242 that is taken.
  const Case cases[] = {{4242, "an ID already in the table"}, {0, "no ID requested"}};
  for (const Case& c : cases) {
    const auto record = world.manager->CreateSessionInformation(c.requested, 1, false);
    EXPECT_NE(record->sessionId, 0u) << c.what;
    EXPECT_NE(record->sessionId, 4242u) << c.what;
    EXPECT_EQ(record->creationFlag, 1) << c.what;
    const auto [found, ok] = world.manager->FindSessionByOXSessionID(record->sessionId);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(found, record) << c.what;
  }
  // Had the second request for 4242 overwritten the entry, this lookup would return another record
  // or none.
  EXPECT_EQ(world.manager->FindSessionByOXSessionID(4242).first, first) << "the first record is not hidden";
}

// Every creation is held inside its member creation until all sixteen have
// got there: an ID chosen but not yet entered would be given out sixteen times.
class LatchedInitializer : public sessiontest::TestInitializer {
 public:
  // The latch is borrowed and has to outlive every creation that uses this initializer.
  explicit LatchedInitializer(std::latch& latch) : m_latch(latch) {}
  void CreateMembers(OXSessionInformation& session, bool noParticipantManager) override {
    // The wait also shows that members are created outside any lock that other creations need:
    // with such a lock held, the second thread could never arrive and the test would hang. A
    // std::latch works once, so the number of creations must match its count exactly.
    m_latch.arrive_and_wait();
    TestInitializer::CreateMembers(session, noParticipantManager);
  }

 private:
  std::latch& m_latch;
};

TEST(OXSessionInformationManagerTest, SixteenConcurrentCreationsWithOneRequestedIdGetDistinctIds) {
  constexpr int kThreads = 16;
  // Declared before the manager, as is the world, so both are still there when the manager is
  // destroyed.
  std::latch latch(kThreads);
  sessiontest::SessionWorld world;
  OXSessionInformationManager::Options options;
  options.terminalServer = &world.table;
  options.initializers = [&latch] {
    // Each initializer made here refers to the same latch, which is what lets the sixteen
    // creations meet.
    return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new LatchedInitializer(latch));
  };
  const auto manager = OXSessionInformationManager::Create(std::move(options));

  std::vector<std::shared_ptr<OXSessionInformation>> records(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The vector has its full size already and each thread writes its own element, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { records[static_cast<std::size_t>(i)] = manager->CreateSessionInformation(777, 0, false); });
  }
  // Joining comes before any read of the records, so that every write is finished and visible.
  for (std::thread& thread : threads) thread.join();

  std::set<std::uint32_t> ids;
  for (const auto& record : records) {
    ids.insert(record->sessionId);
    EXPECT_EQ(manager->FindSessionByOXSessionID(record->sessionId).first, record);
  }
  // The set drops duplicates, so sixteen entries mean sixteen distinct IDs: one thread got the
  // requested 777 and the other fifteen got free IDs, none of them 0.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(ids.count(777), 1u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST(OXSessionInformationManagerTest, FindingByIdTellsMissingFromGone) {
  SessionWorld world;
  LogCapture log;
  auto record = world.manager->CreateSessionInformation(55, 0, false);
  // Drops the last owner. The entry for 55 stays in the table and now points to nothing.
  record.reset();

  const auto [gone, goneFound] = world.manager->FindSessionByOXSessionID(55);
  // The flag tells that the entry exists, not that the record lives, so a caller has to test the
  // pointer too. Of the two lookups, the one for 56 alone gives false and a log line.
  EXPECT_TRUE(goneFound);
  EXPECT_EQ(gone, nullptr);
  EXPECT_FALSE(log.Contains(L"not found"));

  const auto [missing, missingFound] = world.manager->FindSessionByOXSessionID(56);
  EXPECT_FALSE(missingFound);
  EXPECT_EQ(missing, nullptr);
  EXPECT_TRUE(log.Contains(L"OXSessionInformationManager::FindSessionByOXSessionID(): sessionID=56 not found", 300));
}

TEST(OXSessionInformationManagerTest, FindingByMeetingSkipsGoneRecordsAndTakesTheLowestId) {
  SessionWorld world;
  LogCapture log;
  // This entry has the lowest ID of the three, so a search that did not skip gone records would
  // stop here and return null.
  auto gone = world.manager->CreateSessionInformation(10, 0, false);
  gone->meetingIdentifier = oxhelper::MeetingIdentifier(12345678);
  gone.reset();
  // ID 30 is created before 20, so the lowest ID and the earliest creation are different records
  // and the test can tell the two rules apart.
  const auto later = world.manager->CreateSessionInformation(30, 0, false);
  later->meetingIdentifier = oxhelper::MeetingIdentifier(12345678);
  const auto earlier = world.manager->CreateSessionInformation(20, 0, false);
  earlier->meetingIdentifier = oxhelper::MeetingIdentifier(12345678);

  const auto [found, ok] = world.manager->FindSessionByOXMeetingID(12345678);
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, earlier);

  const auto [none, noneFound] = world.manager->FindSessionByOXMeetingID(999);
  EXPECT_FALSE(noneFound);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(log.Contains(L"OXSessionInformationManager::FindSessionByOXMeetingID(): meetingId=999 not found", 300));
}

TEST(OXSessionInformationManagerTest, ListsEndsAndCountsTheLiveSessions) {
  SessionWorld world;
  const auto a = world.Session(501);
  const auto b = world.Session(502);
  const auto c = world.Session(501);
  world.Session(501);  // gone at once

  const auto inFirst = world.manager->GetSessions(501);
  // Three sessions were created in 501, but the one whose pointer was not kept is no longer
  // listed.
  ASSERT_EQ(inFirst.size(), 2u);
  // The list is in ascending order of session ID.
  EXPECT_LT(inFirst[0]->sessionId, inFirst[1]->sessionId);
  // -1 stands for every OS session: two live records in 501 and one in 502.
  EXPECT_EQ(world.manager->GetSessions(-1).size(), 3u);
  EXPECT_TRUE(world.manager->GetSessions(503).empty());

  // The recording controls just note the 10. Session a stays in the table, and the counting below
  // relies on that.
  world.manager->EndAllSessions(10);
  for (const auto& session : {a, b, c}) EXPECT_EQ(sessiontest::ControlOf(*session).ends, std::vector<std::int32_t>{10});

  // Running: the remote session lives, is not ending and has its router carrier.
  boost::asio::io_context io;
  auto remote = std::make_shared<transporttest::RecordingRemoteSession>(io);
  auto carrier = std::make_shared<transporttest::RecordingCarrier>(remote);
  EXPECT_EQ(world.manager->CountRunningSessions(), 0);
  a->remoteSession = remote;
  EXPECT_EQ(world.manager->CountRunningSessions(), 0) << "no router carrier";
  remote->SetRouterCarrier(carrier);
  EXPECT_EQ(world.manager->CountRunningSessions(), 1);
  remote->SetStopping(true);
  EXPECT_EQ(world.manager->CountRunningSessions(), 0) << "an ending remote session";
}

TEST(OXSessionInformationManagerTest, EndingAllSessionsOfAnEmptyTableDoesNothing) {
  SessionWorld world;
  world.manager->EndAllSessions(9);
  EXPECT_EQ(world.manager->CountRunningSessions(), 0);
}

// Plays the process's list of accept servers. The manager refers to its servers weakly, so held is
// what keeps them alive between calls; stopped owns them as well, which matters when a test wants
// them gone.
class RecordingAcceptServers : public oxnetwork::IAcceptServerRegistry {
 public:
  std::shared_ptr<oxnetwork::ILanAcceptServer> CreateAcceptServer(const boost::asio::ip::address& address,
                                                                  std::uint16_t port) override {
    // Noted before the possible throw, so failed attempts count in created too.
    created.emplace_back(address.to_string(), port);
    if (address.is_v6() && failV6) throw oxhelper::CException("address family not supported");
    auto server = std::make_shared<oxnetwork::ILanAcceptServer>();
    held.push_back(server);
    return server;
  }
  void StopAcceptServer(const std::shared_ptr<oxnetwork::ILanAcceptServer>& server) override {
    stopped.push_back(server);
    // The server leaves the process's list but lives on in stopped until the test clears that.
    std::erase(held, server);
  }
  void StopAllAcceptServers() override { calls.push_back("stop all"); }
  void ClearAcceptServers() override {
    calls.push_back("clear");
    held.clear();
  }

  bool failV6 = false;
  std::vector<std::pair<std::string, std::uint16_t>> created;
  std::vector<std::shared_ptr<oxnetwork::ILanAcceptServer>> held;  // the process's list
  std::vector<std::shared_ptr<oxnetwork::ILanAcceptServer>> stopped;
  std::vector<std::string> calls;
};

TEST(OXSessionInformationManagerTest, AnIPv6FailureStillStartsIPv4AndServersAreHeldWeakly) {
  SessionWorld world;
  auto servers = std::make_shared<RecordingAcceptServers>();
  servers->failV6 = true;
  world.manager->SetAcceptServerRegistry(servers);
  LogCapture log;

  world.manager->CreateLanAcceptServer();
  // IPv6 is tried first, and its exception must not keep the IPv4 attempt from following.
  const std::vector<std::pair<std::string, std::uint16_t>> expected = {{"::", 5938}, {"0.0.0.0", 5938}};
  EXPECT_EQ(servers->created, expected);
  EXPECT_TRUE(log.Contains(L"OXSessionInformationManager::CreateLanAcceptServer: IPv6 LAN accept server could not be "
                           L"started exception: address family not supported",
                           300));
  EXPECT_TRUE(log.Contains(L"OXSessionInformationManager::CreateLanAcceptServer: IPv4 LAN accept server started", 100));

  // The IPv4 server is alive: only the IPv6 one is tried again.
  servers->failV6 = false;
  world.manager->CreateLanAcceptServer();
  // Two attempts from the first call and one from this one. A fourth would mean that the living
  // IPv4 server was started again.
  ASSERT_EQ(servers->created.size(), 3u);
  EXPECT_EQ(servers->created.back().first, "::");

  world.manager->StopLanAcceptServers();
  // The IPv4 server of the first call and the IPv6 server of the second.
  EXPECT_EQ(servers->stopped.size(), 2u);
  EXPECT_TRUE(servers->held.empty());
  // The stopped list was the last owner. Once it is cleared the manager's weak references are
  // expired, so the removal below finds nothing to stop.
  servers->stopped.clear();
  world.manager->RemoveLanAcceptServer();
  EXPECT_TRUE(servers->stopped.empty()) << "nothing held them any more";
}

TEST(OXSessionInformationManagerTest, WithoutAcceptServersBothCannotBeStarted) {
  SessionWorld world;
  LogCapture log;
  // No registry was set. Both starts have to fail with a log line each, and no exception may reach
  // the caller.
  world.manager->CreateLanAcceptServer();
  EXPECT_TRUE(log.Contains(L"IPv6 LAN accept server could not be started exception: ", 300));
  EXPECT_TRUE(log.Contains(L"IPv4 LAN accept server could not be started exception: ", 300));
}

TEST(OXSessionInformationManagerTest, CloseAllStopsTheServersThenEmptiesTheTable) {
  SessionWorld world;
  auto servers = std::make_shared<RecordingAcceptServers>();
  world.manager->SetAcceptServerRegistry(servers);
  // Held to the end of the test, so the empty table below comes from CloseAll and not from a
  // record that died.
  const auto live = world.manager->CreateSessionInformation(81, 0, false);

  world.manager->CloseAll();
  // CloseAll stops the servers but does not clear the registry; that waits for
  // ReleaseAcceptServers.
  EXPECT_EQ(servers->calls, std::vector<std::string>{"stop all"});
  EXPECT_EQ(world.manager->GetTableSize(), 0u);
  // False means that the entry itself was removed, unlike a gone record, whose lookup still gives
  // true.
  EXPECT_FALSE(world.manager->FindSessionByOXSessionID(81).second);
  world.manager->ReleaseAcceptServers();
  EXPECT_EQ(servers->calls.back(), "clear");
}

// Members that write their passes and their destruction into one log.
std::vector<std::string>* g_managerTestPasses = nullptr;

// Wraps a member type so that its passes can be followed. Initialize and Shutdown do not call the
// base class, so the log shows the order of the calls and none of the member's real work. The
// global log has to be set for as long as such a member lives, because the destructor writes to it
// too.
template <class Member>
class PassMember : public Member {
 public:
  PassMember(OXSessionInformation& session, std::string name) : Member(session), m_name(std::move(name)) {}
  // This body runs before the base class destructor, so the entry marks the start of the member's
  // destruction.
  ~PassMember() override { g_managerTestPasses->push_back("~" + m_name); }
  void Initialize() override { g_managerTestPasses->push_back("init " + m_name); }
  void Shutdown() override { g_managerTestPasses->push_back("shutdown " + m_name); }

 private:
  std::string m_name;
};

// Puts logging members into the record and leaves the rest to the base class.
class PassInitializer : public sessiontest::TestInitializer {
 public:
  void CreateMembers(OXSessionInformation& session, bool noParticipantManager) override {
    session.carrierCommandSender =
        std::make_unique<PassMember<oxnetwork::CCommandSender>>(session, "carrier sender");
    session.participantManager =
        std::make_unique<PassMember<sessiontest::RecordingParticipantManager>>(session, "participants");
    session.pseudoRoutableCmdHandler =
        std::make_unique<PassMember<sessiontest::RecordingPseudoRouter>>(session, "pseudo router");
    session.streamManager = std::make_unique<PassMember<sessiontest::RecordingStreamManager>>(session, "streams");
    session.consoleHandler = std::make_unique<PassMember<sessiontest::RecordingConsoleHandler>>(session, "console");
    // Called last, and it must keep the members set above: if it replaced one, a "~" entry would
    // appear in the first list the test compares.
    TestInitializer::CreateMembers(session, noParticipantManager);
  }
};

TEST(OXSessionInformationManagerTest, MembersInitialiseAndShutDownInPassOrderAndDieInReverseDeclarationOrder) {
  std::vector<std::string> passes;
  // Set before the first record is created, since the members write to the log from their
  // initialisation on.
  g_managerTestPasses = &passes;
  sessiontest::SessionWorld world;
  OXSessionInformationManager::Options options;
  options.terminalServer = &world.table;
  options.initializers = [] { return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new PassInitializer()); };
  const auto manager = OXSessionInformationManager::Create(std::move(options));

  auto record = manager->CreateSessionInformation(0, 0, false);
  // PassInitializer does not set these members, and they leave nothing in the log.
  ASSERT_TRUE(record->connectionGuard);
  ASSERT_TRUE(record->ipcHandler);
  EXPECT_TRUE(record->packetTracer);
  // The pass order puts the participant manager before the pseudo router and
  // the stream manager before the console handler; declaration order does not.
  EXPECT_EQ(passes, (std::vector<std::string>{"init carrier sender", "init participants", "init pseudo router",
                                              "init streams", "init console"}));
  passes.clear();
  // A fresh initializer will do for the shutdown, because the members are reached through the
  // record.
  PassInitializer().ShutdownMembers(*record);
  EXPECT_EQ(passes, (std::vector<std::string>{"shutdown carrier sender", "shutdown participants",
                                              "shutdown pseudo router", "shutdown streams", "shutdown console"}));
  passes.clear();
  // The table holds no ownership, so this destroys the record and its members with it. C++
  // destroys fields in reverse order of declaration, so moving one of these five in
  // OXSessionInformation changes the expected list.
  record.reset();
  EXPECT_EQ(passes, (std::vector<std::string>{"~console", "~streams", "~pseudo router", "~participants",
                                              "~carrier sender"}));
  // The record is destroyed by now, so none of its members can still write through the pointer.
  g_managerTestPasses = nullptr;
}

TEST(OXSessionInformationManagerTest, TheHubsHandlerKeepsItsRecordAlive) {
  SessionWorld world;
  auto record = world.manager->CreateSessionInformation(0, 0, false);
  const std::weak_ptr<OXSessionInformation> weak = record;
  // The handler shares ownership of the record. With the test's own pointer dropped it is the last
  // owner, and letting go of it destroys the record.
  std::shared_ptr<oxnetwork::IPCHandler> handler = record->GetIPCHandler();
  ASSERT_TRUE(handler);
  record.reset();
  EXPECT_FALSE(weak.expired());
  handler.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace oxtest::ox_session_information_manager_test
