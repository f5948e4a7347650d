// Certificate bytes from a peer: both views, their texts, every getter, a
// mutable copy and verification against the built-in test root. Bad bytes must
// give an invalid certificate or a documented exception, never a crash, a hang
// or an unbounded allocation.
#include "FuzzSupport.h"
#include "core/runtime/CException.h"
#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateMutable.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/crypto/CryptoKey.h"

#include <cstddef>
#include <cstdint>

namespace oxfuzz::certificate_fuzz {

namespace {

void ReadEverything(const oxencrypt::Certificate& certificate) {
  certificate.ToString();
  for (std::uint8_t id = 0; id < 12; ++id) certificate.IsFieldSigned(id);
  if (!certificate.IsValid()) return;
  certificate.GetCertificateID();
  certificate.GetSignerID();
  certificate.GetCertificateType();
  certificate.GetSingedFields();
  certificate.GetSignature();
  if (const auto key = certificate.GetPublicKey().first) key->ExportPublicKey();
  certificate.Serialize();
  try {
    certificate.GetSignableBytes();
  } catch (const oxencrypt::CryptoException&) {
    // More than a MiB of signed data.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static const oxencrypt::Certificate root = oxencrypt::GetBuiltInRootCertificate(oxencrypt::kBuiltInRootTest);
  (void)quiet;

  const oxhelper::CByteArrayWrapper bytes(data, size);
  const oxencrypt::Certificate certificate(bytes);
  ReadEverything(certificate);
  const oxencrypt::CertificateMachine machine(certificate);
  ReadEverything(machine);
  if (machine.IsValid()) {
    const auto id = machine.GetWendrakeID().first;
    const auto providers = machine.GetProviderIDs().first;
    oxencrypt::CertificateVerifier::Verify(
        machine, root, std::make_shared<oxencrypt::CertificateValidatorMachine>(id, providers));
  }
  oxencrypt::CertificateVerifier::Verify(certificate, root, std::make_shared<oxencrypt::CertificateValidatorCA>());
  // The certificate as a CA for itself.
  oxencrypt::CertificateVerifier::Verify(root, certificate, std::make_shared<oxencrypt::CertificateValidatorCA>());

  if (certificate.IsValid()) {
    oxencrypt::CertificateMutable copy(certificate);
    copy.SetSignerID(root.GetCertificateID().first);
    ReadEverything(copy);
  }
  return 0;
}

}  // namespace oxfuzz::certificate_fuzz
