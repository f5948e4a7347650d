/*
 * Builds a legacy datagram: the zeroed 3-byte header, then the command's frame in the payload.
 */
#include "transport/udp/UdpCmdBufferLegacy.h"

#include "core/commands/CCommand.h"
#include "core/settings/UdpCmdBufferPool.h"

namespace oxasiolib {

UdpCmdBufferLegacy::UdpCmdBufferLegacy() : UdpCmdBufferLegacy(UdpCmdBufferPool::kLargeCapacity) {}

UdpCmdBufferLegacy::UdpCmdBufferLegacy(std::uint32_t frameSize) : UdpCmdBufferCommon({kHeaderSize}, 0, frameSize) {}

UdpCmdBufferLegacy::~UdpCmdBufferLegacy() = default;

bool UdpCmdBufferLegacy::SetCommand(const oxhelper::CCommand& command) {
  // This wipes the connection number too, so it has to be set after SetCommand.
  ZeroHeader();
  return AppendFrame(command);
}

}  // namespace oxasiolib
