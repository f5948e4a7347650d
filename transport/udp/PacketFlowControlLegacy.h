#pragma once
// The flow control of a connection without reliability (the legacy
// generation every UDP connection starts with): nothing is numbered, held or
// sent again, and sending is always allowed.

#include "transport/udp/PacketFlowControlBase.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class PacketFlowControlLegacy : public PacketFlowControlBase {
 public:
  static std::shared_ptr<PacketFlowControlLegacy> Create(const Strand& strand);
  ~PacketFlowControlLegacy() override;

  UdpPacketNumber GetHighestSentPacketNumber() const override { return UdpPacketNumber::None(); }
  void Acknowledge(const UdpPacketNumber&) override {}
  std::uint32_t GetFreeSendCache() const override { return 0; }
  void UpdateMeasurements(const UdpPacketNumber&, const LinkMeasurementSummary&) override {}
  void Start() override {}
  void PrepareBufferForSend(const std::shared_ptr<IUdpCmdBuffer>&) override {}
  bool CanSend() override { return true; }
  void AssignPacketNumber(IUdpCmdBuffer&) override {}
  void HandleResendPackets(const oxhelper::CCommand&) override {}
  // An empty cache of capacity 0.
  std::shared_ptr<CUDPSendCache> CopySendCache() const override;

 private:
  explicit PacketFlowControlLegacy(const Strand& strand);
};

}  // namespace oxasiolib
