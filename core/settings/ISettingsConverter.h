#pragma once
// A converter turns one named policy value (pushed by central management, with
// an enforce flag) into the property changes it stands for. Settings objects
// keep a chain of converters; the first that produces anything decides.

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/SettingsValue.h"

namespace oxhelper {

// One property change produced by a converter.
struct SettingsConversionEntry {
  std::wstring propertyName;
  SettingsValue value;
  bool enforce = false;
};

using SettingsConversionEntries = std::vector<SettingsConversionEntry>;

class ISettingsConverter {
 public:
  virtual ~ISettingsConverter() = default;
  virtual SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value,
                                            bool enforce) = 0;
  virtual SettingsConversionEntries ConvertOutgoing(const std::wstring& policyName, const SettingsValue& value,
                                                    bool enforce, std::uint32_t extra) = 0;
};

}  // namespace oxhelper
