#pragma once
// What a connection's flow control asks of its packet loss control: the
// acknowledgement number that goes into every datagram it sends.

#include "transport/udp/UdpPacketNumber.h"

namespace oxasiolib {

class IPacketLossControlAccess {
 public:
  virtual ~IPacketLossControlAccess();

  // The highest packet number received without a gap before it; none while
  // nothing has been received (and for the legacy control).
  virtual UdpPacketNumber GetAckNumber() const = 0;
};

}  // namespace oxasiolib
