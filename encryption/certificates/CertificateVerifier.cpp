/*
 * Runs the checks on a candidate in a fixed order: required fields, the CA certificate, the link
 * between the two, then the signature. Exceptions of the two caught types end in the same false as
 * a failed check. A self-signed certificate can be verified by passing it as its own CA, since its
 * signer ID equals its own ID.
 */
#include "encryption/certificates/CertificateVerifier.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/crypto/SignatureRSA.h"

#include <boost/format.hpp>

namespace oxencrypt {

bool CertificateVerifier::Verify(const Certificate& candidate, const Certificate& caCertificate,
                                 const std::shared_ptr<CertificateValidator>& validator) {
  constexpr int kLevelError = 300;
  try {
    if (!validator || !validator->Validate(candidate)) {
      // ToString formats the whole certificate, so the level is tested first to spare that work
      // when the line would not be logged.
      if (oxhelper::GetLogLevel() <= kLevelError)
        oxhelper::LogFormatted(
          boost::wformat(L"CertificateVerifier::Verify: Not all required fields are signed: candidate:%1%") %
              candidate.ToString(),
          kLevelError);
      return false;
    }
    if (!caCertificate.IsValid()) {
      oxhelper::LogText(L"CertificateVerifier::Verify: invalid CA Certificate", kLevelError);
      return false;
    }
    const auto signer = candidate.GetSignerID();
    // The validators do not ask for the signer ID to be listed, so it is required here; unlisted,
    // it could be altered without the signature failing.
    if (!signer.second || signer.first != caCertificate.GetCertificateID().first) {
      if (oxhelper::GetLogLevel() <= kLevelError)
        oxhelper::LogFormatted(
          boost::wformat(L"CertificateVerifier::Verify: Certificate not signed by expected CA-Certificate: "
                         L"candidate:%1% ca:%2%") %
              candidate.ToString() % caCertificate.ToString(),
          kLevelError);
      return false;
    }
    SignatureRSA_SHA2_512 signature(caCertificate.GetPublicKey().first);
    return signature.Verify(candidate.GetSignableBytes(), candidate.GetSignature());
  } catch (const CryptoException& e) {
    oxhelper::LogText(L"CertificateVerifier::Verify: Verification failed with CryptoException: " +
                          oxhelper::Utf82WString(e.what(), true),
                      kLevelError);
  } catch (const SecureNetworkException& e) {
    oxhelper::LogText(L"CertificateVerifier::Verify: Verification failed with SecureNetworkException: " +
                          oxhelper::Utf82WString(e.what(), true),
                      kLevelError);
  }
  return false;
}

}  // namespace oxencrypt
