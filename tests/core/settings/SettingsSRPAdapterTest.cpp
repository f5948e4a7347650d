/*
 * Checks an adapter that offers a settings store's password keys as text and bytes, and its
 * registration with the client-side helper. Values go in on one side and are read on the other.
 * The edition and the registered adapter are process-wide, so the fixture puts both back after
 * each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsSRPAdapter.h"
#include "support/LogCapture.h"

namespace oxtest::settings_srp_adapter_test {

namespace {

using oxhelper::Settings;
using oxhelper::SettingsSRPAdapter;

class PasswordSettings : public Settings {
 public:
  PasswordSettings() : Settings({2, 0}, {}, 0) {
    AddProperty(L"SRPPasswordMachineIdentifier", std::wstring(), 0x2, 8);
    AddProperty(L"CKQPasswordData", oxhelper::ByteArrayTuple(0, nullptr), 0x2, 32);
  }
};

class SettingsSRPAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  void TearDown() override {
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
    // Without this, the adapter registered by one test would still be found by the next.
    oxclientbase::RegisterSRPPasswordSettings(nullptr);
  }
};

TEST_F(SettingsSRPAdapterTest, ReadsAndWritesRegisteredKeysOnly) {
  auto settings = std::make_shared<PasswordSettings>();
  SettingsSRPAdapter adapter(settings);
  oxtest::LogCapture log;

  adapter.SetText(L"SRPPasswordMachineIdentifier", L"abc");
  EXPECT_EQ(settings->GetString(L"SRPPasswordMachineIdentifier"), L"abc");
  EXPECT_EQ(adapter.GetText(L"SRPPasswordMachineIdentifier"), L"abc");
  // Nothing has been written yet, so the default tuple of length 0 reads as empty.
  EXPECT_TRUE(adapter.GetBytes(L"CKQPasswordData").IsEmpty());

  const std::uint8_t bytes[] = {1, 2, 3};
  settings->SetProperty(L"CKQPasswordData", oxhelper::MakeByteArrayTuple(bytes, 3), false, oxhelper::ChangedByUser);
  EXPECT_EQ(adapter.GetBytes(L"CKQPasswordData").GetSize(), 3);

  // A write to an unknown key is dropped: no property appears and the read gives empty text. The
  // fixture's log level of 0 would let a failure line through.
  adapter.SetText(L"NotAKey", L"x");
  EXPECT_FALSE(settings->HasProperty(L"NotAKey"));
  EXPECT_EQ(adapter.GetText(L"NotAKey"), L"");
  EXPECT_FALSE(log.Contains(L"failed for NotAKey"));
  EXPECT_EQ(adapter.GetPlatformType(), 4);
}

TEST_F(SettingsSRPAdapterTest, EditionPredicatesFollowTheProcessEdition) {
  SettingsSRPAdapter adapter(std::make_shared<PasswordSettings>());
  EXPECT_FALSE(adapter.IsEditionIn2_3());
  EXPECT_FALSE(adapter.IsEditionIn3_11_12_24());
  // Edition 3 belongs to both sets, 12 only to the second.
  oxhelper::SetEdition(3);
  EXPECT_TRUE(adapter.IsEditionIn2_3());
  EXPECT_TRUE(adapter.IsEditionIn3_11_12_24());
  oxhelper::SetEdition(12);
  EXPECT_FALSE(adapter.IsEditionIn2_3());
  EXPECT_TRUE(adapter.IsEditionIn3_11_12_24());
}

TEST_F(SettingsSRPAdapterTest, GoneSettingsReadEmptyAndRegistrationReachesTheHelper) {
  auto settings = std::make_shared<PasswordSettings>();
  oxhelper::RegisterSettingsForSRP(settings);
  auto registered = oxclientbase::GetSRPPasswordSettings();
  ASSERT_NE(registered, nullptr);
  registered->SetText(L"SRPPasswordMachineIdentifier", L"id");
  EXPECT_EQ(settings->GetString(L"SRPPasswordMachineIdentifier"), L"id");

  // This drops the last owner. The adapter does not keep the store alive, so the "id" written
  // above is gone.
  settings.reset();
  EXPECT_EQ(registered->GetText(L"SRPPasswordMachineIdentifier"), L"");
  registered->SetText(L"SRPPasswordMachineIdentifier", L"late");  // nothing to write to

  oxhelper::RegisterSettingsForSRP(nullptr);
  EXPECT_EQ(oxclientbase::GetSRPPasswordSettings(), nullptr);
}

}  // namespace

}  // namespace oxtest::settings_srp_adapter_test
