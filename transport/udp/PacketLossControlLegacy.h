#pragma once
// The loss control of a connection without reliability (the legacy
// generation every UDP connection starts with): datagrams pass unchanged,
// nothing is held, acknowledged or asked for again.

#include "transport/udp/PacketLossControlBase.h"

#include <memory>

namespace oxasiolib {

class PacketLossControlLegacy : public PacketLossControlBase {
 public:
  static std::shared_ptr<PacketLossControlLegacy> Create(const Strand& strand);
  ~PacketLossControlLegacy() override;

  UdpPacketNumber GetAckNumber() const override { return UdpPacketNumber::None(); }
  void Start() override {}
  std::shared_ptr<IUdpCmdBuffer> Process(std::shared_ptr<IUdpCmdBuffer> datagram) override { return datagram; }
  std::shared_ptr<IUdpCmdBuffer> TakeNextDeliverable() override { return nullptr; }

 private:
  explicit PacketLossControlLegacy(const Strand& strand);
};

}  // namespace oxasiolib
