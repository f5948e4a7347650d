/*
 * Checks how access profiles are loaded from and written to settings through caller-supplied
 * reader and writer functions, with one set of keys for the client side and one for the server
 * side. Loading reads the type first and goes on to the single items only for a custom profile; an
 * unknown side reads nothing and denies. FakeSettings supplies the functions and logs each access,
 * so the tests can check which keys were touched and in what order, besides the resulting profile.
 * Because its writer also fills the maps its readers use, a stored profile can be loaded straight
 * back.
 */
#include "authentication/records/RCAccessControlSettingsBase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::rc_access_control_settings_base_test {

namespace {

using oxclientbase::RCAccessControl;
using oxshared::RCAccessControlSettingsBase;

// A settings store as the readers and writers see it: integers and booleans
// by key, missing keys read as their default (0, false); every read recorded.
class FakeSettings {
 public:
  std::map<std::wstring, std::int32_t> ints;
  std::map<std::wstring, bool> bools;
  // Both readers append here, so the list shows the order across integer and boolean keys,
  // including keys that had no value.
  std::vector<std::wstring> reads;

  // The function keeps a pointer to this object, so it must not be used after the FakeSettings is
  // gone.
  RCAccessControlSettingsBase::IntReader IntReader() {
    return [this](const std::wstring& key) {
      reads.push_back(key);
      const auto it = ints.find(key);
      return it == ints.end() ? 0 : it->second;
    };
  }
  RCAccessControlSettingsBase::BoolReader BoolReader() {
    return [this](const std::wstring& key) {
      reads.push_back(key);
      const auto it = bools.find(key);
      return it != bools.end() && it->second;
    };
  }
  // Applies written values, as a settings converter would.
  RCAccessControlSettingsBase::ValueWriter Writer() {
    // get_if gives null for a type the value does not hold, so each write reaches only the map of
    // its own type. An integer written where a boolean is expected would thus read back as false.
    return [this](const std::wstring& key, const SettingsValue& value) {
      written.emplace_back(key, value);
      if (const auto* i = std::get_if<std::int32_t>(&value)) ints[key] = *i;
      if (const auto* b = std::get_if<bool>(&value)) bools[key] = *b;
    };
  }
  std::vector<std::pair<std::wstring, SettingsValue>> written;
};

// Starts from Undefined, so a matching result must have come from the load and not from the
// initial profile.
RCAccessControl Load(FakeSettings& settings, std::int32_t side) {
  RCAccessControl profile(RCAccessControl::Undefined);
  RCAccessControlSettingsBase::LoadFromReaders(profile, side, settings.IntReader(), settings.BoolReader());
  return profile;
}

// Mixes 0, 1 and 2 so that swapped keys are likely to show. Switch sides and the start flag both
// differ from their defaults, because each side stores only one of the two.
RCAccessControl Mixed() {
  RCAccessControl p(RCAccessControl::Custom);
  p.SetFileTransfer(0);
  p.SetRemoteControl(1);
  p.SetAllowDisableRemoteInput(2);
  p.SetSwitchSides(1);
  p.SetControlRemoteOX(1);
  p.SetAllowVPN(2);
  p.SetAllowPartnerViewDesktop(0);
  p.SetShareMyFiles(0);
  p.SetShareFilesWithMe(2);
  p.SetPrintOnMyPrinters(1);
  p.SetPrintOnRemotePrinters(2);
  p.SetDisableRemoteInputAtStart(true);
  return p;
}

TEST(RCAccessControlSettingsBaseTest, UntouchedSettingsLoadFullAccess) {
  FakeSettings settings;
  EXPECT_EQ(Load(settings, RCAccessControlSettingsBase::Server), RCAccessControl(RCAccessControl::FullAccess));
  // The absent type key reads as 0, full access, and the single recorded read shows that the items
  // are not consulted for a preset.
  EXPECT_EQ(settings.reads, std::vector<std::wstring>{L"AccessControl\\AC_Server_AccessControlType"});
}

// 11 and 12 lie above the last preset and come back as 10, while -4 is handed on unchanged. The
// type is thus limited upwards only.
TEST(RCAccessControlSettingsBaseTest, TypeDecidesBetweenPresetCustomAndDeny) {
  const std::pair<std::int32_t, RCAccessControl> cases[] = {
      {1, RCAccessControl(1)}, {10, RCAccessControl(10)}, {11, RCAccessControl(10)},
      {12, RCAccessControl(10)}, {-4, RCAccessControl(-4)},
  };
  for (const auto& [type, expected] : cases) {
    FakeSettings settings;
    settings.ints[L"AccessControl\\AC_Client_AccessControlType"] = type;
    EXPECT_EQ(Load(settings, RCAccessControlSettingsBase::Client), expected) << type;
  }
  FakeSettings settings;
  // 2 is neither side, so there is no key to read and the result is denial, not the full access an
  // absent value would give.
  EXPECT_EQ(Load(settings, 2), RCAccessControl(RCAccessControl::DenyAccess));
  EXPECT_TRUE(settings.reads.empty());
}

TEST(RCAccessControlSettingsBaseTest, CustomServerProfileReadsSwitchSidesFromTheClientNamedKey) {
  FakeSettings settings;
  settings.ints[L"AccessControl\\AC_Server_AccessControlType"] = 3;
  settings.bools[L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart"] = true;  // not the server's
  // With only the type stored, every item reads 0, which equals the full-access items; just the
  // type differs. The client's start flag set above must not show up.
  RCAccessControl all = Load(settings, RCAccessControlSettingsBase::Server);
  RCAccessControl expected(RCAccessControl::FullAccess);
  expected.SetAccessControlType(RCAccessControl::Custom);
  EXPECT_EQ(all, expected);

  // The server's switch-sides item is kept under a key with Client in its name, so a change to
  // this key affects the server profile.
  settings.ints[L"AccessControl\\AC_Client_Custom_ChangeDirAllowed"] = 2;
  settings.ints[L"AccessControl\\AC_Server_Custom_DisableRemoteImput"] = 1;
  settings.ints[L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox"] = 7;  // taken as read
  const RCAccessControl p = Load(settings, RCAccessControlSettingsBase::Server);
  EXPECT_EQ(p.GetSwitchSides(), 2);
  EXPECT_EQ(p.GetAllowDisableRemoteInput(), 1);
  // Stored items are not checked against an accepted set: 7 passes through as it is.
  EXPECT_EQ(p.GetShareMyFiles(), 7);
  EXPECT_FALSE(p.GetDisableRemoteInputAtStart());
}

TEST(RCAccessControlSettingsBaseTest, CustomClientProfileDeniesSwitchSidesAndReadsTheFlag) {
  FakeSettings settings;
  settings.ints[L"AccessControl\\AC_Client_AccessControlType"] = 3;
  // Stores 0, the value full access would have. The Denied below therefore cannot come from this
  // key, and the last line confirms that it is not even read.
  settings.ints[L"AccessControl\\AC_Client_Custom_ChangeDirAllowed"] = 0;
  settings.bools[L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart"] = true;
  const RCAccessControl p = Load(settings, RCAccessControlSettingsBase::Client);
  EXPECT_EQ(p.GetAccessControlType(), RCAccessControl::Custom);
  EXPECT_EQ(p.GetSwitchSides(), RCAccessControl::Denied);
  EXPECT_TRUE(p.GetDisableRemoteInputAtStart());
  EXPECT_EQ(p.GetFileTransfer(), 0);
  for (const auto& key : settings.reads) EXPECT_EQ(key.find(L"ChangeDirAllowed"), std::wstring::npos);
}

TEST(RCAccessControlSettingsBaseTest, StoredCustomProfileLoadsBackOnEachSide) {
  for (std::int32_t side : {RCAccessControlSettingsBase::Client, RCAccessControlSettingsBase::Server}) {
    FakeSettings settings;
    const RCAccessControl stored = Mixed();
    ASSERT_TRUE(RCAccessControlSettingsBase::StoreAccessControlType(side, stored.GetAccessControlType(),
                                                                   settings.Writer()));
    ASSERT_TRUE(RCAccessControlSettingsBase::StoreCustomAccessControl(side, stored, settings.Writer()));
    // One type plus eleven items on either side. Ten items are common; the eleventh is switch
    // sides for the server and the start flag for the client.
    EXPECT_EQ(settings.written.size(), 12u);
    RCAccessControl expected = stored;
    if (side == RCAccessControlSettingsBase::Client)
      expected.SetSwitchSides(RCAccessControl::Denied);  // not stored on the client side
    else
      expected.SetDisableRemoteInputAtStart(false);      // no flag on the server side
    // The expected profile differs from the stored one only in the item that this side does not
    // keep, so the round trip is exact for the rest.
    EXPECT_EQ(Load(settings, side), expected) << side;
  }
}

TEST(RCAccessControlSettingsBaseTest, ClientStoreWritesTheFlagAsBooleanAndNoSwitchSides) {
  FakeSettings settings;
  RCAccessControlSettingsBase::StoreCustomAccessControl(RCAccessControlSettingsBase::Client, Mixed(),
                                                        settings.Writer());
  // An ASSERT, since index 3 is used next and must exist.
  ASSERT_EQ(settings.written.size(), 11u);
  EXPECT_EQ(settings.written[3].first, L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart");
  // A variant also compares which type it holds, so an integer 1 would not pass for true here.
  EXPECT_EQ(settings.written[3].second, SettingsValue(true));
  for (const auto& [key, value] : settings.written) EXPECT_EQ(key.find(L"ChangeDir"), std::wstring::npos);
  // An unknown side makes both store functions return false without calling the writer, which the
  // unchanged count of 11 confirms.
  EXPECT_FALSE(RCAccessControlSettingsBase::StoreCustomAccessControl(5, Mixed(), settings.Writer()));
  EXPECT_FALSE(RCAccessControlSettingsBase::StoreAccessControlType(-1, 3, settings.Writer()));
  EXPECT_EQ(settings.written.size(), 11u);
}

// These free functions take no side and use the server keys. The expected list fixes the order as
// well as the values, so moving an item in the writer breaks this test.
TEST(RCAccessControlSettingsBaseTest, ServerWritersUseTheConverterKeyOrder) {
  std::vector<std::pair<std::wstring, std::int32_t>> types;
  oxshared::WriteAccessControlType(3, [&](const std::wstring& key, std::int32_t value) {
    types.emplace_back(key, value);
  });
  EXPECT_EQ(types, (std::vector<std::pair<std::wstring, std::int32_t>>{
                       {L"AccessControl\\AC_Server_AccessControlType", 3}}));

  std::vector<std::pair<std::wstring, SettingsValue>> items;
  oxshared::WriteCustomAccessItems(Mixed(), [&](const std::wstring& key, const SettingsValue& value) {
    items.emplace_back(key, value);
  });
  const std::vector<std::pair<std::wstring, std::int32_t>> expected = {
      {L"AccessControl\\AC_Server_Custom_FileTransferAccess", 0},
      {L"AccessControl\\AC_Server_Custom_RemoteControlAccess", 1},
      {L"AccessControl\\AC_Server_Custom_DisableRemoteImput", 2},
      {L"AccessControl\\AC_Client_Custom_ChangeDirAllowed", 1},
      {L"AccessControl\\AC_Server_Custom_ControlRemoteOX", 1},
      {L"AccessControl\\AC_Server_Custom_AllowVPN", 2},
      {L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", 0},
      {L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox", 0},
      {L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox", 2},
      {L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters", 1},
      {L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters", 2},
  };
  // Stops the test on a different size, because the loop below indexes both lists by the length of
  // the expected one.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(items[i].first, expected[i].first);
    // Wrapped in SettingsValue so that the type is compared too: each server item must be written
    // as a 32-bit integer.
    EXPECT_EQ(items[i].second, SettingsValue(expected[i].second)) << i;
  }
}

// An unknown side is turned away at each level: the read functions give an empty result, GetKeys a
// null pointer. Callers of GetKeys must check for null before using a key.
TEST(RCAccessControlSettingsBaseTest, UnknownSideReadsNothingAndDenies) {
  FakeSettings settings;
  EXPECT_FALSE(RCAccessControlSettingsBase::ReadAccessControlType(7, settings.IntReader()));
  EXPECT_FALSE(RCAccessControlSettingsBase::ReadCustomAccessControl(7, settings.IntReader(), settings.BoolReader()));
  RCAccessControl p(RCAccessControl::FullAccess);
  // Begins with full access to show that the profile is overwritten with denial and not merely
  // left as it was.
  RCAccessControlSettingsBase::LoadCustomFromReaders(p, 7, settings.IntReader(), settings.BoolReader());
  EXPECT_EQ(p, RCAccessControl(RCAccessControl::DenyAccess));
  EXPECT_TRUE(settings.reads.empty());
  EXPECT_EQ(RCAccessControlSettingsBase::GetKeys(7), nullptr);
  EXPECT_EQ(RCAccessControlSettingsBase::GetKeys(RCAccessControlSettingsBase::Server)->switchSides,
            L"AccessControl\\AC_Client_Custom_ChangeDirAllowed");
}

}  // namespace

}  // namespace oxtest::rc_access_control_settings_base_test
