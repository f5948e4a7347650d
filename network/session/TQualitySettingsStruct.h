#pragma once
// The quality settings of a remote-control or meeting session, copied whole,
// the observable property that holds them in the connection parameters, and
// the two readers that fill them from a partner's commands.

#include <cstdint>

#include "core/commands/BCommand.h"
#include "core/runtime/ObservableProperty.h"

namespace oxshared {

struct TQualitySettingsStruct {
  std::int32_t qualityMode = 0;
  std::int32_t colors = 8;
  std::int32_t compression = 80;
  bool removeWallpaper = true;
  bool useHooks = true;
  bool useAeroGlass = false;
  bool disableGuiAnimations = false;
  bool useVideoCodec = true;

  bool operator==(const TQualitySettingsStruct&) const = default;
};

using QualitySettingsProperty = oxhelper::ObservableProperty<TQualitySettingsStruct>;

// From a partner's display parameters, in place: colours (2) and compression
// (6) always (0 when absent); mode (16), wallpaper (17), hooks (18), aero
// (19), animations (21, inverted: true keeps them) and video codec (22) only
// when present. Values as received, unchecked.
void ReadQualityFromDisplayParams(const oxhelper::BCommand& command, TQualitySettingsStruct& settings);
// From a partner's connection information, in place, each only when present:
// mode (10), colours (2), compression (4), wallpaper (3), hooks (11), aero
// (12), animations disabled (49) and video codec (67).
void ReadQualityFromConnectionInfo(const oxhelper::BCommand& command, TQualitySettingsStruct& settings);

}  // namespace oxshared

namespace oxhelper {
extern template class ReadOnlyObservableProperty<oxshared::TQualitySettingsStruct>;
extern template class ObservableProperty<oxshared::TQualitySettingsStruct>;
}  // namespace oxhelper
