#pragma once
// The behaviour of a data stream's cache (command types 107, 116, 118, 119):
// priority 0, datagrams ordered by the packet number of their data-stream
// header, nothing done on delivery.

#include "core/commands/CCmdDataStream.h"
#include "transport/udp/ICCmdSpecificBehavior.h"

namespace oxasiolib {

class CSpecificBehaviorDataStream : public ICCmdSpecificBehavior {
 public:
  ~CSpecificBehaviorDataStream() override;

  std::int32_t GetPriority() const override { return 0; }
  void ExecuteCCmdSideEffects(IUdpCmdBuffer&) const override {}
  // Throws oxhelper::CCmdDataStreamException when the payload holds no
  // readable data-stream header.
  UdpPacketNumber GetLocalId(const IUdpCmdBuffer& datagram) const override;

  // The data-stream header of the datagram's payload (a view into it); throws
  // oxhelper::CCmdDataStreamException when there is none to read.
  static oxhelper::CCmdDataStream ReadHeader(const IUdpCmdBuffer& datagram);
};

}  // namespace oxasiolib
