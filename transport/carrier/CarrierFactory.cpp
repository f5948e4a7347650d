/*
 * Picks the carrier class from the connection's type, builds the carrier on the session's strand
 * and only then attaches the connection. CreateCarrier is the general entry and hands UDP
 * connections to CreateUdpCarrier, which checks the role first. A connection or role that fits no
 * carrier ends in a CException before anything is attached.
 */
#include "transport/carrier/CarrierFactory.h"

#include "core/runtime/CException.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/carrier/TcpCarrier.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/UdpCarrier.h"

namespace oxasiolib {

std::shared_ptr<Carrier> CarrierFactory::CreateCarrier(const std::shared_ptr<IConnection>& connection,
                                                       const std::shared_ptr<IRemoteSession>& session,
                                                       std::int32_t readSize, oxhelper::CarrierType role,
                                                       bool flag, const oxhelper::DeadlineTimerFactory& timers) {
  std::shared_ptr<Carrier> carrier;
  // Set only in the UDP case; after the switch it tells whether transmission control has to be
  // started.
  std::shared_ptr<CUdpConnection> udp;
  if (connection && session) {
    switch (connection->GetType()) {
      case IConnection::Type_Tcp:
      case IConnection::Type_Ssl:
        // The carrier makes its connection container for the session's id.
        carrier = std::make_shared<TcpCarrier>(session, session->GetStrand(), timers);
        break;
      case IConnection::Type_Http:
      case IConnection::Type_HttpOut:
        // The carrier makes its tunnel container (which finds waiting GETs) for the session's id.
        carrier = std::make_shared<HttpCarrier>(session, session->GetStrand(), timers);
        break;
      case IConnection::Type_Udp:
        udp = std::dynamic_pointer_cast<CUdpConnection>(connection);
        if (udp) carrier = CreateUdpCarrier(udp, session, role, flag, timers);
        break;
      default:
        break;
    }
  }
  // A null connection or session, an unlisted type and a UDP-typed connection of another class
  // arrive here with an empty carrier.
  if (!carrier) throw oxhelper::CException("RemoteSession::CreateRemoteSession(): Wrong Type of ConnectionPtr");
  carrier->AddConnection(connection, static_cast<std::uint32_t>(readSize));
  // Comes after AddConnection, so the carrier already has the connection when transmission control
  // starts.
  if (udp) udp->InitTransmissionControl();
  return carrier;
}

std::shared_ptr<Carrier> CarrierFactory::CreateUdpCarrier(const std::shared_ptr<CUdpConnection>& connection,
                                                          const std::shared_ptr<IRemoteSession>& session,
                                                          oxhelper::CarrierType role, bool flag,
                                                          const oxhelper::DeadlineTimerFactory& timers) {
  // None would fail the next check as well; it is tested first to get a message of its own.
  if (role == oxhelper::CarrierType::None) {
    throw oxhelper::CException("CarrierFactory::CreateUdpCarrier: resulting carrier is ambiguous");
  }
  if (role != oxhelper::CarrierType::UdpToPartner && role != oxhelper::CarrierType::UdpToRouter) {
    throw oxhelper::CException("CarrierFactory::CreateUdpCarrier: incompatible connection");
  }
  // The carrier makes its datagrams with the connection's factory.
  return std::make_shared<UdpCarrier>(session, session->GetStrand(), connection->GetBufferFactory(), role, flag,
                                      timers);
}

}  // namespace oxasiolib
