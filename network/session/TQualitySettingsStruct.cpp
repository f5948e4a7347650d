#include "network/session/TQualitySettingsStruct.h"

#include <cstdint>

namespace oxshared {

namespace {

void TakeUInt(const oxhelper::BCommand& command, std::uint8_t id, std::int32_t& field) {
  if (const auto [found, value] = command.GetParamUInt(id); found != 0) field = static_cast<std::int32_t>(value);
}

void TakeBool(const oxhelper::BCommand& command, std::uint8_t id, bool& field, bool inverted = false) {
  if (const auto [found, value] = command.GetParamBool(id); found != 0) field = inverted ? !value : value;
}

}  // namespace

void ReadQualityFromDisplayParams(const oxhelper::BCommand& command, TQualitySettingsStruct& settings) {
  settings.colors = static_cast<std::int32_t>(command.GetParamUInt(2).second);
  settings.compression = static_cast<std::int32_t>(command.GetParamUInt(6).second);
  TakeUInt(command, 16, settings.qualityMode);
  TakeBool(command, 17, settings.removeWallpaper);
  TakeBool(command, 18, settings.useHooks);
  TakeBool(command, 19, settings.useAeroGlass);
  TakeBool(command, 21, settings.disableGuiAnimations, true);
  TakeBool(command, 22, settings.useVideoCodec);
}

void ReadQualityFromConnectionInfo(const oxhelper::BCommand& command, TQualitySettingsStruct& settings) {
  TakeUInt(command, 10, settings.qualityMode);
  TakeUInt(command, 2, settings.colors);
  TakeUInt(command, 4, settings.compression);
  TakeBool(command, 3, settings.removeWallpaper);
  TakeBool(command, 11, settings.useHooks);
  TakeBool(command, 12, settings.useAeroGlass);
  TakeBool(command, 49, settings.disableGuiAnimations);
  TakeBool(command, 67, settings.useVideoCodec);
}

}  // namespace oxshared

namespace oxhelper {
template class ReadOnlyObservableProperty<oxshared::TQualitySettingsStruct>;
template class ObservableProperty<oxshared::TQualitySettingsStruct>;
}  // namespace oxhelper
