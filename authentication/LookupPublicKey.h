#pragma once
// The key lookup of the public-key method: asks the control centre for the
// rights of the management ID and, when they carry the flag of value 2, for
// its public key. It answers exactly once: a known key with noRight 0; rights
// without the flag, or no key, with noRight 1; no control centre, a request
// that cannot be sent, or no answer within 30 s with noRight 1 and "LookupPublicKey:
// no answer from the control centre" (level 300). The answer, the failure and
// the timer race for the one completion; whatever comes later is dropped.
// The continuation runs on the thread that decides (a control-centre answer
// arrives on the command channel's thread, the timer on the I/O service).

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/uuid.hpp>

#include <memory>

#include "authentication/AuthenticationPublicKey_Passive.h"
#include "core/runtime/DeadlineTimer.h"

namespace oxclientbase::DeviceManagement {
class ControlCenterImplementationInterface;
}

namespace oxshared {

using PublicKeyLookupContinuation = oxauthentication::AuthenticationPublicKey_Passive::LookupContinuation;

// The rights flag that lets a manager in by its key.
inline constexpr std::uint32_t kManagerRightPublicKeyLogin = 2;
inline const boost::posix_time::time_duration kPublicKeyLookupTimeout = boost::posix_time::seconds(30);

// Through the process-wide control centre, the shared I/O service and the
// default timers.
void LookupPublicKey(const boost::uuids::uuid& managementID, PublicKeyLookupContinuation continuation);

// The same through the given control centre (empty: none), the timer of the
// given factory on the given service.
void LookupPublicKeyThrough(
    const std::shared_ptr<oxclientbase::DeviceManagement::ControlCenterImplementationInterface>& controlCentre,
    boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers,
    const boost::uuids::uuid& managementID, PublicKeyLookupContinuation continuation);

}  // namespace oxshared
