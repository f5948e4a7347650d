#pragma once
// Making CA certificates (type 1, fields 1, 2, 3, 8 and 9 signed) for the test
// PKI and for the tool that made the built-in roots.

#include "core/runtime/Uuid.h"
#include "encryption/certificates/CertificateMutable.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificationAuthority.h"

#include <memory>
#include <optional>

namespace oxtest {

// A CA certificate for the key, signed by `signer`, or by itself when there is
// no signer; a new ID unless one is given. Throws CertificateException when
// signing fails.
inline oxencrypt::Certificate MakeCACertificate(const std::shared_ptr<const oxencrypt::CryptoKey>& key,
                                                const oxencrypt::CertificationAuthority* signer,
                                                std::optional<boost::uuids::uuid> id = std::nullopt) {
  oxencrypt::CertificateMutable certificate;
  certificate.SetCertificateType(oxencrypt::CERT_CA);
  certificate.SetCertificateID(id ? *id : oxhelper::GenerateUuid());
  certificate.SetPublicKey(key);
  const auto validator = std::make_shared<oxencrypt::CertificateValidatorCA>();
  if (signer) return signer->SignCertificate(certificate, validator);
  return oxencrypt::CertificationAuthority(certificate, key).SignCertificate(certificate, validator);
}

}  // namespace oxtest
