/*
 * Checks how policy names are translated into property names, with the value and the enforce flag
 * carried along. The default converter brings its own mapping, the base converter is filled
 * through AddMapping, and a subclass shows that outgoing conversion goes through the virtual
 * Convert. An unknown name gives an empty list rather than an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime/Logging.h"
#include "core/settings/SettingsConverter.h"
#include "core/settings/SettingsConverterBase.h"
#include "core/settings/SettingsConverterPolicyNames.h"

namespace oxtest::settings_converter_test {

namespace {

using oxhelper::SettingsConverter;
using oxhelper::SettingsConverterBase;
using ::testing::IsEmpty;

TEST(SettingsConverterTest, DefaultConverterMapsEnableLoggingAndCarriesValueAndEnforce) {
  SettingsConverter converter;
  auto entries = converter.Convert(L"EnableLogging", false, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].propertyName, L"Logging");
  EXPECT_FALSE(std::get<bool>(entries[0].value));
  EXPECT_TRUE(entries[0].enforce);
  // The value is not checked against the property's type here.
  EXPECT_EQ(std::get<std::wstring>(converter.Convert(L"EnableLogging", std::wstring(L"x"), false)[0].value), L"x");

  // Names must match exactly: wrong case or a trailing space is enough to find nothing.
  for (const wchar_t* unknown : {L"enablelogging", L"EnableLogging ", L"", L"UseUDP"}) {
    EXPECT_THAT(converter.Convert(unknown, true, false), IsEmpty()) << unknown;
  }
}

TEST(SettingsConverterTest, LaterMappingOfTheSameNameWinsAndBadNamesAreNotAdded) {
  oxhelper::SetLogLevel(0);
  SettingsConverterBase converter;
  converter.AddMapping(oxhelper::policy::kClipboardSync, L"First");
  // The constant and this literal name the same policy, so the second call replaces the target
  // "First".
  converter.AddMapping("ClipboardSync", L"Second");
  EXPECT_EQ(converter.Convert(L"ClipboardSync", true, false)[0].propertyName, L"Second");

  converter.AddMapping("Caf\xc3\xa9", L"Utf8");        // valid UTF-8 is decoded
  // C3 announces a two-byte character, but the string ends there. The name is dropped whole, so
  // looking up the readable part "Bad" finds nothing either.
  converter.AddMapping("Bad\xc3", L"Broken");          // truncated sequence
  converter.AddMapping("", L"Empty");
  EXPECT_EQ(converter.GetMappedPropertyName(L"Caf\u00e9"), L"Utf8");
  EXPECT_EQ(converter.GetMappedPropertyName(L""), L"");
  EXPECT_EQ(converter.GetMappedPropertyName(L"Bad"), L"");
}

class RenamingConverter : public SettingsConverterBase {
 public:
  oxhelper::SettingsConversionEntries Convert(const std::wstring& name, const SettingsValue& value,
                                              bool enforce) override {
    // The prefix makes it visible in the result that this override ran.
    return {{L"Renamed" + name, value, enforce}};
  }
};

TEST(SettingsConverterTest, OutgoingUsesTheOverriddenConvert) {
  RenamingConverter converter;
  // Called without a mapping for X, so the entry can only come from the override.
  auto entries = converter.ConvertOutgoing(L"X", std::int32_t{1}, true, 99);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].propertyName, L"RenamedX");
}

}  // namespace

}  // namespace oxtest::settings_converter_test
