#pragma once
// The network side's GUI-state beacon: shows its state on the GUI process
// (process type 2) of one OS session, through the command channel's hub,
// for as long as it is active; nothing is sent while no hub exists.

#include "gui/beacon/CGUIStateBeacon.h"

#include <cstdint>

namespace oxnetwork {

class CGUIStateBeaconNetwork final : public oxclientbase::CGUIStateBeacon {
 public:
  // Sends the state as active at once when `active`.
  CGUIStateBeaconNetwork(std::int32_t stateId, std::int32_t value, std::int32_t session, bool active);
  // Deactivates (sending when it was active).
  ~CGUIStateBeaconNetwork() override;

 private:
  void SendGUIStateCommand(const oxhelper::BCommand& command) override;

  const std::int32_t m_session;
};

}  // namespace oxnetwork
