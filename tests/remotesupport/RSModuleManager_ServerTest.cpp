/*
 * Checks the server-side module manager: which module types it loads for a profile code and system
 * version, when it makes a module, and how managers are registered per session. The hook module
 * and hook factory let a test run its own code in the middle of a creation or a stop, so
 * interleavings are reproduced on one thread without timing. The creation and registry tests first
 * load the supported modules and process a discovery command, because a module is made only for a
 * common type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rs_module_manager_server_test {

using oxhelper::BCommand;
using oxremotesupport::RSModuleManager_Server;

namespace {

// A module whose stop is the test's, recording its hooks.
class HookModule : public oxremotesupport::RSModule {
 public:
  HookModule(std::int32_t type, std::weak_ptr<oxremotesupport::RSModuleManager_Base> manager,
             std::function<void()> onStop)
      : RSModule(type, 1, 0, std::move(manager)), m_onStop(std::move(onStop)) {}
  bool init(const SessionPtr&) override {
    initialised = true;
    return true;
  }
  bool stop(const SessionPtr&) override {
    // An empty hook is skipped, since calling an empty std::function throws.
    if (m_onStop) m_onStop();
    return true;
  }
  bool initialised = false;

 private:
  std::function<void()> m_onStop;
};

// Makes hook modules; `duringCreate` runs inside CreateModule, before the module is handed back.
class HookFactory : public oxremotesupport::IRSModuleFactory {
 public:
  std::shared_ptr<oxremotesupport::RSModule> CreateModule(
      std::int32_t type, std::uint32_t, std::uint32_t,
      const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) override {
    // The stop hook is copied into the module here, so a test must set onStop before it asks for
    // the module.
    auto module = std::make_shared<HookModule>(type, manager, onStop);
    // Recorded before the callback runs, so with a nested request the outer module is made[0] and
    // the inner one made[1].
    made.push_back(module);
    if (duringCreate) {
      // The callback is taken out and the member cleared before the call. The callback may
      // re-enter CreateModule, which would otherwise run it again without end.
      auto once = std::move(duringCreate);
      duringCreate = nullptr;
      once();
    }
    return module;
  }
  std::function<void()> onStop;
  std::function<void()> duringCreate;
  // Shared ownership keeps a module inspectable after the manager has dropped it.
  std::vector<std::shared_ptr<HookModule>> made;
};

// The manager with every module of the application's profile in common.
void DiscoverEverything(RSModuleManager_Server& manager) {
  manager.LoadSupportedModules(RSModuleManager_Server::kProfileApp);
  BCommand discover(3);
  discover.SetCommandClass(12);
  discover.AddParamVectorOfInt(1, {-1});
  manager.ProcessCommand(std::make_shared<BCommand>(discover), nullptr);
}

class RSModuleManagerServerTest : public ::testing::Test {
 private:
  VerboseTestLines m_lines;
};

TEST_F(RSModuleManagerServerTest, TheSupportedModulesFollowTheProfileCodeAndTheSystem) {
  using Modules = std::map<std::int32_t, std::uint64_t>;
  // Maps module type to flags. Comparing whole maps makes a missing type, an extra type or a wrong
  // flag value fail alike.
  const Modules app = {{2, 1}, {3, 1}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {12, 1}, {13, 1}, {15, 1}};
  Modules appOnOlder = app;
  // Type 10 is expected on 8.4 but not on 9.3.2; the rest of the set is the same.
  appOnOlder[10] = 3;
  struct Case {
    std::int32_t code;
    std::string system;
    Modules expected;
  };
  const Case cases[] = {
      {1, "9.3.2", app}, {1, "8.4", appOnOlder}, {6, "9.3.2", app}, {2, "9.3.2", {{4, 3}}}, {8, "9.3.2", {{4, 3}}},
      {3, "9.3.2", {}},  {4, "9.3.2", {}},       {5, "9.3.2", {}},  {0, "9.3.2", {}},       {99, "9.3.2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " on " + c.system);
    // Only the version is changed in a copy of the current profile. It has to be set before
    // LoadSupportedModules, whose result depends on it.
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = c.system;
    oxplatform::SetDeviceProfile(profile);
    RSModuleManager_Server manager(1);
    // The return value tells whether anything was loaded: code 2 loads type 4 and gives true, code
    // 3 loads nothing and gives false.
    EXPECT_EQ(manager.LoadSupportedModules(c.code), !c.expected.empty());
    Modules loaded;
    for (const auto& [type, description] : manager.GetSupportedModules()) loaded[type] = description.ToFlags();
    EXPECT_EQ(loaded, c.expected);
  }
}

TEST_F(RSModuleManagerServerTest, AModuleIsMadeOnlyForACommonFreeTypeAndARacingSecondIsDroppedUnstarted) {
  auto manager = std::make_shared<RSModuleManager_Server>(1);
  DiscoverEverything(*manager);
  auto factory = std::make_shared<HookFactory>();
  LogCapture log;
  // Type 11 is in neither expected set above. The refusal comes before the factory is asked, so
  // nothing is made.
  manager->TryCreateModule(11, factory);
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Server::TryCreateModule: Module 11 is no common module.", 300));
  EXPECT_TRUE(factory->made.empty());

  // While the factory makes module 3, a second request for it completes first:
  // the first maker's module is not stored and never initialised.
  factory->duringCreate = [&] { manager->TryCreateModule(3, factory); };
  // The outer call makes made[0], then the callback's inner call makes and stores made[1]. Back in
  // the outer call the type is taken, so made[0] is dropped with a warning. The manager must
  // therefore look again after CreateModule returns and must tolerate re-entry during it.
  manager->TryCreateModule(3, factory);
  ASSERT_EQ(factory->made.size(), 2u);
  EXPECT_EQ(manager->GetModule(3), factory->made[1]);
  EXPECT_EQ(factory->made[0]->GetRunState(), oxremotesupport::RunState_Undefined);
  EXPECT_FALSE(factory->made[0]->initialised);
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Server::TryCreateModule: Module 3 already exists.", 200));

  // Cleared so that the line logged by the race cannot satisfy the next check.
  log.Clear();
  // With the type already taken at the start, the factory is not called and the count stays at 2.
  manager->TryCreateModule(3, factory);
  EXPECT_EQ(factory->made.size(), 2u);
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Server::TryCreateModule: Module 3 already exists.", 200));
  // A null factory is tolerated and leaves the type without a module.
  manager->TryCreateModule(4, nullptr);
  EXPECT_EQ(manager->GetModule(4), nullptr);
}

TEST_F(RSModuleManagerServerTest, TheRegistryGivesOneManagerPerSessionAndRemovesItBeforeStoppingItsModules) {
  constexpr std::int32_t kId = 4343;
  const auto manager = RSModuleManager_Server::GetInstanceForSession(kId);
  EXPECT_EQ(RSModuleManager_Server::GetInstanceForSession(kId), manager);
  EXPECT_NE(RSModuleManager_Server::GetInstanceForSession(kId + 1), manager);
  // The lookup above registered a manager for this ID as well, so it is taken out again.
  RSModuleManager_Server::RemoveInstanceForSession(kId + 1);

  DiscoverEverything(*manager);
  auto factory = std::make_shared<HookFactory>();
  // Starts as the old manager, so the inequality below also fails if the stop hook never runs.
  std::shared_ptr<RSModuleManager_Server> registeredWhileStopping = manager;
  factory->onStop = [&] { registeredWhileStopping = RSModuleManager_Server::GetInstanceForSession(kId); };
  manager->TryCreateModule(3, factory);
  // The module must be started before the removal, because a stop request is ignored for a module
  // that is only initialised.
  manager->GetModule(3)->setRunState(oxremotesupport::RunState_Initialized, nullptr);
  manager->GetModule(3)->setRunState(oxremotesupport::RunState_Started, nullptr);

  RSModuleManager_Server::RemoveInstanceForSession(kId);
  // The stopping module found the registry free and without its manager.
  EXPECT_NE(registeredWhileStopping, manager);
  EXPECT_NE(registeredWhileStopping, nullptr);
  EXPECT_EQ(factory->made[0]->GetRunState(), oxremotesupport::RunState_Stopped);
  // The local pointer keeps the manager alive, so its emptied module list can still be read.
  EXPECT_TRUE(manager->GetModules().empty());
  // This removes the manager that the stop hook registered under the same ID.
  RSModuleManager_Server::RemoveInstanceForSession(kId);
  RSModuleManager_Server::RemoveInstanceForSession(kId);  // an unknown ID is ignored
}

}  // namespace
}  // namespace oxtest::rs_module_manager_server_test
