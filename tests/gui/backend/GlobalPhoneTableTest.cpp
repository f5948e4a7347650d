/*
 * Checks the table from calling codes to the string ids of country names, first by single lookups
 * and then by its complete key order.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "gui/backend/GlobalPhoneTable.h"

namespace oxtest::global_phone_table_test {

namespace {

using oxguibackend::GlobalPhoneTable;

// A code that is missing gives nullopt, which keeps a miss apart from an empty id.
std::optional<std::string> NameIdOf(const std::wstring& code) {
  const GlobalPhoneTable::CountryList& countries = GlobalPhoneTable::GetCountryList();
  const auto found = countries.find(code);
  if (found == countries.end()) return std::nullopt;
  return found->second;
}

TEST(GlobalPhoneTableTest, TheCountryListFindsNamesByCallingCodeInStringOrder) {
  // "35" is the start of "353" and must still miss, as lookups match whole codes.
  const struct {
    const wchar_t* code;
    std::optional<std::string> id;
  } cases[] = {
      {L"1", "IDS_COUNTRY_NAME_US_CODE1"},
      {L"-2", "IDS_COUNTRY_NAME_OTHER_CODE_OTHER"},
      {L"353", "IDS_COUNTRY_NAME_IRELAND_CODE353"},
      {L"27", "IDS_COUNTRY_NAME_SOUTH_AFRICA_CODE27"},
      {L"90", std::nullopt},
      {L"", std::nullopt},
      {L"35", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NameIdOf(c.code), c.id) << std::string(c.code, c.code + std::wcslen(c.code));

  std::vector<std::wstring> codes;
  for (const auto& [code, id] : GlobalPhoneTable::GetCountryList()) codes.push_back(code);
  // The keys sort as text, not as numbers: "353" comes before "39" because 5 is less than 9 in the
  // second place, and "7" follows "61".
  EXPECT_EQ(codes, (std::vector<std::wstring>{L"-2", L"1", L"27", L"31", L"32", L"33", L"34", L"353", L"374", L"39",
                                              L"41", L"43", L"44", L"46", L"48", L"49", L"55", L"61", L"7", L"99"}));
}

}  // namespace

}  // namespace oxtest::global_phone_table_test
