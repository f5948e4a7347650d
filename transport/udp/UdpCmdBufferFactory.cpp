/*
 * Serves buffers from the pools and makes new ones when a pool has none. CreateCmdBuffer and
 * CreateReceiveBuffer wrap the buffer in a handle that also holds a shared pointer to this
 * factory; the handle's destructor calls ReturnToPool, which closes the circle. The subclass
 * decides which pool serves a command type and which class a new buffer gets.
 */
#include "transport/udp/UdpCmdBufferFactory.h"

#include "core/commands/CCommand.h"
#include "transport/udp/UdpCmdBufferCommon.h"
#include "transport/udp/UdpCmdBufferHandle.h"
#include "transport/udp/UdpStatistics.h"

#include <utility>

namespace oxasiolib {

UdpCmdBufferFactory::UdpCmdBufferFactory(std::shared_ptr<UdpStatistics> statistics)
    : m_statistics(std::move(statistics)) {}

UdpCmdBufferFactory::~UdpCmdBufferFactory() = default;

std::shared_ptr<UdpCmdBufferCommon> UdpCmdBufferFactory::Take(int pool, std::uint32_t size) {
  // An index outside the three pools yields null, as does a pooled object of another class; the
  // callers then make a new buffer.
  if (pool < 0 || static_cast<std::size_t>(pool) >= m_pools.size()) return nullptr;
  return std::dynamic_pointer_cast<UdpCmdBufferCommon>(m_pools[static_cast<std::size_t>(pool)].Take(size));
}

void UdpCmdBufferFactory::CountNewBuffer() {
  if (m_statistics) m_statistics->Count(UdpStatistics::NewBuffer);
}

std::shared_ptr<IUdpCmdBuffer> UdpCmdBufferFactory::CreateCmdBuffer(const oxhelper::CCommand& command) {
  // Taken first, so that a factory without a shared owner throws before a buffer leaves its pool.
  std::shared_ptr<UdpCmdBufferFactory> self = shared_from_this();
  std::shared_ptr<UdpCmdBufferCommon> buffer = Take(GetPoolIndex(command.GetCommandType()), command.GetSizeV1());
  if (buffer) {
    if (!buffer->SetCommand(command)) {
      // No handle exists yet to return the buffer, so a refused command has to give it back here.
      ReturnToPool(std::move(buffer));
      return nullptr;
    }
  } else {
    CountNewBuffer();
    buffer = CreateBuffer(command);
    if (!buffer) return nullptr;
  }
  return std::make_shared<UdpCmdBufferHandle>(std::move(buffer), std::move(self));
}

std::shared_ptr<IUdpCmdBuffer> UdpCmdBufferFactory::CreateReceiveBuffer() {
  std::shared_ptr<UdpCmdBufferFactory> self = shared_from_this();
  std::shared_ptr<UdpCmdBufferCommon> buffer = Take(GetPoolIndex(0), UdpCmdBufferPool::kLargeCapacity);
  if (!buffer) {
    CountNewBuffer();
    buffer = CreateEmptyBuffer();
  }
  return std::make_shared<UdpCmdBufferHandle>(std::move(buffer), std::move(self));
}

void UdpCmdBufferFactory::ReturnToPool(std::shared_ptr<UdpCmdBufferCommon> buffer) {
  if (!buffer) return;
  const int kind = buffer->GetKind();
  if (kind < 0 || static_cast<std::size_t>(kind) >= m_pools.size()) return;
  m_pools[static_cast<std::size_t>(kind)].Return(buffer);
}

const UdpCmdBufferPool& UdpCmdBufferFactory::GetPool(int kind) const {
  return m_pools.at(static_cast<std::size_t>(kind));
}

}  // namespace oxasiolib
