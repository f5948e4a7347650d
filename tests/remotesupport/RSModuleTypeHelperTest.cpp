/*
 * Checks the two lookups that turn a numeric module type or run state into its name: a known value
 * returns true and fills the caller's string, while an unknown one returns false, empties the
 * string and logs the number it rejected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModuleTypeHelper.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rs_module_type_helper_test {

using oxremotesupport::ModuleRunStateTypeHelper;
using oxremotesupport::RSModuleTypeHelper;

namespace {

TEST(RSModuleTypeHelperTest, KnownTypesHaveTheirNamesAndUnknownOnesAreLoggedAndCleared) {
  EXPECT_EQ(RSModuleTypeHelper::GetNames().size(), 16u);
  // Starting from a non-empty string shows that a successful lookup replaces the old content
  // rather than appending to it.
  std::wstring name = L"stale";
  EXPECT_TRUE(RSModuleTypeHelper::GetString(1, name));
  EXPECT_EQ(name, L"RSModuleType_Screen");
  EXPECT_TRUE(RSModuleTypeHelper::GetString(16, name));
  EXPECT_EQ(name, L"RSModuleType_SendFile");
  // With 16 names running from 1 to 16, 0 and 17 lie just outside either end, and -1 covers the
  // signed range below zero.
  for (std::int32_t unknown : {0, 17, -1}) {
    LogCapture log;
    name = L"stale";
    EXPECT_FALSE(RSModuleTypeHelper::GetString(unknown, name));
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(log.Contains(
        L"RSModuleTypeHelper::GetString: RSModuleType " + std::to_wstring(unknown) + L" not known.", 200));
  }
}

TEST(ModuleRunStateTypeHelperTest, RunStatesHaveTheirNamesAndOtherValuesAreLoggedAndCleared) {
  const std::pair<std::uint32_t, const wchar_t*> names[] = {
      {1, L"RunState_Undefined"}, {2, L"RunState_Initialized"}, {4, L"RunState_Pending"},
      {8, L"RunState_Started"},   {16, L"RunState_Stopped"},    {32, L"RunState_Error"},
      {64, L"RunState_Disabled"},
  };
  for (const auto& [state, expected] : names) {
    std::wstring name;
    EXPECT_TRUE(ModuleRunStateTypeHelper::GetString(state, name));
    EXPECT_EQ(name, expected);
  }
  LogCapture log;
  std::wstring name = L"stale";
  // The named states are single bits from 1 to 64, so 3, which is 1 and 2 combined, must fail as a
  // whole instead of matching either bit.
  EXPECT_FALSE(ModuleRunStateTypeHelper::GetString(3, name));
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(log.Contains(L"ModuleRunStateTypeHelper::GetString: ModuleRunState 3 not known.", 200));
}

}  // namespace
}  // namespace oxtest::rs_module_type_helper_test
