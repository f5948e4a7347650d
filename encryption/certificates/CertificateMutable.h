#pragma once
// A certificate under construction: the setters of the fields. Every setter
// first lists its field as signed (AddSignedField), so that a growing list
// drops an existing signature; changing a field that is already listed keeps
// the signature, which then no longer verifies.
//
// Used by one thread at a time. Writes never reach other certificates: a
// command shared with another certificate (after Assign or a copy) is copied
// before the first change.

#include "encryption/certificates/Certificate.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class CertificateMutable : public Certificate {
 public:
  // A new command (type 18, class 15) whose signed-field list holds 9.
  CertificateMutable();
  // A command of its own, parsed from the source's wire form; throws
  // SecureNetworkException "Certificate::Serialize: !IsValid()" for an
  // invalid source.
  explicit CertificateMutable(const Certificate& source);

  // Adds the id to the signed-field list; when it was not listed yet, writes
  // the list (ascending) and removes an existing signature.
  void AddSignedField(std::uint8_t id);

  void SetCertificateID(const boost::uuids::uuid& id);
  void SetCertificateType(std::int32_t type);
  void SetWendrakeID(std::uint32_t wendrakeId);
  // An empty list writes nothing.
  void SetProviderIDs(const std::vector<std::uint32_t>& providerIds);
  void SetSignerID(const boost::uuids::uuid& id);
  // Writes the exported public part and reads the certificate's key back from
  // it, so that the certificate never holds a private key. A key that cannot
  // be exported or read back is logged and leaves the certificate without key.
  void SetPublicKey(const std::shared_ptr<const CryptoKey>& key);
  // Writes field 10; the signed-field list stays as it is.
  void SetSignature(const oxhelper::CByteArrayWrapper& signature);

  // Takes over (shares) the other certificate's command and reads it again;
  // after taking an invalid one the setters throw SecureNetworkException.
  void Assign(const Certificate& other);

 private:
  // The command, copied first when another certificate shares it.
  oxhelper::BCommand& Command();
};

}  // namespace oxencrypt
