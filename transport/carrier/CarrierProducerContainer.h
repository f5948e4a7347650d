#pragma once
// The carrier producers of one remote session: at most one producer per role
// (0..3) with the handler of the request that started it. A request for a
// role that has a producer is refused (logged, its handler never runs); a
// role that cannot be produced is answered at once with no carrier. The
// producer's result goes to the request's handler once; its finished report
// frees the role. Entries are touched only on the session's strand: results
// and finished reports of producers are posted there.
//
// This base produces nothing; the session-setup layer derives the container
// that makes UDP carrier producers and installs its factory at start-up.
// Every session makes its container with Create.

#include "core/runtime/PlatformDescriptors.h"
#include "transport/carrier/CarrierProducer.h"

#include <array>
#include <functional>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class Carrier;
class IRemoteSession;

class CarrierProducerContainer {
 public:
  using Activator = CarrierProducer::Activator;
  using RequestHandler =
      std::function<void(oxhelper::CarrierType, const std::shared_ptr<Carrier>&, const Activator&)>;
  struct Entry {
    std::shared_ptr<CarrierProducer> producer;
    RequestHandler handler;
  };
  using Factory = std::function<std::unique_ptr<CarrierProducerContainer>(IRemoteSession&)>;

  // The session owns the container and outlives it.
  explicit CarrierProducerContainer(IRemoteSession& session);
  CarrierProducerContainer(const CarrierProducerContainer&) = delete;
  CarrierProducerContainer& operator=(const CarrierProducerContainer&) = delete;
  virtual ~CarrierProducerContainer();

  // The factory every session uses (an empty one restores the base container).
  static void SetFactory(Factory factory);
  static std::unique_ptr<CarrierProducerContainer> Create(IRemoteSession& session);

  // On the strand: starts a producer for the role (the flag goes to it).
  void RequestNewCarrier(oxhelper::CarrierType role, bool flag, RequestHandler handler);
  // Posts ProcessCommand with a copy of the command.
  void PostCommand(const oxhelper::CCommand& command);
  // Cancels every present producer; the entries wait for the finished reports.
  void CancelAll();
  // The role's entry, after asking the session for a producer when it has none.
  const Entry& GetOrRequestProducer(oxhelper::CarrierType role);
  // Posted: the request's handler gets the result; the producer stays.
  void OnProductionResult(CarrierProducer::ProductionResult result);
  // Posted: the role is free again; its handler is dropped, its producer cancelled.
  void OnProducerFinished(oxhelper::CarrierType role);

 protected:
  // None here (logged); subclasses make a started producer.
  virtual std::shared_ptr<CarrierProducer> CreateCarrierProducer(oxhelper::CarrierType role, bool flag);
  // Nothing here; subclasses pass commands to the producer of their role.
  virtual void ProcessCommand(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSession>& session);
  IRemoteSession& GetSession() const { return m_session; }

 private:
  template <class Operation>
  void PostOnStrand(Operation operation);

  static constexpr std::size_t kProducerRoleCount = 4;
  std::array<Entry, kProducerRoleCount> m_entries;
  IRemoteSession& m_session;
  // Expires with the container: what was posted for it finds it gone.
  const std::shared_ptr<char> m_lifetime = std::make_shared<char>();
};

}  // namespace oxasiolib
