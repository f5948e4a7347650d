/*
 * Tests which module types are offered and required under a given edition and system version, and
 * whether two such lists share a type. The edition and the device profile are process-wide
 * settings: Use sets both before the lists are read, and the fixture's destructor puts them back
 * for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/runtime/Edition.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/configuration/OfferedModuleTypes.h"

namespace oxtest::offered_module_types_test {

using oxremotesupport::ModuleTypeList;

namespace {

class OfferedModuleTypesTest : public ::testing::Test {
 protected:
  // Runs after a fatal failure too, so no case's edition leaks out.
  ~OfferedModuleTypesTest() override {
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
    oxplatform::ResetDeviceProfile();
  }
  // Changes a copy of the current profile, so its other fields stay as they are.
  static void Use(std::uint32_t edition, const std::string& systemVersion) {
    oxhelper::SetEdition(edition);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = systemVersion;
    oxplatform::SetDeviceProfile(profile);
  }
};

TEST_F(OfferedModuleTypesTest, TheEditionsSwitchesDecideTheAscendingLists) {
  struct Case {
    const char* name;
    std::uint32_t edition;
    std::string systemVersion;
    ModuleTypeList offered;
    ModuleTypeList required;
  };
  // Between the first two cases only the system version differs, and only type 10 comes or goes
  // with it.
  const Case cases[] = {
      {"application edition", oxhelper::kApplicationEdition, "9.3.2", {2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15}, {}},
      {"processes up to version 8", oxhelper::kApplicationEdition, "8.4", {2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15},
       {}},
      {"single version app requires the screen", 23, "9.3.2", {1}, {1}},
      {"screen and clipboard only", 25, "9.3.2", {1, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.edition, c.systemVersion);
    EXPECT_EQ(oxremotesupport::GetOfferedModuleTypes(), c.offered);
    EXPECT_EQ(oxremotesupport::GetRequiredModuleTypes(), c.required);
  }
}

TEST_F(OfferedModuleTypesTest, TwoListsMeetWhenOneTypeOfTheFirstIsInTheSecond) {
  Use(oxhelper::kApplicationEdition, "9.3.2");
  const ModuleTypeList offered = oxremotesupport::GetOfferedModuleTypes();
  struct Case {
    ModuleTypeList a;
    ModuleTypeList b;
    bool meet;
  };
  // {9, 4} meets through 4 alone, though 9 is not offered. An empty list on either side meets
  // nothing.
  const Case cases[] = {
      {{9}, offered, false}, {{9, 4}, offered, true}, {{}, offered, false}, {{6}, {2, 6}, true}, {{6}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oxremotesupport::ContainsAnyModuleType(c.a, c.b), c.meet) << ::testing::PrintToString(c.a);
  }
}

}  // namespace
}  // namespace oxtest::offered_module_types_test
