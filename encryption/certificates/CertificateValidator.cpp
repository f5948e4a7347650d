/*
 * Decides whether a certificate has the content and the signed-field list its kind requires.
 * Validate runs the common checks and leaves the rest to ValidateSpecific, which can ask
 * IsSignedField because the list has been stored and sorted by then. The list only says what a
 * signature is meant to cover; no signature is verified here.
 */
#include "encryption/certificates/CertificateValidator.h"

#include "encryption/certificates/CertificateMachine.h"
#include "encryption/crypto/CryptoKey.h"

#include <algorithm>

namespace oxencrypt {

CertificateValidator::~CertificateValidator() = default;

bool CertificateValidator::Validate(const Certificate& certificate) {
  // Cleared before the first return, so that after an early refusal IsSignedField does not answer
  // from the previous certificate.
  m_signedFields.clear();
  if (!certificate.IsValid() || certificate.GetCertificateType().first == CERT_INVALID) return false;
  m_signedFields = certificate.GetSingedFields().first;
  // binary_search in IsSignedField needs ascending order, which a parsed certificate need not
  // have.
  std::sort(m_signedFields.begin(), m_signedFields.end());
  if (certificate.GetCertificateID().first.is_nil()) return false;
  const auto key = certificate.GetPublicKey().first;
  if (!key || key->GetKind() != CryptoKey::kKindRSA || key->IsPrivate() || !key->GetWrapFlag()) return false;
  if (!IsSignedField(CertificateField::SignedFields) || !IsSignedField(CertificateField::CertificateID) ||
      !IsSignedField(CertificateField::Type))
    return false;
  return ValidateSpecific(certificate);
}

bool CertificateValidator::IsSignedField(std::uint8_t id) const {
  return std::binary_search(m_signedFields.begin(), m_signedFields.end(), id);
}

bool CertificateValidatorCA::ValidateSpecific(const Certificate& certificate) {
  return certificate.GetCertificateType().first == CERT_CA;
}

CertificateValidatorMachine::CertificateValidatorMachine(std::uint32_t wendrakeId,
                                                         std::vector<std::uint32_t> allowedProviderIds)
    : m_wendrakeId(wendrakeId), m_allowedProviderIds(std::move(allowedProviderIds)) {
  // Sorted once here for the binary_search per provider in ValidateSpecific.
  std::sort(m_allowedProviderIds.begin(), m_allowedProviderIds.end());
}

bool CertificateValidatorMachine::ValidateSpecific(const Certificate& certificate) {
  // The view turns invalid for any type other than machine, so this also serves as the type check.
  const CertificateMachine machine(certificate);
  if (!machine.IsValid()) return false;
  const std::vector<std::uint32_t> providers = machine.GetProviderIDs().first;
  for (std::uint32_t provider : providers) {
    // The certificate may hold fewer IDs than allowed but no others: with 5 and 9 allowed, a
    // certificate with 9 passes and one with 9 and 12 fails.
    if (!std::binary_search(m_allowedProviderIds.begin(), m_allowedProviderIds.end(), provider)) return false;
  }
  if (machine.GetWendrakeID().first != m_wendrakeId) return false;
  if (!IsSignedField(CertificateField::WendrakeID)) return false;
  return IsSignedField(CertificateField::ProviderIDs) || providers.empty();
}

}  // namespace oxencrypt
