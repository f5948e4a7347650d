/*
 * Passes both reads on to the shared quality readers; building from partner information starts
 * from a default struct, so an engaged result does not tell whether the command carried any
 * setting.
 */
#include "app/sessions/QualitySettingsHelpers.h"

#include <optional>

namespace oxbasesession {

void QualitySettingsHelpers::UpdateFromDisplayParams(oxshared::TQualitySettingsStruct& settings,
                                                     const oxhelper::BCommand& command) {
  oxshared::ReadQualityFromDisplayParams(command, settings);
}

std::optional<oxshared::TQualitySettingsStruct> QualitySettingsHelpers::BuildFromPartnerInfo(
    const oxhelper::BCommand& command) {
  oxshared::TQualitySettingsStruct settings;
  oxshared::ReadQualityFromConnectionInfo(command, settings);
  return settings;
}

}  // namespace oxbasesession
