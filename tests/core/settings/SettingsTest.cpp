/*
 * Tests the settings store alone and over a storage that records its calls. A local change enters
 * through the virtual SetProperty, while a received one bypasses that override but still reaches
 * the property, its signals and the storage. Tests that expect storage writes call LoadFromStorage
 * first, which connects the two. Further tests cover set hooks, which can replace or drop a value,
 * and the converter chain, which turns policy names into property names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingStorage.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ObservableProperty.h"
#include "core/settings/GlobalSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsConverterBase.h"
#include "core/settings/SettingsDomainPersistent.h"
#include "support/LogCapture.h"

namespace oxtest::settings_test {

namespace {

using oxhelper::PropertyFlags;
using oxhelper::Settings;
using oxhelper::SettingsConversionEntries;
using oxtest::RecordingStorage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace keys = oxhelper::GlobalSettingsKeys;

// A settings store that, like the user and machine settings, forwards its own
// changes elsewhere: counts the calls of its virtual SetProperty.
class ForwardingSettings : public Settings {
 public:
  explicit ForwardingSettings(PropertyFlags kind = {2, 0}, ConverterList converters = {})
      : Settings(kind, converters, 0) {
    // The defaults "none" and 0 are the unchanged state that later tests compare against.
    AddProperty(L"Nickname", std::wstring(L"none"), 0x2, 8);
    AddProperty(L"Count", std::int32_t{0}, 0x2, 2);
  }
  void SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                   oxhelper::PropertyChangedBy changedBy) override {
    // Recorded before the base class runs, so a call is listed even when the base class declines
    // the value.
    forwarded.push_back(name);
    Settings::SetProperty(name, value, memoryOnly, changedBy);
  }
  std::vector<std::wstring> forwarded;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();
};

TEST_F(SettingsTest, FreshObjectCarriesTheGlobalKeysWithTheirDefaultsAndFlags) {
  Settings settings({1, 0}, {}, 0);
  EXPECT_EQ(settings.GetInt(keys::IPC_Port_Service), 5939);
  EXPECT_EQ(settings.GetInt(keys::Log_Level), 100);
  EXPECT_TRUE(settings.GetBool(keys::Logging));
  EXPECT_EQ(settings.GetInt(keys::MaxLogFileSize), 1);
  EXPECT_EQ(settings.GetInt(keys::Proxy_Type), 1);
  EXPECT_TRUE(settings.GetBool(keys::EnableIPv6DNSResolution));
  EXPECT_EQ(settings.GetCachedClientID(), 0);
  EXPECT_EQ(settings.GetCachedVersion(), L"");
  EXPECT_EQ(settings.GetSettingsName(), L"MachineSettings");
  // The first field of the kind picks the name: 1 is the machine store, 2 the user store, and 3
  // matches neither.
  EXPECT_EQ(Settings({2, 0}, {}, 0).GetSettingsName(), L"UserSettings");
  EXPECT_EQ(Settings({3, 0}, {}, 0).GetSettingsName(), L"UnknownSettings");

  // One 64-bit word: flags low, type code high; 0 for a name never added.
  EXPECT_EQ(settings.GetPropertyFlags(keys::ClientIC), (std::uint64_t{2} << 32) | 0x4000060d);
  EXPECT_EQ(settings.GetPropertyFlags(keys::Version), (std::uint64_t{8} << 32) | 0x8000064d);
  EXPECT_EQ(settings.GetPropertyFlags(keys::Logging), (std::uint64_t{16} << 32) | 0x20005109);
  EXPECT_EQ(settings.GetPropertyFlags(L"NoSuchKey"), 0u);
  // The record form splits the same word into its halves: flags 0x20005109 and type code 16 for
  // Logging.
  EXPECT_EQ(settings.GetPropertyFlagsRecord(keys::Logging), PropertyFlags(0x20005109, 16));

  std::vector<std::wstring> visited;
  settings.VisitProperties([&](const std::wstring& name, const PropertyFlags&, const SettingsValue&) {
    visited.push_back(name);
  }, true);
  // A plain Settings adds no properties of its own, so the visit yields as many names as there are
  // shared definitions, in sorted order.
  EXPECT_EQ(visited.size(), oxhelper::GetGlobalSettingDefinitions().size());
  EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
  EXPECT_EQ(settings.GetNonDefaultDomainName(), "");
  EXPECT_FALSE(settings.HasEnforcedDomains());
}

TEST_F(SettingsTest, TypedGettersLogWrongAlternativesAndVectorGettersStayQuiet) {
  ForwardingSettings settings;
  oxtest::LogCapture log;
  // Logging holds a bool, so the integer getter falls back to 0 and logs that at level 300.
  EXPECT_EQ(settings.GetInt(keys::Logging), 0);
  EXPECT_TRUE(log.Contains(L"GetInt failed for Logging", 300));
  EXPECT_EQ(settings.GetUInt(keys::IPC_Port_Service), 5939u);
  EXPECT_THAT(settings.GetIntVector(keys::Logging), IsEmpty());
  EXPECT_TRUE(settings.GetByteArray(keys::Logging).IsEmpty());
  // The GetInt line logged above does not contain "Vector", so it cannot disturb this search.
  EXPECT_FALSE(log.Contains(L"Vector"));
}

TEST_F(SettingsTest, CachesFollowClientIdAndVersionAfterChangesAndLoading) {
  // The storage is filled before the load, because the load is what carries stored values into the
  // properties and the client ID cache.
  storage->Put(keys::ClientID, std::int32_t{123456});
  storage->Put(keys::Version, std::wstring(L"11.0.1"));
  Settings settings({1, 0}, {}, 0);
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  EXPECT_TRUE(settings.IsLoaded());
  EXPECT_EQ(settings.GetCachedClientID(), 123456);
  EXPECT_EQ(settings.GetCachedVersion(), L"");  // "Version" is never read back (flag 0x40)

  // Later sets refresh both caches, including the version that the load skipped, and the client ID
  // is also written through to the storage.
  settings.SetProperty(keys::ClientID, std::int32_t{42}, false, oxhelper::ChangedByLogic);
  settings.SetProperty(keys::Version, std::wstring(L"11.0.2"), false, oxhelper::ChangedByLogic);
  EXPECT_EQ(settings.GetCachedClientID(), 42);
  EXPECT_EQ(settings.GetCachedVersion(), L"11.0.2");
  EXPECT_EQ(std::get<std::int32_t>(storage->Stored(keys::ClientID)), 42);
}

TEST_F(SettingsTest, ReceivedChangeIsAppliedWithoutTheVirtualSetSoItIsNotSentBack) {
  ForwardingSettings settings;
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  int signals = 0;
  // Connecting with 0 does not call the handler at once, so the count of 1 below belongs to the
  // received change alone.
  settings.ConnectStringChanged(L"Nickname", [&](const std::wstring&, std::wstring) { ++signals; }, 0);

  oxhelper::BCommand command;
  // Parameter 1 carries the property name and parameter 2 the new value.
  command.AddParamString(1, L"Nickname");
  command.AddParamAny(2, std::wstring(L"bob"), 5);
  settings.ReceivedSetProperty(command);

  EXPECT_EQ(settings.GetString(L"Nickname"), L"bob");
  // An empty list means the override was bypassed. Had the change gone through it, a forwarding
  // store would send it back to where it came from.
  EXPECT_THAT(settings.forwarded, IsEmpty());
  EXPECT_EQ(signals, 1);
  EXPECT_THAT(storage->CallsStartingWith("Set"), ElementsAre("SetString:Nickname"));
  EXPECT_EQ(settings.GetPropertyHandler()->GetPersistentDomain()->GetChangedBy(L"Nickname"), oxhelper::ChangedByLogic);

  // A local set does go through the override. This also shows that the recorder works, so the
  // empty list above means something.
  settings.SetProperty(L"Nickname", std::wstring(L"eve"), false, oxhelper::ChangedByUser);
  EXPECT_THAT(settings.forwarded, ElementsAre(L"Nickname"));
}

TEST_F(SettingsTest, MalformedReceivedCommandsChangeNothing) {
  ForwardingSettings settings;
  oxtest::LogCapture log;

  oxhelper::BCommand noName;
  noName.AddParamAny(2, std::int32_t{5}, 5);
  settings.ReceivedSetProperty(noName);

  oxhelper::BCommand noValue;
  noValue.AddParamString(1, L"Count");
  settings.ReceivedSetProperty(noValue);

  // Name and value are both present here, but Count holds a 32-bit number, so text must be refused
  // rather than replace the property's type.
  oxhelper::BCommand wrongType;
  wrongType.AddParamString(1, L"Count");
  wrongType.AddParamAny(2, std::wstring(L"five"), 5);
  settings.ReceivedSetProperty(wrongType);

  oxhelper::BCommand brokenList;  // a list descriptor over a truncated element list
  brokenList.AddParamString(1, L"Count");
  brokenList.AddParam(2, "\x09\x00\x00", 3);
  const std::uint8_t descriptor[8] = {0, 0, 0, 0, 0x42, 0, 0, 0};
  brokenList.AddParam(5, descriptor, sizeof descriptor);
  settings.ReceivedSetProperty(brokenList);

  EXPECT_EQ(settings.GetInt(L"Count"), 0);
  // The property still holds a number, not the text (which would read as 0 too).
  EXPECT_TRUE(std::holds_alternative<std::int32_t>(settings.GetValue(L"Count")));
  EXPECT_THAT(settings.forwarded, IsEmpty());
  EXPECT_TRUE(log.Contains(L"Settings::ReceivedSetProperty(): no value for Count", 300));
  EXPECT_TRUE(log.Contains(L"Settings::ReceivedSetProperty(): a value of another type for Count, ignored", 300));
}

TEST_F(SettingsTest, ReceivedContainerSetsOnlyChangedValuesWithoutEcho) {
  ForwardingSettings settings;
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  int signals = 0;
  settings.ConnectValueChanged(L"Nickname", [&](const std::wstring&, const SettingsValue&) { ++signals; }, 0);
  settings.ConnectValueChanged(L"Count", [&](const std::wstring&, const SettingsValue&) { ++signals; }, 0);

  // These entries equal the current defaults, so applying them must cause neither a signal nor a
  // storage call.
  oxhelper::SettingsIPCContainer same;
  same.properties[L"Nickname"] = {std::wstring(L"none"), 0};
  same.properties[L"Count"] = {std::int32_t{0}, 0};
  // Forgets the calls made during the load, so the empty list below speaks for the container
  // alone.
  storage->ClearCalls();
  settings.ReceivedSetPropertyContainer(same);
  EXPECT_EQ(signals, 0);
  EXPECT_THAT(storage->Calls(), IsEmpty());

  // Nickname keeps its old value in the copy and only Count differs, hence one signal and one
  // write for two entries.
  oxhelper::SettingsIPCContainer changed = same;
  changed.properties[L"Count"] = {std::int32_t{4}, 0};
  settings.ReceivedSetPropertyContainer(changed);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(settings.GetInt(L"Count"), 4);
  EXPECT_THAT(storage->CallsStartingWith("Set"), ElementsAre("SetInt:Count"));
  EXPECT_THAT(settings.forwarded, IsEmpty());
}

TEST_F(SettingsTest, ModifySetHookStoresItsOwnValueUnderBothNames) {
  ForwardingSettings settings;
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  // Clamps to 10 and stores that itself.
  auto hook = [](const std::wstring& name, const SettingsValue& value, const Settings::CommitCallback& commit) {
    // For a value of another type the pointer is null, and the hook lets that value pass
    // unchanged.
    const auto* v = std::get_if<std::int32_t>(&value);
    if (v && *v > 10) {
      // The commit stores 10, and returning false keeps the caller from storing the original
      // afterwards. So 50 ends as 10, while 3 is not above 10, returns true and is stored as it
      // came.
      commit(name, std::int32_t{10});
      return false;
    }
    return true;
  };
  settings.ConnectModifySetFun(L"Count", hook);
  settings.SetProperty(L"Count", std::int32_t{50}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetInt(L"Count"), 10);
  settings.SetProperty(L"Count", std::int32_t{3}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetInt(L"Count"), 3);

  int declined = 0;
  // This one returns false without calling commit, so nothing is stored and Nickname stays at its
  // default.
  settings.ConnectSetInterceptor(L"Nickname", [&](const std::wstring&, const SettingsValue&,
                                                  const Settings::CommitCallback&) {
    ++declined;
    return false;
  });
  settings.SetProperty(L"Nickname", std::wstring(L"x"), false, oxhelper::ChangedByUser);
  EXPECT_EQ(declined, 1);
  EXPECT_EQ(settings.GetString(L"Nickname"), L"none");
}

TEST_F(SettingsTest, EnforcedSignalIsReachableUnderBothNamesAndFiresOnTrigger) {
  ForwardingSettings settings;
  std::vector<bool> seen;
  // ConnectAndTrigger calls the handler during the connection, while ConnectOnly below waits for a
  // change. Two connections therefore leave a single entry.
  settings.ConnectEnforcedChanged(keys::Logging, [&](const std::wstring&, bool v) { seen.push_back(v); },
                                  oxhelper::ConnectAndTrigger);
  settings.ConnectAuxBoolSignal(keys::Logging, [&](const std::wstring&, bool v) { seen.push_back(v); },
                                oxhelper::ConnectOnly);
  EXPECT_THAT(seen, ElementsAre(true));
}

TEST_F(SettingsTest, EnsureClientICDrawsOnceAndKeepsANonZeroValue) {
  Settings settings({1, 0}, {}, 0);
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  // The first call draws a nonzero number and stores it. The second finds that number and leaves
  // it alone, so the storage sees one write for two calls.
  settings.EnsureClientIC();
  const int first = settings.GetInt(keys::ClientIC);
  EXPECT_NE(first, 0);
  EXPECT_EQ(std::get<std::int32_t>(storage->Stored(keys::ClientIC)), first);
  settings.EnsureClientIC();
  EXPECT_EQ(settings.GetInt(keys::ClientIC), first);
  EXPECT_THAT(storage->CallsStartingWith("SetInt:ClientIC"), ElementsAre("SetInt:ClientIC"));
}

// A converter that knows every name, to show that the chain stops at the first answer.
class CatchAllConverter : public oxhelper::SettingsConverterBase {
 public:
  SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value, bool enforce) override {
    ++calls;
    // The prefix shows in the result which converter answered, and the counter shows whether it
    // was asked at all.
    return {{L"CaughtBy2nd_" + policyName, value, enforce}};
  }
  int calls = 0;
};

TEST_F(SettingsTest, ConverterChainTakesTheFirstNonEmptyResult) {
  auto second = std::make_shared<CatchAllConverter>();
  // The store's own mapping is asked before the converters passed in. It knows EnableLogging, so
  // the second converter is not called for it.
  ForwardingSettings settings({2, 0}, {second});

  SettingsConversionEntries logging = settings.Convert(L"EnableLogging", true, true);
  ASSERT_EQ(logging.size(), 1u);
  EXPECT_EQ(logging[0].propertyName, L"Logging");
  EXPECT_TRUE(std::get<bool>(logging[0].value));
  EXPECT_TRUE(logging[0].enforce);
  EXPECT_EQ(second->calls, 0);

  // The store's own mapping has no entry for UseUDP, so the question moves on to the second
  // converter. The outgoing direction uses the same chain.
  SettingsConversionEntries other = settings.ConvertOutgoing(L"UseUDP", false, false, 7);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].propertyName, L"CaughtBy2nd_UseUDP");
  EXPECT_EQ(second->calls, 1);

  Settings plain({2, 0}, {}, 0);
  EXPECT_THAT(plain.Convert(L"UseUDP", true, false), IsEmpty());
  // Names are matched with their case: "EnableLogging" is known, "enablelogging" is not. With no
  // further converter the result is empty.
  EXPECT_THAT(plain.Convert(L"enablelogging", true, false), IsEmpty());
}

}  // namespace

}  // namespace oxtest::settings_test
