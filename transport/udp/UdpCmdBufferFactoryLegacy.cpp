/*
 * Supplies the legacy buffers that the base factory hands out when its pool is empty.
 */
#include "transport/udp/UdpCmdBufferFactoryLegacy.h"

#include "core/commands/CCommand.h"
#include "transport/udp/UdpCmdBufferLegacy.h"

#include <utility>

namespace oxasiolib {

std::shared_ptr<UdpCmdBufferFactoryLegacy> UdpCmdBufferFactoryLegacy::Create(
    std::shared_ptr<UdpStatistics> statistics) {
  // make_shared gives the shared owner that shared_from_this needs in the base class, and it needs
  // the constructor to be public.
  return std::make_shared<UdpCmdBufferFactoryLegacy>(std::move(statistics));
}

UdpCmdBufferFactoryLegacy::UdpCmdBufferFactoryLegacy(std::shared_ptr<UdpStatistics> statistics)
    : UdpCmdBufferFactory(std::move(statistics)) {}

UdpCmdBufferFactoryLegacy::~UdpCmdBufferFactoryLegacy() = default;

std::shared_ptr<UdpCmdBufferCommon> UdpCmdBufferFactoryLegacy::CreateBuffer(const oxhelper::CCommand& command) {
  auto buffer = std::make_shared<UdpCmdBufferLegacy>(command.GetSizeV1());
  // A refused command drops the new buffer here; it never reaches the pool.
  if (!buffer->SetCommand(command)) return nullptr;
  return buffer;
}

std::shared_ptr<UdpCmdBufferCommon> UdpCmdBufferFactoryLegacy::CreateEmptyBuffer() {
  return std::make_shared<UdpCmdBufferLegacy>();
}

}  // namespace oxasiolib
