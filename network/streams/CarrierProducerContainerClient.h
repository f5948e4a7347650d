#pragma once
// The carrier producers of a routed remote session on this device: the
// container that the network start installs as every session's. It hands the
// partner's and the router's UDP commands to the producer of their carrier:
//   41 CMD_DISCONNECT_SWITCHEDTOUDP, with "useUDP": to the UdpToPartner producer;
//   72 CMD_REQUEST_UDP_TO_ROUTER, with "UDPToRouter": to the UdpToRouter producer;
//   97 CMD_UDPFLOWCONTROL, with "useUDP" and unless the session is pinned to
//      another carrier: to the UdpToPartner producer;
// nothing when the session already has a live carrier of that type; without a
// producer (the session is asked for one) the command is dropped with a
// level-200 line. UdpToRouter, and UdpToPartner with "useUDP" (the hole
// puncher), get a started UdpCarrierProducerClient (its creator flag the
// request's: a partner's flow makes one with flag 0); every other type is
// refused with "cannot be requested" (200), and once the remote session is
// going every UDP type with "remote session gone" (200); neither throws.
//
// On the remote session's strand (the base posts there).

#include <memory>

#include "transport/carrier/CarrierProducerContainer.h"

namespace oxnetwork {

class CarrierProducerContainerClient : public oxasiolib::CarrierProducerContainer {
 public:
  static constexpr std::uint16_t kCmdDisconnectSwitchedToUdp = 41;
  static constexpr std::uint16_t kCmdRequestUdpToRouter = 72;
  static constexpr std::uint16_t kCmdUdpFlowControl = 97;

  using CarrierProducerContainer::CarrierProducerContainer;

  // The factory of the connections' remote sessions.
  static std::unique_ptr<oxasiolib::CarrierProducerContainer> Create(oxasiolib::IRemoteSession& session);
  // Makes Create the process's factory (the network start).
  static void Install();

 protected:
  std::shared_ptr<oxasiolib::CarrierProducer> CreateCarrierProducer(oxhelper::CarrierType role, bool flag) override;
  void ProcessCommand(const oxhelper::CCommand& command,
                      const std::shared_ptr<oxasiolib::IRemoteSession>& session) override;

 private:
  void PassCmdToCarrierProducer(const oxhelper::CCommand& command, oxhelper::CarrierType type,
                                const std::shared_ptr<oxasiolib::IRemoteSession>& session);
};

}  // namespace oxnetwork
