#pragma once
// A batch of property changes received from another process: property name
// to (value, flag). The settings object applies the values; the flag is the
// sender's and is carried along unread.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/runtime/SettingsValue.h"

namespace oxhelper {

struct SettingsIPCContainer {
  std::map<std::wstring, std::pair<SettingsValue, std::int32_t>> properties;
};

}  // namespace oxhelper
