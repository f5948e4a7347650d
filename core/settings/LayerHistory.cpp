/*
 * A layer's background colour is saved on the layer itself, so this class holds no state of its
 * own. Recording comes first and restoring uses the record up, so a second restore changes
 * nothing.
 */
#include "core/settings/LayerHistory.h"

#include <any>
#include <utility>

RecordedBackgroundColorValue CALayerHistory::oldBackgroundColorValue(const oxplatform::Layer& layer) {
  const std::any object = layer.associatedObject(kOldBackgroundColorValueKey);
  // The pointer form of any_cast gives null for an empty or differently typed object instead of
  // throwing.
  const auto* value = std::any_cast<RecordedBackgroundColorValue>(&object);
  return value ? *value : nullptr;
}

void CALayerHistory::setOldBackgroundColorValue(oxplatform::Layer& layer, RecordedBackgroundColorValue value) {
  if (value) {
    layer.setAssociatedObject(kOldBackgroundColorValueKey, std::move(value));
  } else {
    layer.setAssociatedObject(kOldBackgroundColorValueKey, std::any());
  }
}

void CALayerHistory::recordCurrentBackgroundColorState(oxplatform::Layer& layer) {
  RecordedBackgroundColor record;
  record.color = layer.backgroundColor();
  // A record is stored even when the layer has no colour, which keeps "recorded, no colour" apart
  // from "not recorded" (null).
  setOldBackgroundColorValue(layer, std::make_shared<const RecordedBackgroundColor>(std::move(record)));
}

bool CALayerHistory::didRecordBackgroundColorState(const oxplatform::Layer& layer) {
  return oldBackgroundColorValue(layer) != nullptr;
}

void CALayerHistory::restoreLastBackgroundColorState(oxplatform::Layer& layer) {
  const RecordedBackgroundColorValue value = oldBackgroundColorValue(layer);
  if (!value) return;
  layer.setBackgroundColor(value->color);
  setOldBackgroundColorValue(layer, nullptr);
}
