#pragma once
// Signs certificates with a CA's private key.

#include "encryption/certificates/Certificate.h"

#include <memory>

namespace oxencrypt {

class CertificateValidator;
class CryptoKey;

class CertificationAuthority {
 public:
  CertificationAuthority(const Certificate& certificate, std::shared_ptr<const CryptoKey> privateKey);

  // A signed copy of the certificate: signer ID = the CA certificate's ID
  // (listed as signed), signature RSA-PSS SHA-512 over the copy's signable
  // bytes. Throws CertificateException with error number 1 when the validator
  // refuses the certificate, 2 when signing fails, and SecureNetworkException
  // when the CA's own certificate is invalid.
  Certificate SignCertificate(const Certificate& certificate,
                              const std::shared_ptr<CertificateValidator>& validator) const;

  const Certificate& GetCertificate() const { return m_certificate; }

 private:
  std::shared_ptr<const CryptoKey> m_privateKey;
  Certificate m_certificate;
};

}  // namespace oxencrypt
