// The access-control profiles loaded from the client settings, and the round
// trip from an incoming access-control policy through the settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "authentication/records/RCAccessControl.h"
#include "authentication/records/RCAccessControlFromJson.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsConverter.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/RCAccessControlSettings.h"

namespace oxtest::rc_access_control_settings_test {

namespace {

using oxclientbase::ClientSettings;
using oxclientbase::RCAccessControl;
using oxshared::RCAccessControlSettings;

// Client settings that also carry the client side's keys, which the user
// settings add on top of the client key table.
class SettingsWithClientSide : public ClientSettings {
 public:
  // The int keys start at 0 and the flag at false, so a test sets only the items it is about.
  SettingsWithClientSide() : ClientSettings({2, 0}, {}, 0) {
    const auto* keys = RCAccessControlSettings::GetKeys(RCAccessControlSettings::Client);
    // The names come from the same key table that tests use through Client(), so the two cannot
    // drift apart.
    for (const std::wstring* key :
         {&keys->type, &keys->fileTransfer, &keys->remoteControl, &keys->allowDisableRemoteInput, &keys->controlRemoteOX,
          &keys->allowVPN, &keys->allowPartnerViewDesktop, &keys->shareMyFiles, &keys->shareFilesWithMe,
          &keys->printOnMyPrinters, &keys->printOnRemotePrinters}) {
      AddProperty(*key, std::int32_t{0}, 0x2, 2);
    }
    AddProperty(keys->disableRemoteInputAtStart, false, 0x2, 16);
  }
  void Set(const std::wstring& key, SettingsValue value) {
    SetProperty(key, std::move(value), true, oxhelper::ChangedByUser);
  }
};

class RCAccessControlSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  // The installed instance is shared by the whole process. Clearing it lets the next test start
  // without settings, which the first test below depends on.
  void TearDown() override { oxclientbase::SetClientSettingsInstance(nullptr); }

  // Separate from SetUp so that a test can also run with no settings installed.
  void Install() { oxclientbase::SetClientSettingsInstance(settings); }
  const RCAccessControlSettings::Keys& Server() { return *RCAccessControlSettings::GetKeys(RCAccessControlSettings::Server); }
  const RCAccessControlSettings::Keys& Client() { return *RCAccessControlSettings::GetKeys(RCAccessControlSettings::Client); }

  std::shared_ptr<SettingsWithClientSide> settings = std::make_shared<SettingsWithClientSide>();
};

TEST_F(RCAccessControlSettingsTest, WithoutSettingsTheDeviceStaysClosed) {
  for (const std::int32_t side : {0, 1}) {
    // Starting from full access shows that Load actively closes the profile; a Load that left it
    // untouched would fail the comparison.
    RCAccessControl profile(RCAccessControl::FullAccess);
    RCAccessControlSettings::Load(profile, side);
    EXPECT_EQ(profile, RCAccessControl(RCAccessControl::DenyAccess));

    RCAccessControl custom(RCAccessControl::FullAccess);
    RCAccessControlSettings::LoadCustom(custom, side);
    EXPECT_EQ(custom, RCAccessControl(RCAccessControl::DenyAccess));

    // Passing a null settings pointer gives the same closed result as having no installed
    // instance.
    RCAccessControl explicitNull(RCAccessControl::FullAccess);
    RCAccessControlSettings::Load(explicitNull, side, nullptr);
    EXPECT_EQ(explicitNull.GetAccessControlType(), RCAccessControl::DenyAccess);
  }
}

TEST_F(RCAccessControlSettingsTest, LoadReadsThePresetOrTheCustomItemsOfTheSide) {
  Install();
  // Starts at the opposite of the expected result, so full access can only come from Load.
  RCAccessControl profile(RCAccessControl::DenyAccess);
  RCAccessControlSettings::Load(profile, RCAccessControlSettings::Server);
  EXPECT_EQ(profile, RCAccessControl(RCAccessControl::FullAccess));  // the default type 0

  settings->Set(Server().type, std::int32_t{1});
  RCAccessControlSettings::Load(profile, RCAccessControlSettings::Server);
  EXPECT_EQ(profile, RCAccessControl(RCAccessControl::ConfirmAll));

  // Each Load replaces the profile as a whole, so one object serves for all steps: nothing of
  // ConfirmAll is left once type 12 has loaded as DenyAccess.
  settings->Set(Server().type, std::int32_t{12});
  RCAccessControlSettings::Load(profile, RCAccessControlSettings::Server);
  EXPECT_EQ(profile, RCAccessControl(RCAccessControl::DenyAccess));

  // Type 3 selects the custom profile, whose items are read one by one from their own keys. None
  // has been set on the server side, and the defaults give Allowed.
  settings->Set(Server().type, std::int32_t{3});
  RCAccessControlSettings::Load(profile, RCAccessControlSettings::Server);
  EXPECT_EQ(profile.GetAccessControlType(), RCAccessControl::Custom);
  EXPECT_EQ(profile.GetSwitchSides(), RCAccessControl::Allowed);
  EXPECT_EQ(profile.GetFileTransfer(), RCAccessControl::Allowed);
  EXPECT_FALSE(profile.GetDisableRemoteInputAtStart());

  // The client side has its own type key; the server's type 3 set above does not carry over.
  settings->Set(Client().type, std::int32_t{3});
  settings->Set(Client().remoteControl, std::int32_t{1});
  settings->Set(Client().disableRemoteInputAtStart, true);
  RCAccessControlSettings::Load(profile, RCAccessControlSettings::Client);
  EXPECT_EQ(profile.GetAccessControlType(), RCAccessControl::Custom);
  // The stored item value 1 means that the partner may act after confirmation.
  EXPECT_EQ(profile.GetRemoteControl(), RCAccessControl::AfterConfirmation);
  // Switching sides differs between the two: the client side gives Denied here, while the server
  // side gave Allowed from its defaults.
  EXPECT_EQ(profile.GetSwitchSides(), RCAccessControl::Denied);
  EXPECT_TRUE(profile.GetDisableRemoteInputAtStart());

  // A side number other than the two known ones closes the profile, although both sides are set to
  // custom by now.
  RCAccessControlSettings::Load(profile, 2);
  EXPECT_EQ(profile, RCAccessControl(RCAccessControl::DenyAccess));
}

// Takes one policy down two paths and compares the ends: parsed directly into a profile, and
// converted to settings entries from which Load builds a profile again. A mismatch means that
// converter, key table and parser no longer agree on an item.
TEST_F(RCAccessControlSettingsTest, IncomingPolicyAppliedToTheSettingsLoadsBackAsTheSameProfile) {
  Install();
  oxclientbase::ClientSettingsConverter converter;
  // Access type 3 makes the single items count. They mix the values 1 and 2, so that items mapped
  // to each other's keys can show up as a difference.
  const std::wstring policy =
      LR"({"AccessType": 3, "AllowTransferFiles": 1, "AllowRemoteControl": 2, "AllowVPNConnections": 2,
           "AllowControlOxbrindle": 1, "AllowPrintOnMyPrinter": 2, "DisableRemoteInput": 1,
           "AllowTransferFilesWithFilebox": 2, "AllowDirectionChange": 2})";
  RCAccessControl expected(RCAccessControl::FullAccess);
  ASSERT_TRUE(oxclientbase::ParseRCAccessControlJson(policy, expected));

  // One policy yields several entries, each with its own property name and value, and all have to
  // be applied before loading.
  for (const auto& entry : converter.Convert(L"AccessControlIncoming", policy, true)) {
    settings->Set(entry.propertyName, entry.value);
  }
  // Starts closed while expected started open, so an item that Load failed to fill in can show up
  // in the comparison.
  RCAccessControl loaded(RCAccessControl::DenyAccess);
  RCAccessControlSettings::Load(loaded, RCAccessControlSettings::Server);
  // The policy sets DisableRemoteInput to 1, which the parser puts into expected, so the flag is
  // cleared before comparing.
  expected.SetDisableRemoteInputAtStart(false);  // the server side keeps no flag
  EXPECT_EQ(loaded, expected);
  // The converted entries cover more than the profile: after this policy, accepting incoming
  // connections reads as on.
  EXPECT_TRUE(settings->GetBool(oxclientbase::ClientSettingsKeys::Security_AcceptIncoming));
}

}  // namespace

}  // namespace oxtest::rc_access_control_settings_test
