/*
 * Stores the can-send callback and the loss control on behalf of every flow control generation,
 * and calls the callback when sending may resume.
 */
#include "transport/udp/PacketFlowControlBase.h"

#include "transport/udp/IPacketLossControlAccess.h"

#include <utility>

namespace oxasiolib {

PacketFlowControlBase::PacketFlowControlBase(const Strand& strand) : m_strand(strand) {}

PacketFlowControlBase::~PacketFlowControlBase() = default;

// If the callback or the loss control holds this object, dropping them here breaks the ownership
// cycle.
void PacketFlowControlBase::Shutdown() {
  m_canSendCallback = nullptr;
  m_lossControl.reset();
}

void PacketFlowControlBase::SetCanSendCallback(CanSendCallback callback) { m_canSendCallback = std::move(callback); }

void PacketFlowControlBase::SetPacketLossControl(std::shared_ptr<IPacketLossControlAccess> lossControl) {
  m_lossControl = std::move(lossControl);
}

void PacketFlowControlBase::NotifyCanSend() {
  // A copy: the callback may replace itself.
  if (CanSendCallback callback = m_canSendCallback) callback();
}

}  // namespace oxasiolib
