#pragma once
// Remembers a layer's background colour so that it can be put back after the
// screen grabber made the layer opaque. The remembered colour is kept as an
// object associated with the layer under "oldBackgroundColorValue".
#include "platform/Layer.h"

#include <memory>

// The remembered colour (none when the layer had no background colour).
struct RecordedBackgroundColor {
  oxplatform::ColorRef color;
};
using RecordedBackgroundColorValue = std::shared_ptr<const RecordedBackgroundColor>;

class CALayerHistory {
 public:
  static constexpr const char* kOldBackgroundColorValueKey = "oldBackgroundColorValue";

  // The associated object; null when none is set.
  static RecordedBackgroundColorValue oldBackgroundColorValue(const oxplatform::Layer& layer);
  // Sets the associated object; null clears it.
  static void setOldBackgroundColorValue(oxplatform::Layer& layer, RecordedBackgroundColorValue value);

  // Keeps the current background colour, replacing what was kept before.
  static void recordCurrentBackgroundColorState(oxplatform::Layer& layer);
  static bool didRecordBackgroundColorState(const oxplatform::Layer& layer);
  // Puts the kept colour back and forgets it; nothing happens when none is kept.
  static void restoreLastBackgroundColorState(oxplatform::Layer& layer);
};
