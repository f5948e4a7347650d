#pragma once
// The quality-settings helpers of the product's server endpoints: display
// parameters update the session's settings in place; a partner's information
// command always gives settings, the defaults with what the command carries.

#include <optional>

#include "app/sessions/IQualitySettingsHelpers.h"
#include "core/commands/BCommand.h"
#include "network/session/TQualitySettingsStruct.h"

namespace oxbasesession {

class QualitySettingsHelpers : public IQualitySettingsHelpers {
 public:
  void UpdateFromDisplayParams(oxshared::TQualitySettingsStruct& settings, const oxhelper::BCommand& command) override;
  std::optional<oxshared::TQualitySettingsStruct> BuildFromPartnerInfo(const oxhelper::BCommand& command) override;
};

}  // namespace oxbasesession
