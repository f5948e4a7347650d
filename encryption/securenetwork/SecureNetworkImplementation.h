#pragma once
// The secure network of the process: encrypted commands to other devices by
// device ID through the connection multiplexer, receivers by command class or
// sender ID, and the requests to the certificate service (device ID 14):
//
//   13 -> 14  sign my certificate            sent directly on the transport
//   15 -> 16  revocation check of my own     sent directly, shared by callers
//   19 -> 20  certificate of another device  sent over an encrypted connection
//
// Every certificate flow ends in a completion (false, or the empty
// certificate) after its log line; nothing is thrown to the caller.
//
// Shutdown releases the multiplexer: from then on sends complete at once with
// "RCommand" 3 ("Cancel") and send nothing, and CloseAllConnections does
// nothing. One mutex guards the multiplexer and the pending revocation check,
// another the receiver maps (registrations come from several threads);
// neither is held while calling out.

#include "core/commands/BCommand.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/securenetwork/IConnectionMultiplexer.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace oxencrypt {

class CryptoKey;
class SecureNetworkBCommandClassFilter;
class SecureNetworkBCommandFilter;
class SecureNetworkRequest;
class SecureNetworkTargetFilter;

class SecureNetworkImplementation : public std::enable_shared_from_this<SecureNetworkImplementation> {
 public:
  using ErrorCategory = SecureNetworkErrorCategory;
  using CommandCompletion = ISecureNetwork::CommandCompletion;
  using DataCallback = ISecureNetwork::DataCallback;
  using CertificateCallback = std::function<void(const Certificate&)>;

  // The device ID of the certificate service.
  static constexpr std::uint32_t kCertificateServiceID = 14;
  // Command types of the certificate service (class 15).
  static constexpr std::uint8_t kSignRequest = 13;
  static constexpr std::uint8_t kSignAnswer = 14;
  static constexpr std::uint8_t kRevocationRequest = 15;
  static constexpr std::uint8_t kRevocationAnswer = 16;
  static constexpr std::uint8_t kCertificateRequest = 19;
  static constexpr std::uint8_t kCertificateAnswer = 20;

  // The multiplexer is required (std::invalid_argument).
  explicit SecureNetworkImplementation(std::shared_ptr<IConnectionMultiplexer> multiplexer);
  SecureNetworkImplementation(const SecureNetworkImplementation&) = delete;
  SecureNetworkImplementation& operator=(const SecureNetworkImplementation&) = delete;
  ~SecureNetworkImplementation();

  // The command as a BCommand payload, through SendPayload.
  void SendCommand(const std::shared_ptr<ISecureNetwork>& secureNetwork, std::uint32_t targetID,
                   const oxhelper::BCommand& command, CommandCompletion completion);
  // On the multiplexer's connection to the target (made and connected when
  // there is none); the send waits there until the handshake has finished.
  void SendPayload(const std::shared_ptr<ISecureNetwork>& secureNetwork, std::uint32_t targetID,
                   const PayloadPtr& payload, CommandCompletion completion);

  // Parameter commands of the class, resp. everything the sender ID sends.
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t commandClass, DataCallback callback);
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t targetID, DataCallback callback);

  // A new certificate for the own ID and provider IDs over the key, signed by
  // the certificate service and stored with the key in the platform; the
  // request completes with whether that worked. A signed certificate is
  // stored only when it certifies that key for the own ID (and no provider ID
  // but the device's). One more try on failure.
  void RequestNewCertificate(const std::shared_ptr<ISecureNetwork>& secureNetwork, std::uint32_t ownID,
                             const std::vector<std::uint32_t>& providerIDs, std::shared_ptr<const CryptoKey> key,
                             std::shared_ptr<SecureNetworkRequest> request);
  // Asks the certificate service about the own certificate; stores the
  // validity proof and the CA certificate, or clears them. Callers that ask
  // while a check is pending share its result.
  void RequestRevocationCheck(const std::shared_ptr<ISecureNetwork>& secureNetwork, const Certificate& ownCertificate,
                              std::function<void(bool)> callback);
  // The certificate of the device asked, verified against the CA certificate;
  // the empty certificate on every failure (one for another device included).
  void GetCertificateForMachine(std::uint32_t deviceID, const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                CertificateCallback callback);

  void CloseAllConnections();
  void Shutdown();
  // Shutdown has run.
  bool IsShutDown() const;

 private:
  void RequestNewCertificateInternal(const std::shared_ptr<ISecureNetwork>& secureNetwork, std::uint32_t ownID,
                                     const std::vector<std::uint32_t>& providerIDs,
                                     std::shared_ptr<const CryptoKey> key,
                                     const std::shared_ptr<SecureNetworkRequest>& request, bool retry);
  void ReceivedNewCertificate(const boost::system::error_code& error, const oxhelper::BCommand& reply,
                              const std::shared_ptr<SecureNetworkRequest>& request,
                              const std::shared_ptr<const CryptoKey>& key,
                              const std::shared_ptr<ISecureNetwork>& secureNetwork, std::uint32_t ownID,
                              const std::vector<std::uint32_t>& providerIDs, bool retry);
  void ReceivedNewRevocationCheck(const boost::system::error_code& error, const oxhelper::BCommand& reply,
                                  const std::shared_ptr<ISecureNetwork>& secureNetwork);
  // The request to the certificate service, directly on the secure network's
  // transport (unencrypted); the reply callback gets (error, reply command).
  static void SendToCertificateService(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                       const oxhelper::BCommand& request, CommandCompletion replyCallback);
  std::shared_ptr<IConnectionMultiplexer> GetMultiplexer() const;
  // The filter for the key (made on first use) with the callback as a receiver of SecureNetworkData.
  template <class Filter, class Key>
  boost::signals2::connection RegisterAtFilter(std::map<Key, std::shared_ptr<Filter>>& filters, Key key,
                                               DataCallback callback);

  mutable std::mutex m_mutex;
  std::shared_ptr<SecureNetworkRequest> m_pendingRevocation;
  std::shared_ptr<IConnectionMultiplexer> m_multiplexer;
  const std::shared_ptr<SecureNetworkBCommandFilter> m_commandFilter;
  std::mutex m_receiversMutex;
  std::map<std::uint8_t, std::shared_ptr<SecureNetworkBCommandClassFilter>> m_classReceivers;
  std::map<std::uint32_t, std::shared_ptr<SecureNetworkTargetFilter>> m_targetReceivers;
};

}  // namespace oxencrypt
