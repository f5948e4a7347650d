/*
 * Exercises the session manager's registers of incoming and outgoing entries with fakes that write
 * each step into one journal, so that a whole sequence, such as take-over, delivery of an early
 * command and announcement, is compared as a list. ManagerWorld supplies the parts the manager
 * asks for, initialises it and connects its added and removed signals to the journal its entries
 * also write to. A test then adds, leaves, pairs or shuts down and calls Take(), which empties the
 * journal for the next step. Entries refer to the journal of their world and must not be used
 * after it is gone.
 */
#include "app/sessions/SessionManager.h"

#include "app/sessions/EarlyCommandBuffer.h"
#include "authentication/ILoginRegistryEntry.h"
#include "authentication/LoginManager.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/RandomSource.h"
#include "network/session/CConnectParam.h"
#include "tests/app/sessions/ServerEndpointWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cryptopp/osrng.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace oxtest::session_manager_test {

namespace {

using oxsessionmanagement::IIncomingSessionEntry;
using oxsessionmanagement::IMultiConnectManager;
using oxsessionmanagement::IOutgoingSessionEntry;
using oxsessionmanagement::ISessionManager;
using oxsessionmanagement::SessionManager;
using oxsessionmanagement::SessionState;
using oxtest::sessions::CommandPtr;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::ServerEndpointWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SessionObjectPtr = ISessionManager::SessionObjectPtr;

// What happened, in order.
struct Journal {
  // Has no lock, so everything that writes to it has to run on the test's own thread.
  void Add(const std::string& line) { lines.push_back(line); }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

class TestIncomingEntry : public IIncomingSessionEntry {
 public:
  // By default an entry has no session object, which is a case of its own: the entry is registered
  // and counted, but lookups for a session object find nothing in it.
  TestIncomingEntry(std::string name, std::int32_t id, Journal& journal, oxbasesession::SessionType type = 3,
                    SessionState state = SessionState::Running, SessionObjectPtr session = nullptr)
      : name(std::move(name)), id(id), type(type), state(state), session(std::move(session)), journal(journal) {}
  oxbasesession::SessionType GetSessionType() const override { return type; }
  std::int32_t GetSessionID() const override { return id; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return nullptr; }
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>&) override { return false; }
  // Writes its line first and then runs the hook, so onEnd can change the registers while the
  // manager is in the middle of leaving this entry.
  void End(std::int32_t reason) override {
    journal.Add("end " + name + " " + std::to_string(reason));
    if (onEnd) onEnd();
  }
  SessionObjectPtr GetSession() const override { return session; }
  SessionState GetState() const override { return state; }
  void TakeOver(const std::shared_ptr<IIncomingSessionEntry>& previous) override {
    // The unchecked cast holds because the tests register no other kind of incoming entry. The
    // outgoing fake and the signal slots below depend on the same rule.
    journal.Add(name + " takes over " + static_cast<TestIncomingEntry&>(*previous).name);
  }

  std::string name;
  std::int32_t id;
  oxbasesession::SessionType type;
  SessionState state;
  SessionObjectPtr session;
  Journal& journal;
  std::function<void()> onEnd;
};

class TestOutgoingEntry : public IOutgoingSessionEntry {
 public:
  // Starts as Pending, the state in which the multi-connect fake accepts an entry into its group.
  // A test that wants an entry to stand for itself under a grouped ID passes Running.
  TestOutgoingEntry(std::string name, std::int32_t id, Journal& journal, oxbasesession::SessionType type = 3,
                    SessionState state = SessionState::Pending, SessionObjectPtr session = nullptr)
      : name(std::move(name)), id(id), type(type), state(state), session(std::move(session)), journal(journal) {}
  oxbasesession::SessionType GetSessionType() const override { return type; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return nullptr; }
  std::int32_t GetSessionID() const override { return id; }
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>&) override { return false; }
  void End(std::int32_t reason) override { journal.Add("end " + name + " " + std::to_string(reason)); }
  SessionObjectPtr GetSession() const override { return session; }
  SessionState GetState() const override { return state; }
  void TakeOver(const std::shared_ptr<IOutgoingSessionEntry>& previous) override {
    journal.Add(name + " takes over " + static_cast<TestOutgoingEntry&>(*previous).name);
  }
  void NotifyClosed(bool flag) override { closed(flag); }
  // The line shows for which entries the manager listens to the close signal, and when it connects
  // relative to the announcement.
  boost::signals2::connection ConnectClosed(const ClosedSignal::slot_type& slot) override {
    journal.Add(name + " close connected");
    return closed.connect(slot);
  }
  bool IsSpecialEntry() const override { return false; }
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> GetLoginObject() const override { return nullptr; }

  std::string name;
  std::int32_t id;
  oxbasesession::SessionType type;
  SessionState state;
  SessionObjectPtr session;
  Journal& journal;
  ClosedSignal closed;
};

// The multi-connect manager's groups as the test sets them: entries of the
// listed IDs belong in the group, which holds pending children.
class TestMultiConnect : public IMultiConnectManager {
 public:
  explicit TestMultiConnect(Journal& journal) : journal(journal) {}
  OutgoingEntryPtr HandleMultiConnectOutgoingSession(const OutgoingEntryPtr& entry) override {
    // Both conditions are needed: a listed ID that is pending becomes a child, and the group is
    // returned to be registered in its place. With 11 listed, a pending entry 11 yields the group,
    // while a running entry 11 yields null and is registered itself.
    if (!grouped.count(entry->GetSessionID()) || entry->GetState() != SessionState::Pending) return nullptr;
    children[entry->GetSessionID()] = entry;
    return group;
  }
  OutgoingEntryPtr RemovePendingChild(std::int32_t sessionId) override {
    // Written before the lookup, so the line tells that the manager asked and not that a child was
    // there. Asking for 13 gives "child 13 removed" although no such child exists.
    journal.Add("child " + std::to_string(sessionId) + " removed");
    const auto it = children.find(sessionId);
    if (it == children.end()) return nullptr;
    OutgoingEntryPtr child = it->second;
    children.erase(it);
    return child;
  }
  void LeavePendingChild(std::int32_t sessionId, std::int32_t reason) override {
    // Notes the request but neither ends the child nor takes it out of the map, so it can still be
    // found afterwards.
    journal.Add("child " + std::to_string(sessionId) + " left " + std::to_string(reason));
  }
  OutgoingEntryPtr FindPendingChild(std::int32_t sessionId) override {
    const auto it = children.find(sessionId);
    return it == children.end() ? nullptr : it->second;
  }
  bool AnyChildMatches(const Condition& condition) override {
    // Goes through the children in order of their IDs and stops at the first match.
    for (const auto& [id, child] : children) {
      if (condition(child)) return true;
    }
    return false;
  }

  Journal& journal;
  std::set<std::int32_t> grouped;
  OutgoingEntryPtr group;
  std::map<std::int32_t, OutgoingEntryPtr> children;
};

class TestServerModeHandler : public oxsessionmanagement::IServerModeHandler {
 public:
  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>&,
                          const std::shared_ptr<oxshared::CConnectParam>& param) override {
    // Recorded whatever the answer is, so a refused hand-over can be told from one that never
    // reached the handler.
    handedOver.push_back(param);
    return answer;
  }
  bool answer = true;
  std::vector<std::shared_ptr<oxshared::CConnectParam>> handedOver;
};

class TestBroadcastHelper : public oxsessionmanagement::ISessionManagerBroadcastHelper {
 public:
  void BroadcastIncomingSessions(const std::shared_ptr<oxhelper::BCommand>& command) override {
    types.push_back(command->GetCommandType());
  }
  std::vector<std::uint8_t> types;
};

class TestSessionEvents : public oxsessionmanagement::ISessionEvents {
 public:
  void NotifySessionStarted(const std::shared_ptr<oxshared::CConnectParam>&) override {}
  void NotifySessionEnded(const std::shared_ptr<oxshared::CConnectParam>&) override {}
  void Unregister() override { ++unregistered; }
  int unregistered = 0;
};

class TestSessionManager : public SessionManager, public std::enable_shared_from_this<TestSessionManager> {
 public:
  using SessionManager::SessionManager;
  std::shared_ptr<void> GetExtensionObject() override { return nullptr; }
  bool CreateMeetingSession(const std::shared_ptr<oxshared::CPseudoSocket>&,
                            const std::shared_ptr<oxshared::CConnectParam>&) override {
    return false;
  }
  void HandleIncomingConnection(const CommandPtr&) override {}
  // Works only while a shared_ptr owns the manager, which is why the tests create it with
  // make_shared.
  std::shared_ptr<ISessionManager> GetSharedSelf() override { return shared_from_this(); }
};

// Random bytes as the test scripts them.
class ScriptedRandomSource : public oxencrypt::IRandomSource {
 public:
  explicit ScriptedRandomSource(std::deque<std::uint32_t> words) : m_words(std::move(words)) {}
  // Independent of the scripted words: a generator made here is truly random, and only
  // GenerateBlock follows the script.
  std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() override {
    return std::make_unique<CryptoPP::AutoSeededRandomPool>();
  }
  void GenerateBlock(std::uint8_t* out, std::size_t n) override {
    // Throws when the words run out, which lets a test see a failing source. The size check ties
    // the script to requests of exactly four bytes, one word each.
    if (m_words.empty() || n != 4) throw std::runtime_error("no seed");
    const std::uint32_t word = m_words.front();
    m_words.pop_front();
    // Puts the lowest byte first: the word 5 becomes the bytes 5, 0, 0, 0. Read back as a 32-bit
    // number on a little-endian machine that is 5 again.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }

 private:
  std::deque<std::uint32_t> m_words;
};

// A manager with its parts, its signals written to the journal.
struct ManagerWorld {
  explicit ManagerWorld(bool withParts = true,
                        std::shared_ptr<oxencrypt::IRandomSource> random = oxencrypt::CreateRandomSource(),
                        std::shared_ptr<oxshared::LoginManager> logins = std::make_shared<oxshared::LoginManager>()) {
    SessionManager::Collaborators collaborators;
    collaborators.logins = logins;
    if (withParts) {
      collaborators.makeParts = [this](const std::weak_ptr<ISessionManager>& self) {
        // True only if the manager is already owned when its parts are made. That is impossible
        // inside its constructor, so the parts have to be made later, during Initialise.
        made = !self.expired();
        SessionManager::Parts parts;
        parts.sessionEvents = events;
        parts.broadcastHelper = broadcast;
        parts.remoteSupportSessionHandler = serverMode;
        parts.multiConnectManager = multiConnect;
        return parts;
      };
    }
    manager = std::make_shared<TestSessionManager>(random, collaborators);
    manager->Initialise();
    // Connected after Initialise, so the journal holds only what a test causes. The slots capture
    // this, which ties the world to its address; it must not be moved or copied once built.
    connections.emplace_back(manager->ConnectIncomingSessionAdded([this](const ISessionManager::IncomingEntryPtr& e) {
      journal.Add("incoming added " + static_cast<TestIncomingEntry&>(*e).name);
    }));
    connections.emplace_back(manager->ConnectIncomingSessionRemoved([this](ISessionManager::IncomingEntryPtr e) {
      journal.Add("incoming removed " + static_cast<TestIncomingEntry&>(*e).name);
    }));
    connections.emplace_back(manager->ConnectOutgoingSessionAdded([this](const ISessionManager::OutgoingEntryPtr& e) {
      journal.Add("outgoing added " + static_cast<TestOutgoingEntry&>(*e).name);
    }));
    connections.emplace_back(manager->ConnectOutgoingSessionRemoved([this](ISessionManager::OutgoingEntryPtr e) {
      journal.Add("outgoing removed " + static_cast<TestOutgoingEntry&>(*e).name);
    }));
  }
  std::shared_ptr<TestIncomingEntry> Incoming(const std::string& name, std::int32_t id,
                                              SessionState state = SessionState::Running,
                                              oxbasesession::SessionType type = 3, SessionObjectPtr session = nullptr) {
    return std::make_shared<TestIncomingEntry>(name, id, journal, type, state, std::move(session));
  }
  std::shared_ptr<TestOutgoingEntry> Outgoing(const std::string& name, std::int32_t id,
                                              SessionState state = SessionState::Pending,
                                              oxbasesession::SessionType type = 3, SessionObjectPtr session = nullptr) {
    return std::make_shared<TestOutgoingEntry>(name, id, journal, type, state, std::move(session));
  }

  // Stands before multiConnect because that member is constructed with a reference to it.
  Journal journal;
  bool made = false;
  std::shared_ptr<TestSessionEvents> events = std::make_shared<TestSessionEvents>();
  std::shared_ptr<TestBroadcastHelper> broadcast = std::make_shared<TestBroadcastHelper>();
  std::shared_ptr<TestServerModeHandler> serverMode = std::make_shared<TestServerModeHandler>();
  std::shared_ptr<TestMultiConnect> multiConnect = std::make_shared<TestMultiConnect>(journal);
  std::shared_ptr<TestSessionManager> manager;
  // The last member, hence the first destroyed: the slots are disconnected before the manager and
  // the journal are taken down.
  std::vector<boost::signals2::scoped_connection> connections;
};

// A class-2 type-21 command of the session carrying a number.
CommandPtr Early(std::int32_t sessionId, std::int32_t number) {
  // Parameter 252 names the session the command waits for. Parameter 1 tells the commands apart in
  // the journal: Early(7, 2) arrives as "endpoint gets 21 2".
  const CommandPtr command = MakeCommand(21, 2);
  command->AddParamInt(252, sessionId);
  command->AddParamInt(1, number);
  return command;
}

// An endpoint whose channel commands go to the journal.
void JournalIpcCommands(ServerEndpointWorld& world, Journal& journal) {
  // Captures the journal by reference, so it must exist for as long as commands can reach the
  // endpoint. GetParamInt returns a pair whose second part is the value.
  world.endpoint->onIpcCommand = [&journal](const CommandPtr& command) {
    journal.Add("endpoint gets " + std::to_string(command->GetCommandType()) + " " +
                std::to_string(command->GetParamInt(1).second));
  };
}

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

TEST_F(SessionManagerTest, AnIncomingEntryUnderATakenIdTakesOverAndIsAnnouncedOnce) {
  ManagerWorld world;
  const auto first = world.Incoming("a", 7);
  const auto second = world.Incoming("b", 7);
  world.manager->AddIncomingSession(first);
  world.manager->AddIncomingSession(second);
  // There is no "end a" and no "incoming removed a": replacing an entry under its ID is not a
  // leave. The newcomer gets the old entry before it is announced, so listeners see it with the
  // take-over done.
  EXPECT_THAT(world.journal.Take(), ElementsAre("incoming added a", "b takes over a", "incoming added b"));
  EXPECT_EQ(world.manager->GetIncomingSession(7), second);
  EXPECT_EQ(world.manager->GetIncomingSessionCount(), 1);
}

TEST_F(SessionManagerTest, ACommandThatCameEarlyReachesItsSessionOnceAfterTheTakeOverAndBeforeTheSignal) {
  // The session outlives the entries that hold it.
  ServerEndpointWorld session;
  ManagerWorld world;
  JournalIpcCommands(session, world.journal);
  auto& buffer = world.manager->GetEarlyCommandBuffer();
  buffer.Store(Early(7, 1));
  // Replaces the command stored just before for session 7: only number 2 is delivered below. It
  // goes to the first entry, and the second one gets nothing more, since delivery takes it out of
  // the buffer.
  buffer.Store(Early(7, 2));
  buffer.Store(Early(8, 3));
  world.manager->AddIncomingSession(world.Incoming("a", 7, SessionState::Running, 3, session.endpoint));
  world.manager->AddIncomingSession(world.Incoming("b", 7, SessionState::Running, 3, session.endpoint));
  EXPECT_THAT(world.journal.Take(),
              ElementsAre("endpoint gets 21 2", "incoming added a", "b takes over a", "incoming added b"));

  // This entry has no session object and so cannot receive anything. The command stored next waits
  // until entry "d" brings an endpoint, and is then delivered between the take-over and the
  // signal.
  world.manager->AddIncomingSession(world.Incoming("c", 9));
  buffer.Store(Early(9, 4));
  world.manager->AddIncomingSession(world.Incoming("d", 9, SessionState::Running, 3, session.endpoint));
  EXPECT_THAT(world.journal.Take(), ElementsAre("incoming added c", "d takes over c", "endpoint gets 21 4",
                                                "incoming added d"));
  EXPECT_EQ(buffer.Size(), 1u) << "session 8 never registered";
}

TEST_F(SessionManagerTest, AnOutgoingEntryAsksToBeLeftThroughItsCloseSignal) {
  ServerEndpointWorld session;
  ManagerWorld world;
  JournalIpcCommands(session, world.journal);
  world.manager->GetEarlyCommandBuffer().Store(Early(5, 1));
  const auto first = world.Outgoing("x", 5, SessionState::Pending, 3, session.endpoint);
  world.manager->AddOutgoingSession(first);
  // The manager does not connect to the close signal of a replacing entry, so the expected list
  // has no "y close connected".
  const auto second = world.Outgoing("y", 5);
  world.manager->AddOutgoingSession(second);
  EXPECT_THAT(world.journal.Take(), ElementsAre("x close connected", "endpoint gets 21 1", "outgoing added x",
                                                "y takes over x", "outgoing added y"));
  EXPECT_THAT(session.endpoint->outgoingCounts, ElementsAre(1));

  // The first entry's signal stays effective after it was replaced. It leaves whatever is
  // registered under ID 5 now, so "y" is ended; the true flag becomes reason 1.
  first->NotifyClosed(true);
  EXPECT_THAT(world.journal.Take(), ElementsAre("end y 1", "outgoing removed y"));
  EXPECT_FALSE(world.manager->HasOutgoingSessions());
}

TEST_F(SessionManagerTest, LeavingEndsWithTheUsersReasonOrNoneAndAnnouncesEachRemoval) {
  ManagerWorld world;
  world.manager->LeaveAllIncomingSessions(false);
  EXPECT_THAT(world.journal.Take(), IsEmpty());
  // Added in the order 3, 1, 2 to show that leaving all goes by ID and not by time of
  // registration: after 2 has left, "a" goes before "c".
  for (const auto& [name, id] : {std::pair<const char*, int>{"c", 3}, {"a", 1}, {"b", 2}}) {
    world.manager->AddIncomingSession(world.Incoming(name, id));
  }
  world.journal.Take();
  world.manager->LeaveIncomingSession(2, true);
  // Nothing is registered under 4, so this adds no line. The reason follows the flag: true ends an
  // entry with 1, false with 0.
  world.manager->LeaveIncomingSession(4, true);
  EXPECT_THAT(world.journal.Take(), ElementsAre("end b 1", "incoming removed b"));
  world.manager->LeaveAllIncomingSessions(false);
  EXPECT_THAT(world.journal.Take(), ElementsAre("end a 0", "incoming removed a", "end c 0", "incoming removed c"));
  EXPECT_FALSE(world.manager->HasAnySession());
}

TEST_F(SessionManagerTest, LeavingAllPendingSessionsLeavesOnlyTheOutgoingOnes) {
  ManagerWorld world;
  world.manager->AddIncomingSession(world.Incoming("in", 1));
  world.manager->AddOutgoingSession(world.Outgoing("out", 2));
  world.journal.Take();
  // Takes no flag and ends the outgoing entry with reason 1, as a leave by the user would.
  world.manager->LeaveAllPendingSessions();
  EXPECT_THAT(world.journal.Take(), ElementsAre("end out 1", "outgoing removed out"));
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(1));
  EXPECT_FALSE(world.manager->HasOutgoingSessions());
}

// An entry that another registers in the place of the one being left stays.
TEST_F(SessionManagerTest, AnEntryRegisteredWhileAnotherIsLeftStaysRegistered) {
  // Each way of leaving is tried, since each has to guard against the same case. The empty
  // condition in the last one matches every entry.
  const std::vector<std::pair<const char*, std::function<void(ISessionManager&)>>> leaves = {
      {"one", [](ISessionManager& manager) { manager.LeaveIncomingSession(7, true); }},
      {"all", [](ISessionManager& manager) { manager.LeaveAllIncomingSessions(true); }},
      {"matching", [](ISessionManager& manager) { manager.LeaveIncomingSessionsMatching({}, true); }},
  };
  for (const auto& [name, leave] : leaves) {
    SCOPED_TRACE(name);
    ManagerWorld world;
    const auto old = world.Incoming("old", 7);
    const auto successor = world.Incoming("new", 7);
    // Registers the successor under ID 7 from inside the old entry's End. The manager must
    // therefore remove only the entry it ended; erasing by ID afterwards would throw out the
    // successor.
    old->onEnd = [&world, successor] { world.manager->AddIncomingSession(successor); };
    world.manager->AddIncomingSession(old);
    leave(*world.manager);
    EXPECT_EQ(world.manager->GetIncomingSession(7), successor);
  }
}

TEST_F(SessionManagerTest, ConditionsAndVisitorsMayUseTheManager) {
  ManagerWorld world;
  for (int id = 1; id <= 3; ++id) world.manager->AddIncomingSession(world.Incoming("s" + std::to_string(id), id));
  world.journal.Take();
  // The condition calls back into the manager. If the manager held a non-recursive lock while
  // evaluating it, this would never return.
  EXPECT_TRUE(world.manager->HasIncomingSessionMatching(
      [&world](const ISessionManager::IncomingEntryPtr&) { return world.manager->GetIncomingSessionCount() == 3; }));
  std::vector<std::int32_t> visited;
  // The visitor removes the very entry it is looking at, so the walk cannot depend on an iterator
  // to it. Returning true goes on and false stops: 1 gives true, 2 gives false, and 3 is never
  // visited.
  world.manager->ForEachIncomingSession([&](const ISessionManager::IncomingEntryPtr& entry) {
    visited.push_back(entry->GetSessionID());
    world.manager->LeaveIncomingSession(entry->GetSessionID(), false);
    return entry->GetSessionID() < 2;
  });
  EXPECT_THAT(visited, ElementsAre(1, 2));
  EXPECT_THAT(world.journal.Take(), ElementsAre("end s1 0", "incoming removed s1", "end s2 0", "incoming removed s2"));
  // Only entry 3 is left here. The condition looks in the register for it and so needs it to be
  // still present when asked; removal has to come after the match.
  world.manager->LeaveIncomingSessionsMatching(
      [&world](const ISessionManager::IncomingEntryPtr& entry) { return world.manager->HasIncomingSessionWithId(3); },
      false);
  EXPECT_FALSE(world.manager->HasIncomingSessions());
}

TEST_F(SessionManagerTest, AnswersQuestionsAboutItsEntries) {
  ServerEndpointWorld seven;
  seven.param->SetPartnerText(L"123 456 789");
  // Both endpoints get the same text on purpose. The search below then has two candidates and is
  // expected to return that of session 7.
  ServerEndpointWorld eight({.sessionId = 8});
  eight.param->SetPartnerText(L"123 456 789");
  ManagerWorld world;
  world.manager->AddIncomingSession(world.Incoming("a", 7, SessionState::Running, 3, seven.endpoint));
  world.manager->AddIncomingSession(world.Incoming("b", 8, SessionState::Running, 3, eight.endpoint));
  // ID 9 exists in both directions, but neither entry has a session object. It serves the cases
  // where an entry is found and its object is not.
  world.manager->AddIncomingSession(world.Incoming("c", 9, SessionState::Running, 2));
  world.manager->AddOutgoingSession(world.Outgoing("d", 9, SessionState::Pending, 5));

  EXPECT_TRUE(world.manager->HasIncomingSession(oxbasesession::SessionType{2}));
  EXPECT_FALSE(world.manager->HasIncomingSession(oxbasesession::SessionType{5}));
  EXPECT_TRUE(world.manager->HasIncomingSession(std::set<oxbasesession::SessionType>{5, 3}));
  // An empty set of types matches nothing; it does not mean any type.
  EXPECT_FALSE(world.manager->HasIncomingSession(std::set<oxbasesession::SessionType>{}));
  EXPECT_TRUE(world.manager->HasIncomingSession(SessionState::Running));
  EXPECT_FALSE(world.manager->HasIncomingSession(SessionState::Pending));
  EXPECT_TRUE(world.manager->HasOutgoingSession(oxbasesession::SessionType{5}));
  EXPECT_TRUE(world.manager->HasOutgoingSession(SessionState::Pending));
  EXPECT_FALSE(world.manager->HasOutgoingSessionWithId(7));
  EXPECT_EQ(world.manager->GetIncomingSessionsOfType(3),
            (std::vector<SessionObjectPtr>{seven.endpoint, eight.endpoint}));
  EXPECT_THAT(world.manager->GetIncomingSessionsOfType(2), IsEmpty()) << "without a session object";
  EXPECT_EQ(world.manager->FindIncomingSessionByText(L"123 456 789"), seven.endpoint);
  // One character short of the stored text, so the comparison covers the whole text and not a
  // prefix.
  EXPECT_EQ(world.manager->FindIncomingSessionByText(L"123 456 78"), nullptr);
  EXPECT_EQ(world.manager->GetIncomingSessionObject(8), eight.endpoint);
  EXPECT_EQ(world.manager->GetIncomingSessionObject(9), nullptr);
  EXPECT_EQ(world.manager->GetOutgoingSessionObject(9), nullptr);
  // The command channel finds the endpoint, which is its own server-thread information.
  const std::shared_ptr<oxgui::IServerSession> found = world.manager->FindSession(8);
  // Stops the test here on failure, because the next line dereferences the result.
  ASSERT_NE(found, nullptr);
  // Both sides are compared as the same interface type. With several bases the address of a base
  // part can differ from that of the object, so the conversion must come before the comparison.
  EXPECT_EQ(found->GetServerThreadInfo().get(), static_cast<oxgui::IServerThreadInfo*>(eight.endpoint.get()));
  // 9 has an entry without a session object and 10 has no entry at all; both come back as null.
  EXPECT_EQ(world.manager->FindSession(9), nullptr);
  EXPECT_EQ(world.manager->FindSession(10), nullptr);
}

TEST_F(SessionManagerTest, PairingAddsToTheOtherRegisterAndTellsWhatStoodThere) {
  ManagerWorld world;
  std::vector<std::string> paired;
  const auto incomingPaired = world.manager->ConnectIncomingSessionPaired(
      [&paired](ISessionManager::IncomingEntryPtr existing, ISessionManager::OutgoingEntryPtr added,
                std::optional<bool> flag) {
        // The existing entry may be null and is only tested, while the added one is dereferenced.
        // The optional flag has three outcomes: " true", " false", or no suffix when it is absent.
        paired.push_back(std::string(existing ? "incoming" : "none") + " + " +
                         static_cast<TestOutgoingEntry&>(*added).name + (flag ? (*flag ? " true" : " false") : ""));
      });
  const auto outgoingPaired = world.manager->ConnectOutgoingSessionPaired(
      [&paired](ISessionManager::OutgoingEntryPtr existing, ISessionManager::IncomingEntryPtr added,
                std::optional<bool> flag) {
        paired.push_back(std::string(existing ? "outgoing" : "none") + " + " +
                         static_cast<TestIncomingEntry&>(*added).name + (flag ? " flag" : ""));
      });
  world.manager->AddIncomingSession(world.Incoming("a", 7));
  world.manager->AddOutgoingSessionToIncoming(7, world.Outgoing("b", 7), true);
  // Nothing outgoing is registered under 8. The incoming entry is added all the same, and the
  // signal passes null for what stood there, giving "none + c".
  world.manager->AddIncomingSessionToOutgoing(8, world.Incoming("c", 8), std::nullopt);
  EXPECT_THAT(paired, ElementsAre("incoming + b true", "none + c"));
  EXPECT_TRUE(world.manager->HasOutgoingSessionWithId(7));
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(7));
  EXPECT_TRUE(world.manager->HasIncomingSessionWithId(8));
  EXPECT_THAT(world.journal.Take(), ElementsAre("incoming added a")) << "pairing takes over nothing, fires no add";
}

TEST_F(SessionManagerTest, TheLoginServerAsksForIncomingAndOutgoingSessions) {
  // Held by pointer so that the test can destroy the manager while the query is still in its
  // hands.
  auto world = std::make_unique<ManagerWorld>();
  // The query must not keep the manager alive, nor use it once it is gone. After the reset it
  // answers false for ID 7, which it had found before.
  const oxshared::HasSessionQuery hasSession = world->manager->MakeHasSessionQuery();
  world->manager->AddIncomingSession(world->Incoming("a", 7));
  world->manager->AddOutgoingSession(world->Outgoing("b", 8));
  EXPECT_TRUE(hasSession(7));
  EXPECT_TRUE(hasSession(8));
  EXPECT_FALSE(hasSession(9));
  world.reset();
  EXPECT_FALSE(hasSession(7)) << "the manager is gone";
}

TEST_F(SessionManagerTest, SessionIdsAreNeverZeroNorAllOnesAndNeedASeed) {
  // 0 and 0xFFFFFFFF are drawn and rejected, and the third word gives 5. That uses up the script,
  // so the next call meets the source's exception, which passes through to the caller.
  ManagerWorld scripted(true, std::make_shared<ScriptedRandomSource>(std::deque<std::uint32_t>{0, 0xFFFFFFFF, 5}));
  EXPECT_EQ(scripted.manager->CreateSessionId(), 5);
  EXPECT_THROW(scripted.manager->CreateSessionId(), std::runtime_error) << "the source has no more";
  ManagerWorld real;
  const std::int32_t id = real.manager->CreateSessionId();
  EXPECT_NE(id, 0);
  // All 32 bits set read as -1 in a signed number.
  EXPECT_NE(id, -1);
}

TEST_F(SessionManagerTest, ItsPartsTakeBroadcastsHandOversAndTheEndOfTheHubEvents) {
  ManagerWorld world;
  EXPECT_TRUE(world.made) << "the parts get the manager";
  // Types 40 to 43 go out with filters 0 to 3. Only 40 and 42 reach the helper, so filters 0 and 2
  // include incoming sessions while 1 and 3 do not.
  for (const std::int32_t filter : {0, 1, 2, 3}) world.manager->Broadcast(MakeCommand(40 + filter, 4), filter);
  EXPECT_THAT(world.broadcast->types, ElementsAre(40, 42));
  auto param = oxshared::CConnectParam::Create(world.manager, 1, false);
  // The handler's answer is passed on unchanged. It is asked both times, which is why the
  // parameters appear twice in handedOver.
  world.serverMode->answer = false;
  EXPECT_FALSE(world.manager->ChangeToServerMode(nullptr, param));
  world.serverMode->answer = true;
  EXPECT_TRUE(world.manager->ChangeToServerMode(nullptr, param));
  EXPECT_EQ(world.serverMode->handedOver, (std::vector<std::shared_ptr<oxshared::CConnectParam>>{param, param}));
  EXPECT_EQ(world.manager->GetSessionEvents(), world.events.get());

  // Without parts the manager still has to work: each operation that would use one returns false
  // or null or does nothing, and Shutdown gets by without session events.
  ManagerWorld none(false);
  none.manager->Broadcast(MakeCommand(40, 4), 0);
  EXPECT_FALSE(none.manager->ChangeToServerMode(nullptr, param));
  EXPECT_EQ(none.manager->GetSessionEvents(), nullptr);
  EXPECT_EQ(none.manager->CreateRemoteSupportAccessFunctions(), nullptr);
  EXPECT_EQ(none.manager->GetGlobalPhoneTable(), nullptr);
  none.manager->Shutdown(1);
}

// A running login registered under its session, with its record.
class RunningLogin : public oxshared::ILoginRegistryEntry {
 public:
  explicit RunningLogin(std::shared_ptr<oxshared::CConnectParam> param) : m_param(std::move(param)) {}
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return m_param; }
  void Cancel() override {}

 private:
  std::shared_ptr<oxshared::CConnectParam> m_param;
};

TEST_F(SessionManagerTest, ConnectionParametersAreFoundRegisteredOrWithTheirRunningLogin) {
  auto logins = std::make_shared<oxshared::LoginManager>();
  ManagerWorld world(true, oxencrypt::CreateRandomSource(), logins);
  // Made through the manager as their owner, registered with it.
  auto seven = oxshared::CConnectParam::Create(world.manager, 1, false);
  seven->SetSessionID(7);
  {
    // The manager's register does not keep parameters alive. The only owner ends with this block,
    // and session 8 is not found afterwards, while session 7 is still held by the test.
    auto gone = oxshared::CConnectParam::Create(world.manager, 1, false);
    gone->SetSessionID(8);
  }
  EXPECT_EQ(world.manager->FindConnectParam(7), seven);
  EXPECT_EQ(world.manager->FindConnectParam(8), nullptr);

  // Belongs to another owner, so the manager does not have it in its own register and can only
  // find session 9 through the login registry.
  auto loginParam = oxshared::CConnectParam::Create(std::make_shared<oxtest::sessions::RecordingOwner>(), 1, false);
  loginParam->SetSessionID(9);
  ASSERT_TRUE(logins->AddLogin(std::make_shared<RunningLogin>(loginParam)));
  EXPECT_EQ(world.manager->FindConnectParam(9), loginParam);

  world.manager->Shutdown(0);
  // The test still holds these parameters, so the lookup fails because the shutdown emptied the
  // register and not because the object has ended.
  EXPECT_EQ(world.manager->FindConnectParam(7), nullptr) << "the register is empty after the shutdown";
  EXPECT_EQ(world.events->unregistered, 1);
  logins->CancelAll();
  EXPECT_EQ(world.manager->FindConnectParam(9), nullptr) << "a stopped registry has no logins";
}

TEST_F(SessionManagerTest, AShutdownOfModeOneLeavesTheIncomingSessions) {
  for (const std::int32_t mode : {0, 1}) {
    ManagerWorld world;
    world.manager->AddIncomingSession(world.Incoming("a", 7));
    world.journal.Take();
    world.manager->Shutdown(mode);
    // Mode 0 leaves the entry registered; mode 1 ends it with reason 0 and announces the removal.
    EXPECT_EQ(world.manager->HasIncomingSessions(), mode != 1);
    if (mode == 1) EXPECT_THAT(world.journal.Take(), ElementsAre("end a 0", "incoming removed a"));
  }
}

TEST_F(SessionManagerTest, MultiConnectEntriesRegisterTheirGroupOnce) {
  ManagerWorld world;
  world.multiConnect->grouped = {11, 12};
  world.multiConnect->group = world.Outgoing("group", 100, SessionState::Pending, 8);
  // The group is registered in place of this child. The second child yields the same group, which
  // is already in the register, so it is neither connected nor announced again.
  world.manager->AddOutgoingSession(world.Outgoing("child 11", 11));
  world.manager->AddOutgoingSession(world.Outgoing("child 12", 12));
  EXPECT_THAT(world.journal.Take(), ElementsAre("group close connected", "outgoing added group"));
  EXPECT_EQ(world.manager->GetOutgoingSessionCount(), 1);
  // The register holds only the group with ID 100. A lookup by a child's ID therefore has to ask
  // the multi-connect manager as well, and so does the search by condition below.
  EXPECT_EQ(world.manager->GetOutgoingSession(12), world.multiConnect->children[12]) << "a pending child";
  EXPECT_TRUE(world.manager->HasOutgoingSessionWithId(11));
  EXPECT_TRUE(world.manager->HasOutgoingSessionMatching(
      [](const ISessionManager::OutgoingEntryPtr& entry) { return entry->GetSessionID() == 12; }));

  // A running session of child 11 replaces it in the register.
  world.manager->AddOutgoingSession(world.Outgoing("running 11", 11, SessionState::Running));
  // The first line comes from the multi-connect fake, the second from the entry named "child 11".
  // The child was never registered itself, so the manager connects its close signal now, before
  // the running entry takes over from it.
  EXPECT_THAT(world.journal.Take(), ElementsAre("child 11 removed", "child 11 close connected",
                                                "running 11 takes over child 11", "outgoing added running 11"));
  // 12 exists only as a pending child, so the leave is passed to the multi-connect manager with
  // reason 1 and the register stays as it is.
  world.manager->LeaveOutgoingSession(12, true);
  world.manager->RemoveOutgoingSession(13);
  EXPECT_THAT(world.journal.Take(), ElementsAre("child 12 left 1", "child 13 removed"));
}

}  // namespace

}  // namespace oxtest::session_manager_test
