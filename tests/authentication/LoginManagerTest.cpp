/*
 * Checks the registry of running logins: it keeps one login per session ID, signals when the last
 * one is removed, and takes no more once CancelAll has run. TestLogin stands in for a login; its
 * connect parameters carry the session ID it is found by, and its Cancel writes its name to the
 * fixture's list, which shows the order. A hook in Cancel lets a test call back into the registry
 * while CancelAll is still running.
 */
#include "authentication/LoginManager.h"

#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "support/RecordingNetworkSideChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace oxtest::login_manager_test {

namespace {

using oxshared::CConnectParam;
using oxshared::LoginManager;
using ::testing::ElementsAre;

class NullOwner : public oxshared::IConnectParamOwner {
 public:
  void RegisterConnectParam(const std::shared_ptr<CConnectParam>&) override {}
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return channel; }
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
};

// Has to be owned by a shared_ptr, as Login makes it, because the cancel hook hands weak_from_this
// to RemoveLogin and would otherwise pass an empty pointer.
class TestLogin : public oxshared::ILoginRegistryEntry, public std::enable_shared_from_this<TestLogin> {
 public:
  TestLogin(std::int32_t sessionId, std::string name, std::vector<std::string>& cancelled)
      : m_param(CConnectParam::Create(std::make_shared<NullOwner>(), 1, false)),
        m_name(std::move(name)),
        m_cancelled(cancelled) {
    m_param->SetSessionID(sessionId);
  }
  std::shared_ptr<CConnectParam> GetConnectParam() const override { return m_param; }
  void Cancel() override {
    m_cancelled.push_back(m_name);
    // The name is recorded before the hook runs, so the order holds even when the hook calls into
    // the registry.
    if (onCancel) onCancel(*this);
  }

  std::function<void(TestLogin&)> onCancel;

 private:
  std::shared_ptr<CConnectParam> m_param;
  std::string m_name;
  std::vector<std::string>& m_cancelled;
};

class LoginManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestLogin> Login(std::int32_t sessionId, const std::string& name) {
    return std::make_shared<TestLogin>(sessionId, name, cancelled);
  }

  // One registry per test, so CancelAll never stops the process-wide instance.
  LoginManager registry;
  std::vector<std::string> cancelled;
};

TEST_F(LoginManagerTest, OneLoginPerSession) {
  const auto first = Login(7, "first");
  const auto second = Login(7, "second");
  EXPECT_TRUE(registry.AddLogin(first));
  EXPECT_FALSE(registry.AddLogin(second));
  EXPECT_FALSE(registry.AddLogin(nullptr));
  EXPECT_EQ(registry.FindLogin(7), first);
  EXPECT_EQ(registry.FindLogin(8), nullptr);
  // No one else keeps this login, so finding it on the next line shows that the registry owns what
  // it holds.
  EXPECT_TRUE(registry.AddLogin(Login(8, "other")));
  EXPECT_NE(registry.FindLogin(8), nullptr);
}

TEST_F(LoginManagerTest, TheLastRemovalRaisesAllEndedWhenSomeoneListens) {
  const auto a = Login(1, "a");
  const auto b = Login(2, "b");
  registry.AddLogin(a);
  registry.AddLogin(b);
  registry.RemoveLogin(a);  // nobody listens yet
  std::vector<std::int32_t> ended;
  // Declared after ended, so it disconnects before the vector its listener writes to is destroyed.
  boost::signals2::scoped_connection connection =
      registry.ConnectAllEnded([&](std::int32_t value) { ended.push_back(value); });
  // Removing a login that is not registered raises nothing, and a may be added again afterwards.
  registry.RemoveLogin(a);  // not registered any more
  EXPECT_TRUE(ended.empty());
  registry.AddLogin(a);
  registry.RemoveLogin(b);
  EXPECT_TRUE(ended.empty());
  registry.RemoveLogin(a);
  EXPECT_THAT(ended, ElementsAre(-1));
  // The registry is empty here, yet an empty pointer removes nothing and so raises no second
  // signal.
  registry.RemoveLogin(std::weak_ptr<oxshared::ILoginRegistryEntry>());
  EXPECT_THAT(ended, ElementsAre(-1));
}

TEST_F(LoginManagerTest, CancelAllCancelsInOrderAndClosesTheRegistry) {
  const auto a = Login(1, "a");
  const auto b = Login(2, "b");
  const auto c = Login(3, "c");
  // b removes itself while it is cancelled, and its listener may look into the registry.
  std::vector<std::int32_t> ended;
  boost::signals2::scoped_connection connection = registry.ConnectAllEnded([&](std::int32_t value) {
    ended.push_back(value);
    EXPECT_TRUE(registry.IsStopped());
  });
  b->onCancel = [this](TestLogin& login) {
    registry.RemoveLogin(login.weak_from_this());
    // c is still to be cancelled but can no longer be found, so the registry is emptied before the
    // cancelling starts.
    EXPECT_EQ(registry.FindLogin(3), nullptr);
  };
  for (const auto& login : {a, b, c}) ASSERT_TRUE(registry.AddLogin(login));
  EXPECT_FALSE(registry.IsStopped());
  registry.CancelAll();
  EXPECT_THAT(cancelled, ElementsAre("a", "b", "c"));
  EXPECT_TRUE(registry.IsStopped());
  EXPECT_EQ(registry.FindLogin(1), nullptr);
  // A login started now is refused; its starter cancels it.
  const auto late = Login(4, "late");
  EXPECT_FALSE(registry.AddLogin(late));
  EXPECT_EQ(registry.FindLogin(4), nullptr);
  // b's removal of itself raised no signal, as it was no longer registered by then.
  EXPECT_TRUE(ended.empty());
}

TEST(LoginManagerInstance, OneRegistryPerProcess) {
  const auto instance = LoginManager::GetInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(LoginManager::GetInstance(), instance);
}

}  // namespace

}  // namespace oxtest::login_manager_test
