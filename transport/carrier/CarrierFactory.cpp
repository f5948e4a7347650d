#include "transport/carrier/CarrierFactory.h"

#include "core/runtime/CException.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/carrier/TcpCarrier.h"

namespace oxasiolib {

std::shared_ptr<Carrier> CarrierFactory::CreateCarrier(const std::shared_ptr<IConnection>& connection,
                                                       const std::shared_ptr<IRemoteSession>& session,
                                                       std::int32_t readSize, oxhelper::CarrierType, bool,
                                                       const oxhelper::DeadlineTimerFactory& timers) {
  std::shared_ptr<Carrier> carrier;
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
      default:
        break;
    }
  }
  if (!carrier) throw oxhelper::CException("RemoteSession::CreateRemoteSession(): Wrong Type of ConnectionPtr");
  carrier->AddConnection(connection, static_cast<std::uint32_t>(readSize));
  return carrier;
}

}  // namespace oxasiolib
