/*
 * Turns the outcome of a UDP connection attempt into a carrier and the activator to run on it, and
 * reports both. SetConnector has to come before Start, which gives the connector two callbacks and
 * then starts it: one handles the result, the other reports the role as finished. Without a
 * connector, Start, Stop and ProcessCommand have no effect.
 */
#include "transport/carrier/UdpCarrierProducer.h"

#include "core/runtime/Logging.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/UdpCarrierActivators.h"
#include "transport/session/IRemoteSession.h"
#include "transport/udp/CUdpConnection.h"

#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace oxasiolib {

UdpCarrierProducer::UdpCarrierProducer(std::shared_ptr<IRemoteSession> session, ResultHandler resultHandler,
                                       FinishedHandler finishedHandler, Carrier::EstimatorFactory estimatorFactory,
                                       bool creatorFlag, oxhelper::DeadlineTimerFactory timers)
    : CarrierProducer(std::move(session), std::move(resultHandler), std::move(finishedHandler)),
      m_estimatorFactory(std::move(estimatorFactory)),
      m_creatorFlag(creatorFlag),
      m_timers(std::move(timers)) {}

UdpCarrierProducer::~UdpCarrierProducer() = default;

void UdpCarrierProducer::SetConnector(std::unique_ptr<UdpConnectionCreatorFrontend> connector,
                                      oxhelper::CarrierType role) {
  m_connector = std::move(connector);
  m_role = role;
}

void UdpCarrierProducer::ProcessCommand(const oxhelper::CCommand& command) {
  if (m_connector) m_connector->ProcessCommand(command);
}

void UdpCarrierProducer::Start() {
  // Both callbacks hold this pointer, so the producer lives at least as long as the connector
  // keeps them. A shared_ptr must already own the producer here, which rules out calling Start
  // from a constructor.
  std::shared_ptr<UdpCarrierProducer> self = shared_from_this();
  if (!m_connector) return;
  m_connector->Create(
      GetSession(), m_creatorFlag ? 1 : 0,
      [self](ConnectResult result, bool prepareSwitch, const std::shared_ptr<CUdpConnection>& connection) {
        self->HandleHolePunchingResult(result, prepareSwitch, connection);
      },
      [self]() { self->ReportFinished(self->m_role); });
  m_connector->Start();
}

void UdpCarrierProducer::Stop() {
  if (m_connector) m_connector->Shutdown();
}

CarrierProducer::Activator UdpCarrierProducer::ChooseActivator(ConnectResult result, bool prepareSwitchReceived,
                                                               const std::shared_ptr<CUdpConnection>& connection) const {
  // Tested before the role, so a connection without heartbeat gets the legacy activator even as
  // UdpToRouter, where the supportive one would otherwise be chosen.
  if (connection && connection->IsHeartbeatDisabled()) {
    return LegacyClientUdpCarrierActivator(m_estimatorFactory, m_connector && m_connector->GetLegacySwitchFlag());
  }
  if (m_role == oxhelper::CarrierType::UdpToRouter) return SupportiveCarrierActivator(m_estimatorFactory);
  if (m_role == oxhelper::CarrierType::UdpToPartner) {
    // Both conditions are needed: a Connected result with the prepare-switch flag asks for the
    // switch, while Connected without it only starts the estimator.
    if (result == ConnectResult::Connected && prepareSwitchReceived) {
      return RequestSwitchCarrierActivator(m_estimatorFactory);
    }
    return DefaultCarrierActivator(m_estimatorFactory);
  }
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(boost::wformat(L"UdpCarrierProducer::HandleHolePunchingResult(): Requested Carrier is not "
                                          L"UdpToPartner or UdpToRouter %1%") %
                               static_cast<std::int32_t>(m_role),
                           400);
  }
  return NoOpCarrierActivator();
}

void UdpCarrierProducer::HandleHolePunchingResult(ConnectResult result, bool prepareSwitchReceived,
                                                  const std::shared_ptr<CUdpConnection>& connection) {
  // Chosen for failed attempts too, so the report carries an activator even when the carrier stays
  // null.
  Activator activator = ChooseActivator(result, prepareSwitchReceived, connection);
  std::shared_ptr<Carrier> carrier;
  if (result == ConnectResult::Connected && connection) {
    const std::shared_ptr<IRemoteSession>& session = GetSession();
    try {
      // The read buffer size falls back to 0 without a session. The flag goes in inverted: a
      // received prepare-switch arrives at the factory as false.
      carrier = CarrierFactory::CreateCarrier(connection, session, session ? session->GetReadBufferSize() : 0, m_role,
                                              !prepareSwitchReceived, m_timers);
      connection->setRemoteSession(carrier);
    } catch (const std::exception& error) {
      // No carrier: the result says so, and the connection is not left open.
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogFormatted(boost::wformat(L"UdpCarrierProducer::HandleHolePunchingResult(): no carrier: %1%") %
                                   error.what(),
                               300);
      }
      // An exception from setRemoteSession arrives with the carrier already built. Dropping it
      // keeps the report from passing on a carrier whose connection is closed on the next line.
      carrier.reset();
      connection->Close(false);
    }
  }
  // Reached on success, on a failed attempt and after a caught exception alike; in the last two
  // cases the carrier is null.
  ReportResult(m_role, std::move(carrier), std::move(activator));
}

}  // namespace oxasiolib
