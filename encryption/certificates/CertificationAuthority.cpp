/*
 * Turns a certificate into a signed one without touching the caller's object. It validates the
 * input, works on a copy, enters the signer and signs last. The private key is not compared with
 * the CA certificate, so the caller must pass a matching pair.
 */
#include "encryption/certificates/CertificationAuthority.h"

#include "core/runtime/CException.h"
#include "encryption/certificates/CertificateMutable.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"

#include <boost/format.hpp>

namespace oxencrypt {

CertificationAuthority::CertificationAuthority(const Certificate& certificate,
                                               std::shared_ptr<const CryptoKey> privateKey)
    : m_privateKey(std::move(privateKey)), m_certificate(certificate) {}

Certificate CertificationAuthority::SignCertificate(const Certificate& certificate,
                                                    const std::shared_ptr<CertificateValidator>& validator) const {
  if (!validator || !validator->Validate(certificate))
    throw CertificateException("CertificationAuthority::SignCertificate: invalid Certificate to sign", 1);
  CertificateMutable copy(certificate);
  // Must precede signing: the signer ID has to be among the signed bytes, and listing it for the
  // first time would remove a signature already set.
  copy.SetSignerID(m_certificate.GetCertificateID().first);
  try {
    RandomSource random;
    SignatureRSA_SHA2_512 signer(m_privateKey);
    copy.SetSignature(signer.Sign(copy.GetSignableBytes(), random));
  } catch (const CryptoException& e) {
    // Only CryptoException is translated; other exceptions pass through unchanged.
    throw CertificateException(
        (boost::format("CertificationAuthority::SignCertificate: could not sign Certificate (Error: %1%)") % e.what())
            .str(),
        2);
  }
  return copy;
}

}  // namespace oxencrypt
