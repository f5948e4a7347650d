#pragma once
// Makes and recycles the datagram buffers of one UDP connection. Buffers live
// in three pools, one per buffer kind (0 legacy, 1 PLC, 2 PLC protected),
// each in two size classes (1008 and 65535 bytes, core/settings'
// UdpCmdBufferPool): a buffer is taken from its pool before a new one is
// made, and every new one counts "nb" in the connection's statistics. Buffers
// are handed out in a UdpCmdBufferHandle, which returns them here when it
// goes; a handle keeps the factory alive, so the factory must be owned by a
// shared pointer (making a buffer otherwise throws std::bad_weak_ptr).
//
// Any thread may make and return buffers: each pool has its own mutex.

#include "core/settings/UdpCmdBufferPool.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <array>
#include <cstdint>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class UdpCmdBufferCommon;
class UdpStatistics;

class UdpCmdBufferFactory : public std::enable_shared_from_this<UdpCmdBufferFactory> {
 public:
  UdpCmdBufferFactory(const UdpCmdBufferFactory&) = delete;
  UdpCmdBufferFactory& operator=(const UdpCmdBufferFactory&) = delete;
  virtual ~UdpCmdBufferFactory();

  // A new buffer of this factory's kind for the command, filled; empty when
  // the command does not fit a frame.
  virtual std::shared_ptr<UdpCmdBufferCommon> CreateBuffer(const oxhelper::CCommand& command) = 0;
  // A new empty buffer to receive a datagram into (65535 bytes reserved).
  virtual std::shared_ptr<UdpCmdBufferCommon> CreateEmptyBuffer() = 0;
  // The pool of a command type's buffers.
  virtual int GetPoolIndex(std::uint16_t commandType) const = 0;

  // A handle holding a buffer filled with the command: pooled when its pool
  // and size class hold one, else new. Empty when the command does not fit a
  // frame (the frame writer logs why).
  std::shared_ptr<IUdpCmdBuffer> CreateCmdBuffer(const oxhelper::CCommand& command);
  // A handle holding an empty buffer of the large class to receive one
  // datagram into.
  std::shared_ptr<IUdpCmdBuffer> CreateReceiveBuffer();
  // Takes a buffer back into the pool of its kind (see UdpCmdBufferPool).
  void ReturnToPool(std::shared_ptr<UdpCmdBufferCommon> buffer);

  // The pool of a kind, for looking at its counts.
  const UdpCmdBufferPool& GetPool(int kind) const;

 protected:
  // Counts new buffers in the statistics (none: nothing is counted).
  explicit UdpCmdBufferFactory(std::shared_ptr<UdpStatistics> statistics);

 private:
  std::shared_ptr<UdpCmdBufferCommon> Take(int pool, std::uint32_t size);
  void CountNewBuffer();

  const std::shared_ptr<UdpStatistics> m_statistics;
  std::array<UdpCmdBufferPool, 3> m_pools;
};

}  // namespace oxasiolib
