#pragma once
// An event's property as the kind it must be: a value stored as another kind
// (an int where a bool is meant) counts as absent.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/settings/EventValues.h"

namespace oxgui {

// `Value` is one of the event value classes (CEventValueInt, CEventValueBool, ...).
template <typename Value>
std::optional<typename Value::ValueType> TypedEventProperty(const oxshared::CEventProperties& properties,
                                                            std::int32_t id) {
  const std::shared_ptr<oxshared::IEventValue> value = properties.GetValue(id);
  if (!value || value->GetKind() != Value::kKind) return std::nullopt;
  return static_cast<const Value&>(*value).GetValue();
}

}  // namespace oxgui
