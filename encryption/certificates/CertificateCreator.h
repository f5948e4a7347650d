#pragma once
// Makes new certificates: a random ID, a given or new RSA key, the fields of
// the kind, and on request a signature with the certificate's own key.

#include "encryption/certificates/CertificateData.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class CertificateMutable;
class CertificateValidator;
class CryptoKey;

class CertificateCreator {
 public:
  virtual ~CertificateCreator();

  // Without a key a new 2048-bit RSA key (wrap flag set) is made, which takes
  // noticeable time. With sign the certificate is self-signed (signer ID =
  // its own ID); a CertificateException of the signing passes. The result
  // holds the key when it has its private part, else no key.
  virtual CertificateData Create(bool sign, std::shared_ptr<const CryptoKey> key);

 protected:
  virtual void FillSpecificFields(CertificateMutable& certificate) = 0;
  virtual std::int32_t GetCertificateType() const = 0;
  virtual std::shared_ptr<CertificateValidator> CreateValidator() const = 0;
};

// A device's certificate: its Wendrake ID and, when there are any, its
// provider IDs.
class CertificateCreatorMachine : public CertificateCreator {
 public:
  CertificateCreatorMachine(std::uint32_t wendrakeId, std::vector<std::uint32_t> providerIds);

 protected:
  void FillSpecificFields(CertificateMutable& certificate) override;
  std::int32_t GetCertificateType() const override;
  std::shared_ptr<CertificateValidator> CreateValidator() const override;

 private:
  std::uint32_t m_wendrakeId;
  std::vector<std::uint32_t> m_providerIds;
};

}  // namespace oxencrypt
