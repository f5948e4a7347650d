// Names of the decision-data keys in the configuration hub's log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/DecisionDataKeys.h"

namespace oxtest::decision_data_keys_test {

namespace {

// Covers known numbers, gaps between them and the largest 32-bit value, so a lookup indexed
// without a range check would show.
TEST(DecisionDataKeysTest, KnownNumbersHaveTheirNamesAndEveryOtherIsInvalid) {
  // Gaps sit beside known keys: 9 lies between 8 and 10, and 18 just before 19.
  const std::vector<std::pair<std::uint32_t, std::wstring>> cases = {
      {0, L"Invalid"},
      {1, L"WendrakeID"},
      {8, L"ClientLanguage"},
      {9, L"Invalid"},
      {10, L"SupportedFeatures1"},
      {18, L"Invalid"},
      {19, L"UserLanguage"},
      {20, L"Invalid"},
      {22, L"Invalid"},
      {28, L"OEMID"},
      {30, L"NumberOfMonitoringV1Installations"},
      {31, L"Invalid"},
      {4294967295u, L"Invalid"},
  };
  // The key is streamed because a bare mismatch on L"Invalid" would not tell which row failed.
  for (const auto& [key, name] : cases) EXPECT_EQ(oxconfiguration::GetDecisionDataKeyName(key), name) << key;
}

}  // namespace

}  // namespace oxtest::decision_data_keys_test
