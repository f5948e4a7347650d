#pragma once
// The behaviour of the protected commands' cache (type 112, whose data is a
// protection number uint32 LE and the inner command's V1 frame): priority 1,
// datagrams ordered by their protection number, and on delivery the outer
// frame header and the protection number (9 bytes) are cut off, so that the
// inner command remains.

#include "transport/udp/ICCmdSpecificBehavior.h"

namespace oxasiolib {

class CSpecificBehaviorProtected : public ICCmdSpecificBehavior {
 public:
  ~CSpecificBehaviorProtected() override;

  std::int32_t GetPriority() const override { return 1; }
  // A payload of more than 8 bytes that begins with 17 24 loses its first 9;
  // one of 8 bytes or fewer is left as it is, with a level-300 line.
  void ExecuteCCmdSideEffects(IUdpCmdBuffer& datagram) const override;
  // The protection number (payload offset 5); none for a payload under 9 bytes.
  UdpPacketNumber GetLocalId(const IUdpCmdBuffer& datagram) const override;
};

}  // namespace oxasiolib
