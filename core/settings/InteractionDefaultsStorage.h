#pragma once
// The meeting interaction defaults as settings: the type and the seven custom
// access values, each an int32 under its key of the group
// "InteractionDefaults".

#include "core/settings/ISettingsConverter.h"
#include "participants/records/CInteractionDefaults.h"

namespace oxshared {

class InteractionDefaultsStorage : public oxclientbase::CInteractionDefaults {
 public:
  using CInteractionDefaults::CInteractionDefaults;
  explicit InteractionDefaultsStorage(const oxclientbase::CInteractionDefaults& values)
      : CInteractionDefaults(values) {}

  // "InteractionDefaults\Meeting_ID_InteractionDefaultsType".
  void StoreType(oxhelper::SettingsConversionEntries& dictionary, bool enforce = false) const;
  // The seven "InteractionDefaults\Meeting_ID_Custom_...Access" values.
  static void StoreValues(const oxclientbase::CInteractionDefaults& values,
                          oxhelper::SettingsConversionEntries& dictionary, bool enforce = false);
};

}  // namespace oxshared
