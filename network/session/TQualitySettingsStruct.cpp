#include "network/session/TQualitySettingsStruct.h"

namespace oxhelper {
template class ReadOnlyObservableProperty<oxshared::TQualitySettingsStruct>;
template class ObservableProperty<oxshared::TQualitySettingsStruct>;
}  // namespace oxhelper
