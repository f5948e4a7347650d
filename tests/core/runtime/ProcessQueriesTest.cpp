/*
 * Checks queries about the process, user, locale and hardware, together with the CRC-32 and GUID
 * helpers. Expected values are either fixed answers for this platform or follow from overrides of
 * the user name, the locale identifier or sysctl values. Those overrides are process-wide, and
 * some hardware values are kept once read, so the sysctl tests use a fixture that clears both the
 * overrides and the kept values.
 */
#include "core/runtime/ProcessQueries.h"

#include "core/runtime/DeviceHelpers.h"
#include "platform/Locale.h"
#include "platform/Sysctl.h"
#include "platform/ThreadInfo.h"
#include "platform/UserInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace oxtest::process_queries_test {

using namespace oxhelper;

namespace {
// Gives the raw bytes in host order, the form in which sysctl returns an integer.
std::string Int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// The hardware values are kept once read: each test reads them afresh, and
// leaves none read from its overrides to later tests.
class SysctlOverrides : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::ResetHardwareValuesForTesting(); }
  void TearDown() override {
    // The overrides go first, so that nothing can be read from them once the kept values have been
    // dropped.
    oxplatform::ClearSysctlOverridesForTesting();
    oxhelper::ResetHardwareValuesForTesting();
  }
};
}  // namespace

TEST(ProcessQueriesTest, Crc32) {
  // 0xCBF43926 is the well-known check value of the standard CRC-32 for these nine digits.
  EXPECT_EQ(CalcCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CalcCRC32("", 0), 0u);
  // A null pointer is accepted when the length is 0.
  EXPECT_EQ(CalcCRC32(nullptr, 0), 0u);
  EXPECT_EQ(CalcCRC32("a", 1), 0xE8B7BE43u);
}

TEST(ProcessQueriesTest, Crc32ResumedOverPiecesEqualsTheWhole) {
  const std::string text = "123456789";
  for (std::size_t split = 0; split <= text.size(); ++split) {
    // The finished CRC of the first piece is the start value for the second. At split 0 the first
    // piece is empty and gives 0, so 0 must also be the value that starts a fresh calculation.
    const uint32_t first = CalcCRC32(text.data(), split);
    EXPECT_EQ(CalcCRC32(text.data() + split, text.size() - split, first), 0xCBF43926u) << split;
  }
}

TEST(ProcessQueriesTest, FixedAnswersOfThisPlatform) {
  EXPECT_FALSE(IsTerminalServer());
  EXPECT_FALSE(IsServiceProcess());
  EXPECT_FALSE(IsUserAdministrator());
  EXPECT_EQ(GetConsoleSessionId(), 0);
  EXPECT_EQ(GetProcessSessionId(), 0);
  // The session of the user is a fixed non-zero number, whoever runs the tests.
  EXPECT_EQ(GetCurrentSessionId(), oxplatform::kDefaultUserId);
  EXPECT_EQ(GetProcessOwnerUid(), oxplatform::kDefaultUserId);
  EXPECT_EQ(GetProcessId(), static_cast<int32_t>(getpid()));
  EXPECT_FALSE(GetUserName().empty());
  oxplatform::SetUserNameForTesting("m\xC3\xBCller");
  // The bytes C3 BC must decode to the single character 0xFC, not to two characters.
  EXPECT_EQ(GetUserName(), (std::wstring{L'm', 0xFC, L'l', L'l', L'e', L'r'}));
  oxplatform::SetUserNameForTesting("");
}

TEST(ProcessQueriesTest, ThreadIdsDifferBetweenThreads) {
  const uint64_t mine = GetThreadId();
  uint64_t other = 0;
  // The join makes the other thread's result visible before it is compared.
  std::thread([&] { other = GetThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, GetThreadId());
}

TEST(ProcessQueriesTest, CountryCodeOfTheCurrentLocale) {
  // The code comes from the region at the end of the locale, in lower case, skipping a script such
  // as Hans and an encoding suffix. It is cut to two characters, so es-419 gives 41, and a locale
  // with no region gives an empty text.
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"de_DE", L"de"}, {"en_US.UTF-8", L"us"}, {"fr", L""}, {"zh_Hans_CN", L"cn"}, {"es-419", L"41"},
  };
  for (const auto& [locale, expected] : cases) {
    oxplatform::SetCurrentLocaleIdentifier(locale);
    EXPECT_EQ(GetCountryCode(), expected) << locale;
  }
  oxplatform::SetCurrentLocaleIdentifier("");
}

TEST(ProcessQueriesTest, TheCountrysNameIsWrittenInTheLocalesLanguage) {
  // The region picks the country and the language picks the wording: fr_CH gives Suisse. The
  // fallback code keeps its upper case, unlike the result of GetCountryCode.
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"de_DE", L"Deutschland"}, {"en_US.UTF-8", L"United States"}, {"fr_CH", L"Suisse"}, {"fr", L""},
      // No locale data know this country: its code stands for its name.
      {"xx_QZ", L"QZ"}};
  for (const auto& [locale, expected] : cases) {
    oxplatform::SetCurrentLocaleIdentifier(locale);
    EXPECT_EQ(GetCountryDisplayName(), expected) << locale;
  }
  oxplatform::SetCurrentLocaleIdentifier("");
}

TEST(ProcessQueriesTest, GuidStrings) {
  const std::wstring a = CreateGuidString();
  const std::wstring b = CreateGuidString();
  EXPECT_NE(a, b);
  for (const auto& text : {a, b}) {
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, so the first hyphen follows the
    // brace and eight digits, at index 9.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), L'{');
    EXPECT_EQ(text.back(), L'}');
    EXPECT_EQ(text[9], L'-');
    // The hex digits are upper case.
    EXPECT_EQ(text.find_first_of(L"abcdef"), std::wstring::npos);
  }
}

TEST_F(SysctlOverrides, SixtyFourBitCapabilityReadsTheNamesInOrder) {
  using oxplatform::OverrideSysctlForTesting;
  // The first name says 0 and the second 1, so a result that merely looked for some 1 would be
  // wrong.
  OverrideSysctlForTesting("hw.cpu64bit_capable", Int32(0));
  OverrideSysctlForTesting("hw.optional.x86_64", Int32(1));
  EXPECT_FALSE(Is64BitCapable());  // the first name that exists decides
  // nullopt makes the name unknown, unlike a stored 0, and the search moves on to the next name.
  // The new answer shows at once, so this result is not kept between calls.
  OverrideSysctlForTesting("hw.cpu64bit_capable", std::nullopt);
  EXPECT_TRUE(Is64BitCapable());
  OverrideSysctlForTesting("hw.optional.x86_64", std::nullopt);
  OverrideSysctlForTesting("hw.optional.64bitops", Int32(1));
  EXPECT_TRUE(IsCPU64BitCapable());
  OverrideSysctlForTesting("hw.optional.64bitops", std::nullopt);
  // With none of the three names present the answer is false.
  EXPECT_FALSE(IsCPU64BitCapable());
  oxplatform::ClearSysctlOverridesForTesting();
  // Now the platform's own values answer, and they have to agree with the pointer size of the test
  // build.
  EXPECT_EQ(IsCPU64BitCapable(), sizeof(void*) == 8);
}

TEST_F(SysctlOverrides, SysctlCopiesAndCachedHardwareValues) {
  // Starting from 99 shows that the size is set to 0 even when there is no name to look up.
  size_t size = 99;
  EXPECT_EQ(SysctlByNameCopy(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(SysctlByNameCopy("no.such.name"), nullptr);
  // The explicit length of 9 takes in the zero byte after the eight characters, so the copy can be
  // read as a C string.
  oxplatform::OverrideSysctlForTesting("hw.model", std::string("Model9,9\0", 9));
  const auto model = SysctlByNameCopy("hw.model", &size);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(size, 9u);
  EXPECT_STREQ(reinterpret_cast<const char*>(model.get()), "Model9,9");
  oxplatform::OverrideSysctlForTesting("hw.model", std::string());
  EXPECT_EQ(SysctlByNameCopy("hw.model"), nullptr);  // an empty value gives null

  // A failed read is retried; a value once read is kept.
  oxplatform::OverrideSysctlForTesting("hw.physicalcpu", std::nullopt);
  EXPECT_EQ(GetPhysicalCPUCount(), 0);
  oxplatform::OverrideSysctlForTesting("hw.physicalcpu", Int32(6));
  EXPECT_EQ(GetPhysicalCPUCount(), 6);
  oxplatform::OverrideSysctlForTesting("hw.physicalcpu", Int32(8));
  // The override says 8 by now, but the 6 read earlier still answers until the fixture resets it.
  EXPECT_EQ(GetPhysicalCPUCount(), 6);
  EXPECT_GT(GetPhysicalMemorySize(), 0u);
}

}  // namespace oxtest::process_queries_test
