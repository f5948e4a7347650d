/*
 * Exercises OXUserDefaults, a key-value facade that reads and writes settings objects through a
 * list of resolvers. The fixture connects one facade to one SmallSettings, so a test can write on
 * one side and check the other. Values pass through a conversion chosen by each property's type
 * code, and changes of a setting travel back to key-value observers. Further tests cover resolvers
 * added late, enforced values, several settings objects and the shared instance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/OXUserDefaults.h"
#include "core/settings/Settings.h"
#include "core/runtime/SettingsDomainBase.h"
#include "platform/AppHome.h"

#include <unistd.h>

#include <filesystem>

namespace oxtest::ox_user_defaults_test {

namespace {

using oxplatform::Number;
using oxplatform::Object;

// A settings object with one key of each kind the facade converts.
class SmallSettings : public oxhelper::Settings {
 public:
  SmallSettings() : Settings({2, 0}, {}, 0) {
    // The last argument is the type code that picks the conversion. Vectors carry 64 plus the code
    // of their element, so the int32 vector Ids has 64 + 2 = 66 and the string vector Names 64 + 8
    // = 72. Secret and Blob add 256 to the plain codes 8 and 32 and are still read as a string and
    // as data.
    AddProperty(L"Ratio", 1.5, 0x2, 1);
    AddProperty(L"Count", std::int32_t{7}, 0x2, 2);
    AddProperty(L"Big", std::int64_t{1} << 40, 0x2, 4);
    AddProperty(L"Name", std::wstring(L"n\u00e4me"), 0x2, 8);
    AddProperty(L"Secret", std::wstring(L"s"), 0x2, 264);
    AddProperty(L"Flag", true, 0x2, 16);
    AddProperty(L"Blob", oxhelper::MakeByteArrayTuple("ab"), 0x2, 288);
    AddProperty(L"Ids", std::vector<std::int32_t>{1, 2}, 0x2, 66);
    AddProperty(L"Names", std::vector<std::wstring>{L"a"}, 0x2, 72);
    AddProperty(L"Flags", std::vector<bool>{true, false}, 0x2, 80);
    AddProperty(L"Blobs", std::vector<oxhelper::ByteArrayTuple>{oxhelper::MakeByteArrayTuple("x")}, 0x2, 96);
    // Code 3 matches no kind above although the value is an int32, so the facade is expected to
    // read this key as nil and to ignore writes to it.
    AddProperty(L"Odd", std::int32_t{1}, 0x2, 3);
    AddProperty(L"Path", std::wstring(), 0x2, 8);
  }
};

// Counts the key-value notifications it gets.
class CountingObserver : public oxplatform::KeyValueObserver {
 public:
  // Keeps the key paths in order of arrival, so tests can check both how often and for which key
  // they were called.
  void ObserveValueForKeyPath(const std::string& keyPath, const void*, void*) override { seen.push_back(keyPath); }
  std::vector<std::string> seen;
};

class OXUserDefaultsTest : public ::testing::Test {
 protected:
  // Each test gets fresh settings and a fresh facade, so values changed in one test do not reach
  // the next.
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    defaults->addSettingsResolver(OXUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
  }
  std::shared_ptr<SmallSettings> settings = std::make_shared<SmallSettings>();
  std::shared_ptr<OXUserDefaults> defaults = OXUserDefaults::create();
};

TEST_F(OXUserDefaultsTest, ValuesReadAndWriteThroughTheTypeCode) {
  EXPECT_EQ(defaults->doubleForKey("Ratio"), 1.5);
  EXPECT_EQ(defaults->integerForKey("Count"), 7);
  EXPECT_EQ(defaults->integerForKey("Big"), std::int64_t{1} << 40);
  // The settings hold wide strings and the facade returns UTF-8: U+00E4 comes back as the two
  // bytes C3 A4.
  EXPECT_EQ(defaults->stringForKey("Name"), std::optional<std::string>("n\xc3\xa4me"));
  EXPECT_EQ(defaults->stringForKey("Secret"), std::optional<std::string>("s"));
  EXPECT_TRUE(defaults->boolForKey("Flag"));
  EXPECT_EQ(defaults->dataForKey("Blob"), std::optional<oxplatform::Data>(oxplatform::Data{'a', 'b'}));
  EXPECT_EQ(defaults->objectForKey("Ids"), Object(Object::Array{Number::WithInt(1), Number::WithInt(2)}));
  EXPECT_EQ(defaults->stringArrayForKey("Names"), std::optional<std::vector<std::string>>({"a"}));
  EXPECT_EQ(defaults->objectForKey("Flags"), Object(Object::Array{Number::WithBool(true), Number::WithBool(false)}));
  EXPECT_EQ(defaults->objectForKey("Blobs"), Object(Object::Array{oxplatform::Data{'x'}}));
  EXPECT_TRUE(defaults->objectForKey("Odd").IsNil());

  // Wrong kinds read as nothing.
  EXPECT_FALSE(defaults->stringForKey("Count"));
  // A string is not parsed as a number; the integer getter falls back to 0.
  EXPECT_EQ(defaults->integerForKey("Name"), 0);

  defaults->setInteger(42, "Count");
  defaults->setDouble(2.25, "Ratio");
  defaults->setBool(false, "Flag");
  defaults->setObjectForKey(std::string("neu"), "Name");
  defaults->setObjectForKey(Object::Array{Number::WithInt(9)}, "Ids");
  defaults->setObjectForKey(Object::Array{oxplatform::Data{'q', 'r'}}, "Blobs");
  defaults->setObjectForKey(Number::WithInt(5), "Odd");
  // Read from the settings object itself, which shows that the writes went through the facade and
  // were not just kept in it.
  EXPECT_EQ(settings->GetInt(L"Count"), 42);
  EXPECT_EQ(settings->GetDouble(L"Ratio"), 2.25);
  EXPECT_FALSE(settings->GetBool(L"Flag"));
  EXPECT_EQ(settings->GetString(L"Name"), L"neu");
  EXPECT_EQ(settings->GetIntVector(L"Ids"), std::vector<std::int32_t>{9});
  ASSERT_EQ(settings->GetByteArrayVector(L"Blobs").size(), 1u);
  EXPECT_EQ(oxhelper::ByteArrayView(settings->GetByteArrayVector(L"Blobs")[0]), "qr");
  // The write of 5 was dropped because of the type code, so the initial 1 remains.
  EXPECT_EQ(settings->GetInt(L"Odd"), 1);

  // nil stores the empty value of the kind.
  for (const char* key : {"Name", "Blob", "Ids", "Names", "Count", "Flag"}) defaults->setObjectForKey(Object(), key);
  EXPECT_EQ(settings->GetString(L"Name"), L"");
  EXPECT_EQ(settings->GetByteArrayPtrTuple(L"Blob").first, 0u);
  EXPECT_TRUE(settings->GetIntVector(L"Ids").empty());
  EXPECT_TRUE(settings->GetStringVector(L"Names").empty());
  EXPECT_EQ(settings->GetInt(L"Count"), 0);
  EXPECT_FALSE(settings->GetBool(L"Flag"));

  // Defaults come from the default domain.
  EXPECT_EQ(defaults->defaultObjectForKey("Count"), Object(Number::WithInt(7)));
  EXPECT_TRUE(defaults->defaultObjectForKey("Odd").IsNil());
  // Nothing is removed; there are no dictionaries.
  defaults->removeObjectForKey("Count");
  // This is the 0 stored by the nil write above; falling back to the default would have given 7.
  EXPECT_EQ(settings->GetInt(L"Count"), 0);
  EXPECT_FALSE(defaults->dictionaryForKey("Count"));
}

TEST_F(OXUserDefaultsTest, UnknownKeysReadAsNothingAndAreNotWritten) {
  EXPECT_TRUE(defaults->objectForKey("Nope").IsNil());
  EXPECT_EQ(defaults->integerForKey("Nope"), 0);
  EXPECT_FALSE(defaults->boolForKey("Nope"));
  EXPECT_FALSE(defaults->isEnforcedForKey("Nope"));
  defaults->setInteger(3, "Nope");
  // Writing through the facade does not create a property that the settings lack.
  EXPECT_FALSE(settings->HasProperty(L"Nope"));
  // Even without a matching property, or without a name, the caller gets a connection object it
  // can query; it is just not connected.
  EXPECT_FALSE(defaults->registerDefaultForChangeNotifications(std::string("Nope"))->connected());
  EXPECT_FALSE(defaults->registerDefaultForChangeNotifications(std::nullopt)->connected());

  defaults->setObjectForKey(Object::Array{std::string("a"), Number::WithInt(1)}, "Names");
  // The number in the mixed array does not show up in the result, which equals the value Names
  // starts with.
  EXPECT_EQ(defaults->stringArrayForKey("Names"), std::optional<std::vector<std::string>>({"a"}));
  // An int32 vector is not turned into strings: the typed getter gives no value at all.
  EXPECT_EQ(defaults->stringArrayForKey("Ids"), std::nullopt);
}

TEST_F(OXUserDefaultsTest, UrlsAreStoredAsTildePathsOrArchives) {
  // The process ID in the name keeps test runs going on at the same time out of each other's
  // directory.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("oxud-" + std::to_string(::getpid()));
  const auto previous = oxplatform::AppHome::SetRoot(root);
  // Expanded after SetRoot, so that the paths below lie under the temporary root.
  const std::string home = oxplatform::ExpandingTildeInPath("~");
  defaults->setURL(oxplatform::URL::FileURLWithPath(home + "/Documents/a.txt"), "Path");
  // The home prefix is replaced by a tilde when storing and put back when reading, so the stored
  // path does not depend on where the home directory is.
  EXPECT_EQ(settings->GetString(L"Path"), L"~/Documents/a.txt");
  EXPECT_EQ(defaults->URLForKey("Path")->path(), home + "/Documents/a.txt");

  // A URL that is no file goes into a byte array property here, and is read back from it
  // unchanged. The key is added after the resolver was attached, and the facade still finds it.
  settings->AddProperty(L"Link", oxhelper::ByteArrayTuple(0, nullptr), 0x2, 32);
  defaults->setURL(oxplatform::URL::URLWithString("https://example.invalid/x"), "Link");
  EXPECT_EQ(defaults->URLForKey("Link")->absoluteString(), "https://example.invalid/x");
  // The root applies beyond this test, so the earlier one is put back before the temporary
  // directory is deleted.
  oxplatform::AppHome::SetRoot(previous);
  std::filesystem::remove_all(root);
}

TEST_F(OXUserDefaultsTest, ObserversOfAKeyShareOneConnection) {
  CountingObserver a, b;
  defaults->addObserver(&a, "Count", 0, nullptr);
  defaults->addObserver(&b, "Count", 0, nullptr);
  const auto info = defaults->oxUserDefaultsObserver().observationInfo("Count");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->numberOfObservers(), 2u);
  // Taken now because the record for the key disappears with its last observer, and the connection
  // is still to be checked after that.
  const auto connection = info->callbackConnection();

  // Both observers have been called by the time SetProperty returns; the checks below do not wait.
  settings->SetProperty(L"Count", std::int32_t{8}, true, oxhelper::ChangedByUser);
  EXPECT_THAT(a.seen, ::testing::ElementsAre("Count"));
  EXPECT_THAT(b.seen, ::testing::ElementsAre("Count"));

  defaults->removeObserver(&a, "Count");
  // Removing one of two observers must not cut off the other, so the connection stays until the
  // count reaches zero.
  EXPECT_TRUE(connection->connected());
  defaults->removeObserver(&b, "Count");
  EXPECT_FALSE(connection->connected());
  EXPECT_FALSE(defaults->oxUserDefaultsObserver().observationInfo("Count"));
  settings->SetProperty(L"Count", std::int32_t{9}, true, oxhelper::ChangedByUser);
  // Still the one call from the change to 8; the change to 9 found no connection.
  EXPECT_EQ(a.seen.size(), 1u);
}

TEST_F(OXUserDefaultsTest, KeysObservedBeforeTheirResolverWaitForRegisterSettingsObservers) {
  auto late = OXUserDefaults::create();
  CountingObserver a, b;
  // With no resolver there is no property to connect to, so the key is noted for later. Two
  // observers of one key leave a single entry in the set.
  late->addObserver(&a, "Count", 0, nullptr);
  late->addObserver(&b, "Count", 0, nullptr);
  EXPECT_EQ(late->oxUserDefaultsObserver().deferredObservationKeyPaths(), std::set<std::string>{"Count"});
  late->addSettingsResolver(OXUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
  late->registerSettingsObservers();
  late->registerSettingsObservers();  // a second call does not connect again
  settings->SetProperty(L"Count", std::int32_t{8}, true, oxhelper::ChangedByUser);
  // A second connection from the repeated call would have made this 2.
  EXPECT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(late->oxUserDefaultsObserver().observationInfo("Count")->numberOfObservers(), 2u);
  // The facade was given plain pointers, and a and b are destroyed before late, so both are taken
  // off first.
  late->removeObserver(&a, "Count");
  late->removeObserver(&b, "Count");
}

TEST_F(OXUserDefaultsTest, EnforcedKeysAndTheResolverOrder) {
  auto enforcedDomain = std::make_shared<oxhelper::SettingsDomainBase>(1, "Policy", 0, oxhelper::SettingsDomainUuid{});
  // The enforced 99 takes precedence over the 7 held by the settings.
  enforcedDomain->SetValue(L"Count", std::int32_t{99});
  settings->GetPropertyHandler()->AttachEnforcedDomain(enforcedDomain);
  EXPECT_TRUE(defaults->isEnforcedForKey("Count"));
  EXPECT_EQ(defaults->enforced()->valueForKeyPath("Count"), Object(Number::WithBool(true)));
  // The whole key path has to name an enforced key; having one as its first part is not enough.
  EXPECT_EQ(defaults->enforced()->valueForKeyPath("Count.x"), Object(Number::WithBool(false)));
  defaults->setInteger(1, "Count");  // refused quietly
  EXPECT_EQ(defaults->integerForKey("Count"), 99);

  // A second settings object answers only keys the first does not have.
  auto other = std::make_shared<SmallSettings>();
  // Both objects have Count, but only this one has OnlyOther, which tells the two resolvers apart.
  other->AddProperty(L"OnlyOther", std::int32_t{5}, 0x2, 2);
  defaults->addSettingsResolver(OXUserDefaultsResolver::userDefaultsResolverWithSettings(other));
  EXPECT_EQ(defaults->integerForKey("OnlyOther"), 5);
  EXPECT_EQ(defaults->integerForKey("Count"), 99);
  EXPECT_TRUE(defaults->knownProperties().count("OnlyOther"));
  EXPECT_TRUE(defaults->knownProperties().count("Blobs"));

  // Resolvers hold their settings weakly.
  other.reset();
  // The second object had no other owner, so its key now reads like an unknown one, even though
  // its resolver was added to the list.
  EXPECT_EQ(defaults->integerForKey("OnlyOther"), 0);
}

TEST(OXUserDefaultsShared, ResetGivesANewInstanceWithoutResolvers) {
  const auto first = OXUserDefaults::oxUserDefaults();
  EXPECT_EQ(OXUserDefaults::oxUserDefaults(), first);
  // The settings die at the end of this statement because the resolver holds them weakly; the test
  // only needs a resolver in the list.
  first->addSettingsResolver(OXUserDefaultsResolver::userDefaultsResolverWithSettings(std::make_shared<SmallSettings>()));
  OXUserDefaults::resetOXUserDefaults();
  const auto second = OXUserDefaults::oxUserDefaults();
  // The old instance is still held by first, so the new one cannot have been given the same
  // address.
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->settingsResolver().empty());
}

}  // namespace

}  // namespace oxtest::ox_user_defaults_test
