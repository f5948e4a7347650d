#pragma once
// Checks that a certificate was signed by an expected CA certificate.

#include "encryption/certificates/Certificate.h"

#include <memory>

namespace oxencrypt {

class CertificateValidator;

class CertificateVerifier {
 public:
  // True when the validator accepts the candidate, the CA certificate is valid,
  // the candidate's signer ID is signed and names the CA certificate, and the
  // candidate's signature verifies under the CA's key. Every failure except a
  // wrong signature writes one level-300 line; never throws.
  static bool Verify(const Certificate& candidate, const Certificate& caCertificate,
                     const std::shared_ptr<CertificateValidator>& validator);
};

}  // namespace oxencrypt
