/*
 * Checks how RemoteSessionManager indexes sessions and how it clears them, using sessions that
 * record what they are asked and take themselves out of the index. The index and the count of
 * living sessions are static and so shared by all tests, which is why TearDown empties the index
 * and resets the clearing. Clearing runs on the test's own thread, so a test must give up its own
 * session references first if the session is to be destroyed during the clear.
 */
#include "support/LogCapture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace oxtest::remote_session_manager_test {
namespace {

using oxasiolib::IRemoteSession;
using oxasiolib::RemoteSessionManager;

// A session as the manager sees it: counted while it lives, with what the
// clear asks of it recorded. Ending its carriers (and, when it complies,
// being asked to disconnect) takes it out of the index.
class ManagedSession : public oxtest::transporttest::RecordingRemoteSession {
 public:
  // A session that does not comply only records the request to disconnect and stays indexed, which
  // drives the clear into its timeout.
  ManagedSession(boost::asio::io_context& io, std::uint64_t id, std::uint32_t clientId, int direction, int type,
                 bool complies)
      : RecordingRemoteSession(io, id, clientId), complies_(complies) {
    SetDirection(direction);
    SetSessionType(type);
    RemoteSessionManager::IncrementSessionCountGauge();
  }
  ~ManagedSession() override {
    // The count is lowered first and the new value is reported, so the manager hears the number
    // without this session.
    RemoteSessionManager::NotifyRemoteSessionCount(RemoteSessionManager::DecrementSessionCountGauge());
  }
  void DisconnectAndEndSession(std::uint32_t reason) override {
    reasons.push_back(reason);
    if (complies_) RemoteSessionManager::RemoveRemoteSession(*this);
  }
  void EndLiveCarriers(bool gracefully) override {
    // The record is written before the removal, because the index may hold the last reference and
    // the object may be gone once it is dropped.
    endedGracefully.push_back(gracefully);
    RemoteSessionManager::RemoveRemoteSession(*this);
  }
  std::vector<std::uint32_t> reasons;
  std::vector<bool> endedGracefully;

 private:
  const bool complies_;
};

class RemoteSessionManagerTest : public ::testing::Test {
 protected:
  // After a successful add there are two references, the caller's and the index's. If the ID is
  // already taken, the session is not indexed and lives only as long as the returned pointer.
  std::shared_ptr<ManagedSession> Add(std::uint64_t id, std::uint32_t clientId, int direction, int type,
                                      bool complies = true) {
    auto session = std::make_shared<ManagedSession>(io_, id, clientId, direction, type, complies);
    RemoteSessionManager::AddRemoteSession(session);
    return session;
  }
  void TearDown() override {
    for (const auto& session : RemoteSessionManager::GetAllRemoteSessions()) {
      RemoteSessionManager::RemoveRemoteSession(session);
    }
    RemoteSessionManager::ResetClearAllRemoteSessions();
  }
  boost::asio::io_context io_;
};

}  // namespace

// The count is the process's: other sessions of this process may have taken
// numbers before, so the test sees only that none is 0 or comes twice.
TEST_F(RemoteSessionManagerTest, SessionIDsAreNeverZeroAndNeverRepeat) {
  const std::uint64_t first = RemoteSessionManager::NextSessionID();
  EXPECT_GE(first, 1u);
  // Holds only while nothing else in the process takes a number between the two calls.
  EXPECT_EQ(RemoteSessionManager::NextSessionID(), first + 1);
}

TEST_F(RemoteSessionManagerTest, TheThreeViewsFindSessionsByIdNumberAndClient) {
  auto outgoing = Add(1, 500, IRemoteSession::Direction_Outgoing, 2);
  auto first = Add(2, 500, IRemoteSession::Direction_Incoming, 2);
  auto second = Add(3, 500, IRemoteSession::Direction_Incoming, 2);
  auto other = Add(4, 0, IRemoteSession::Direction_Incoming, 3);
  Add(2, 999, IRemoteSession::Direction_Incoming, 2);  // same id: not added
  EXPECT_EQ(RemoteSessionManager::GetRemoteSessionCount(), 4u);

  // The outgoing session has the same client and type but is passed over. A null start gives the
  // first match, and passing a match gives the one after it.
  EXPECT_EQ(RemoteSessionManager::FindRemoteSessionByClientID(500, 2, nullptr), first);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSessionByClientID(500, 2, first), second);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSessionByClientID(500, 3, nullptr), nullptr);
  // The session was added with client 0, so the search by client 500 and type 3 finds it only
  // after this update.
  RemoteSessionManager::UpdateRemoteSessionMapClientID(*other, 500);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSessionByClientID(500, 3, nullptr), other);

  // No session has a reconnect number yet, and 0 must not match those without one.
  EXPECT_EQ(RemoteSessionManager::FindRemoteSession(0), nullptr);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSession(12345678), nullptr);
  RemoteSessionManager::UpdateRemoteSessionMapReconnectNumber(*second, 12345678);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSession(12345678), second);

  oxtest::LogCapture log;
  // This session is never added, so the update finds no entry for ID 77 and only logs.
  oxtest::transporttest::RecordingRemoteSession stray(io_, 77);
  RemoteSessionManager::UpdateRemoteSessionMapClientID(stray, 1);
  EXPECT_TRUE(log.Contains(L"RemoteSessionManager::UpdateRemoteSessionMap(): RemoteSession 77 not found", 100));
  // Removal must clear the view by reconnect number too, not just the one by ID.
  RemoteSessionManager::RemoveRemoteSession(second);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSession(12345678), nullptr);
}

TEST_F(RemoteSessionManagerTest, ClearingLeavesTheOutgoingMainKeepAliveAlone) {
  oxtest::LogCapture log;
  auto keepAlive = Add(1, 0, IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection);
  RemoteSessionManager::ClearAllRemoteSessions();
  // The session was not asked to disconnect, and it is still alive here. The clear therefore must
  // not count it among those it waits for.
  EXPECT_TRUE(keepAlive->reasons.empty());
  EXPECT_TRUE(log.Contains(L"RemoteSessionManager::ClearAllRemoteSessions(): RemoteSession Count: 1", 100));
  EXPECT_TRUE(log.Contains(L"RemoteSessionManager::ClearAllRemoteSessions: ignoring 1 outgoing keep-alive sessions", 70));
  EXPECT_TRUE(log.Contains(L"RemoteSessionManager::ClearAllRemoteSessions: no sessions to wait for", 70));
}

TEST_F(RemoteSessionManagerTest, ClearingWaitsForTheSessionsThatEnd) {
  oxtest::LogCapture log;
  {
    auto session = Add(1, 0, IRemoteSession::Direction_Incoming, 2);
    // One reference is the test's and one the index's. The block drops the first, since the count
    // of living sessions could not reach 0 while the test held on.
    EXPECT_EQ(session.use_count(), 2);
  }
  RemoteSessionManager::ClearAllRemoteSessions();
  EXPECT_EQ(RemoteSessionManager::GetSessionCountGauge(), 0);
  EXPECT_TRUE(log.Contains(L"RemoteSessionManager::ClearAllRemoteSessions(): Waited "));
  EXPECT_FALSE(log.Contains(L"Timeout"));
}

TEST_F(RemoteSessionManagerTest, SessionsThatStayAreEndedAtOnceAndMayGoOnTheClearingThread) {
  // A short limit keeps the test quick, because this session ignores the request and the wait
  // always runs out.
  RemoteSessionManager::SetClearWaitLimit(std::chrono::milliseconds(20));
  oxtest::LogCapture log;
  std::weak_ptr<ManagedSession> weak;
  {
    auto session = Add(1, 0, IRemoteSession::Direction_Incoming, 3, false);
    // The weak pointer shows whether the session was destroyed without keeping it alive.
    weak = session;
  }
  // Ending the carriers takes the last reference: the destructor runs on this thread.
  RemoteSessionManager::ClearAllRemoteSessions();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(log.Contains(L"RemoteSessionManager::ClearAllRemoteSessions(): Timeout, 1 RemoteSessions left after 2 "
                           L"seconds",
                           300));
}

}  // namespace oxtest::remote_session_manager_test
