/*
 * Builds the process's secure network stack on first use and keeps the state around it: the
 * injected services, the shutting-down flag and the pending certificate request.
 * InitializeSecureNetwork makes the stack from a copy of the services, so SetSecureNetworkServices
 * affects only a stack not yet made. The layers are built from the bottom up: transport, loopback,
 * multiplexer, core. The functions in SecureNetworkState share one mutex with the making of the
 * stack, so none of them may be called while it is held. ResetSecureNetworkForTesting retires the
 * stack, and the next call builds another.
 */
#include "network/session/SecureNetworkStack.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/securenetwork/ConnectionMultiplexer.h"
#include "encryption/securenetwork/LoopbackTransport.h"
#include "encryption/securenetwork/SecureNetworkConnectionFactory.h"
#include "encryption/securenetwork/SecureNetworkImplementation.h"
#include "encryption/securenetwork/SecureNetworkRequest.h"
#include "encryption/securenetwork/SecureNetworkRetryLogic.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/IKeepAliveSecureNetwork.h"
#include "network/session/CTerminalServer.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkTransport.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace oxnetwork {

namespace {

// Separate from g_secureNetworkMutex because SecureNetworkStackMake reads the services while that
// one is held; a single non-recursive mutex would deadlock there.
std::mutex g_secureNetworkServicesMutex;
SecureNetworkServices g_secureNetworkServices;

// Guards the making of the stack, the shutting-down flag and the pending
// certificate request.
std::mutex g_secureNetworkMutex;
// Tells readers without the mutex that g_secureNetworkStack is set; the pointer itself is a plain
// variable and may be read only after this flag was seen true, or under the mutex.
std::atomic<bool> g_secureNetworkStackMade{false};
SecureNetworkStack* g_secureNetworkStack = nullptr;
bool g_secureNetworkShuttingDown = false;
std::shared_ptr<oxencrypt::SecureNetworkRequest> g_secureNetworkPendingRequest;

std::shared_ptr<IOXClock> SecureNetworkStackKeepAliveClock() {
  auto client =
      std::dynamic_pointer_cast<CKeepAliveClientClient>(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  // Null when there is no keep-alive client or it is of another class, so users of the clock have
  // to allow for null.
  return client ? client->GetRouterClock() : nullptr;
}

std::vector<std::uint32_t> SecureNetworkStackTerminalServerIDs() {
  return CTerminalServer::GetInstance().GetAllDeviceIDs();
}

// The keep-alive channel's secure-network commands, each to a new facade.
class SecureNetworkStackKeepAliveReceiver final : public IKeepAliveSecureNetwork {
 public:
  void ReceiveCommand(const oxhelper::BCommand& command, oxhelper::WendrakeID senderId, oxhelper::WendrakeID clientId,
                      const std::shared_ptr<oxhelper::CRCmdAck>& ack) override {
    // The facade takes the client ID before the sender ID, the reverse of this method's
    // parameters; both have the same type, so the compiler would not notice a swap.
    std::make_shared<SecureNetwork>()->ReceiveCommand(command, clientId, senderId, ack);
  }
};

void SecureNetworkStackLogImportFailure(const std::wstring& text) {
  oxhelper::LogText(L"Could not import certificate and key: exception: " + text, 300);
}

// The stored certificate and key, when both are there and load.
void SecureNetworkStackImportCertificate(const std::shared_ptr<oxhelper::ISettings>& settings,
                                         SecureNetworkPlattform& plattform) {
  if (!settings) return;
  const oxhelper::CByteArrayWrapper certificateBytes = settings->GetByteArray(MachineSettingsKeys::Certificate);
  const oxhelper::CByteArrayWrapper keyBytes = settings->GetByteArray(MachineSettingsKeys::CertificateKey);
  // A certificate without its key, or the reverse, counts as nothing stored and is skipped without
  // a log line.
  if (certificateBytes.IsEmpty() || keyBytes.IsEmpty()) return;
  try {
    oxencrypt::Certificate certificate(certificateBytes);
    // Thrown to reach the handler below, so that unusable data are logged like a parse failure and
    // the stack is still made, without a certificate.
    if (!certificate.IsValid()) throw std::invalid_argument("the stored certificate is not valid");
    oxencrypt::RandomSource random;
    auto key = std::make_shared<const oxencrypt::CryptoKeyRSA>(keyBytes, random);
    if (!key->IsPrivate()) throw std::invalid_argument("the stored key has no private part");
    // LoadCertificateData rather than SetCertificateData: the bytes have just come from the
    // settings and need no writing back.
    plattform.LoadCertificateData(oxencrypt::CertificateData(std::move(certificate), std::move(key)));
  } catch (const std::exception& e) {
    std::string what = e.what();
    SecureNetworkStackLogImportFailure(std::wstring(what.begin(), what.end()));
  }
}

void SecureNetworkStackLoginChanged(const std::weak_ptr<oxhelper::ISettings>& weakSettings) {
  const std::shared_ptr<oxhelper::ISettings> settings = weakSettings.lock();
  // Acts on logout only, and reads the setting again instead of using the signalled value, so a
  // login that has followed in the meantime keeps its connections.
  if (!settings || settings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In)) return;
  // After the stop the core has released its multiplexer: it is not reached again.
  if (SecureNetworkState::IsShuttingDown()) return;
  InitializeSecureNetwork().multiplexer->CloseAllConnections();
}

SecureNetworkStack* SecureNetworkStackMake() {
  SecureNetworkServices services = GetSecureNetworkServices();
  if (!services.clientSettings) services.clientSettings = oxclientbase::GetClientSettingsInstance();
  if (!services.machineSettings) services.machineSettings = GetGlobalMachineSettings();
  // Machine settings fall back in two steps, to the global ones and then to the client settings,
  // so the certificate may end up stored among the latter.
  if (!services.machineSettings) services.machineSettings = services.clientSettings;
  if (!services.sessionIDs) services.sessionIDs = &SecureNetworkStackTerminalServerIDs;
  boost::asio::io_context& io = services.io ? *services.io : oxhelper::GetIOService();

  // Held by a unique_ptr until the end: if a step throws, the partial stack is freed, the made
  // flag stays false and the next InitializeSecureNetwork tries again.
  auto stack = std::make_unique<SecureNetworkStack>();
  stack->retryLogic = oxencrypt::SecureNetworkRetryLogic::Create(io);
  stack->plattform = std::make_shared<SecureNetworkPlattform>(SecureNetworkPlattform::Collaborators{
      services.clientSettings, services.machineSettings, services.sessionIDs, &io, services.timers});
  SecureNetworkTransport::Collaborators transport;
  transport.io = &io;
  transport.ackMap = services.ackMap;
  transport.keepAliveSession = services.keepAliveSession;
  stack->transport = std::make_shared<SecureNetworkTransport>(std::move(transport));
  stack->loopback = oxencrypt::LoopbackTransport::Create(stack->plattform, stack->transport);
  stack->connectionMapFactory = std::make_shared<oxencrypt::SecureNetworkConnectionMapFactory>();
  stack->multiplexer = oxencrypt::ConnectionMultiplexer::Create(stack->loopback, *stack->connectionMapFactory);
  stack->core = std::make_shared<oxencrypt::SecureNetworkImplementation>(stack->multiplexer);
  stack->routerClock = services.routerClock ? services.routerClock : &SecureNetworkStackKeepAliveClock;
  if (services.clientSettings) {
    // The callback is kept by the settings themselves, so a strong pointer in it would keep them
    // alive through their own listener.
    std::weak_ptr<oxhelper::ISettings> weak = services.clientSettings;
    stack->loggedInConnection = services.clientSettings->ConnectBoolChanged(
        oxclientbase::ClientSettingsKeys::Is_Logged_In,
        [weak](const std::wstring&, bool) { SecureNetworkStackLoginChanged(weak); }, 0);
  }
  // Runs before the stack is published, so the first caller already sees the stored certificate.
  SecureNetworkStackImportCertificate(services.machineSettings, *stack->plattform);
  return stack.release();
}

}  // namespace

void SetSecureNetworkServices(SecureNetworkServices services) {
  std::lock_guard lock(g_secureNetworkServicesMutex);
  g_secureNetworkServices = std::move(services);
}

SecureNetworkServices GetSecureNetworkServices() {
  std::lock_guard lock(g_secureNetworkServicesMutex);
  return g_secureNetworkServices;
}

const SecureNetworkStack& InitializeSecureNetwork() {
  // Fast path without the mutex: the acquire pairs with the release store below, so a thread that
  // sees true also sees the complete stack.
  if (g_secureNetworkStackMade.load(std::memory_order_acquire)) return *g_secureNetworkStack;
  std::lock_guard lock(g_secureNetworkMutex);
  // Checked again because another thread may have made the stack while this one waited; relaxed is
  // enough, as the mutex already orders the accesses.
  if (!g_secureNetworkStackMade.load(std::memory_order_relaxed)) {
    // Lives until the process ends, as every facade may still reach it.
    g_secureNetworkStack = SecureNetworkStackMake();
    g_secureNetworkStackMade.store(true, std::memory_order_release);
    // Installed after the flag is set, so a command arriving at once finds the stack made and does
    // not wait for the mutex held here.
    SetKeepAliveSecureNetwork(std::make_shared<SecureNetworkStackKeepAliveReceiver>());
  }
  return *g_secureNetworkStack;
}

void ResetSecureNetworkForTesting() {
  // Stacks forgotten by a reset; reachable until the process ends.
  static auto* retired = new std::vector<SecureNetworkStack*>();
  SecureNetworkStack* stack = nullptr;
  std::shared_ptr<oxencrypt::SecureNetworkRequest> dropped;
  {
    std::lock_guard lock(g_secureNetworkMutex);
    stack = g_secureNetworkStack;
    // Retired, not deleted, because references handed out by InitializeSecureNetwork may still be
    // in use.
    if (stack) retired->push_back(stack);
    g_secureNetworkStack = nullptr;
    g_secureNetworkStackMade.store(false, std::memory_order_release);
    g_secureNetworkShuttingDown = false;
    dropped.swap(g_secureNetworkPendingRequest);
  }
  SetKeepAliveSecureNetwork(nullptr);
  if (!stack) return;
  // The login listener goes first, so a logout during the teardown no longer starts closing
  // connections. All of this runs without the mutex, which callbacks of the parts being stopped
  // may need.
  stack->loggedInConnection.disconnect();
  stack->core->Shutdown();
  stack->retryLogic->Stop();
  stack->transport->AckMap().CancelAll();
  stack->plattform->CancelCalls();
}

namespace SecureNetworkState {

bool IsShuttingDown() {
  std::lock_guard lock(g_secureNetworkMutex);
  return g_secureNetworkShuttingDown;
}

void MarkShuttingDown() {
  // Declared outside the locked block so that the last reference to the request, and whatever its
  // destructor does, goes after the mutex is released.
  std::shared_ptr<oxencrypt::SecureNetworkRequest> dropped;
  {
    std::lock_guard lock(g_secureNetworkMutex);
    g_secureNetworkShuttingDown = true;
    dropped.swap(g_secureNetworkPendingRequest);
  }
}

std::shared_ptr<oxencrypt::SecureNetworkRequest> TakePendingRequest(const std::function<bool()>& needRequest,
                                                                    bool& made, bool& shuttingDown) {
  made = false;
  std::lock_guard lock(g_secureNetworkMutex);
  shuttingDown = g_secureNetworkShuttingDown;
  // needRequest runs under the mutex, which makes the check and the creation one step; it must not
  // call back into this namespace or InitializeSecureNetwork. It is not asked at all once shutting
  // down.
  if (shuttingDown || !needRequest()) return nullptr;
  if (!g_secureNetworkPendingRequest) {
    g_secureNetworkPendingRequest = std::make_shared<oxencrypt::SecureNetworkRequest>();
    // Marks the one caller that has to start the request: of two callers arriving together, the
    // first gets made = true and the second the same request with made = false.
    made = true;
  }
  return g_secureNetworkPendingRequest;
}

void ClearPendingRequest(const oxencrypt::SecureNetworkRequest* request) {
  std::shared_ptr<oxencrypt::SecureNetworkRequest> dropped;
  std::lock_guard lock(g_secureNetworkMutex);
  // Compared by identity, so a request that finishes late cannot clear a newer one. The
  // swapped-out pointer was declared before the lock and is therefore destroyed after the unlock.
  if (g_secureNetworkPendingRequest.get() == request) dropped.swap(g_secureNetworkPendingRequest);
}

}  // namespace SecureNetworkState

}  // namespace oxnetwork
