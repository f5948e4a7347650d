#pragma once
// A certificate together with the private key that belongs to it.

#include "encryption/certificates/Certificate.h"

#include <memory>
#include <utility>

namespace oxencrypt {

class CryptoKey;

struct CertificateData {
  CertificateData() = default;
  CertificateData(Certificate certificateIn, std::shared_ptr<const CryptoKey> privateKeyIn)
      : certificate(std::move(certificateIn)), privateKey(std::move(privateKeyIn)) {}

  Certificate certificate;
  // Empty when the certificate was made from a public key.
  std::shared_ptr<const CryptoKey> privateKey;
};

}  // namespace oxencrypt
