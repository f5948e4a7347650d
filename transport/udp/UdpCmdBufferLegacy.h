#pragma once
// A datagram with the legacy header (3 bytes: connection number uint16 LE,
// reserved 0): what a connection made by hole punching sends until it
// switches to a transmission control. It has no packet or acknowledgement
// number and no flags: their getters answer none, 0 or false and their
// setters do nothing.

#include "transport/udp/UdpCmdBufferCommon.h"

#include <cstdint>

namespace oxasiolib {

class UdpCmdBufferLegacy : public UdpCmdBufferCommon {
 public:
  static constexpr std::size_t kHeaderSize = 3;

  // Empty; reserves 65535 bytes.
  UdpCmdBufferLegacy();
  // Reserves the size class of a frame of frameSize bytes, empty.
  explicit UdpCmdBufferLegacy(std::uint32_t frameSize);
  ~UdpCmdBufferLegacy() override;

  int GetKind() const override { return Legacy; }
  // Connection number and reserved byte 0, then the frame.
  bool SetCommand(const oxhelper::CCommand& command) override;

  UdpPacketNumber GetPacketNumber() const override { return UdpPacketNumber::None(); }
  void SetPacketNumber(const UdpPacketNumber&) override {}
  UdpPacketNumber GetAckNumber() const override { return UdpPacketNumber::None(); }
  void SetAckNumber(const UdpPacketNumber&) override {}
  bool IsProtected() const override { return false; }
  void SetProtectionNumber(const UdpPacketNumber&) override {}
  void AddFlags(std::uint8_t) override {}
  std::uint8_t GetFlags() const override { return 0; }
  bool IsNumbered() const override { return false; }
  bool IsUnnumbered() const override { return false; }
  bool IsFirstPart() const override { return false; }
  bool IsLastPart() const override { return false; }
  bool NeedsSendCache() const override { return false; }
  bool IsProbeStart() const override { return false; }
  bool IsProbeSecond() const override { return false; }
};

}  // namespace oxasiolib
