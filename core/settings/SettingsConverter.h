#pragma once
// The default converter, first in every settings object's chain.

#include "core/settings/SettingsConverterBase.h"

namespace oxhelper {

class SettingsConverter : public SettingsConverterBase {
 public:
  // Maps "EnableLogging" to "Logging".
  SettingsConverter();
  ~SettingsConverter() override;
};

}  // namespace oxhelper
