/*
 * Checks how the own ID is stored and looked up by server name, with and without a custom server.
 * Each test stores IDs with SetOwnWendrakeID and reads them back with GetOwnWendrakeID, and the
 * configured gateway name decides whether the server name makes a difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"

namespace oxtest::own_wendrake_id_test {

namespace {

namespace GK = oxhelper::GlobalSettingsKeys;
using oxhelper::GetOwnWendrakeID;
using oxhelper::SetOwnWendrakeID;

// Sets just the gateway name and checks that Uses_CustomServer follows from it, true for any
// non-empty name. A failed ASSERT leaves this helper only, not the test that called it.
void UseCustomServer(oxnetwork::MachineSettings& settings, const std::wstring& gateway) {
  settings.SetProperty(GK::Gatewayname, gateway, false, oxhelper::ChangedByLogic);
  ASSERT_EQ(settings.GetBool(GK::Uses_CustomServer), !gateway.empty());
}

// The IDs are the process's: each test starts without any, and leaves none.
class OwnWendrakeIDTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::ResetOwnWendrakeIDForTesting(); }
  void TearDown() override { oxhelper::ResetOwnWendrakeIDForTesting(); }
};

}  // namespace

TEST_F(OwnWendrakeIDTest, WithoutCustomServerEveryNameSharesTheOwnID) {
  oxnetwork::MachineSettings settings;
  EXPECT_EQ(GetOwnWendrakeID(settings, L""), 0u) << "no ID before the first login";
  SetOwnWendrakeID(settings, 42, L"");
  EXPECT_EQ(GetOwnWendrakeID(settings, L""), 42u);
  EXPECT_EQ(GetOwnWendrakeID(settings, L"other.example.test"), 42u);
  SetOwnWendrakeID(settings, 43, L"other.example.test");
  EXPECT_EQ(GetOwnWendrakeID(settings, L""), 43u) << "any name sets the own ID without a custom server";
}

TEST_F(OwnWendrakeIDTest, CustomServerKeepsIDsPerServerAndTheGatewaySetsTheOwnID) {
  oxnetwork::MachineSettings settings;
  // Stored before a custom server is set, so 7 becomes the own ID that the foreign server's 11
  // must leave alone.
  SetOwnWendrakeID(settings, 7, L"");
  UseCustomServer(settings, L"custom.example.test");

  SetOwnWendrakeID(settings, 11, L"elsewhere.example.test");
  EXPECT_EQ(GetOwnWendrakeID(settings, L""), 7u) << "a foreign server's ID is not the own one";
  EXPECT_EQ(GetOwnWendrakeID(settings, L"elsewhere.example.test"), 11u);
  EXPECT_EQ(GetOwnWendrakeID(settings, L"unknown.example.test"), 0u);

  SetOwnWendrakeID(settings, 12, L"custom.example.test");
  EXPECT_EQ(GetOwnWendrakeID(settings, L""), 12u) << "the configured gateway gives the own ID";
  EXPECT_EQ(GetOwnWendrakeID(settings, L"custom.example.test"), 12u);

  UseCustomServer(settings, L"");
  // The 11 stored for this name is passed over, and the own ID 12 is returned.
  EXPECT_EQ(GetOwnWendrakeID(settings, L"elsewhere.example.test"), 12u) << "names count only with a custom server";
}

}  // namespace oxtest::own_wendrake_id_test
