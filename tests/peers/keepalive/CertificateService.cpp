/*
 * Answers a device's certificate commands sent to router ID 14: it signs a machine certificate,
 * vouches for one with a validity result, or hands out the certificate known for another device.
 * Answer takes each router command, serves the plain requests itself and gives the rest to the
 * secure connection end, whose handler leads back to AnswerCertificateOf. Certificates that were
 * signed or found valid are remembered by ID, and type 19 requests are answered from that store.
 * Options, recorded requests and the store share one mutex, which is released before any signing
 * is done.
 */
#include "tests/peers/keepalive/CertificateService.h"

#include "core/commands/BCommand.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateMutable.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateValidityResult.h"
#include "encryption/certificates/CertificationAuthority.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "tests/peers/certs/CACertificate.h"
#include "tests/peers/certs/TestPki.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>
#include <utility>

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kCertificateServiceClass = 15;

// The key is kept beside the authority because validity results are signed with it directly, and
// because comparing the key pointers tells the two CAs apart.
struct CertificateServiceCA {
  oxencrypt::CertificationAuthority authority;
  std::shared_ptr<const oxencrypt::CryptoKey> key;
};

// The test PKI's CA, or a self-signed one over machine key 2 that the root never saw.
const CertificateServiceCA& CertificateServiceAuthority(bool rogue) {
  // Both CAs are built on the first call, whichever one is asked for, and then live until the
  // program ends. The returned reference can therefore be kept without a lock.
  static const CertificateServiceCA pki{TestPki::Get().Authority(), TestPki::Get().CAKey()};
  static const CertificateServiceCA rogueCA = [] {
    const auto& key = TestPki::Get().MachineKey(2);
    return CertificateServiceCA{oxencrypt::CertificationAuthority(MakeCACertificate(key, nullptr), key), key};
  }();
  return rogue ? rogueCA : pki;
}

oxencrypt::Certificate CertificateServiceParse(const WireBytesT& bytes) {
  return oxencrypt::Certificate(oxhelper::CByteArrayWrapper(bytes.data(), bytes.size()));
}

// A wrapper without a buffer gives an empty vector, so no pointer arithmetic is done on null.
WireBytesT CertificateServiceBytes(const oxhelper::CByteArrayWrapper& bytes) {
  const std::uint8_t* data = bytes.GetBuffer().get();
  return data ? WireBytesT(data, data + bytes.GetSize()) : WireBytesT();
}

// The test PKI's validity result; for another CA, with that CA's ID and signature.
WireBytesT CertificateServiceValidityResult(const oxencrypt::Certificate& certificate, const std::string& validUntil,
                                            const CertificateServiceCA& ca) {
  namespace field = oxencrypt::ValidityResultField;
  oxhelper::BCommand result = TestPki::Get().ValidityResultCommand(certificate, validUntil);
  // This compares pointers, not key contents, and so holds only for the rogue CA. The new CA ID
  // goes in before signing, because the signature is computed over the command as it stands at
  // that moment.
  if (ca.key != TestPki::Get().CAKey()) {
    result.RemoveParam(field::CACertificateID);
    result.AddParamUuid(field::CACertificateID, ca.authority.GetCertificate().GetCertificateID().first);
    result.RemoveParam(field::Signature);
    oxencrypt::RandomSource random;
    result.AddParam(field::Signature, oxencrypt::SignatureRSA_SHA2_512(ca.key).Sign(
                                          oxencrypt::SerializeSignedParameters(result, field::SignedFields), random));
  }
  return CertificateServiceBytes(oxhelper::CByteArrayWrapper(result.Serialize(), 1));
}

}  // namespace

// The secure handler is added before the peer learns of the service, so the first command that
// arrives finds it in place.
CertificateService::CertificateService(KeepAlivePeer& peer, Options options)
    : m_peer(peer),
      m_options(std::move(options)),
      m_secure(nullptr, [this] {
        // The clock is read from the options on each call, so a later SetOptions also moves the
        // time for secure connections. As this takes m_mutex, nothing here may call into m_secure
        // while holding it.
        std::lock_guard lock(m_mutex);
        return boost::posix_time::from_iso_string(m_options.routerTime);
      }) {
  m_secure.AddService(kServiceId, kCertificateServiceClass,
                      [this](std::uint32_t, std::uint32_t, const WireBytesT& command) -> std::optional<WireBytesT> {
                        const std::optional<WireBCommand> request = WireBCommand::Parse(command);
                        // Over a secure connection only type 19 gets an answer; signing and
                        // checking are served as plain requests.
                        if (!request || request->type != 19) return std::nullopt;
                        return AnswerCertificateOf(*request);
                      });
  m_peer.SetService(kServiceId, [this](const KeepAlivePeer::RouterCommand& command) { return Answer(command); });
}

// The registered function holds `this`, so it has to be taken out of the peer. The peer is kept by
// reference and must outlive the service.
CertificateService::~CertificateService() { m_peer.SetService(kServiceId, nullptr); }

// A request already being answered goes on with the copy of the options it took.
void CertificateService::SetOptions(Options options) {
  std::lock_guard lock(m_mutex);
  m_options = std::move(options);
}

std::size_t CertificateService::Requests(std::uint8_t type) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_requests.find(type);
  return found == m_requests.end() ? 0 : found->second.size();
}

// For type 19 the entries are not certificates but the requested device IDs as four bytes, or
// empty when the request named none.
std::vector<WireBytesT> CertificateService::RequestCertificates(std::uint8_t type) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_requests.find(type);
  return found == m_requests.end() ? std::vector<WireBytesT>() : found->second;
}

std::vector<WireBytesT> CertificateService::Signed() const {
  std::lock_guard lock(m_mutex);
  return m_signed;
}

std::optional<WireBytesT> CertificateService::Answer(const KeepAlivePeer::RouterCommand& command) {
  const std::optional<WireBCommand> request = WireBCommand::Parse(command.payload);
  // The handshake and the secure packets have class 15 as well; what is not a
  // plain request (13, 15, 19) comes over a secure connection (a device asks
  // for another machine's certificate that way).
  const bool plain = request && request->Class() == kCertificateServiceClass &&
                     (request->type == 13 || request->type == 15 || request->type == 19);
  // A payload that does not parse also goes this way, as it may be a secure packet.
  if (!plain) return m_secure.OnRouterCommand(kServiceId, command.sender, command.payload);
  if (request->type == 19) return AnswerCertificateOf(*request);
  if (request->type != 13 && request->type != 15) return std::nullopt;
  // A request without parameter 1 is treated as one with an empty certificate, so it is still
  // counted.
  const auto certificateParam = request->params.find(1);
  const WireBytesT certificateBytes =
      certificateParam == request->params.end() ? WireBytesT() : certificateParam->second;
  Options options;
  {
    std::lock_guard lock(m_mutex);
    // Recording comes before the check for silence, so tests can count requests that get no
    // answer. The options are copied under the same lock, because the code below signs without it
    // and locks again to store results.
    m_requests[request->type].push_back(certificateBytes);
    options = m_options;
  }
  // Silent: no answer; the router's plain acknowledgement carries no data.
  if (options.silent) return std::nullopt;
  const CertificateServiceCA& ca = CertificateServiceAuthority(options.rogueCA);
  const oxencrypt::Certificate certificate = CertificateServiceParse(certificateBytes);
  if (request->type == 13) {
    WireBCommand answer(14, kCertificateServiceClass);
    std::int32_t status = options.signStatus;
    WireBytesT signedBytes;
    std::uint32_t signedId = 0;
    // Any other configured status is sent as it is, without a certificate.
    if (status == 1) {
      try {
        oxencrypt::CertificateMutable toSign(certificate);
        if (options.signProviderIDs) toSign.SetProviderIDs(*options.signProviderIDs);
        // The IDs are read after the provider IDs may have been replaced, so the validator expects
        // those of the certificate to be signed, not those of the one received.
        const oxencrypt::CertificateMachine machine(toSign);
        const auto validator = std::make_shared<oxencrypt::CertificateValidatorMachine>(
            machine.GetWendrakeID().first, machine.GetProviderIDs().first);
        signedBytes = CertificateServiceBytes(ca.authority.SignCertificate(toSign, validator).Serialize());
        signedId = machine.GetWendrakeID().first;
      } catch (const std::exception&) {
        status = 2;
      }
    }
    answer.SetUInt(1, static_cast<std::uint32_t>(status));
    // The status is tested again because a failed signing has changed it from 1 to 2.
    if (status == 1) {
      answer.params[2] = signedBytes;
      std::lock_guard lock(m_mutex);
      m_signed.push_back(signedBytes);
      // Signing twice for one ID leaves two entries in m_signed, but only the later certificate
      // here.
      m_signedOf[signedId] = signedBytes;
    }
    return answer.Serialize();
  }
  WireBCommand answer(16, kCertificateServiceClass);
  std::int32_t status = options.revocationStatus;
  // Only the "valid" answer is lowered for an invalid certificate; another configured status
  // stays.
  if (status == 3 && !certificate.IsValid()) status = 2;
  answer.SetUInt(1, static_cast<std::uint32_t>(status));
  if (status == 3) {
    // A certificate checked here is known by its ID as well.
    try {
      const oxencrypt::CertificateMachine machine(certificate);
      if (machine.IsValid()) {
        std::lock_guard lock(m_mutex);
        m_signedOf[machine.GetWendrakeID().first] = certificateBytes;
      }
    } catch (const std::exception&) {
    }
    // With the default options, 20260102T030405 plus 24 hours gives 20260103T030405.
    const boost::posix_time::ptime validUntil =
        boost::posix_time::from_iso_string(options.routerTime) + options.proofValidity;
    answer.params[2] = CertificateServiceValidityResult(certificate, boost::posix_time::to_iso_string(validUntil), ca);
    // The CA certificate comes from the same `ca` that signed the result, so the two belong
    // together for the rogue CA too.
    answer.params[3] = CertificateServiceBytes(ca.authority.GetCertificate().Serialize());
  }
  return answer.Serialize();
}

// Serves plain and secure type 19 requests alike. A missing ID is recorded as an empty entry and
// answered with status 2, like an unknown one.
std::optional<WireBytesT> CertificateService::AnswerCertificateOf(const WireBCommand& request) {
  const std::optional<std::uint32_t> device = request.GetUInt(1);
  WireBCommand answer(20, kCertificateServiceClass);
  Options options;
  std::optional<WireBytesT> found;
  {
    std::lock_guard lock(m_mutex);
    // The ID is stored lowest byte first: 100000001 (0x05F5E101) becomes 01 E1 F5 05.
    m_requests[request.type].push_back(device ? WireBytesT{static_cast<std::uint8_t>(*device),
                                                           static_cast<std::uint8_t>(*device >> 8),
                                                           static_cast<std::uint8_t>(*device >> 16),
                                                           static_cast<std::uint8_t>(*device >> 24)}
                                              : WireBytesT());
    options = m_options;
    if (device) {
      const auto entry = m_signedOf.find(*device);
      if (entry != m_signedOf.end()) found = entry->second;
    }
  }
  if (options.silent) return std::nullopt;
  answer.SetUInt(1, found ? 1u : 2u);
  if (found) answer.params[2] = *found;
  return answer.Serialize();
}

}  // namespace oxtest::peers
