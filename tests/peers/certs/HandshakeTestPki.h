#pragma once
// Fixed key material for the handshake messages: a CA certificate with a fixed
// ID over the test CA's committed key (signed by the test root), the machine
// certificates of a client and a server with fixed IDs over committed machine
// keys (signed by that CA), their validity proofs, a reference time within
// them and a fixed session key. Signatures are new per process, but every
// certificate and message made under this PKI in one process verifies in any
// other, so fuzz seeds and benchmark inputs stay valid.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/certificates/CertificateData.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {
class CryptoKey;
}

namespace oxtest {

class HandshakeTestPki {
 public:
  struct Party {
    std::uint32_t wendrakeId = 0;
    std::vector<std::uint32_t> providerIds;
    // The machine certificate (type 2, fields 1-5, 8 and 9 signed by the CA) and its private key.
    oxencrypt::CertificateData data;
    // A validity result of the CA for the certificate, valid until 2040-01-01.
    oxhelper::CByteArrayWrapper proof;
  };

  // Made on first use (thread-safe).
  static const HandshakeTestPki& Get();

  const oxencrypt::Certificate& CA() const { return m_ca; }
  const std::shared_ptr<const oxencrypt::CryptoKey>& CAKey() const { return m_caKey; }
  // Wendrake ID 1000001 with provider IDs 7 and 9, machine key 0.
  const Party& Client() const { return m_client; }
  // Wendrake ID 2000002 without provider IDs, machine key 1.
  const Party& Server() const { return m_server; }
  // 2030-01-01 00:00:00: the proofs are valid then.
  static boost::posix_time::ptime Time();
  // An AES-256 key of fixed bytes.
  const std::shared_ptr<const oxencrypt::CryptoKey>& SessionKey() const { return m_sessionKey; }

  // A validity result of the CA for the certificate, valid until `validUntil`.
  oxhelper::CByteArrayWrapper ValidityProof(const oxencrypt::Certificate& certificate, const char* validUntil) const;

 private:
  HandshakeTestPki();
  Party MakeParty(std::uint32_t wendrakeId, std::vector<std::uint32_t> providerIds, std::uint8_t idByte,
                  std::size_t keyIndex) const;

  std::shared_ptr<const oxencrypt::CryptoKey> m_caKey;
  oxencrypt::Certificate m_ca;
  Party m_client;
  Party m_server;
  std::shared_ptr<const oxencrypt::CryptoKey> m_sessionKey;
};

}  // namespace oxtest
