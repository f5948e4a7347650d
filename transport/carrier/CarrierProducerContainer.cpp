/*
 * Keeps a session's producers in an array indexed by role and takes each through request, result
 * and finish. RequestNewCarrier fills an entry, the result takes only the handler out of it, and
 * the finished report clears it; until then further requests for the role are refused. Reports and
 * commands go through PostOnStrand, so they never run inside the call that posted them. A
 * process-wide factory behind its own mutex decides which container class Create makes.
 */
#include "transport/carrier/CarrierProducerContainer.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace oxasiolib {
namespace {

std::mutex g_carrierProducerFactoryMutex;
CarrierProducerContainer::Factory g_carrierProducerFactory;

// Turns a role into an array index, or into nothing when it lies outside the entries: with a count
// of 4, role 3 gives 3, while -1 and 4 give no index.
std::optional<std::size_t> ProducerRoleIndex(oxhelper::CarrierType role, std::size_t count) {
  const auto value = static_cast<std::int32_t>(role);
  if (value < 0 || static_cast<std::size_t>(value) >= count) return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace

CarrierProducerContainer::CarrierProducerContainer(IRemoteSession& session) : m_session(session) {}

CarrierProducerContainer::~CarrierProducerContainer() = default;

void CarrierProducerContainer::SetFactory(Factory factory) {
  std::lock_guard lock(g_carrierProducerFactoryMutex);
  g_carrierProducerFactory = std::move(factory);
}

std::unique_ptr<CarrierProducerContainer> CarrierProducerContainer::Create(IRemoteSession& session) {
  Factory factory;
  {
    std::lock_guard lock(g_carrierProducerFactoryMutex);
    // Copied so that the factory runs without the mutex; one that itself called SetFactory or
    // Create would otherwise deadlock.
    factory = g_carrierProducerFactory;
  }
  if (factory) return factory(session);
  return std::make_unique<CarrierProducerContainer>(session);
}

template <class Operation>
void CarrierProducerContainer::PostOnStrand(Operation operation) {
  // The posted call holds the session, and with it the container it owns.
  boost::asio::post(m_session.GetStrand(), [this, session = m_session.shared_from_this(),
                                            alive = std::weak_ptr<char>(m_lifetime),
                                            operation = std::move(operation)]() mutable {
    // The session held here can outlast its container, so the token is tested before the captured
    // this is used.
    if (!alive.expired()) operation(*this, session);
  });
}

void CarrierProducerContainer::RequestNewCarrier(oxhelper::CarrierType role, bool flag, RequestHandler handler) {
  const std::optional<std::size_t> index = ProducerRoleIndex(role, kProducerRoleCount);
  std::shared_ptr<CarrierProducer> producer;
  if (!index) {
    // No entry can hold a producer of such a role.
    producer = CarrierProducerContainer::CreateCarrierProducer(role, flag);
  } else if (m_entries[*index].producer) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierProducerContainer[%1%]::RequestNewCarrier: duplicate request for "
                                          L"carrier %2%") %
                               m_session.GetID() % static_cast<std::int32_t>(role),
                           200);
    return;
  } else {
    try {
      // An override may throw. A system error of either library is logged and leaves producer
      // null, so the request is answered with no carrier; other exceptions pass to the caller.
      producer = CreateCarrierProducer(role, flag);
    } catch (const boost::system::system_error& error) {
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogExceptionFormatted(
            boost::wformat(L"CarrierProducerContainer[%1%]::RequestNewCarrier") % m_session.GetID(), error);
      }
    } catch (const std::system_error& error) {
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogExceptionFormatted(
            boost::wformat(L"CarrierProducerContainer[%1%]::RequestNewCarrier") % m_session.GetID(), error);
      }
    }
  }
  if (!producer) {
    if (handler) handler(role, nullptr, Activator());
    return;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierProducerContainer[%1%]::RequestNewCarrier: Request new %2% "
                                          L"carrier") %
                               m_session.GetID() % oxhelper::CarrierTypeToString(role),
                           70);
  }
  // The new producer may already have reported, but its reports are posted, so on the strand they
  // run only after this entry is stored.
  m_entries[*index] = Entry{std::move(producer), std::move(handler)};
}

void CarrierProducerContainer::PostCommand(const oxhelper::CCommand& command) {
  PostOnStrand([command](CarrierProducerContainer& self, const std::shared_ptr<IRemoteSession>& session) {
    self.ProcessCommand(command, session);
  });
}

void CarrierProducerContainer::CancelAll() {
  std::vector<std::shared_ptr<CarrierProducer>> producers;
  for (const Entry& entry : m_entries) {
    if (entry.producer) producers.push_back(entry.producer);
  }
  // Cancel runs the producer's own Stop, which could reach back into the entries; the separate
  // list is unaffected by that and keeps the producers alive.
  for (const std::shared_ptr<CarrierProducer>& producer : producers) producer->Cancel();
}

const CarrierProducerContainer::Entry& CarrierProducerContainer::GetOrRequestProducer(oxhelper::CarrierType role) {
  static const Entry kNoProducerEntry;
  const std::optional<std::size_t> index = ProducerRoleIndex(role, kProducerRoleCount);
  if (!index) return kNoProducerEntry;
  if (!m_entries[*index].producer) m_session.RequestNewCarrier(role, false);
  // Looked up again because the request may have filled the entry; it can still lack a producer
  // when none could be made. The reference points into the array, so later changes show through
  // it.
  return m_entries[*index];
}

void CarrierProducerContainer::OnProductionResult(CarrierProducer::ProductionResult result) {
  PostOnStrand([result = std::move(result)](CarrierProducerContainer& self, const std::shared_ptr<IRemoteSession>&) {
    const std::optional<std::size_t> index = ProducerRoleIndex(result.role, kProducerRoleCount);
    if (!index) return;
    RequestHandler handler = std::move(self.m_entries[*index].handler);
    // Emptied before the handler runs, so a second result for the same request finds nothing to
    // call.
    self.m_entries[*index].handler = RequestHandler();
    if (handler) handler(result.role, result.carrier, result.activator);
  });
}

void CarrierProducerContainer::OnProducerFinished(oxhelper::CarrierType role) {
  PostOnStrand([role](CarrierProducerContainer& self, const std::shared_ptr<IRemoteSession>&) {
    const std::optional<std::size_t> index = ProducerRoleIndex(role, kProducerRoleCount);
    if (!index) return;
    // Moved to a local so that the role is free before Cancel runs and the producer lives until
    // Cancel returns.
    Entry entry = std::move(self.m_entries[*index]);
    self.m_entries[*index] = Entry();
    if (entry.producer) entry.producer->Cancel();
  });
}

std::shared_ptr<CarrierProducer> CarrierProducerContainer::CreateCarrierProducer(oxhelper::CarrierType role, bool) {
  oxhelper::LogFormatted(boost::wformat(L"CarrierContainer::CreateCarrierProducer: carrier %1% cannot be requested") %
                             static_cast<std::int32_t>(role),
                         200);
  return nullptr;
}

void CarrierProducerContainer::ProcessCommand(const oxhelper::CCommand&, const std::shared_ptr<IRemoteSession>&) {}

}  // namespace oxasiolib
