/*
 * Builds the pass-through loss control through a factory, because the private constructor keeps
 * creation under shared_ptr ownership, which shared_from_this in the base needs.
 */
#include "transport/udp/PacketLossControlLegacy.h"

#include "transport/udp/IUdpCmdBuffer.h"

namespace oxasiolib {

std::shared_ptr<PacketLossControlLegacy> PacketLossControlLegacy::Create(const Strand& strand) {
  return std::shared_ptr<PacketLossControlLegacy>(new PacketLossControlLegacy(strand));
}

PacketLossControlLegacy::PacketLossControlLegacy(const Strand& strand) : PacketLossControlBase(strand) {}

PacketLossControlLegacy::~PacketLossControlLegacy() = default;

}  // namespace oxasiolib
