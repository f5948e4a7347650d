#pragma once
// Checks the machine certificate and validity proof that a peer put into a
// handshake message against the CA certificate this side trusts.

#include "encryption/certificates/Certificate.h"
#include "encryption/commands/ICommandCertificateVerifier.h"

namespace oxencrypt {

class CommandCertificateVerifier : public ICommandCertificateVerifier {
 public:
  explicit CommandCertificateVerifier(const Certificate& caCertificate);

  // The certificate's own Wendrake and provider IDs are taken as the expected
  // ones, so only the signed-field rules apply; then the CA's signature and
  // the validity proof at the reference time.
  bool VerifyMachineCertificate(const oxhelper::BCommand& command, std::uint8_t certificateParam,
                                std::uint8_t proofParam, const boost::posix_time::ptime& referenceTime) override;

 private:
  Certificate m_caCertificate;
};

}  // namespace oxencrypt
