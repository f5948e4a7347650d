/*
 * Builds a certificate in a CertificateMutable: the common fields first, then those a subclass
 * adds through FillSpecificFields. When asked to sign, it makes the certificate its own authority,
 * with a validator from the same subclass that filled the fields.
 */
#include "encryption/certificates/CertificateCreator.h"

#include "core/runtime/Uuid.h"
#include "encryption/certificates/CertificateMutable.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificationAuthority.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"

namespace oxencrypt {

CertificateCreator::~CertificateCreator() = default;

CertificateData CertificateCreator::Create(bool sign, std::shared_ptr<const CryptoKey> key) {
  CertificateMutable certificate;
  certificate.SetCertificateType(GetCertificateType());
  certificate.SetCertificateID(oxhelper::GenerateUuid());
  if (!key) {
    RandomSource random;
    key = std::make_shared<CryptoKeyRSA>(true, random);
  }
  // If the key cannot be exported, the certificate stays without one, and signing then ends with
  // error 1 because the validator demands a key.
  certificate.SetPublicKey(key);
  // Must come before signing, since the signature covers the fields listed by then.
  FillSpecificFields(certificate);
  Certificate result = certificate;
  if (sign) result = CertificationAuthority(certificate, key).SignCertificate(certificate, CreateValidator());
  return CertificateData(result, key->IsPrivate() ? key : nullptr);
}

CertificateCreatorMachine::CertificateCreatorMachine(std::uint32_t wendrakeId, std::vector<std::uint32_t> providerIds)
    : m_wendrakeId(wendrakeId), m_providerIds(std::move(providerIds)) {}

void CertificateCreatorMachine::FillSpecificFields(CertificateMutable& certificate) {
  certificate.SetWendrakeID(m_wendrakeId);
  // SetProviderIDs lists field 5 as signed even for an empty vector, so the call is skipped to
  // keep the field off the list.
  if (!m_providerIds.empty()) certificate.SetProviderIDs(m_providerIds);
}

std::int32_t CertificateCreatorMachine::GetCertificateType() const { return CERT_MACHINE; }

std::shared_ptr<CertificateValidator> CertificateCreatorMachine::CreateValidator() const {
  return std::make_shared<CertificateValidatorMachine>(m_wendrakeId, m_providerIds);
}

}  // namespace oxencrypt
