#pragma once
// What a receive cache needs to know about the commands it holds: their
// priority, their number within the cache, and what happens to a datagram
// when the cache delivers it. One behaviour object per cache, made by the
// receive-cache factory from the cache's first datagram.

#include "transport/udp/UdpPacketNumber.h"

#include <cstdint>

namespace oxasiolib {

class IUdpCmdBuffer;

class ICCmdSpecificBehavior {
 public:
  virtual ~ICCmdSpecificBehavior();

  // Caches of a higher priority with datagrams waiting are served first.
  virtual std::int32_t GetPriority() const = 0;
  // Runs on a datagram as it is delivered.
  virtual void ExecuteCCmdSideEffects(IUdpCmdBuffer& datagram) const = 0;
  // The datagram's number within its cache. May throw
  // oxhelper::CCmdDataStreamException for a payload that is not readable.
  virtual UdpPacketNumber GetLocalId(const IUdpCmdBuffer& datagram) const = 0;
};

}  // namespace oxasiolib
