#pragma once
// The key table of the user settings: for every registered user key its name,
// default, flag word and type code. Defaults that depend on the edition, the
// device or the host are evaluated when the table is built, which the user
// settings do once, in their constructor.

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/SettingsValue.h"

namespace oxshared {

struct UserSettingsKeyRow {
  const wchar_t* name;
  SettingsValue defaultValue;
  std::uint32_t flagWord;
  std::uint32_t typeCode;
  // Set for a bool key whose default is the value another key (registered
  // earlier) has at registration time.
  const wchar_t* copyDefaultFrom = nullptr;
};

// The rows in registration order. tablet: the device is a tablet.
std::vector<UserSettingsKeyRow> BuildUserSettingsKeyTable(bool tablet);

}  // namespace oxshared
