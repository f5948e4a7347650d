/*
 * Lends out and takes back shared datagram buffers through two stacks, chosen by size class; when
 * Take returns null, the caller has to obtain a buffer elsewhere.
 */
#include "core/settings/UdpCmdBufferPool.h"

namespace oxasiolib {

UdpCmdBufferPool::UdpCmdBufferPool() = default;
UdpCmdBufferPool::~UdpCmdBufferPool() = default;

std::uint32_t UdpCmdBufferPool::GetSizeClass(std::uint32_t requestedSize) {
  return requestedSize <= kSmallCapacity ? kSmallCapacity : kLargeCapacity;
}

std::shared_ptr<UdpCmdBuffer> UdpCmdBufferPool::Take(std::uint32_t requestedSize) {
  std::lock_guard lock(m_mutex);
  auto& stack = requestedSize <= kSmallCapacity ? m_small : m_large;
  if (stack.empty()) return nullptr;
  std::shared_ptr<UdpCmdBuffer> buffer = std::move(stack.back());
  stack.pop_back();
  return buffer;
}

void UdpCmdBufferPool::Return(const std::shared_ptr<UdpCmdBuffer>& buffer) {
  if (!buffer) return;
  const std::uint32_t capacity = buffer->GetReservedCapacity();
  // Done before locking, so destructors of captured handler state do not run under the pool mutex.
  buffer->Clear();
  std::lock_guard lock(m_mutex);
  const std::uint64_t held = std::uint64_t{kLargeCapacity} * m_large.size() + std::uint64_t{kSmallCapacity} * m_small.size();
  // The total can pass the limit by part of one buffer: 1024 large ones make 67107840, so a 1025th
  // is still kept.
  if (held >= kMaxPooledBytes) return;
  (capacity <= kSmallCapacity ? m_small : m_large).push_back(buffer);
}

std::size_t UdpCmdBufferPool::GetSmallCount() const {
  std::lock_guard lock(m_mutex);
  return m_small.size();
}

std::size_t UdpCmdBufferPool::GetLargeCount() const {
  std::lock_guard lock(m_mutex);
  return m_large.size();
}

}  // namespace oxasiolib
