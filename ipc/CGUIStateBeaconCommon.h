#pragma once
// The shared layer's GUI-state beacon: shows its state on the GUI process
// (process type 2) through the process's client endpoint of the command
// channel, for as long as it is active. The login uses it for "incoming
// connection" (created inactive, switched on later) and "waiting for
// authentication" (created active). Nothing is sent while the process has no
// client endpoint; no answer is awaited.

#include "gui/beacon/CGUIStateBeacon.h"

#include <cstdint>

namespace oxshared {

class CGUIStateBeaconCommon final : public oxclientbase::CGUIStateBeacon {
 public:
  // Sends the state as active at once when `active`.
  CGUIStateBeaconCommon(std::int32_t stateId, std::int32_t value, bool active);
  // Deactivates (sending when it was active).
  ~CGUIStateBeaconCommon() override;

 private:
  void SendGUIStateCommand(const oxhelper::BCommand& command) override;
};

}  // namespace oxshared
