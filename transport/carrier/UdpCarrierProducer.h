#pragma once
// The producer of a UDP carrier (UdpToPartner through the hole puncher,
// UdpToRouter through the UDP-to-router connector): Start creates and starts
// the connector with the request's creator flag; the connector's result
// becomes a carrier (only on success; creation flag true unless the partner
// announced that it prepares the switch) bound to the connection, reported
// with its activator, first match:
//   the connection's heartbeat is disabled (a legacy partner): legacy client;
//   UdpToRouter: supportive;
//   UdpToPartner, success after the prepare-switch announcement: request switch;
//   UdpToPartner otherwise: default;
//   any other role: a level-400 line and the no-op activator.
// The connector's finished notice tells the container that the role is free.
// The producer holds itself through the callbacks until both have run.

#include "core/runtime/DeadlineTimer.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierProducer.h"
#include "transport/udp/UdpConnectionCreatorFrontend.h"

#include <memory>

namespace oxasiolib {

class CUdpConnection;

class UdpCarrierProducer : public CarrierProducer, public std::enable_shared_from_this<UdpCarrierProducer> {
 public:
  UdpCarrierProducer(std::shared_ptr<IRemoteSession> session, ResultHandler resultHandler,
                     FinishedHandler finishedHandler, Carrier::EstimatorFactory estimatorFactory, bool creatorFlag,
                     oxhelper::DeadlineTimerFactory timers = {});
  ~UdpCarrierProducer() override;

  // Before Start.
  void SetConnector(std::unique_ptr<UdpConnectionCreatorFrontend> connector, oxhelper::CarrierType role);

  void ProcessCommand(const oxhelper::CCommand& command) override;
  void Start() override;
  void Stop() override;

  void HandleHolePunchingResult(ConnectResult result, bool prepareSwitchReceived,
                                const std::shared_ptr<CUdpConnection>& connection);

 private:
  Activator ChooseActivator(ConnectResult result, bool prepareSwitchReceived,
                            const std::shared_ptr<CUdpConnection>& connection) const;

  std::unique_ptr<UdpConnectionCreatorFrontend> m_connector;
  oxhelper::CarrierType m_role = oxhelper::CarrierType::None;
  Carrier::EstimatorFactory m_estimatorFactory;
  const bool m_creatorFlag;
  const oxhelper::DeadlineTimerFactory m_timers;
};

}  // namespace oxasiolib
