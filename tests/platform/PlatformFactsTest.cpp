/*
 * Checks the facts the platform layer reports: text encodings, clock, locale, device profile,
 * sysctl values and UUIDs. Clock, current locale, language list and device profile are
 * process-wide settings, so a test that replaces one sets it back or clears it before it ends;
 * leaving that out would change what later tests read. The device profile also feeds sysctl, which
 * is why the profile test reads a sysctl value after switching the profile.
 */
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/Locale.h"
#include "platform/PlatformString.h"
#include "platform/Sysctl.h"
#include "platform/UuidGenerator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <cstring>

namespace oxtest::platform_facts_test {

using namespace oxplatform;

// 0xC3 opens a two-byte UTF-8 sequence that never finishes. The Create function answers with null,
// while StringWithUtf8 still hands out an object, an empty one, so its result is dereferenced
// without a check.
TEST(PlatformStringTest, EncodingsAndLoss) {
  EXPECT_EQ(PlatformString::CreateWithUtf8("\xC3"), nullptr);
  EXPECT_EQ(PlatformString::StringWithUtf8("\xC3")->Length(), 0u);
  const auto text = PlatformString::CreateWithUtf8("a\xF0\x9F\x98\x80");
  ASSERT_NE(text, nullptr);
  // U+1F600 lies above U+FFFF, so it takes two UTF-16 units, and Length-style counts differ from
  // character counts.
  EXPECT_EQ(text->Utf16(), (std::u16string{u'a', 0xD83D, 0xDE00}));
  EXPECT_EQ(text->ToUtf8(), "a\xF0\x9F\x98\x80");
  // The explicit length 8 is needed because the expected bytes contain zeros, at which a plain C
  // string would end.
  EXPECT_EQ(text->GetBytesUtf32LE('?'), std::string("a\0\0\0\0\xF6\x01\0", 8));

  // A low surrogate without its high half has no valid encoding. The three conversions differ:
  // GetBytesUtf32LE puts in the given substitute, DataUsingUtf32LE refuses, and ToUtf8 writes
  // U+FFFD.
  const PlatformString lone(std::u16string{0xDE00, u'b'});
  EXPECT_EQ(lone.GetBytesUtf32LE('?'), std::string("?\0\0\0b\0\0\0", 8));
  EXPECT_FALSE(lone.DataUsingUtf32LE());
  EXPECT_EQ(lone.ToUtf8(), "\xEF\xBF\xBD" "b");

  // Read as little-endian these four bytes are 0x0000D800, a surrogate and thus no character.
  // Three bytes fail because a unit needs four; zero bytes are a valid empty text, even from a
  // null pointer.
  const unsigned char bad[] = {0x00, 0xD8, 0x00, 0x00};
  EXPECT_EQ(PlatformString::CreateWithUtf32LE(bad, 4), nullptr);
  EXPECT_EQ(PlatformString::CreateWithUtf32LE(bad, 3), nullptr);
  EXPECT_NE(PlatformString::CreateWithUtf32LE(nullptr, 0), nullptr);
}

TEST(PlatformClockTest, ManualClockDrivesTicksAndAbsoluteTime) {
  // The first argument is the tick count in nanoseconds, the second Unix time in microseconds. The
  // extra 1,500,000 microseconds therefore read as 1.5 seconds of absolute time.
  auto clock = std::make_shared<ManualClock>(7'000'000ULL, kAbsoluteTimeIntervalSince1970 * 1'000'000LL + 1'500'000);
  const auto previous = SetClock(clock);
  EXPECT_EQ(AbsoluteTicks(), 7'000'000u);
  EXPECT_DOUBLE_EQ(AbsoluteTimeGetCurrent(), 1.5);
  // One advance moves both readings: 2000 ms adds 2,000,000,000 to the 7,000,000 ticks and 2.0 to
  // the 1.5 seconds.
  clock->AdvanceMilliseconds(2000);
  EXPECT_EQ(AbsoluteTicks(), 2'007'000'000u);
  EXPECT_DOUBLE_EQ(AbsoluteTimeGetCurrent(), 3.5);
  // A null clock selects the system clock again.
  SetClock(nullptr);
  EXPECT_NE(dynamic_cast<const SystemClock*>(GetClock().get()), nullptr);
  // The system's boot clock never goes back.
  const uint64_t first = AbsoluteTicks();
  EXPECT_GE(AbsoluteTicks(), first);
  EXPECT_GT(AbsoluteTimeGetCurrent(), 5e8);
  SetClock(previous);
}

TEST(PlatformLocaleTest, IdentifiersAndCountries) {
  struct Case {
    const char* id;
    const char* identifier;
    const char* language;
    const char* country;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de_DE", "de", "DE"}, {"en-us", "en_us", "en", "US"}, {"C", "en_US_POSIX", "en", "US"},
      {"C.UTF-8", "en_US_POSIX", "en", "US"}, {"fr", "fr", "fr", ""},       {"sr_Latn_RS@latin", "sr_Latn_RS", "sr", "RS"},
      {"", "", "", ""},
  };
  // The encoding suffix and the @ modifier are dropped, C becomes en_US_POSIX, and a hyphen
  // becomes an underscore. Only the country is upper-cased: en-us keeps en_us as identifier but
  // yields US.
  for (const auto& c : cases) {
    const Locale locale(c.id);
    EXPECT_EQ(locale.Identifier(), c.identifier) << c.id;
    EXPECT_EQ(locale.LanguageCode(), c.language) << c.id;
    EXPECT_EQ(locale.CountryCode(), c.country) << c.id;
  }
  SetCurrentLocaleIdentifier("de_AT");
  EXPECT_EQ(CopyCurrentLocale()->CountryCode(), "AT");
  EXPECT_EQ(PreferredLanguages().front(), "de-AT");
  SetCurrentLocaleIdentifier("");
  EXPECT_EQ(GetSystemLocale()->CountryCode(), "");
}

TEST(PlatformLocaleTest, PreferredLanguagesInThePlatformsTags) {
  const std::pair<const char*, const char*> names[] = {
      {"de_AT.UTF-8", "de-AT"}, {"zh_TW", "zh-Hant"}, {"zh_HK", "zh-Hant"}, {"zh_MO.UTF-8", "zh-Hant"},
      {"zh_CN", "zh-Hans"},     {"zh_SG", "zh-Hans"},   {"zh", "zh"},       {"fr", "fr"},
      {"C", "en-US"},           {"sr_Latn_RS", "sr-RS"}, {"", ""},
  };
  // For Chinese the region picks the script: TW, HK and MO give Hant, CN and SG give Hans, and
  // bare zh stays as it is. For sr_Latn_RS the script is dropped instead.
  for (const auto& [name, tag] : names) EXPECT_EQ(LanguageTagForLocaleName(name), tag) << name;

  const char* language = std::getenv("LANGUAGE");
  // Copied because a later setenv may invalidate the pointer from getenv.
  const std::string saved = language ? language : "";
  // The empty entry between the two colons is skipped and the second de is dropped, so five
  // entries give three tags in their first order.
  setenv("LANGUAGE", "de_AT:de::zh_TW:de", 1);
  EXPECT_EQ(PreferredLanguages(), (std::vector<std::string>{"de-AT", "de", "zh-Hant"}));
  // A list set for testing wins over LANGUAGE; an empty list removes it again.
  SetPreferredLanguagesForTesting({"fr-CA"});
  EXPECT_EQ(PreferredLanguages(), (std::vector<std::string>{"fr-CA"}));
  SetPreferredLanguagesForTesting({});
  setenv("LANGUAGE", ":", 1);  // nothing usable: the current locale
  SetCurrentLocaleIdentifier("zh_SG");
  EXPECT_EQ(PreferredLanguages(), (std::vector<std::string>{"zh-Hans"}));
  SetCurrentLocaleIdentifier("");
  // An unset variable and an empty one are different states, so the pointer's nullness decides
  // which to restore.
  if (language) {
    setenv("LANGUAGE", saved.c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
}

TEST(PlatformDeviceTest, ProfileDefaultsAndOverrides) {
  const DeviceProfile defaults = GetDeviceProfile();
  EXPECT_EQ(defaults.idiom, UserInterfaceIdiom::Phone);
  EXPECT_EQ(defaults.systemVersion, "9.3.2");
  ASSERT_TRUE(defaults.vendorIdentifier);
  // 32 hex digits and four hyphens.
  EXPECT_EQ(defaults.vendorIdentifier->size(), 36u);
  EXPECT_EQ(GetDeviceProfile().vendorIdentifier, defaults.vendorIdentifier);  // stable

  DeviceProfile tablet = defaults;
  tablet.idiom = UserInterfaceIdiom::Pad;
  tablet.model = "Tablet1,1";
  // A profile set without an identifier stays without one; none is generated in its place.
  tablet.vendorIdentifier.reset();
  SetDeviceProfile(tablet);
  EXPECT_EQ(GetDeviceProfile().idiom, UserInterfaceIdiom::Pad);
  EXPECT_FALSE(GetDeviceProfile().vendorIdentifier);
  // The value includes its closing zero byte: nine characters and the terminator make ten.
  EXPECT_EQ(SysctlValue("hw.model"), std::string("Tablet1,1\0", 10));
  ResetDeviceProfile();
  EXPECT_EQ(GetDeviceProfile().model, defaults.model);
}

TEST(PlatformDeviceTest, SysctlByNameProtocol) {
  size_t size = 0;
  // With a null buffer the call only reports the size needed; the second call passes that size
  // back in together with the buffer.
  ASSERT_EQ(SysctlByName("hw.memsize", nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  uint64_t memory = 0;
  ASSERT_EQ(SysctlByName("hw.memsize", &memory, &size), 0);
  EXPECT_GT(memory, 0u);
  char small[2];
  size = sizeof small;
  // Cleared first so that a stale ENOMEM cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(SysctlByName("kern.osversion", small, &size), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(SysctlByName("no.such.value", nullptr, &size), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SysctlByName(nullptr, nullptr, &size), -1);
  EXPECT_EQ(SysctlByName("hw.memsize", nullptr, nullptr), -1);
}

TEST(PlatformUuidTest, CanonicalUpperCaseText) {
  UuidBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  // Bytes are printed in array order, in groups of 4, 2, 2, 2 and 6.
  EXPECT_EQ(UuidCreateString(bytes), "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
  const UuidBytes a = CreateUuid();
  EXPECT_NE(a, CreateUuid());
  // The high half of byte 6 holds the version; 4 marks a random UUID.
  EXPECT_EQ(a[6] >> 4, 4);
}

}  // namespace oxtest::platform_facts_test
