/*
 * Checks that interaction defaults read from a command end up in the settings dictionary under the
 * right property names. Parameter 191 carries the type and 192 to 198 the seven access values;
 * StoreType() and StoreValues() append to the same dictionary, which Values() turns into a map for
 * one comparison.
 */
#include "core/settings/InteractionDefaultsStorage.h"

#include <gtest/gtest.h>

#include <map>

#include "core/commands/BCommand.h"

namespace oxtest::interaction_defaults_storage_test {

// Also checks the enforce flag of the entries on the way. std::get throws if a value is not a
// 32-bit integer, which fails the test.
std::map<std::wstring, std::int32_t> Values(const oxhelper::SettingsConversionEntries& entries, bool enforce) {
  std::map<std::wstring, std::int32_t> values;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.enforce, enforce) << std::string(entry.propertyName.begin(), entry.propertyName.end());
    values[entry.propertyName] = std::get<std::int32_t>(entry.value);
  }
  return values;
}

TEST(InteractionDefaultsStorageTest, TypeAndEachValueGoUnderTheirOwnKey) {
  oxhelper::BCommand command(1);
  // Parameter 192 gets 10, 193 gets 11, and so on up to 198 with 16.
  command.AddParamInt(191, 2);
  // Distinct values, so that a value stored under another's key shows.
  for (std::uint8_t id = 192; id <= 198; ++id) command.AddParamInt(id, 10 + (id - 192));
  const oxshared::InteractionDefaultsStorage storage{oxclientbase::CInteractionDefaults(command)};
  oxhelper::SettingsConversionEntries dictionary;
  storage.StoreType(dictionary, true);
  oxshared::InteractionDefaultsStorage::StoreValues(storage, dictionary, true);
  const std::map<std::wstring, std::int32_t> expected = {
      {L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", 2},
      {L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess", 10},
      {L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess", 11},
      {L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess", 12},
      {L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess", 13},
      {L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess", 14},
      {L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess", 15},
      {L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess", 16},
  };
  EXPECT_EQ(Values(dictionary, true), expected);
  // Values() merges entries of the same name, so the entry count is what would reveal a key stored
  // twice.
  EXPECT_EQ(dictionary.size(), 8u);
}

}  // namespace oxtest::interaction_defaults_storage_test
