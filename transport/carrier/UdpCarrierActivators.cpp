/*
 * Runs the first steps on a new carrier; the variants here differ in what they do before the
 * shared last step, which starts the bandwidth estimator if there is a carrier.
 */
#include "transport/carrier/UdpCarrierActivators.h"

#include "transport/carrier/CarrierContainer.h"

namespace oxasiolib {

void DefaultCarrierActivator::StartEstimator(const std::shared_ptr<Carrier>& carrier) const {
  if (carrier) carrier->StartBandwidthEstimator(m_factory);
}

void DefaultCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer&) const {
  StartEstimator(carrier);
}

void SupportiveCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer&) const {
  if (carrier) carrier->Activate();
  StartEstimator(carrier);
}

void LegacyClientUdpCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier,
                                                 CarrierContainer& container) const {
  // Runs without a check of the carrier, so a null one still triggers the container's rule and
  // only the estimator is skipped.
  container.ProcessDisconnectSwitchToUDP(m_graceful);
  StartEstimator(carrier);
}

void RequestSwitchCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier,
                                               CarrierContainer& container) const {
  if (carrier) container.RequestCarrierSwitch(carrier->GetCarrierType(), CarrierContainer::SwitchHandler());
  StartEstimator(carrier);
}

}  // namespace oxasiolib
