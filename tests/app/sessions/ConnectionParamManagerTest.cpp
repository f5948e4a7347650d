/*
 * Checks how connection parameters are found by session id. The manager keeps a list that does not
 * keep its entries alive, and turns to the login registry for a session its list lacks. In the
 * first test the registry is empty, so the answers come from the list; in the second the list is
 * empty, so they come from the registry.
 */
#include "app/sessions/ConnectionParamManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "authentication/ILoginRegistryEntry.h"
#include "authentication/LoginManager.h"
#include "network/session/CConnectParam.h"
#include "tests/app/sessions/SessionTestWorld.h"

namespace oxtest::connection_param_manager_test {

using oxshared::CConnectParam;
using oxshared::ConnectionParamManager;

class RunningLogin : public oxshared::ILoginRegistryEntry {
 public:
  explicit RunningLogin(std::shared_ptr<CConnectParam> param) : m_param(std::move(param)) {}
  std::shared_ptr<CConnectParam> GetConnectParam() const override { return m_param; }
  void Cancel() override {}

 private:
  std::shared_ptr<CConnectParam> m_param;
};

std::shared_ptr<CConnectParam> ParamsOf(std::int32_t sessionId) {
  auto params = CConnectParam::Create(std::make_shared<sessions::RecordingOwner>(), 1, false);
  params->SetSessionID(sessionId);
  return params;
}

TEST(ConnectionParamManagerTest, AnAddDropsTheGoneEntriesAndTheFirstLiveEntryOfTheSessionAnswers) {
  ConnectionParamManager manager(std::make_shared<oxshared::LoginManager>());
  {
    // This scope owns the strong references, so both entries are dead once it closes. They are
    // still counted afterwards, because the cleanup happens in the next add.
    const auto gone1 = ParamsOf(5);
    const auto gone2 = ParamsOf(5);
    manager.AddConnectionParams(gone1);
    manager.AddConnectionParams(gone2);
  }
  EXPECT_EQ(manager.EntryCount(), 2u);
  const auto first = ParamsOf(5);
  manager.AddConnectionParams(first);
  // The add removed the two dead entries and put in one, hence 1 and not 3.
  EXPECT_EQ(manager.EntryCount(), 1u);
  const auto second = ParamsOf(5);
  const auto other = ParamsOf(6);
  manager.AddConnectionParams(second);
  manager.AddConnectionParams(other);
  // Session 5 now has two live entries, and the one added earlier wins.
  EXPECT_EQ(manager.GetConnectionParams(5), first);
  EXPECT_EQ(manager.GetConnectionParams(6), other);
  EXPECT_EQ(manager.GetConnectionParams(7), nullptr);
  manager.Clear();
  EXPECT_EQ(manager.EntryCount(), 0u);
  EXPECT_EQ(manager.GetConnectionParams(5), nullptr);
}

TEST(ConnectionParamManagerTest, ASessionOnlyTheLoginRegistryKnowsIsAnsweredUntilTheRegistryStops) {
  const auto logins = std::make_shared<oxshared::LoginManager>();
  ConnectionParamManager manager(logins);
  const auto login = ParamsOf(9);
  ASSERT_TRUE(logins->AddLogin(std::make_shared<RunningLogin>(login)));
  EXPECT_EQ(manager.GetConnectionParams(9), login);
  // The parameters are still held by login, so the null answer below comes from the stopped
  // registry and not from expired parameters.
  logins->CancelAll();
  ASSERT_TRUE(logins->IsStopped());
  EXPECT_EQ(manager.GetConnectionParams(9), nullptr);
}

}  // namespace oxtest::connection_param_manager_test
