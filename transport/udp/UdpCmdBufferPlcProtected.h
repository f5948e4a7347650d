#pragma once
// A PLC datagram that protects its command (types 57 and 117): behind the
// PLC header the outer frame header 17 24 70 (CMD_UDP_PROTECTEDCCOMMAND,
// 112) with the outer length (inner frame + 4, uint16 LE), then the
// protection number uint32 LE; the payload is the inner command's frame. The
// header is 20 bytes, received and sent as the pieces 11, 5 and 4. The outer
// length limits the inner frame to 65531 bytes.

#include "transport/udp/UdpCmdBufferPlc.h"

#include <cstddef>
#include <cstdint>

namespace oxasiolib {

class UdpCmdBufferPlcProtected : public UdpCmdBufferPlc {
 public:
  static constexpr std::size_t kHeaderSize = 20;
  static constexpr std::uint16_t kOuterCommandType = 112;
  static constexpr std::uint32_t kMaxInnerFrameSize = 65531;

  // Empty; reserves 65535 bytes.
  UdpCmdBufferPlcProtected();
  // Reserves the size class of an inner frame of frameSize bytes, empty.
  explicit UdpCmdBufferPlcProtected(std::uint32_t frameSize);
  ~UdpCmdBufferPlcProtected() override;

  int GetKind() const override { return PlcProtected; }
  // The outer frame header, then as PLC. A frame above 65531 bytes is refused
  // with a level-400 line.
  bool SetCommand(const oxhelper::CCommand& command) override;
  std::uint16_t GetCCmdType() const override { return kOuterCommandType; }
  bool IsProtected() const override { return true; }
  void SetProtectionNumber(const UdpPacketNumber& number) override;
};

}  // namespace oxasiolib
