#pragma once
// Checks a command's RSA-PSS SHA-512 signature over its signed parameters
// under the public key of the signer's certificate, then that the parameters
// that matter are listed as signed.

#include "encryption/certificates/Certificate.h"
#include "encryption/commands/ICommandSignatureVerifier.h"

#include <memory>

namespace oxencrypt {

class CommandSignatureVerifier : public ICommandSignatureVerifier {
 public:
  class Factory : public ICommandSignatureVerifier::IFactory {
   public:
    // A verifier over a copy of the certificate; empty, after the line
    // "CommandSignatureVerifier::Factory::Create: invalid certificate", for an
    // invalid certificate or one whose public key is not signed.
    std::shared_ptr<ICommandSignatureVerifier> Create(const Certificate& certificate) const override;
  };

  // The certificate must be valid with its public key (Factory::Create checks).
  explicit CommandSignatureVerifier(const Certificate& certificate);

  bool Verify(const oxhelper::BCommand& command, std::uint8_t listParam, std::uint8_t signatureParam,
              const IdSet& requiredIds, const IdSet& optionalIds) override;

 private:
  Certificate m_certificate;
};

}  // namespace oxencrypt
