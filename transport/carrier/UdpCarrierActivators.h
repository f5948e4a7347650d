#pragma once
// The activators a UDP carrier producer reports with its carrier: what the
// session runs on the new carrier once it stored it in its container.
//   Default: the bandwidth estimator starts;
//   Supportive: the carrier becomes active (its heartbeat starts), then the estimator;
//   LegacyClientUdp: the container's legacy disconnect-switched-to-UDP rule
//     (with the graceful flag), then the estimator;
//   RequestSwitch: the container asks the partner to switch to the carrier's
//     role, then the estimator;
//   NoOp: nothing.
// Activators are values; the container may run one at any later time.

#include "transport/carrier/Carrier.h"

#include <memory>

namespace oxasiolib {

class CarrierContainer;

class DefaultCarrierActivator {
 public:
  explicit DefaultCarrierActivator(Carrier::EstimatorFactory factory) : m_factory(std::move(factory)) {}
  void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;

 protected:
  void StartEstimator(const std::shared_ptr<Carrier>& carrier) const;

 private:
  Carrier::EstimatorFactory m_factory;
};

class SupportiveCarrierActivator : public DefaultCarrierActivator {
 public:
  using DefaultCarrierActivator::DefaultCarrierActivator;
  void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;
};

class LegacyClientUdpCarrierActivator : public DefaultCarrierActivator {
 public:
  LegacyClientUdpCarrierActivator(Carrier::EstimatorFactory factory, bool graceful)
      : DefaultCarrierActivator(std::move(factory)), m_graceful(graceful) {}
  void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;

 private:
  bool m_graceful;
};

class RequestSwitchCarrierActivator : public DefaultCarrierActivator {
 public:
  using DefaultCarrierActivator::DefaultCarrierActivator;
  void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;
};

class NoOpCarrierActivator {
 public:
  void operator()(const std::shared_ptr<Carrier>&, CarrierContainer&) const {}
};

}  // namespace oxasiolib
