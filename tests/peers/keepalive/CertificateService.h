#pragma once
// The certificate service (router ID 14) of the test deployment, as a router
// service of the keep-alive peer (KeepAlivePeer::SetService). Every request
// arrives as a router command from the device; the answer travels back as the
// data of the RCmd Ack that the peer sends from ID 14.
//
// Specified (the device's side of the exchange fixes it):
//   type 13 {1: the device's self-signed machine certificate}
//     -> type 14 {1: status (1 signed), 2: the certificate signed by the CA}
//   type 15 {1: the device's machine certificate}
//     -> type 16 {1: status (3 valid), 2: a validity result (fields 1-5),
//                 3: the CA certificate}
//   all of class 15.
//
// Inferred (nothing fixes the service's own behaviour; kept minimal):
// - The CA is the test PKI's CA, signed by the built-in test root; the switch
//   `rogueCA` answers with a self-signed CA (over test machine key 2) that the
//   root did not sign, and signs certificates and validity results with it.
// - A certificate is signed for exactly the IDs it lists (its own ID and its
//   provider IDs); a certificate that does not parse or validate gets status 2.
//   A switch makes it sign other provider IDs (a service that drops some).
// - A validity result is valid until the router time (the time text the test
//   gives, the one the peer's time service answers) plus `proofValidity`
//   (one day unless the test says otherwise).
// - Switches: sign status (2: sign error), revocation status (2: revoked; no
//   proof, no CA), silence (the service gives no answer; the peer's router
//   then sends its plain acknowledgement without data, as for any command
//   nobody answers).
// Certificates of other machines (only meetings ask), over a secure
// connection to ID 14 (the service is then a device of the secure-network
// service end, SecureNetworkServiceEnd.h, checking certificates at the
// router time); inferred the same way:
//   type 19 {1: a device's ID} -> type 20 {1: status (1 found, 2 none),
//                                         2: the newest certificate signed or checked
//                                            valid here for that ID}
// A plain type 19 (a test peer's) is answered as well.

#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/securenetwork/SecureNetworkServiceEnd.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class CertificateService {
 public:
  static constexpr std::uint32_t kServiceId = 14;

  struct Options {
    // "YYYYMMDDTHHMMSS": the router time the validity results start from.
    std::string routerTime = "20260102T030405";
    boost::posix_time::time_duration proofValidity = boost::posix_time::hours(24);
    std::int32_t signStatus = 1;
    std::int32_t revocationStatus = 3;
    bool silent = false;
    bool rogueCA = false;
    // Signs the certificate with these provider IDs instead of its own.
    std::optional<std::vector<std::uint32_t>> signProviderIDs;
  };

  // Registers itself at ID 14 of the peer (and removes itself when destroyed).
  CertificateService(KeepAlivePeer& peer, Options options);
  ~CertificateService();
  CertificateService(const CertificateService&) = delete;
  CertificateService& operator=(const CertificateService&) = delete;

  void SetOptions(Options options);
  // Requests of the type (13, 15 or 19) received so far.
  std::size_t Requests(std::uint8_t type) const;
  // The certificates received in requests of the type, in order (serialised).
  std::vector<WireBytesT> RequestCertificates(std::uint8_t type) const;
  // The certificates signed so far (serialised), in order.
  std::vector<WireBytesT> Signed() const;

 private:
  std::optional<WireBytesT> Answer(const KeepAlivePeer::RouterCommand& command);
  std::optional<WireBytesT> AnswerCertificateOf(const WireBCommand& request);

  KeepAlivePeer& m_peer;
  mutable std::mutex m_mutex;
  Options m_options;
  std::map<std::uint8_t, std::vector<WireBytesT>> m_requests;
  std::vector<WireBytesT> m_signed;
  // The newest certificate signed or checked valid for each ID.
  std::map<std::uint32_t, WireBytesT> m_signedOf;
  // The service's end of secure connections (made before the peer's service is set).
  SecureNetworkServiceEnd m_secure;
};

}  // namespace oxtest::peers
