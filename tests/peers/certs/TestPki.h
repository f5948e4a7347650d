#pragma once
// The test PKI: the built-in test root with its committed private key, a CA
// certificate signed by the root (the CA that the certificate service of the
// test deployment answers with), and machine certificates and validity results
// signed by that CA. Keys are the committed ones (tests/peers/keys/), so no
// test waits for key generation; the CA's ID is fixed (processes of one test
// deployment share the CA), machine certificates' IDs and signatures are new
// per process.

#include "core/commands/BCommand.h"
#include "encryption/certificates/CertificateData.h"
#include "encryption/certificates/CertificationAuthority.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxencrypt {
class CryptoKey;
}

namespace oxtest {

class TestPki {
 public:
  // The PKI of the process, made on first use (thread-safe).
  static const TestPki& Get();

  // The built-in test root (GetBuiltInRootCertificate(1)) and its key.
  const oxencrypt::Certificate& Root() const { return m_root.GetCertificate(); }
  const oxencrypt::CertificationAuthority& RootAuthority() const { return m_root; }
  const std::shared_ptr<const oxencrypt::CryptoKey>& RootKey() const { return m_rootKey; }

  // The CA certificate (type 1) signed by the root, and its key.
  const oxencrypt::Certificate& CA() const { return m_ca.GetCertificate(); }
  const oxencrypt::CertificationAuthority& Authority() const { return m_ca; }
  const std::shared_ptr<const oxencrypt::CryptoKey>& CAKey() const { return m_caKey; }

  std::size_t MachineKeyCount() const { return m_machineKeyCount; }
  // Loaded on first use: checking a stored key takes long (a second under
  // the sanitizers), and a process of the test deployment needs one or two.
  const std::shared_ptr<const oxencrypt::CryptoKey>& MachineKey(std::size_t index) const;

  // A machine certificate for the ID and provider IDs over machine key
  // `keyIndex`, made as the device makes it (self-signed) and then signed by
  // the CA; with the private key.
  oxencrypt::CertificateData MachineCertificate(std::uint32_t wendrakeId, const std::vector<std::uint32_t>& providerIds,
                                                std::size_t keyIndex = 0) const;

  // A validity result for the certificate: field 1 = validUntil (the text as
  // given), 2 = the certificate's ID, 3 = the list 1, 2, 3, 4, 4 = the CA's
  // ID, 5 = the CA's signature.
  oxhelper::BCommand ValidityResultCommand(const oxencrypt::Certificate& certificate,
                                           const std::string& validUntil) const;
  oxhelper::CByteArrayWrapper ValidityResult(const oxencrypt::Certificate& certificate,
                                             const std::string& validUntil) const;
  // (Re)writes field 5: the CA's signature over the parameters listed in field 3.
  void SignValidityResult(oxhelper::BCommand& result) const;

 private:
  TestPki();

  std::shared_ptr<const oxencrypt::CryptoKey> m_rootKey;
  oxencrypt::CertificationAuthority m_root;
  std::shared_ptr<const oxencrypt::CryptoKey> m_caKey;
  oxencrypt::CertificationAuthority m_ca;
  struct LazyKey {
    std::once_flag loaded;
    std::shared_ptr<const oxencrypt::CryptoKey> key;
  };
  // One per committed machine key, made once; a key is loaded by its first
  // MachineKey call.
  const std::size_t m_machineKeyCount;
  const std::unique_ptr<LazyKey[]> m_machineKeys;
};

}  // namespace oxtest
