#pragma once
// Makes the carrier that fits a connection and attaches the connection to it
// with the session's read size: a TCP connection (also one on port 443) and
// an SSL one get a TCP carrier with a connection container of its own for
// the session's id; an HTTP one an HTTP carrier; a UDP connection a UDP
// carrier of role UdpToPartner or UdpToRouter (with the flag), sharing the
// connection's buffer factory, after which the connection's transmission
// control starts. Any other connection or role makes no carrier: the call
// throws and attaches nothing.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/PlatformDescriptors.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class Carrier;
class CUdpConnection;
class IConnection;
class IRemoteSession;

class CarrierFactory {
 public:
  CarrierFactory() = delete;

  // Throws oxhelper::CException for a connection that no carrier fits.
  static std::shared_ptr<Carrier> CreateCarrier(const std::shared_ptr<IConnection>& connection,
                                                const std::shared_ptr<IRemoteSession>& session, std::int32_t readSize,
                                                oxhelper::CarrierType role, bool flag,
                                                const oxhelper::DeadlineTimerFactory& timers = {});
  // Throws for role None ("... ambiguous") and for any role but the two UDP ones.
  static std::shared_ptr<Carrier> CreateUdpCarrier(const std::shared_ptr<CUdpConnection>& connection,
                                                   const std::shared_ptr<IRemoteSession>& session,
                                                   oxhelper::CarrierType role, bool flag,
                                                   const oxhelper::DeadlineTimerFactory& timers = {});
};

}  // namespace oxasiolib
