#pragma once
// A certificate binds an RSA public key to an identity. It is a parameter
// command (type 18, class 15) whose parameters are the fields; its signature
// (field 10) covers the fields that field 9 lists, in the order listed:
//
//   1 certificate ID   16 bytes (a UUID)
//   2 public key       stored key data of an RSA public key
//   3 type             int32 (CertificateType)
//   4 Wendrake ID      uint32 (machine certificates)
//   5 provider IDs     uint32 values back to back, no count (machine certificates)
//   8 signer ID        16 bytes: field 1 of the certificate that signed this one
//   9 signed fields    one byte per field id
//  10 signature        RSA-PSS SHA-512 over GetSignableBytes()
//
// Bad bytes never throw: they give an invalid certificate (logged). Getters of
// an invalid certificate throw SecureNetworkException. Copies share the command
// and the key, read-only.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oxencrypt {

class CryptoKey;

enum CertificateType : std::int32_t { CERT_INVALID = 0, CERT_CA = 1, CERT_MACHINE = 2, CERT_ACCOUNT = 3 };

namespace CertificateField {
constexpr std::uint8_t CertificateID = 1;
constexpr std::uint8_t PublicKey = 2;
constexpr std::uint8_t Type = 3;
constexpr std::uint8_t WendrakeID = 4;
constexpr std::uint8_t ProviderIDs = 5;
constexpr std::uint8_t SignerID = 8;
constexpr std::uint8_t SignedFields = 9;
constexpr std::uint8_t Signature = 10;
}  // namespace CertificateField

class Certificate {
 public:
  static constexpr std::uint8_t kCommandType = 18;
  static constexpr std::uint8_t kCommandClass = 15;

  // Invalid.
  Certificate();
  // Parses a serialized certificate; bytes after the command are ignored.
  explicit Certificate(const oxhelper::ByteArrayTuple& bytes);
  explicit Certificate(const oxhelper::CByteArrayWrapper& bytes);
  // A copy of an invalid certificate is invalid.
  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  virtual ~Certificate();

  // The certificate's text for log lines; "Invalid Certificate" when invalid.
  virtual std::wstring ToString() const;

  // A command of class 15 (parameter 254 exactly one byte) and type 18.
  bool IsValid() const;
  // The certificate carries a signature (field 10, with 9 listed) and lists the id.
  bool IsFieldSigned(std::uint8_t id) const;

  // Each getter gives the value and whether its field is signed, and throws
  // SecureNetworkException "<getter>: !IsValid()" on an invalid certificate.
  // IDs of another length than 16 read as zeros, a type not of 4 bytes as 0.
  std::pair<boost::uuids::uuid, bool> GetCertificateID() const;
  std::pair<std::shared_ptr<const CryptoKey>, bool> GetPublicKey() const;
  std::pair<std::int32_t, bool> GetCertificateType() const;
  std::pair<boost::uuids::uuid, bool> GetSignerID() const;
  // The ids of field 9 in stored order.
  std::pair<std::vector<std::uint8_t>, bool> GetSingedFields() const;
  // Field 10, possibly empty.
  oxhelper::CByteArrayWrapper GetSignature() const;
  // The bytes the signature covers (SerializeSignedParameters over field 9).
  // Throws SecureNetworkException on an invalid certificate and
  // CryptoException (error number 3) when they would exceed 1 MiB.
  oxhelper::CByteArrayWrapper GetSignableBytes() const;
  // The command's wire form.
  oxhelper::CByteArrayWrapper Serialize() const;

 protected:
  // The command is dropped when it is not a certificate or its key does not parse.
  void InitializeFromCommand();
  // Makes the certificate invalid.
  void Drop();
  void ThrowIfInvalid(const char* getter) const;
  // The base text, shared with the derived views.
  std::wstring BaseText() const;
  static const wchar_t* SignedMark(bool isSigned) { return isSigned ? L"(s)" : L"(u)"; }
  static std::shared_ptr<const CryptoKey> ParsePublicKey(const oxhelper::BCommand& command);

  std::shared_ptr<oxhelper::BCommand> m_command;
  std::shared_ptr<const CryptoKey> m_publicKey;
  std::set<std::uint8_t> m_signedFields;
  bool m_signed = false;
};

}  // namespace oxencrypt
