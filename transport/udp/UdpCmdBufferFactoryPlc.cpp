/*
 * Chooses between plain and protected PLC buffers by command type, both when a new buffer is made
 * and when a pool is picked.
 */
#include "transport/udp/UdpCmdBufferFactoryPlc.h"

#include "core/commands/CCommand.h"
#include "transport/udp/UdpCmdBufferPlc.h"
#include "transport/udp/UdpCmdBufferPlcProtected.h"

#include <utility>

namespace oxasiolib {

std::shared_ptr<UdpCmdBufferFactoryPlc> UdpCmdBufferFactoryPlc::Create(std::shared_ptr<UdpStatistics> statistics) {
  return std::make_shared<UdpCmdBufferFactoryPlc>(std::move(statistics));
}

UdpCmdBufferFactoryPlc::UdpCmdBufferFactoryPlc(std::shared_ptr<UdpStatistics> statistics)
    : UdpCmdBufferFactory(std::move(statistics)) {}

UdpCmdBufferFactoryPlc::~UdpCmdBufferFactoryPlc() = default;

std::shared_ptr<UdpCmdBufferCommon> UdpCmdBufferFactoryPlc::CreateBuffer(const oxhelper::CCommand& command) {
  std::shared_ptr<UdpCmdBufferCommon> buffer;
  // The test must match GetPoolIndex: buffers return to the pool of their kind, so a mismatch
  // would leave them where no command of that type looks.
  if (oxhelper::IsProtectedCommandType(command.GetCommandType())) {
    buffer = std::make_shared<UdpCmdBufferPlcProtected>(command.GetSizeV1());
  } else {
    buffer = std::make_shared<UdpCmdBufferPlc>(command.GetSizeV1());
  }
  if (!buffer->SetCommand(command)) return nullptr;
  return buffer;
}

std::shared_ptr<UdpCmdBufferCommon> UdpCmdBufferFactoryPlc::CreateEmptyBuffer() {
  return std::make_shared<UdpCmdBufferPlc>();
}

// Type 0, which the base passes for receive buffers, gives 1, the kind CreateEmptyBuffer makes;
// type 57 gives 2.
int UdpCmdBufferFactoryPlc::GetPoolIndex(std::uint16_t commandType) const {
  return oxhelper::IsProtectedCommandType(commandType) ? 2 : 1;
}

}  // namespace oxasiolib
