/*
 * Checks the lookup of names for numeric feature values. Each group's helper reads its own table
 * and reports an unknown value in three ways at once: a false result, an emptied output and a log
 * line. The tables themselves are then sampled by size and entry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/runtime/Logging.h"
#include "remotesupport/ProvidedFeatureHelper.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::provided_feature_helper_test {

namespace {

using namespace oxremotesupport;

TEST(ProvidedFeatureHelperTest, EachGroupNamesItsValuesFromItsOwnTable) {
  struct Case {
    // The helpers' functions are static, so a plain function pointer lets one loop run them all.
    bool (*lookUp)(std::int32_t, std::wstring&);
    std::int32_t value;
    const wchar_t* name;  // nullptr: not known
  };
  // Some numbers appear under two groups on purpose: 1 is known to the clipboard but not to
  // monitoring, 2 to exchange but not to the clipboard. A shared table would fail here.
  const Case cases[] = {
      {&MonitoringProvidedFeatureHelper::GetString, 1001, L"MM_CPUUSAGE"},
      {&MonitoringProvidedFeatureHelper::GetString, 4004, L"MM_WLANMACADRESS"},
      {&MonitoringProvidedFeatureHelper::GetString, 1, nullptr},
      {&ProcessesProvidedFeatureHelper::GetString, 53, L"MP_FUNC_UPDATEINTERVAL"},
      {&ClipboardProvidedFeatureHelper::GetString, 1, L"MC_EXTENDED_CLIPBOARD"},
      {&ClipboardProvidedFeatureHelper::GetString, 2, nullptr},
      {&WifiConfigurationProvidedFeatureHelper::GetString, 105, L"MWC_MONITOR_CONFIGURATIONS"},
      {&MailConfigurationProvidedFeatureHelper::GetString, 34, L"MMC_EMAILAUTH_HTTPMD5"},
      {&ExchangeConfigurationProvidedFeatureHelper::GetString, 2, L"MEC_HOSTADDRESS"},
      {&ExchangeConfigurationProvidedFeatureHelper::GetString, 7, nullptr},
  };
  VerboseTestLines lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A fresh capture for each case keeps an earlier "not known" line from counting for a later
    // one.
    LogCapture log;
    // Filled beforehand, so an unknown value must really clear the output and not merely leave it
    // alone.
    std::wstring out = L"earlier";
    EXPECT_EQ(c.lookUp(c.value, out), c.name != nullptr);
    EXPECT_EQ(out, c.name ? c.name : L"");
    EXPECT_EQ(log.Contains(L"ProvidedFeatureHelper::GetString: ProvidedFeatureType " + std::to_wstring(c.value) +
                               L" not known.",
                           200),
              c.name == nullptr);
  }
}

TEST(ProvidedFeatureHelperTest, TheNarrowNameIsEmptiedForAnUnknownValue) {
  std::string out = "earlier";
  EXPECT_TRUE(ExchangeConfigurationProvidedFeatureHelper::GetStringUtf8(101, out));
  EXPECT_EQ(out, "MEC_GET_EXCHANGE_CONFIGURATIONS");
  // The output still holds the name from the call before, which the failed lookup has to remove.
  EXPECT_FALSE(ExchangeConfigurationProvidedFeatureHelper::GetStringUtf8(7, out));
  EXPECT_TRUE(out.empty());
}

TEST(ProvidedFeatureHelperTest, TheTablesWithoutGroupKeepTheirVocabulary) {
  EXPECT_EQ(ProvidedFeatures::AppsTable().size(), 12u);
  // Under processes 53 is MP_FUNC_UPDATEINTERVAL, so a number has a meaning only within its table.
  // A missing key makes at() throw, which fails the test.
  EXPECT_EQ(ProvidedFeatures::AppsTable().at(53), L"MA_FUNC_REMOVE_APPS");
  EXPECT_EQ(ProvidedFeatures::SystemLogTable().at(5), L"MSL_PROCESSNAME");
  EXPECT_EQ(ProvidedFeatures::ScreenTable().at(2), L"MS_MUST_EXPAND_SCREEN_GRABBING_FIRST");
  EXPECT_EQ(ProvidedFeatures::MonitoringTable().size(), 14u);
  EXPECT_EQ(ProvidedFeatures::MailConfigurationTable().size(), 27u);
}

}  // namespace
}  // namespace oxtest::provided_feature_helper_test
