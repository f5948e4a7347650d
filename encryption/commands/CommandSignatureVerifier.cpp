/*
 * Verifies a command in two independent parts: first the cryptographic signature over the
 * parameters named in a list, then whether that list names enough of them. The second part matters
 * because a signature can be correct while covering too little. The factory filters out unusable
 * certificates, and a verifier relies on that when it reads the public key.
 */
#include "encryption/commands/CommandSignatureVerifier.h"

#include "encryption/commands/CommandCryptoHelpers.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/SignatureRSA.h"

#include <string_view>

namespace oxencrypt {

std::shared_ptr<ICommandSignatureVerifier> CommandSignatureVerifier::Factory::Create(
    const Certificate& certificate) const {
  // The getters throw for an invalid certificate; a peer's bytes must not
  // throw out of a handshake step, so an invalid one is refused like a
  // certificate without signed key.
  if (!certificate.IsValid() || !certificate.GetPublicKey().first || !certificate.GetPublicKey().second) {
    commandcrypto::LogFailure(L"CommandSignatureVerifier::Factory::Create: invalid certificate");
    return nullptr;
  }
  return std::make_shared<CommandSignatureVerifier>(certificate);
}

CommandSignatureVerifier::CommandSignatureVerifier(const Certificate& certificate) : m_certificate(certificate) {}

bool CommandSignatureVerifier::Verify(const oxhelper::BCommand& command, std::uint8_t listParam,
                                      std::uint8_t signatureParam, const IdSet& requiredIds, const IdSet& optionalIds) {
  try {
    // Key construction and serialization of the signed parameters can throw on bad input, so they
    // share the try block and count as a failed verification.
    SignatureRSA_SHA2_512 signature(m_certificate.GetPublicKey().first);
    if (!signature.Verify(SerializeSignedParameters(command, listParam),
                          commandcrypto::ParamBytes(command, signatureParam))) {
      commandcrypto::LogFailure(L"CommandSignatureVerifier::Verify: signature verification failed");
      return false;
    }
  } catch (const std::exception& e) {
    commandcrypto::LogFailure(L"CommandSignatureVerifier::Verify: error verifying signature", e);
    return false;
  }

  // With required {1, 5}, optional {3, 7} and a command holding 3 but not 7, needed becomes {1, 3,
  // 5}. An optional parameter may be absent, but if present it must be signed.
  IdSet needed = requiredIds;
  for (std::uint8_t id : optionalIds) {
    if (command.HasParam(id)) needed.insert(id);
  }
  const std::string_view list = oxhelper::ByteArrayView(command.GetParam(listParam));
  std::wstring missing;
  for (std::uint8_t id : needed) {  // ascending
    // Each byte of the list is one id. The cast gives ids above 127 the same char value as the
    // stored byte, so 200 matches byte 0xC8. For needed {1, 3, 5} and list bytes 01 05, missing
    // becomes "3,".
    if (list.find(static_cast<char>(id)) == std::string_view::npos) missing += std::to_wstring(id) + L",";
  }
  if (!missing.empty()) {
    commandcrypto::LogFailure(L"CommandSignatureVerifier::Verify: parameters are missing or not signed: " + missing);
    return false;
  }
  return true;
}

}  // namespace oxencrypt
