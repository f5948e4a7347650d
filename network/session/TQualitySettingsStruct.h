#pragma once
// The quality settings of a remote-control or meeting session, copied whole,
// and the observable property that holds them in the connection parameters.

#include <cstdint>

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

}  // namespace oxshared

namespace oxhelper {
extern template class ReadOnlyObservableProperty<oxshared::TQualitySettingsStruct>;
extern template class ObservableProperty<oxshared::TQualitySettingsStruct>;
}  // namespace oxhelper
