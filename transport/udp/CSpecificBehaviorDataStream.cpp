/*
 * Reads a datagram's ordering number from its data-stream header, which is parsed afresh from the
 * payload on each call.
 */
#include "transport/udp/CSpecificBehaviorDataStream.h"

#include "transport/udp/IUdpCmdBuffer.h"

namespace oxasiolib {

CSpecificBehaviorDataStream::~CSpecificBehaviorDataStream() = default;

UdpPacketNumber CSpecificBehaviorDataStream::GetLocalId(const IUdpCmdBuffer& datagram) const {
  return UdpPacketNumber(ReadHeader(datagram).GetPacketNumber());
}

// The header refers to the datagram's own bytes, so the datagram has to outlive the returned
// object.
oxhelper::CCmdDataStream CSpecificBehaviorDataStream::ReadHeader(const IUdpCmdBuffer& datagram) {
  const auto payload = datagram.GetStreamBuf().data();
  return oxhelper::CCmdDataStream(static_cast<const std::uint8_t*>(payload.data()),
                                  static_cast<std::uint32_t>(payload.size()));
}

}  // namespace oxasiolib
