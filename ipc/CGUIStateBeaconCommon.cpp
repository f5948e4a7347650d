/*
 * Passes GUI state commands to the process's shared channel endpoint, and does nothing when there
 * is none. The beacon is set active or inactive on construction and inactive on destruction.
 */
#include "ipc/CGUIStateBeaconCommon.h"

#include <memory>

#include "ipc/InterProcessBase.h"

namespace oxshared {
namespace {
constexpr std::uint32_t kBeaconGuiProcess = 2;
}  // namespace

CGUIStateBeaconCommon::CGUIStateBeaconCommon(std::int32_t stateId, std::int32_t value, bool active)
    : CGUIStateBeacon(stateId, value) {
  SetActive(active);
}

CGUIStateBeaconCommon::~CGUIStateBeaconCommon() { SetActive(false); }

void CGUIStateBeaconCommon::SendGUIStateCommand(const oxhelper::BCommand& command) {
  if (const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint =
          oxinterprocessbase::InterProcessBase::GetSharedInstance()) {
    // SendCommand gets a copy, so the caller's const command stays unchanged.
    oxhelper::BCommand copy(command);
    endpoint->SendCommand(copy, kBeaconGuiProcess);
  }
}

}  // namespace oxshared
