#pragma once
// What the UDP transmission control fills when its carrier ends: the
// datagrams the peer has not acknowledged, keyed by packet number, and the
// acknowledgement number of this side. The carrier's collector implements
// it.

#include "transport/udp/UdpPacketNumber.h"

#include <memory>

namespace oxasiolib {

class IUdpCmdBuffer;

class IUnacknowledgedSink {
 public:
  virtual ~IUnacknowledgedSink();

  virtual void AddUnacknowledged(const UdpPacketNumber& n, std::shared_ptr<IUdpCmdBuffer> buffer) = 0;
  virtual void SetAcknowledgementNumber(const UdpPacketNumber& n) = 0;
};

}  // namespace oxasiolib
