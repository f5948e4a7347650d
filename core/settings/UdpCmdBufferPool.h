#pragma once
// Reusable UDP datagram buffers of one kind, in two size classes: 1008 bytes
// (a frame that fits one small datagram) and 65535. The buffer factory takes a
// buffer from here before it makes a new one and returns each buffer when its
// handle is released. Each class is a last-in-first-out stack, so the buffer
// returned last (still warm in the cache) is handed out first.
//
// The pool holds at most 64 MiB of nominal capacity: a returned buffer is kept
// only while 65535 x (large count) + 1008 x (small count), counted before it is
// added, is below 67108864; otherwise it is released.
//
// Any thread may take and return buffers; the stacks are touched only under
// the pool mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/settings/UdpCmdBuffer.h"

namespace oxasiolib {

class UdpCmdBufferPool {
 public:
  static constexpr std::uint32_t kSmallCapacity = 1008;
  static constexpr std::uint32_t kLargeCapacity = 65535;
  static constexpr std::uint64_t kMaxPooledBytes = 67108864;

  UdpCmdBufferPool();
  UdpCmdBufferPool(const UdpCmdBufferPool&) = delete;
  UdpCmdBufferPool& operator=(const UdpCmdBufferPool&) = delete;
  ~UdpCmdBufferPool();

  // 1008 for a requested size of at most 1008 bytes, else 65535.
  static std::uint32_t GetSizeClass(std::uint32_t requestedSize);

  // The buffer of the size's class returned last; empty when that class holds
  // none (the other class is never consulted).
  std::shared_ptr<UdpCmdBuffer> Take(std::uint32_t requestedSize);
  // Clears the buffer and keeps it for reuse while the pool is below its limit.
  // An empty pointer is ignored.
  void Return(const std::shared_ptr<UdpCmdBuffer>& buffer);

  std::size_t GetSmallCount() const;
  std::size_t GetLargeCount() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::shared_ptr<UdpCmdBuffer>> m_small;
  std::deque<std::shared_ptr<UdpCmdBuffer>> m_large;
};

}  // namespace oxasiolib
