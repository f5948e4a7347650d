/*
 * Builds a running UDP producer in one call: the role is checked, the session's bandwidth
 * estimators are looked up, and the connector that fits the role is installed before the start.
 */
#include "network/streams/UdpCarrierProducerClient.h"

#include "network/routing/CommandHandlerRouting.h"
#include "network/session/OXSessionInformation.h"
#include "network/udp/UdpHolePuncher.h"
#include "network/udp/UdpToRouterConnector.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/io_context.hpp>

#include <utility>

namespace oxnetwork {

std::shared_ptr<UdpCarrierProducerClient> UdpCarrierProducerClient::Create(
    const std::shared_ptr<oxasiolib::IRemoteSession>& session, oxhelper::CarrierType role, bool creatorFlag,
    ResultHandler resultHandler, FinishedHandler finishedHandler) {
  // Past this check the role is one of two, so the else branch below can only mean UdpToPartner.
  if (!session || (role != oxhelper::CarrierType::UdpToRouter && role != oxhelper::CarrierType::UdpToPartner)) {
    return nullptr;
  }
  oxasiolib::Carrier::EstimatorFactory estimators;
  // The cast gives null for another handler type or no handler; the factory then stays empty and
  // creation goes on.
  if (auto* routing = dynamic_cast<CommandHandlerRouting*>(session->GetCommandHandler())) {
    if (const std::shared_ptr<OXSessionInformation> information = routing->GetSessionInformation()) {
      estimators = information->bandwidthEstimatorFactory;
    }
  }
  auto producer = std::make_shared<UdpCarrierProducerClient>(session, std::move(resultHandler),
                                                             std::move(finishedHandler), std::move(estimators),
                                                             creatorFlag);
  // The connector gets the io_context beneath the session's strand, not the strand itself.
  boost::asio::io_context& io = session->GetStrand().get_inner_executor().context();
  if (role == oxhelper::CarrierType::UdpToRouter) {
    producer->SetConnector(UdpToRouterConnector::Create(io), role);
  } else {
    producer->SetConnector(UdpHolePuncher::Create(io), role);
  }
  producer->Start();
  return producer;
}

}  // namespace oxnetwork
