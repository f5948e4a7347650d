#pragma once
// A datagram with the PLC header (11 bytes): packet number uint32 (0 when the
// datagram is not numbered), acknowledgement number uint32 (the highest
// packet number the sender received without a gap), connection number
// uint16, flag byte (UdpDatagramFlags). Numbers are written from their value
// and read back as valid numbers: a header value 0 reads as the valid 0.

#include "transport/udp/UdpCmdBufferCommon.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace oxasiolib {

class UdpCmdBufferPlc : public UdpCmdBufferCommon {
 public:
  static constexpr std::size_t kHeaderSize = 11;
  static constexpr std::size_t kFlagsOffset = 10;

  // Empty; reserves 65535 bytes.
  UdpCmdBufferPlc();
  // Reserves the size class of a frame of frameSize bytes, empty.
  explicit UdpCmdBufferPlc(std::uint32_t frameSize);
  ~UdpCmdBufferPlc() override;

  int GetKind() const override { return Plc; }
  // The frame, then the command's flags as the flag byte; the numbers stay.
  bool SetCommand(const oxhelper::CCommand& command) override;
  // Zeroes the numbers, the connection number and the flags (and what a
  // subclass adds to the header).
  virtual void ResetHeader();

  UdpPacketNumber GetPacketNumber() const override;
  void SetPacketNumber(const UdpPacketNumber& number) override;
  UdpPacketNumber GetAckNumber() const override;
  void SetAckNumber(const UdpPacketNumber& number) override;
  bool IsProtected() const override;
  void SetProtectionNumber(const UdpPacketNumber&) override {}
  void AddFlags(std::uint8_t flags) override { Header()[kFlagsOffset] |= flags; }
  std::uint8_t GetFlags() const override { return Header()[kFlagsOffset]; }
  bool IsNumbered() const override { return (GetFlags() & UDPFLAG_NUMBERED) != 0; }
  bool IsUnnumbered() const override { return (GetFlags() & UDPFLAG_UNNUMBERED) != 0; }
  bool IsFirstPart() const override { return (GetFlags() & UDPFLAG_FIRST_PART) != 0; }
  bool IsLastPart() const override { return (GetFlags() & UDPFLAG_LAST_PART) != 0; }
  bool NeedsSendCache() const override { return IsNumbered() && !IsUnnumbered() && !IsBypass(); }
  bool IsProbeStart() const override { return (GetFlags() & UDPFLAG_PROBE_START) != 0; }
  bool IsProbeSecond() const override { return (GetFlags() & UDPFLAG_PROBE_SECOND) != 0; }

 protected:
  UdpCmdBufferPlc(std::initializer_list<std::size_t> headerPieces, std::uint32_t frameSize);
};

}  // namespace oxasiolib
