/*
 * Supplies the creation and the send-cache copy of the flow control that holds nothing; callers of
 * CopySendCache get a fresh cache each time, so they need no null test.
 */
#include "transport/udp/PacketFlowControlLegacy.h"

#include "transport/udp/CUDPSendCache.h"

namespace oxasiolib {

std::shared_ptr<PacketFlowControlLegacy> PacketFlowControlLegacy::Create(const Strand& strand) {
  return std::shared_ptr<PacketFlowControlLegacy>(new PacketFlowControlLegacy(strand));
}

PacketFlowControlLegacy::PacketFlowControlLegacy(const Strand& strand) : PacketFlowControlBase(strand) {}

PacketFlowControlLegacy::~PacketFlowControlLegacy() = default;

std::shared_ptr<CUDPSendCache> PacketFlowControlLegacy::CopySendCache() const {
  return std::make_shared<CUDPSendCache>(0);
}

}  // namespace oxasiolib
