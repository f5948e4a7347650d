#pragma once
// Whether a certificate lists the fields that must be signed for its kind.
// Whether it carries a signature at all is the verifier's check. A validator
// keeps the list of the certificate it validates: one validation at a time.

#include "encryption/certificates/Certificate.h"

#include <cstdint>
#include <vector>

namespace oxencrypt {

class CertificateValidator {
 public:
  virtual ~CertificateValidator();

  // Valid, of a type other than 0, a non-zero ID, an RSA public key with the
  // wrap flag and without private part, 1, 3 and 9 listed, and the kind's own
  // checks. Logs nothing.
  bool Validate(const Certificate& certificate);
  // The id is listed by the certificate of the last Validate.
  bool IsSignedField(std::uint8_t id) const;

 protected:
  virtual bool ValidateSpecific(const Certificate& certificate) = 0;

 private:
  std::vector<std::uint8_t> m_signedFields;
};

// Certificates of a certification authority (type 1).
class CertificateValidatorCA : public CertificateValidator {
 protected:
  bool ValidateSpecific(const Certificate& certificate) override;
};

// A device's certificate (type 2) for the expected Wendrake ID, with field 4
// listed, whose provider IDs are all allowed and listed (field 5) when there
// are any.
class CertificateValidatorMachine : public CertificateValidator {
 public:
  CertificateValidatorMachine(std::uint32_t wendrakeId, std::vector<std::uint32_t> allowedProviderIds);

 protected:
  bool ValidateSpecific(const Certificate& certificate) override;

 private:
  std::uint32_t m_wendrakeId;
  std::vector<std::uint32_t> m_allowedProviderIds;  // ascending
};

}  // namespace oxencrypt
