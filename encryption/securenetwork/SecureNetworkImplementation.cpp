/*
 * Sends payloads over connections obtained from the multiplexer, hands received commands to
 * receivers by class or sender, and asks the certificate service for signatures, revocation checks
 * and certificates of other devices. Answers from the service are checked before a certificate is
 * stored in the platform object or given to a caller. One mutex guards the multiplexer and the
 * pending revocation check, another the filter maps; no callback from a caller is run while either
 * is held. After Shutdown, SendCommand and SendPayload complete with the cancel error.
 */
#include "encryption/securenetwork/SecureNetworkImplementation.h"

#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/securenetwork/ISecureNetworkPlattform.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkFilterImplementation.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkRequest.h"

#include <boost/format.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace oxencrypt {

namespace {

constexpr int kImplementationLevelError = 300;
constexpr int kImplementationLevelCritical = 400;
constexpr std::uint8_t kCertificateServiceClass = 15;

std::wstring ImplementationErrorMessage(const boost::system::error_code& error) {
  return oxhelper::Utf82WString(error.message(), true);
}

// A reply callback gets an empty command when the answer carried none.
bool IsNoReply(const oxhelper::BCommand& reply) {
  // This is the shape of the empty command that RCommandToTransportAckCallback passes on when the
  // answer had no payload. A command of type 0 with a parameter still counts as a reply.
  return reply.GetCommandType() == 0 && reply.GetParams().empty();
}

bool IsCertificateServiceAnswer(const oxhelper::BCommand& reply, std::uint8_t type) {
  return reply.GetCommandClass() == kCertificateServiceClass && reply.GetCommandType() == type;
}

// Parameter 1: the int32 status; 0 when it is not 4 bytes.
std::int32_t CertificateServiceStatus(const oxhelper::BCommand& reply) {
  // The fallback 0 is a good result for none of the callers: a signature and a device certificate
  // need status 1, a revocation check needs status 3.
  const auto [length, status] = reply.GetParamInt(1);
  return length == 4 ? status : 0;
}

// The certificate in the parameter; invalid when it does not parse.
Certificate CertificateFromParam(const oxhelper::BCommand& reply, std::uint8_t id) {
  return Certificate(reply.GetParamByteArrayWrapper(id));
}

// A signed certificate is the device's own only when it binds the key that was
// sent to the device's ID and to no provider ID but the device's.
bool IsOwnSignedCertificate(const Certificate& certificate, const std::shared_ptr<const CryptoKey>& key,
                            std::uint32_t ownID, const std::vector<std::uint32_t>& providerIDs) {
  if (!certificate.IsValid() || !key) return false;
  try {
    const std::shared_ptr<const CryptoKey> certified = certificate.GetPublicKey().first;
    // The exported public halves are compared, so a key that also holds its private half can match
    // the certificate, which carries only the public one.
    if (!certified || !(certified->ExportPublicKey() == key->ExportPublicKey())) return false;
    return CertificateValidatorMachine(ownID, providerIDs).Validate(certificate);
  } catch (const std::exception&) {
    // A certificate or key that cannot be read or exported counts as no match instead of breaking
    // off the handling of the answer.
    return false;
  }
}

void DeliverAsSecureNetworkData(const ISecureNetwork::DataCallback& callback,
                                const ReceiveCallbackData& data) {
  SecureNetworkData converted;
  converted.senderID = data.senderID;
  converted.targetID = data.targetID;
  // A payload that is not a command gives an empty command here; the payload itself is passed on
  // below as well.
  converted.command = GetBCommandFromPayload(data.payload).value_or(oxhelper::BCommand());
  converted.packetID = data.packetID;
  // Without a network in the Context the field keeps its default.
  if (data.context.Has(SecureNetworkKey())) converted.secureNetwork = data.context.Get(SecureNetworkKey());
  converted.acknowledgement = data.acknowledgement;
  converted.payload = data.payload;
  callback(converted);
}

}  // namespace

// Both initialisers read the parameter, so it is copied and not moved. The filter is made only for
// a non-null multiplexer, because the dereference would come before the check in the body can
// throw.
SecureNetworkImplementation::SecureNetworkImplementation(std::shared_ptr<IConnectionMultiplexer> multiplexer)
    : m_multiplexer(multiplexer),
      m_commandFilter(multiplexer ? std::make_shared<SecureNetworkBCommandFilter>(*multiplexer) : nullptr) {
  if (!m_multiplexer) throw std::invalid_argument("SecureNetworkImplementation: no multiplexer");
}

SecureNetworkImplementation::~SecureNetworkImplementation() = default;

std::shared_ptr<IConnectionMultiplexer> SecureNetworkImplementation::GetMultiplexer() const {
  // The caller gets its own shared pointer, which keeps the multiplexer alive through a call even
  // when Shutdown releases the member meanwhile.
  std::lock_guard lock(m_mutex);
  return m_multiplexer;
}

void SecureNetworkImplementation::SendCommand(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                              std::uint32_t targetID, const oxhelper::BCommand& command,
                                              CommandCompletion completion) {
  SendPayload(secureNetwork, targetID, CreateBCommandPayload(command), std::move(completion));
}

void SecureNetworkImplementation::SendPayload(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                              std::uint32_t targetID, const PayloadPtr& payload,
                                              CommandCompletion completion) {
  const std::shared_ptr<IConnectionMultiplexer> multiplexer = GetMultiplexer();
  if (!multiplexer) {
    // Shut down: nothing can be sent any more, and nobody waits for it.
    if (completion) completion(oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), oxhelper::BCommand());
    return;
  }
  const SecureNetworkConnectionPtr connection = multiplexer->GetConnection(targetID, secureNetwork);
  if (!connection) {
    if (completion) completion(MakeSecureNetworkError(ErrorCategory::CouldNotConnect), oxhelper::BCommand());
    return;
  }
  // The completion is moved only here; both failure paths above have returned after calling it
  // themselves.
  connection->SendPayload(targetID, payload, secureNetwork, std::move(completion));
}

// Keeps one filter for each key, made at the first registration and shared by later ones: two
// receivers for class 15 hang on the same filter. All of these filters have m_commandFilter as
// their source, so they see command payloads only.
template <class Filter, class Key>
boost::signals2::connection SecureNetworkImplementation::RegisterAtFilter(std::map<Key, std::shared_ptr<Filter>>& filters,
                                                                          Key key, DataCallback callback) {
  std::shared_ptr<Filter> filter;
  {
    std::lock_guard lock(m_receiversMutex);
    auto& entry = filters[key];
    // If making the filter throws, the null entry stays in the map, and the next registration for
    // the key tries again.
    if (!entry) entry = std::make_shared<Filter>(*m_commandFilter, key);
    filter = entry;
  }
  // Registered after the lock is released; the local shared pointer keeps the filter valid without
  // it.
  return filter->RegisterReceiver([callback = std::move(callback)](const ReceiveCallbackData& data) {
    if (callback) DeliverAsSecureNetworkData(callback, data);
  });
}

boost::signals2::connection SecureNetworkImplementation::RegisterCommandClassReceiver(std::uint8_t commandClass,
                                                                                      DataCallback callback) {
  return RegisterAtFilter(m_classReceivers, commandClass, std::move(callback));
}

boost::signals2::connection SecureNetworkImplementation::RegisterTargetReceiver(std::uint32_t targetID,
                                                                                DataCallback callback) {
  // In spite of the parameter's name, the ID is matched against the sender of the data: the
  // receiver gets what comes from that device.
  return RegisterAtFilter(m_targetReceivers, targetID, std::move(callback));
}

void SecureNetworkImplementation::SendToCertificateService(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                           const oxhelper::BCommand& request,
                                                           CommandCompletion replyCallback) {
  // The request goes straight to the facade's transport, without the multiplexer or a connection,
  // so it does not depend on whether Shutdown has run.
  const std::shared_ptr<ISecureNetworkTransport> transport = secureNetwork ? secureNetwork->GetTransport() : nullptr;
  const std::shared_ptr<ISecureNetworkPlattform> plattform = secureNetwork ? secureNetwork->GetPlattform() : nullptr;
  if (!transport || !plattform) {
    // The reply callback must not be empty, as it is called here unchecked. It also runs before
    // this function returns, so a caller must not hold a lock that its callback takes.
    replyCallback(MakeSecureNetworkError(ErrorCategory::CouldNotConnect), oxhelper::BCommand());
    return;
  }
  transport->SendPacket(kCertificateServiceID, plattform->GetOwnID(), CreateBCommandPayload(request),
                        SecureNetworkHelper::RCommandToTransportAckCallback(std::move(replyCallback)),
                        MakeSecureNetworkContext(secureNetwork));
}

void SecureNetworkImplementation::RequestNewCertificate(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                        std::uint32_t ownID,
                                                        const std::vector<std::uint32_t>& providerIDs,
                                                        std::shared_ptr<const CryptoKey> key,
                                                        std::shared_ptr<SecureNetworkRequest> request) {
  // The flag allows one more try, so one call leads to at most two sign requests.
  RequestNewCertificateInternal(secureNetwork, ownID, providerIDs, std::move(key), request, true);
}

void SecureNetworkImplementation::RequestNewCertificateInternal(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                                std::uint32_t ownID,
                                                                const std::vector<std::uint32_t>& providerIDs,
                                                                std::shared_ptr<const CryptoKey> key,
                                                                const std::shared_ptr<SecureNetworkRequest>& request,
                                                                bool retry) {
  // Builds a certificate for the key, sends it to be signed and continues in
  // ReceivedNewCertificate. The key travels along in the callback, because the answer is later
  // compared with the key that was sent.
  oxhelper::BCommand signRequest(kSignRequest, kCertificateServiceClass, nullptr);
  try {
    CertificateCreatorMachine creator(ownID, providerIDs);
    const CertificateData created = creator.Create(true, key);
    signRequest.AddParam(1, created.certificate.Serialize());
    // Without a key the creator made one: the signed certificate is stored
    // with that key, else the device would own a certificate it cannot use.
    key = created.privateKey;
  } catch (const CertificateException& e) {
    oxhelper::LogException(L"SecureNetworkImplementation::RequestNewCertificateInternal", e);
    // A failed creation takes the same way as a failed answer and so gets the one retry too. That
    // retry runs nested inside this call, at most one level deep, since it passes the flag as
    // false.
    ReceivedNewCertificate(MakeSecureNetworkError(ErrorCategory::WrongData), oxhelper::BCommand(), request, key,
                           secureNetwork, ownID, providerIDs, retry);
    return;
  }
  std::weak_ptr<SecureNetworkImplementation> weak = weak_from_this();
  SendToCertificateService(
      secureNetwork, signRequest,
      [weak, request, key, secureNetwork, ownID, providerIDs, retry](const boost::system::error_code& error,
                                                                     const oxhelper::BCommand& reply) {
        // If this object is gone when the answer comes, the request is still completed, with
        // false, so that its waiters get a result. The callback holds the facade strongly, which
        // keeps it alive until then.
        if (const auto self = weak.lock())
          self->ReceivedNewCertificate(error, reply, request, key, secureNetwork, ownID, providerIDs, retry);
        else if (request)
          request->Complete(false);
      });
}

void SecureNetworkImplementation::ReceivedNewCertificate(const boost::system::error_code& error,
                                                         const oxhelper::BCommand& reply,
                                                         const std::shared_ptr<SecureNetworkRequest>& request,
                                                         const std::shared_ptr<const CryptoKey>& key,
                                                         const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                         std::uint32_t ownID,
                                                         const std::vector<std::uint32_t>& providerIDs, bool retry) {
  const std::shared_ptr<ISecureNetworkPlattform> plattform = secureNetwork ? secureNetwork->GetPlattform() : nullptr;
  // The helpers below capture by reference, which is enough because they are called only inside
  // this function.
  const auto complete = [&request](bool result) {
    if (request) request->Complete(result);
  };
  // One more try, without the retry flag, with the key stored by then.
  const auto retryOnce = [&] {
    // The platform may hold no key yet; the null key then makes the creator generate a new one for
    // the second try.
    std::shared_ptr<const CryptoKey> storedKey = plattform ? plattform->GetCertificateData().privateKey : key;
    RequestNewCertificateInternal(secureNetwork, ownID, providerIDs, std::move(storedKey), request, false);
  };
  // The stored certificate is dropped (the key stays) so that it is not used again.
  const auto clearCertificateAndRetry = [&] {
    if (plattform) {
      CertificateData stored = plattform->GetCertificateData();
      stored.certificate = Certificate();
      plattform->SetCertificateData(stored);
    }
    retryOnce();
  };

  // An error or a missing reply says nothing about the stored certificate, so these two cases
  // retry without touching it. An answer that did come but is not accepted drops it first, further
  // below.
  if (error) {
    if (retry) return retryOnce();
    oxhelper::LogErrorCode(L"SecureNetworkImplementation::ReceivedNewCertificate: Error", error);
    return complete(false);
  }
  if (IsNoReply(reply)) {
    if (retry) return retryOnce();
    oxhelper::LogText(L"SecureNetworkImplementation::ReceivedNewCertificate(): Payload is not a valid BCommand",
                      kImplementationLevelError);
    return complete(false);
  }
  const bool signAnswer = IsCertificateServiceAnswer(reply, kSignAnswer);
  const std::int32_t status = signAnswer ? CertificateServiceStatus(reply) : 0;
  // Separates two refusals of an answer with status 1: a valid certificate for something else, and
  // data that are no valid certificate. It changes only the log line; both then take the same way
  // out.
  bool notOurs = false;
  if (signAnswer && status == 1) {
    // A signed answer whose certificate is not a valid certificate is an
    // invalid response, and one for another key or device is not ours: it
    // never becomes the device's own.
    const Certificate signedCertificate = CertificateFromParam(reply, 2);
    if (IsOwnSignedCertificate(signedCertificate, key, ownID, providerIDs)) {
      // The certificate is stored together with the key it was just compared with, so the stored
      // pair belongs together.
      if (plattform) plattform->SetCertificateData(CertificateData(signedCertificate, key));
      // Without a platform nothing was stored, so the request fails although the signature was
      // good, and no retry is made.
      return complete(plattform != nullptr);
    }
    notOurs = signedCertificate.IsValid();
  }
  if (notOurs) {
    oxhelper::LogText(L"SecureNetworkImplementation::ReceivedNewCertificate(): Signed certificate does not match the "
                      L"key or the IDs sent",
                      kImplementationLevelError);
  } else if (signAnswer && status != 1) {
    // An answer whose status parameter is missing or has the wrong size also ends up here and is
    // logged as error 0.
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkImplementation::ReceivedNewCertificate: Received sign error: %1%") % status,
        kImplementationLevelError);
  } else {
    // Reached for an answer of another class or type, and for status 1 with a certificate that is
    // not valid.
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkImplementation::ReceivedNewCertificate(): Invalid response: %1%") %
            reply.ToString(),
        kImplementationLevelError);
  }
  if (retry) return clearCertificateAndRetry();
  complete(false);
}

void SecureNetworkImplementation::RequestRevocationCheck(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                         const Certificate& ownCertificate,
                                                         std::function<void(bool)> callback) {
  std::shared_ptr<SecureNetworkRequest> pending;
  {
    std::lock_guard lock(m_mutex);
    // A caller with a callback that comes while a check is pending joins it: its callback gets the
    // result of that check, and its own certificate is not sent.
    if (m_pendingRevocation) {
      pending = m_pendingRevocation;
    } else {
      m_pendingRevocation = std::make_shared<SecureNetworkRequest>();
      pending = m_pendingRevocation;
      // Attached under the mutex: the answer cannot arrive before the request is sent.
      pending->Then(std::move(callback));
      // The cleared callback leads this caller past the early return below and on to sending the
      // request.
      callback = nullptr;
    }
  }
  if (callback) {
    // The check may complete between the unlock and this line, so this relies on Then also serving
    // a callback that is added after completion.
    pending->Then(std::move(callback));
    return;
  }
  oxhelper::BCommand request(kRevocationRequest, kCertificateServiceClass, nullptr);
  if (ownCertificate.IsValid()) request.AddParam(1, ownCertificate.Serialize());
  std::weak_ptr<SecureNetworkImplementation> weak = weak_from_this();
  // With no transport or platform the answer handler runs inside this call. It locks m_mutex,
  // which must therefore be free by now.
  SendToCertificateService(secureNetwork, request,
                           [weak, secureNetwork](const boost::system::error_code& error,
                                                 const oxhelper::BCommand& reply) {
                             if (const auto self = weak.lock())
                               self->ReceivedNewRevocationCheck(error, reply, secureNetwork);
                           });
}

void SecureNetworkImplementation::ReceivedNewRevocationCheck(const boost::system::error_code& error,
                                                             const oxhelper::BCommand& reply,
                                                             const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  const std::shared_ptr<ISecureNetworkPlattform> plattform = secureNetwork ? secureNetwork->GetPlattform() : nullptr;
  // Both flags start at the failure values. Only status 3 with a CA certificate that verifies
  // changes them, so every other way through wipes the stored proof and CA certificate and reports
  // false.
  bool result = false;
  bool clear = true;
  if (error) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Error: %1%") %
                               ImplementationErrorMessage(error),
                           kImplementationLevelError);
  } else if (IsNoReply(reply)) {
    oxhelper::LogText(L"SecureNetworkImplementation::ReceivedNewRevocationCheck: No payload received",
                      kImplementationLevelError);
  } else if (IsCertificateServiceAnswer(reply, kRevocationAnswer)) {
    const std::int32_t status = CertificateServiceStatus(reply);
    if (status == 3) {
      const oxhelper::CByteArrayWrapper proof = reply.GetParamByteArrayWrapper(2);
      const Certificate caCertificate = CertificateFromParam(reply, 3);
      const Certificate root = plattform ? plattform->GetRootCertificate() : Certificate();
      // The CA certificate in the answer is accepted only against the root that the platform
      // already holds; nothing from the answer is stored before this has succeeded.
      if (CertificateVerifier::Verify(caCertificate, root, std::make_shared<CertificateValidatorCA>())) {
        if (plattform) {
          plattform->SetValidityProof(proof);
          plattform->SetCACertificate(caCertificate);
        }
        result = plattform != nullptr;
        clear = false;
      } else {
        oxhelper::LogText(
            L"SecureNetworkImplementation::ReceivedNewRevocationCheck: could not verify caCertificate with root cert!",
            kImplementationLevelCritical);
      }
    } else {
      // Status 0, from a missing or malformed parameter, is logged here but leaves the device's
      // own certificate in place. Statuses 1, 2 and 4 replace the whole certificate data, key
      // included, unlike the retry in ReceivedNewCertificate, which keeps the key.
      oxhelper::LogFormatted(
          boost::wformat(L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Received sign error: %1%") % status,
          kImplementationLevelError);
      // The certificate is not good any more: the next certificate-data
      // request asks for a new one.
      if ((status == 1 || status == 2 || status == 4) && plattform) plattform->SetCertificateData(CertificateData());
    }
  } else {
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkImplementation::ReceivedNewRevocationCheck(): Invalid response: %1%") %
            reply.ToString(),
        kImplementationLevelError);
  }
  // Proof and CA certificate are set or wiped together, so that neither stays behind from an
  // earlier check.
  if (clear && plattform) {
    plattform->SetValidityProof(oxhelper::CByteArrayWrapper());
    plattform->SetCACertificate(Certificate());
  }
  // The pending check is taken out under the mutex and completed outside it, after the platform
  // has been updated. A callback therefore sees the new state and may start another check, which
  // finds the slot empty and sends a fresh request.
  std::shared_ptr<SecureNetworkRequest> pending;
  {
    std::lock_guard lock(m_mutex);
    pending = std::move(m_pendingRevocation);
    m_pendingRevocation.reset();
  }
  if (pending) pending->Complete(result);
}

void SecureNetworkImplementation::GetCertificateForMachine(std::uint32_t deviceID,
                                                           const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                           CertificateCallback callback) {
  if (!callback) {
    oxhelper::LogText(L"SecureNetworkImplementation::GetCertificateForMachine: no callback",
                      kImplementationLevelCritical);
    return;
  }
  // Every failure from here on is delivered as an invalid certificate and not as an error code, so
  // the caller must test IsValid.
  if (!secureNetwork) return callback(Certificate());
  oxhelper::BCommand request(kCertificateRequest, kCertificateServiceClass, nullptr);
  // The ID travels as a signed number with the same 32 bits: 3000000000 is sent as -1294967296.
  request.AddParamInt(1, static_cast<std::int32_t>(deviceID));
  // This request uses the facade's SendCommand, not its transport directly as the other two do.
  // The callback captures no pointer to this object, so the answer is handled even if the object
  // is gone by then.
  secureNetwork->SendCommand(
      kCertificateServiceID, request,
      [callback = std::move(callback), secureNetwork, deviceID](const boost::system::error_code& error,
                                                                const oxhelper::BCommand& reply) {
        if (error) {
          oxhelper::LogFormatted(
              boost::wformat(L"SecureNetworkImplementation::GetCertificateCallbackHelper(): Error: %1%") %
                  ImplementationErrorMessage(error),
              kImplementationLevelError);
          return callback(Certificate());
        }
        if (!IsCertificateServiceAnswer(reply, kCertificateAnswer)) {
          oxhelper::LogFormatted(
              boost::wformat(L"SecureNetworkImplementation::GetCertificateCallbackHelper(): Invalid reponse: %1%") %
                  reply.ToString(),
              kImplementationLevelError);
          return callback(Certificate());
        }
        const std::int32_t status = CertificateServiceStatus(reply);
        if (status != 1) {
          oxhelper::LogFormatted(boost::wformat(L"SecureNetworkImplementation::GetCertificateCallbackHelper(): "
                                                L"CAProvider could not provide key and returened error: %1%") %
                                     status,
                                 kImplementationLevelError);
          return callback(Certificate());
        }
        Certificate certificate;
        try {
          certificate = CertificateFromParam(reply, 2);
        } catch (const std::exception& e) {
          oxhelper::LogException(
              L"SecureNetworkImplementation::GetCertificateCallbackHelper(): Could not parse Certificate in response",
              e);
          return callback(Certificate());
        }
        if (!certificate.IsValid()) {
          oxhelper::LogText(L"SecureNetworkImplementation::GetCertificateCallbackHelper(): CertificateInvalid",
                            kImplementationLevelError);
          return callback(Certificate());
        }
        const CertificateMachine machine(certificate);
        // A certificate of another device than the one asked is no answer.
        const std::uint32_t certifiedID = machine.IsValid() ? machine.GetWendrakeID().first : 0;
        // A certificate that is not a valid machine certificate has the ID 0 here and so fails for
        // any nonzero device ID.
        if (certifiedID != deviceID) {
          oxhelper::LogFormatted(boost::wformat(L"SecureNetworkImplementation::GetCertificateCallbackHelper(): "
                                                L"Certificate of device %1% given for device %2%") %
                                     certifiedID % deviceID,
                                 kImplementationLevelError);
          return callback(Certificate());
        }
        const auto plattform = secureNetwork->GetPlattform();
        // This is the CA certificate that ReceivedNewRevocationCheck stores or wipes, so the
        // outcome here depends on the last revocation check.
        const Certificate ca = plattform ? plattform->GetCACertificate() : Certificate();
        bool verified = false;
        try {
          // This function is given no provider IDs for the other device, so the validator gets
          // those named in the certificate itself, together with the device ID that was asked for.
          verified = CertificateVerifier::Verify(
              certificate, ca,
              std::make_shared<CertificateValidatorMachine>(deviceID, machine.GetProviderIDs().first));
        } catch (const std::exception& e) {
          // After an exception the flag is still false, so the certificate is refused below like
          // one that failed to verify.
          oxhelper::LogException(L"SecureNetworkImplementation::GetCertificateCallbackHelper()", e);
        }
        if (!verified) {
          oxhelper::LogText(L"SecureNetworkInternal::GetCertificateCallbackHelper(): Certificate could not be verified",
                            kImplementationLevelError);
          return callback(Certificate());
        }
        callback(certificate);
      });
}

void SecureNetworkImplementation::CloseAllConnections() {
  // Does nothing after Shutdown. The local pointer keeps the multiplexer alive during the call,
  // which runs without the mutex.
  if (const auto multiplexer = GetMultiplexer()) multiplexer->CloseAllConnections();
}

bool SecureNetworkImplementation::IsShutDown() const {
  std::lock_guard lock(m_mutex);
  return m_multiplexer == nullptr;
}

void SecureNetworkImplementation::Shutdown() {
  // The local outlives the lock, so a destructor that calls back into this object does not meet a
  // held mutex. A send still running has its own copy, and the multiplexer then lives until that
  // is gone. A second call finds null and changes nothing. The command filter is kept, so
  // RegisterAtFilter can still use it as a source afterwards.
  std::shared_ptr<IConnectionMultiplexer> released;
  {
    std::lock_guard lock(m_mutex);
    released = std::move(m_multiplexer);
    m_multiplexer.reset();
  }
  // The multiplexer (and its map and connections) goes here, outside the mutex.
}

}  // namespace oxencrypt
