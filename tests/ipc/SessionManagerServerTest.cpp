/*
 * Checks how a process-wide session manager server hands out its single instance and looks up
 * thread information by session id. A finder backed by a map and sessions with fixed information
 * feed the server. The fixture releases the instance after each test, since it would otherwise
 * carry its manager into the next one.
 */
#include "ipc/SessionManagerServer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace oxtest::session_manager_server_test {

namespace {

using oxgui::SessionManagerServer;

class Info : public oxgui::IServerThreadInfo {};

class Session : public oxgui::IServerSession {
 public:
  explicit Session(std::shared_ptr<oxgui::IServerThreadInfo> info) : m_info(std::move(info)) {}
  std::shared_ptr<oxgui::IServerThreadInfo> GetServerThreadInfo() override { return m_info; }

 private:
  std::shared_ptr<oxgui::IServerThreadInfo> m_info;
};

class Sessions : public oxgui::IServerSessionFinder {
 public:
  std::shared_ptr<oxgui::IServerSession> FindSession(std::int32_t sessionId) override {
    const auto it = byId.find(sessionId);
    return it == byId.end() ? nullptr : it->second;
  }
  std::map<std::int32_t, std::shared_ptr<oxgui::IServerSession>> byId;
};

class SessionManagerServerTest : public ::testing::Test {
 protected:
  void TearDown() override { SessionManagerServer::ReleaseInstance(); }
};

TEST_F(SessionManagerServerTest, OneInstanceIsMadeHoweverManyAskAtOnce) {
  // Each thread writes just its own element, so the vector needs no lock. The set below collapses
  // equal pointers: size 1 means all eight got the same instance.
  std::vector<std::shared_ptr<SessionManagerServer>> seen(8);
  std::vector<std::thread> askers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    askers.emplace_back([&seen, i] { seen[i] = SessionManagerServer::GetInstance(); });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(std::set<std::shared_ptr<SessionManagerServer>>(seen.begin(), seen.end()).size(), 1u);
  SessionManagerServer::ReleaseInstance();
  // seen still owns the first instance, so a new one cannot land on the same address and pass for
  // the old.
  EXPECT_NE(SessionManagerServer::GetInstance(), seen[0]);
}

TEST_F(SessionManagerServerTest, TheInformationComesFromTheSessionOfTheManagerWhileItLives) {
  const auto server = SessionManagerServer::GetInstance();
  EXPECT_EQ(server->FindServerThreadInfo(5), nullptr);  // no manager yet

  const auto info = std::make_shared<Info>();
  auto sessions = std::make_shared<Sessions>();
  sessions->byId[5] = std::make_shared<Session>(info);
  // Session 6 exists without information, 7 is not in the map; both lookups end in null.
  sessions->byId[6] = std::make_shared<Session>(nullptr);
  server->SetSessionManager(sessions);
  EXPECT_EQ(server->FindServerThreadInfo(5), info);
  EXPECT_EQ(server->FindServerThreadInfo(6), nullptr);
  EXPECT_EQ(server->FindServerThreadInfo(7), nullptr);
  EXPECT_EQ(server->FindSecondaryServerThreadInfo(5), nullptr);

  server->SetSessionManager({});
  EXPECT_EQ(server->FindServerThreadInfo(5), nullptr);
  server->SetSessionManager(sessions);
  // info is still held by the test, so the null below comes from the lost manager: the server does
  // not keep it alive.
  sessions.reset();  // the manager went
  EXPECT_EQ(server->FindServerThreadInfo(5), nullptr);
}

}  // namespace

}  // namespace oxtest::session_manager_server_test
