#pragma once
// The device's one secure-network stack, made on first use and shared by
// every network-side secure network: the retry logic, the platform, the
// keep-alive transport, the loopback over both, the connection-map factory,
// the multiplexer and the core, made in that order under one process-wide
// mutex with a made-flag checked before and after taking it. Making it also
// subscribes to "Is_Logged_In" (dropping to false closes every per-peer
// connection, unless the stack is shut down) and imports the stored machine
// certificate with its key ("Could not import certificate and key:" at level
// 300 when they do not load; the stack goes on without one). Once made, the
// stack receives the secure-network commands of the keep-alive channel
// (registered as the keep-alive handler's secure network).
//
// Beside the stack the process keeps the secure network's shared state: the
// shutting-down flag and the one pending certificate request.

#include "core/commands/RCmdAckMap.h"
#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace oxhelper {
class ISettings;
}

namespace oxasiolib {
class KeepAliveSession;
}

namespace oxencrypt {
class ConnectionMultiplexer;
class LoopbackTransport;
class SecureNetworkConnectionMapFactory;
class SecureNetworkImplementation;
class SecureNetworkRequest;
class SecureNetworkRetryLogic;
}  // namespace oxencrypt

namespace oxnetwork {

class IOXClock;
class SecureNetworkPlattform;
class SecureNetworkTransport;

// What the stack is made over. Set before the first secure network is made
// (the network start, or a test); every member left empty takes the
// application's own.
struct SecureNetworkServices {
  boost::asio::io_context* io = nullptr;  // the shared I/O service when null
  oxhelper::DeadlineTimerFactory timers;  // the platform's delayed calls; the default factory when empty
  // "ClientID", "UseTestMasterKeys", "Is_Logged_In" (the client settings instance when null).
  std::shared_ptr<oxhelper::ISettings> clientSettings;
  // "Certificate" and "CertificateKey" (the global machine settings when null).
  std::shared_ptr<oxhelper::ISettings> machineSettings;
  // The non-zero device IDs of the operating-system sessions (the terminal server's when empty).
  std::function<std::vector<std::uint32_t>()> sessionIDs;
  // The router clock (the keep-alive client's when empty; none without client).
  std::function<std::shared_ptr<IOXClock>()> routerClock;
  // The acknowledgement table of the routed packets (the process-wide one when null).
  oxhelper::RCmdAckMap* ackMap = nullptr;
  // The keep-alive channel's session (the process-wide keep-alive client when empty).
  std::function<std::shared_ptr<oxasiolib::KeepAliveSession>()> keepAliveSession;
};

// Replaces the services; a stack made already keeps those it was made with.
void SetSecureNetworkServices(SecureNetworkServices services);
SecureNetworkServices GetSecureNetworkServices();

struct SecureNetworkStack {
  std::shared_ptr<oxencrypt::SecureNetworkRetryLogic> retryLogic;
  std::shared_ptr<SecureNetworkPlattform> plattform;
  std::shared_ptr<SecureNetworkTransport> transport;
  std::shared_ptr<oxencrypt::LoopbackTransport> loopback;
  std::shared_ptr<oxencrypt::SecureNetworkConnectionMapFactory> connectionMapFactory;
  std::shared_ptr<oxencrypt::ConnectionMultiplexer> multiplexer;
  std::shared_ptr<oxencrypt::SecureNetworkImplementation> core;
  std::function<std::shared_ptr<IOXClock>()> routerClock;
  boost::signals2::scoped_connection loggedInConnection;
};

// The stack, made on first call.
const SecureNetworkStack& InitializeSecureNetwork();

// For test programs that run many tests in one process, between two tests,
// when nothing uses the secure network: stops the stack (if made) as the
// network stop does, keeps it allocated (a facade may still reach it), and
// forgets it with the shutting-down flag, the pending certificate request and
// the keep-alive channel's receiver, so that the next secure network makes a
// stack of its own from the services set then.
//
// Called from tests only (ForTestingEntryPointsTest checks that no product
// source calls it): the product makes the stack once and stops it only at its
// own stop. It stays a reset rather than a stack that tests hand in because
// the stack is the process's one by design, and the product reaches it from
// places a test cannot hand anything to: every facade made without arguments
// (the keep-alive channel's receiver, the negotiation's certificate check, the
// network start and the application's stop) and the keep-alive handler's
// registration.
void ResetSecureNetworkForTesting();

// The shared state of the secure networks.
namespace SecureNetworkState {
// A proof must hold this long past the router time to be used.
inline const boost::posix_time::time_duration kRevocationMargin = boost::posix_time::seconds(300);

bool IsShuttingDown();
// Sets the flag and drops the pending certificate request (completing it with
// false for its waiters once nobody else holds it).
void MarkShuttingDown();
// Under the mutex: when not shutting down and `needRequest` says so, the
// pending request (made when none is; `made` tells); else null, with
// `shuttingDown` telling why.
std::shared_ptr<oxencrypt::SecureNetworkRequest> TakePendingRequest(const std::function<bool()>& needRequest,
                                                                    bool& made, bool& shuttingDown);
// Forgets the pending request when it is this one.
void ClearPendingRequest(const oxencrypt::SecureNetworkRequest* request);
}  // namespace SecureNetworkState

}  // namespace oxnetwork
