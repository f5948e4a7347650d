#pragma once
// A carrier producer works on one further carrier of a remote session (one
// that takes time to come into being, as a UDP carrier through hole punching)
// and reports the result once: the role, the carrier (empty when none came)
// and the activator that the session runs after storing the carrier. It then
// tells its container that it is done, which frees the role. Cancel stops it,
// once, from any thread.

#include "core/runtime/PlatformDescriptors.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class Carrier;
class CarrierContainer;
class IRemoteSession;

class CarrierProducer {
 public:
  // Runs once the session stored the carrier in its container.
  using Activator = std::function<void(const std::shared_ptr<Carrier>&, CarrierContainer&)>;
  struct ProductionResult {
    oxhelper::CarrierType role = oxhelper::CarrierType::None;
    std::shared_ptr<Carrier> carrier;
    Activator activator;
  };
  using ResultHandler = std::function<void(ProductionResult)>;
  using FinishedHandler = std::function<void(oxhelper::CarrierType)>;

  CarrierProducer(std::shared_ptr<IRemoteSession> session, ResultHandler resultHandler,
                  FinishedHandler finishedHandler);
  CarrierProducer(const CarrierProducer&) = delete;
  CarrierProducer& operator=(const CarrierProducer&) = delete;
  virtual ~CarrierProducer();

  // A carrier command about the carrier being produced.
  virtual void ProcessCommand(const oxhelper::CCommand& command) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;

  // Only the first call runs Stop.
  void Cancel();
  bool IsCancelled() const { return m_cancelled.load(); }
  // Hands the result to the result handler; a second report reaches nothing.
  void ReportResult(oxhelper::CarrierType role, std::shared_ptr<Carrier> carrier, Activator activator);

 protected:
  // Tells the container that the producer is done (once).
  void ReportFinished(oxhelper::CarrierType role);
  const std::shared_ptr<IRemoteSession>& GetSession() const { return m_session; }

 private:
  const std::shared_ptr<IRemoteSession> m_session;
  std::mutex m_handlerMutex;
  ResultHandler m_resultHandler;
  FinishedHandler m_finishedHandler;
  std::atomic<bool> m_cancelled{false};
};

}  // namespace oxasiolib
