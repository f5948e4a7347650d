// Arbitrary parameter contents through the five command-level services: the
// input is cut into the parameters of one command, which every service then
// reads under the fixed keys, CA and time of the handshake test PKI. Bad
// contents must end as a false or empty result (with its log line), never a
// throw, a crash, a hang or an unbounded allocation; what decrypts must be
// exactly one command.
#include "FuzzSupport.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/commands/CommandAsymEncryptor.h"
#include "encryption/commands/CommandCertificateVerifier.h"
#include "encryption/commands/CommandSignatureVerifier.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/peers/certs/HandshakeTestPki.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::command_services_fuzz {

namespace {

// Parameters the input fills, in this order.
constexpr std::uint8_t kServicesKey = 1;
constexpr std::uint8_t kServicesData = 2;
constexpr std::uint8_t kServicesList = 3;
constexpr std::uint8_t kServicesSignature = 4;
constexpr std::uint8_t kServicesOptional = 5;

void ExpectWholeCommand(const std::optional<oxhelper::BCommand>& command) {
  if (!command) return;
  oxhelper::BCommand again;
  if (!again.DeserializeComplete(command->Serialize())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static const oxtest::HandshakeTestPki& pki = oxtest::HandshakeTestPki::Get();
  (void)quiet;
  oxencrypt::RandomSource random;

  FuzzedDataProvider input(data, size);
  const std::uint32_t cipherId = input.ConsumeIntegralInRange<std::uint32_t>(0, 4);
  oxhelper::BCommand command(input.ConsumeIntegral<std::uint8_t>(), 15, nullptr);
  for (std::uint8_t id : {kServicesKey, kServicesData, kServicesList, kServicesSignature, kServicesOptional}) {
    // The key part is kept short: each 256 bytes of it cost one private-key operation.
    const std::size_t limit = id == kServicesKey ? 1024 : 4096;
    const std::string bytes =
        id == kServicesOptional ? input.ConsumeRemainingBytesAsString() : input.ConsumeRandomLengthString(limit);
    if (!bytes.empty() || input.ConsumeBool()) command.AddParam(id, bytes.data(), bytes.size());
  }

  const oxencrypt::CommandAsymDecryptor::Factory decryptors(pki.Server().data.privateKey,
                                                            oxencrypt::GetSupportedCiphers());
  if (const auto decryptor = decryptors.Create(cipherId))
    ExpectWholeCommand(decryptor->Decrypt(command, kServicesKey, kServicesData, random));
  if (const auto factory = oxencrypt::GetSupportedCiphers()->CreateFactory(cipherId)) {
    oxencrypt::CommandSymCryptor session(pki.SessionKey(), factory);
    ExpectWholeCommand(session.Decrypt(command, kServicesData, random));
  }

  oxencrypt::CommandSignatureVerifier::Factory signatures;
  if (const auto verifier = signatures.Create(pki.Server().data.certificate))
    verifier->Verify(command, kServicesList, kServicesSignature, {kServicesKey}, {kServicesOptional});
  // The certificate parameter as the signer's certificate: refused or usable, never thrown.
  if (const auto verifier = signatures.Create(oxencrypt::Certificate(command.GetParam(kServicesKey))))
    verifier->Verify(command, kServicesList, kServicesSignature, {}, {});

  oxencrypt::CommandCertificateVerifier certificates(pki.CA());
  certificates.VerifyMachineCertificate(command, kServicesKey, kServicesData, oxtest::HandshakeTestPki::Time());

  // The command as it is, encrypted for the client: it either encrypts or is
  // refused, and what encrypts opens again to the same command.
  const oxencrypt::CommandAsymEncryptor::Factory encryptors(pki.Client().data.certificate.GetPublicKey().first,
                                                            oxencrypt::GetSupportedCiphers());
  if (const auto encryptor = encryptors.Create(cipherId)) {
    if (const auto encrypted = encryptor->Encrypt(command, random)) {
      oxhelper::BCommand carrier(2, 15, nullptr);
      carrier.AddParam(4, encrypted->key);
      carrier.AddParam(3, encrypted->data);
      const oxencrypt::CommandAsymDecryptor::Factory clientDecryptors(pki.Client().data.privateKey,
                                                                      oxencrypt::GetSupportedCiphers());
      const auto opened = clientDecryptors.Create(cipherId)->Decrypt(carrier, 4, 3, random);
      if (!opened || *opened != command) std::abort();
    }
  }
  return 0;
}

}  // namespace oxfuzz::command_services_fuzz
