/*
 * Delivers a producer's two reports, the result and the end of its work, to the handlers given at
 * construction, each at most once. A handler is taken out under the mutex and run after its
 * release, so it may call back into the producer without a deadlock.
 */
#include "transport/carrier/CarrierProducer.h"

#include "transport/session/IRemoteSession.h"

#include <utility>

namespace oxasiolib {

CarrierProducer::CarrierProducer(std::shared_ptr<IRemoteSession> session, ResultHandler resultHandler,
                                 FinishedHandler finishedHandler)
    : m_session(std::move(session)),
      m_resultHandler(std::move(resultHandler)),
      m_finishedHandler(std::move(finishedHandler)) {}

CarrierProducer::~CarrierProducer() = default;

void CarrierProducer::Cancel() {
  if (m_cancelled.exchange(true)) return;
  Stop();
}

void CarrierProducer::ReportResult(oxhelper::CarrierType role, std::shared_ptr<Carrier> carrier, Activator activator) {
  ResultHandler handler;
  {
    std::lock_guard lock(m_handlerMutex);
    handler = std::move(m_resultHandler);
    // A moved-from std::function is in an unspecified state; without this line a second report
    // might still find something to call.
    m_resultHandler = ResultHandler();
  }
  if (handler) handler(ProductionResult{role, std::move(carrier), std::move(activator)});
}

void CarrierProducer::ReportFinished(oxhelper::CarrierType role) {
  FinishedHandler handler;
  {
    std::lock_guard lock(m_handlerMutex);
    handler = std::move(m_finishedHandler);
    m_finishedHandler = FinishedHandler();
  }
  if (handler) handler(role);
}

}  // namespace oxasiolib
