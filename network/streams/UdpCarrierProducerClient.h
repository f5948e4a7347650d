#pragma once
// The UDP carrier producer of a routed session on this device: Create makes
// the producer, installs the connector of the role and starts it. The
// estimator factory is the session record's (none when the session has no
// routing handler). UdpToRouter gets the UDP-to-router connector,
// UdpToPartner the hole puncher; no other role can be made.

#include "transport/carrier/UdpCarrierProducer.h"

#include <memory>

namespace oxnetwork {

class UdpCarrierProducerClient : public oxasiolib::UdpCarrierProducer {
 public:
  using UdpCarrierProducer::UdpCarrierProducer;

  // A started producer of the role, or none for a role it cannot make.
  static std::shared_ptr<UdpCarrierProducerClient> Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session,
                                                          oxhelper::CarrierType role, bool creatorFlag,
                                                          ResultHandler resultHandler, FinishedHandler finishedHandler);
};

}  // namespace oxnetwork
