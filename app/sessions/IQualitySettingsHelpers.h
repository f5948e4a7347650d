#pragma once
// The GUI backend's quality-settings helpers as the server endpoint uses
// them: the display parameters a partner sends (class 4, type 1) change the
// session's quality settings, and its information command (type 7) may give
// settings of their own. Until the backend gives them, display parameters
// change nothing and the information command gives none.

#include <optional>

#include "core/commands/BCommand.h"
#include "network/session/TQualitySettingsStruct.h"

namespace oxbasesession {

class IQualitySettingsHelpers {
 public:
  virtual ~IQualitySettingsHelpers() = default;
  virtual void UpdateFromDisplayParams(oxshared::TQualitySettingsStruct& settings,
                                       const oxhelper::BCommand& command) = 0;
  // None when the command gives no settings.
  virtual std::optional<oxshared::TQualitySettingsStruct> BuildFromPartnerInfo(const oxhelper::BCommand& command) = 0;
};

}  // namespace oxbasesession
