/*
 * Decides whether a peer's machine certificate can be accepted, in three steps that each stop at
 * the first failure: the certificate must parse, it must verify against the CA certificate, and
 * the validity proof must hold for it at the reference time. Both objects are built from
 * parameters of the same command. The CA certificate is a copy taken at construction, so one
 * verifier can check many commands.
 */
#include "encryption/commands/CommandCertificateVerifier.h"

#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateValidityResult.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/commands/CommandCryptoHelpers.h"

#include <boost/format.hpp>

namespace oxencrypt {

CommandCertificateVerifier::CommandCertificateVerifier(const Certificate& caCertificate)
    : m_caCertificate(caCertificate) {}

bool CommandCertificateVerifier::VerifyMachineCertificate(const oxhelper::BCommand& command,
                                                          std::uint8_t certificateParam, std::uint8_t proofParam,
                                                          const boost::posix_time::ptime& referenceTime) {
  const CertificateMachine certificate(command.GetParam(certificateParam));
  const CertificateValidityResult proof(command.GetParam(proofParam));
  // This has to come before the ID getters below, because certificate getters throw for an invalid
  // certificate.
  if (!certificate.IsValid()) {
    commandcrypto::LogFailure(
        boost::wformat(L"CommandCertificateVerifier::VerifyMachineCertificate: certificate validation failed (%1%)") %
        certificate.ToString());
    return false;
  }
  // The validator compares against IDs read from this same certificate, so a true result does not
  // tell the caller which machine it is; a caller expecting a particular one must compare the IDs
  // itself.
  const auto validator = std::make_shared<CertificateValidatorMachine>(certificate.GetWendrakeID().first,
                                                                       certificate.GetProviderIDs().first);
  if (!CertificateVerifier::Verify(certificate, m_caCertificate, validator)) {
    commandcrypto::LogFailure(
        boost::wformat(L"CommandCertificateVerifier::VerifyMachineCertificate: verification failed (%1%, CA: %2%)") %
        certificate.ToString() % m_caCertificate.ToString());
    return false;
  }
  // The proof is bound to both certificates and the time, so it is checked last, once the
  // certificate itself has passed.
  if (!proof.Check(certificate, m_caCertificate, referenceTime)) {
    commandcrypto::LogFailure(
        L"CommandCertificateVerifier::VerifyMachineCertificate: validity proof verification failed");
    return false;
  }
  return true;
}

}  // namespace oxencrypt
