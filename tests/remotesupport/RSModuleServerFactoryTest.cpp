/*
 * Checks the factory that turns a module type number into its server module. One test goes through
 * served types and confirms the concrete class, the flags handed over and the link to the manager.
 * The other passes types without a server and expects a null result and a log line. Both call the
 * factory directly, so the manager's own checks for common or occupied types play no part.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/CNudgeModule_Server.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "remotesupport/configuration/CEmailConfigurationModule_Server.h"
#include "remotesupport/configuration/CExchangeConfigurationModule_Server.h"
#include "remotesupport/configuration/MobileConfigurationModule_Server.h"
#include "remotesupport/configuration/WifiConfigurationModule_Server.h"
#include "remotesupport/screen/CFiletransferModule_Server.h"
#include "remotesupport/screen/CScreenshotModule_Server.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rs_module_server_factory_test {

namespace {

// The factory makes a server of the class for the type.
template <typename Server>
bool Makes(oxgui::RSModuleServerFactory& factory, std::int32_t type,
           const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) {
  // The cast yields null for a missing module as well as for one of another class, so a single
  // comparison covers both failures.
  return std::dynamic_pointer_cast<Server>(factory.CreateModule(type, 1, 0, manager)) != nullptr;
}

TEST(RSModuleServerFactoryTest, EachServedTypeGetsItsServerWithTheAgreedFlags) {
  // The manager describes no modules, yet the factory is expected to serve the types: whether a
  // type is common is not its concern. The local pointer also keeps the manager alive for the
  // GetModuleManager check.
  const auto manager = std::make_shared<TestModuleManager>(7, TestModuleManager::ModuleDescriptions{});
  oxgui::RSModuleServerFactory factory({std::make_shared<RecordingPlatformNotifications>()});
  const auto chat = factory.CreateModule(3, 1, 0, manager);
  const auto clipboard = factory.CreateModule(4, 3, 0, manager);
  // The second flag word differs from the first here, so swapped or lost flags would show: A is 1
  // and B is 2.
  const auto nudge = factory.CreateModule(13, 1, 2, manager);
  const auto screenshot = factory.CreateModule(12, 1, 0, manager);
  EXPECT_NE(std::dynamic_pointer_cast<oxremotesupport::CScreenshotModule_Server>(screenshot), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<oxremotesupport::CChatModuleBase>(chat), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<oxremotesupport::ClipboardModule_Server>(clipboard), nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<oxremotesupport::CNudgeModule_Server>(nudge), nullptr);
  EXPECT_EQ(clipboard->GetSupportedFlagsA(), 3u);
  EXPECT_EQ(nudge->GetSupportedFlagsB(), 2u);
  EXPECT_EQ(nudge->GetModuleManager(), manager);
  EXPECT_TRUE(Makes<oxremotesupport::WifiConfigurationModule_Server>(factory, 6, manager));
  EXPECT_TRUE(Makes<oxremotesupport::CEmailConfigurationModule_Server>(factory, 7, manager));
  EXPECT_TRUE(Makes<oxremotesupport::CExchangeConfigurationModule_Server>(factory, 8, manager));
  EXPECT_TRUE(Makes<oxremotesupport::MobileConfigurationModule_Server>(factory, 15, manager));
  EXPECT_TRUE(Makes<oxremotesupport::CFiletransferModule_Server>(factory, 2, manager));
}

TEST(RSModuleServerFactoryTest, ATypeWithoutServerGetsNothingAndALine) {
  VerboseTestLines lines;
  const auto manager = std::make_shared<TestModuleManager>(7, TestModuleManager::ModuleDescriptions{});
  oxgui::RSModuleServerFactory factory;
  // Covers gaps between served numbers (1, 9, 11, 14), the number just after the highest served
  // one (16), zero, a negative value and a far larger one.
  for (const std::int32_t type : {1, 9, 11, 14, 16, 0, -3, 99}) {
    SCOPED_TRACE(type);
    // A fresh capture for each type, so the line found belongs to this request.
    LogCapture log;
    EXPECT_EQ(factory.CreateModule(type, 1, 0, manager), nullptr);
    // The expected text carries the manager's TryCreateModule prefix although the factory is
    // called directly, and it ends with the rejected number.
    EXPECT_TRUE(
        log.Contains(L"RSModuleManager_Server::TryCreateModule: Unknown ModuleType " + std::to_wstring(type), 300));
  }
}

}  // namespace
}  // namespace oxtest::rs_module_server_factory_test
