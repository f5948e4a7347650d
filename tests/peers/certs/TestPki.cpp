/*
 * Builds one chain of signers per process from stored private keys: a root, a CA certificate
 * signed by that root, and the machine certificates and validity results that the CA signs on
 * request. The constructor prepares the root and the CA, while each machine key waits in a slot
 * until a certificate or a caller first needs it. Validity results are filled in field by field
 * and signed last, since the signature covers the fields that the result itself lists.
 */
#include "tests/peers/certs/TestPki.h"

#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateValidityResult.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "tests/peers/certs/CACertificate.h"
#include "tests/peers/keys/TestPkiKeys.h"

#include <mutex>
#include <stdexcept>

namespace oxtest {

namespace {

// The CA's ID: one for every process of a test deployment (the lab and the
// partners that reach a device through it), so that a machine certificate one
// process signed names the CA another process handed the device.
constexpr char kTestCAId[] = "6f786c61-6200-4ca0-8000-746573744341";

// The committed keys' primes are proved once, by a test of the strict load
// (CryptoKeyTest): each process that loads them checks only that their
// numbers belong together.
std::shared_ptr<const oxencrypt::CryptoKey> LoadKey(const oxhelper::CByteArrayWrapper& stored) {
  oxencrypt::RandomSource random;
  std::shared_ptr<const oxencrypt::CryptoKeyRSA> key;
  oxencrypt::CryptoKeyRSA::LoadProvedForTesting(stored, random, key);
  return key;
}

}  // namespace

const TestPki& TestPki::Get() {
  static const TestPki pki;
  return pki;
}

// Members are initialised in the order the class declares them, which this list follows: each key
// exists before the authority that uses it, the root before the CA certificate it signs, and the
// count before the array sized by it. Reordering the members in the header would break this.
TestPki::TestPki()
    : m_rootKey(LoadKey(keys::TestRootPrivateKey())),
      m_root(oxencrypt::GetBuiltInRootCertificate(oxencrypt::kBuiltInRootTest), m_rootKey),
      m_caKey(LoadKey(keys::TestCAPrivateKey())),
      m_ca(MakeCACertificate(m_caKey, &m_root, oxhelper::StringToUuid(std::string_view(kTestCAId))), m_caKey),
      m_machineKeyCount(keys::TestMachineKeyCount()),
      m_machineKeys(std::make_unique<LazyKey[]>(m_machineKeyCount)) {}

const std::shared_ptr<const oxencrypt::CryptoKey>& TestPki::MachineKey(std::size_t index) const {
  // Valid indexes run from 0 to the count minus 1; with three keys, index 3 throws before a slot
  // is touched.
  if (index >= m_machineKeyCount) throw std::out_of_range("TestPki::MachineKey");
  LazyKey& slot = m_machineKeys[index];
  // Concurrent first callers for one index wait here until a single load has finished. If the load
  // throws, the flag stays unset and the next call tries again. The returned reference points into
  // the slot, which lives as long as the PKI.
  std::call_once(slot.loaded, [&slot, index] { slot.key = LoadKey(keys::TestMachinePrivateKey(index)); });
  return slot.key;
}

oxencrypt::CertificateData TestPki::MachineCertificate(std::uint32_t wendrakeId,
                                                       const std::vector<std::uint32_t>& providerIds,
                                                       std::size_t keyIndex) const {
  oxencrypt::CertificateCreatorMachine creator(wendrakeId, providerIds);
  oxencrypt::CertificateData data = creator.Create(true, MachineKey(keyIndex));
  // Only the certificate is replaced by its CA-signed form; the rest of the data stays as the
  // creator made it.
  data.certificate = m_ca.SignCertificate(
      data.certificate, std::make_shared<oxencrypt::CertificateValidatorMachine>(wendrakeId, providerIds));
  return data;
}

oxhelper::BCommand TestPki::ValidityResultCommand(const oxencrypt::Certificate& certificate,
                                                  const std::string& validUntil) const {
  namespace field = oxencrypt::ValidityResultField;
  oxhelper::BCommand result;
  result.AddParamStringA(field::ValidUntil, validUntil);
  result.AddParamUuid(field::CertificateID, certificate.GetCertificateID().first);
  // The list names itself but not the signature, so a changed list no longer matches the
  // signature. It has to be in place, with the fields it names, before SignValidityResult runs.
  const std::uint8_t list[] = {field::ValidUntil, field::CertificateID, field::SignedFields, field::CACertificateID};
  result.AddParam(field::SignedFields, list, sizeof list);
  result.AddParamUuid(field::CACertificateID, CA().GetCertificateID().first);
  SignValidityResult(result);
  return result;
}

oxhelper::CByteArrayWrapper TestPki::ValidityResult(const oxencrypt::Certificate& certificate,
                                                    const std::string& validUntil) const {
  return oxhelper::CByteArrayWrapper(ValidityResultCommand(certificate, validUntil).Serialize(), 1);
}

void TestPki::SignValidityResult(oxhelper::BCommand& result) const {
  oxencrypt::RandomSource random;
  oxencrypt::SignatureRSA_SHA2_512 signer(m_caKey);
  // The old signature goes first, so a test can alter a field of a finished result and sign it
  // again.
  result.RemoveParam(oxencrypt::ValidityResultField::Signature);
  result.AddParam(oxencrypt::ValidityResultField::Signature,
                  signer.Sign(oxencrypt::SerializeSignedParameters(result, oxencrypt::ValidityResultField::SignedFields),
                              random));
}

}  // namespace oxtest
