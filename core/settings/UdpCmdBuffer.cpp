/*
 * Keeps a datagram buffer's fixed capacity class together with the per-command state that Clear
 * resets before reuse.
 */
#include "core/settings/UdpCmdBuffer.h"

#include <utility>

#include "core/settings/UdpCmdBufferPool.h"

namespace oxasiolib {

UdpCmdBuffer::UdpCmdBuffer(std::uint32_t requestedSize)
    : m_reservedCapacity(UdpCmdBufferPool::GetSizeClass(requestedSize)) {}

UdpCmdBuffer::~UdpCmdBuffer() = default;

std::uint32_t UdpCmdBuffer::GetReservedCapacity() const { return m_reservedCapacity; }

void UdpCmdBuffer::Clear() {
  m_bypass = false;
  // Assigning null destroys the stored callable, so whatever it captured is let go here.
  m_sentHandler = nullptr;
  m_acknowledgedHandler = nullptr;
}

void UdpCmdBuffer::SetHandlers(CompletionHandler sent, CompletionHandler acknowledged) {
  m_sentHandler = std::move(sent);
  m_acknowledgedHandler = std::move(acknowledged);
}

}  // namespace oxasiolib
