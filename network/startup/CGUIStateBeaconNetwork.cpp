#include "network/startup/CGUIStateBeaconNetwork.h"

#include "core/settings/IMachineSettingsServices.h"

#include <memory>

namespace oxnetwork {

CGUIStateBeaconNetwork::CGUIStateBeaconNetwork(std::int32_t stateId, std::int32_t value, std::int32_t session,
                                               bool active)
    : CGUIStateBeacon(stateId, value), m_session(session) {
  SetActive(active);
}

CGUIStateBeaconNetwork::~CGUIStateBeaconNetwork() { SetActive(false); }

void CGUIStateBeaconNetwork::SendGUIStateCommand(const oxhelper::BCommand& command) {
  if (std::shared_ptr<IInterProcessHub> hub = GetInterProcessHub()) {
    hub->SendCommand(std::make_shared<oxhelper::BCommand>(command), 2, m_session);
  }
}

}  // namespace oxnetwork
