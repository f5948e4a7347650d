#pragma once
// The connection indicator: from the ID-label content, the buddy online state
// and whether state 1 (connecting to the master) is active, it writes
// "CGSTrayState":
//   buddy != 0 and label 1 -> buddy; else state 1 active -> 1;
//   else label 1 or 2 -> 0; else 2.

#include <cstdint>

#include "gui/state/CGUIState.h"

namespace oxgui {

class CTrayIconState : public CGUIState {
 public:
  explicit CTrayIconState(GUIStateEnvironment environment = {});

  void Initialize(CGUIStateManager& manager) override;

  // The indicator for the three inputs.
  static std::int32_t TrayStateFor(std::int32_t label, std::int32_t buddy, bool connecting);

 protected:
  void UpdateImpl() override;

 private:
  // The last inputs read (on the strand).
  std::int32_t m_label = 0;
  std::int32_t m_buddy = 0;
  bool m_connecting = false;
};

}  // namespace oxgui
