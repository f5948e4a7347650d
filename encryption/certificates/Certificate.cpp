/*
 * Wraps a parsed command as a certificate and answers questions about its fields. Construction
 * parses the bytes, checks type and class, parses the public key and derives which fields count as
 * signed; a failure of these steps drops the command, which makes the object invalid. The getters
 * read most values from the command on each call, while the key and the signed set are kept beside
 * it. Signed here means listed under a signature that is present; the signature itself is not
 * verified in this code.
 */
#include "encryption/certificates/Certificate.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/Uuid.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"

#include <sstream>

namespace oxencrypt {

namespace {

constexpr int kLevelError = 300;

const wchar_t* TypeName(std::int32_t type) {
  switch (type) {
    case CERT_INVALID:
      return L"CERT_INVALID";
    case CERT_CA:
      return L"CERT_CA";
    case CERT_MACHINE:
      return L"CERT_MACHINE";
    case CERT_ACCOUNT:
      return L"CERT_ACCOUNT";
    default:
      // Tells BaseText to print the number instead, so an unknown type still shows in the log.
      return nullptr;
  }
}

}  // namespace

Certificate::Certificate() = default;

Certificate::Certificate(const oxhelper::ByteArrayTuple& bytes) : m_command(std::make_shared<oxhelper::BCommand>()) {
  try {
    m_command->Deserialize(bytes);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogText(L"Certificate::Certificate, error parsing Certificate " + oxhelper::Utf82WString(e.what(), true),
                      kLevelError);
    // What was read before the failure is no certificate, even when its type
    // and class happen to be right.
    m_command.reset();
    return;
  }
  InitializeFromCommand();
}

Certificate::Certificate(const oxhelper::CByteArrayWrapper& bytes)
    : Certificate(static_cast<oxhelper::ByteArrayTuple>(bytes)) {}

Certificate::Certificate(const Certificate& other) {
  // The source may hold a command of another class or type; it is not copied, and the new object
  // keeps its empty defaults.
  if (!other.IsValid()) return;
  m_command = other.m_command;
  m_publicKey = other.m_publicKey;
  m_signedFields = other.m_signedFields;
  m_signed = other.m_signed;
}

Certificate& Certificate::operator=(const Certificate& other) {
  if (this == &other) return *this;
  if (other.IsValid()) {
    m_command = other.m_command;
    m_publicKey = other.m_publicKey;
    m_signedFields = other.m_signedFields;
    m_signed = other.m_signed;
  } else {
    Drop();
  }
  return *this;
}

// Releases only this object's share of the command and key; copies made earlier stay valid.
void Certificate::Drop() {
  m_command.reset();
  m_publicKey.reset();
  m_signedFields.clear();
  m_signed = false;
}

Certificate::~Certificate() = default;

std::shared_ptr<const CryptoKey> Certificate::ParsePublicKey(const oxhelper::BCommand& command) {
  RandomSource random;
  return std::make_shared<CryptoKeyRSA>(command.GetParamByteArrayWrapper(CertificateField::PublicKey), random);
}

// Rebuilds everything derived from the command, so it has to run again whenever the command
// changes. The old state is cleared first, so that no key or signed mark of an earlier command
// survives.
void Certificate::InitializeFromCommand() {
  m_publicKey.reset();
  m_signedFields.clear();
  m_signed = false;
  // Must precede the key parsing, which dereferences the command.
  if (!IsValid()) {
    Drop();
    return;
  }
  try {
    m_publicKey = ParsePublicKey(*m_command);
  } catch (const CryptoException& e) {
    oxhelper::LogText(L"Certificate::Certificate: Invalid public key: " + oxhelper::Utf82WString(e.what(), true),
                      kLevelError);
    Drop();
    return;
  }
  const std::string_view list = oxhelper::ByteArrayView(m_command->GetParam(CertificateField::SignedFields));
  // The set serves lookups and loses order and duplicates: stored bytes 9, 1, 2, 2 become 1, 2, 9.
  // Code that needs the stored order reads the command.
  m_signedFields.insert(list.begin(), list.end());
  // The list has to name itself, or the signature would not cover it and the list could be changed
  // unnoticed. With a signature and the list 1, 2, 3, nothing counts as signed; with 1, 2, 3, 9,
  // all four do.
  m_signed = m_command->GetParam(CertificateField::Signature).first > 0 &&
             m_signedFields.count(CertificateField::SignedFields) > 0;
}

// Evaluated from the command on each call and does not look at the key, so a valid certificate can
// still have a null key while it is being built.
bool Certificate::IsValid() const {
  if (!m_command) return false;
  const auto commandClass = m_command->GetParamByte(oxhelper::BCommandParam::CommandClass);
  return commandClass.first == 1 && commandClass.second == kCommandClass && m_command->GetCommandType() == kCommandType;
}

bool Certificate::IsFieldSigned(std::uint8_t id) const { return m_signed && m_signedFields.count(id) > 0; }

void Certificate::ThrowIfInvalid(const char* getter) const {
  if (!IsValid()) throw SecureNetworkException(std::string(getter) + ": !IsValid()");
}

std::pair<boost::uuids::uuid, bool> Certificate::GetCertificateID() const {
  ThrowIfInvalid("GetCertificateID");
  return {m_command->GetParamUuid(CertificateField::CertificateID).second,
          IsFieldSigned(CertificateField::CertificateID)};
}

std::pair<std::shared_ptr<const CryptoKey>, bool> Certificate::GetPublicKey() const {
  ThrowIfInvalid("GetPublicKey");
  // The key may be null even though the validity check passed.
  return {m_publicKey, IsFieldSigned(CertificateField::PublicKey)};
}

std::pair<std::int32_t, bool> Certificate::GetCertificateType() const {
  ThrowIfInvalid("GetCertificateType");
  // A missing type reads as 0, which equals CERT_INVALID, yet IsValid can still be true; callers
  // have to check the type separately.
  return {m_command->GetParamInt(CertificateField::Type).second, IsFieldSigned(CertificateField::Type)};
}

std::pair<boost::uuids::uuid, bool> Certificate::GetSignerID() const {
  ThrowIfInvalid("GetSignerID");
  return {m_command->GetParamUuid(CertificateField::SignerID).second, IsFieldSigned(CertificateField::SignerID)};
}

std::pair<std::vector<std::uint8_t>, bool> Certificate::GetSingedFields() const {
  ThrowIfInvalid("GetSingedFields");
  // Taken from the command and not from the set, because the signature covers the fields in the
  // order listed.
  const std::string_view list = oxhelper::ByteArrayView(m_command->GetParam(CertificateField::SignedFields));
  return {std::vector<std::uint8_t>(list.begin(), list.end()), IsFieldSigned(CertificateField::SignedFields)};
}

oxhelper::CByteArrayWrapper Certificate::GetSignature() const {
  ThrowIfInvalid("GetSignature");
  return m_command->GetParamByteArrayWrapper(CertificateField::Signature);
}

oxhelper::CByteArrayWrapper Certificate::GetSignableBytes() const {
  ThrowIfInvalid("GetSignableBytes");
  // Passes the id of the list field, not the list; the helper finds the fields to serialize
  // through it.
  return SerializeSignedParameters(*m_command, CertificateField::SignedFields);
}

oxhelper::CByteArrayWrapper Certificate::Serialize() const {
  ThrowIfInvalid("Certificate::Serialize");
  return oxhelper::CByteArrayWrapper(m_command->Serialize(), 1);
}

std::wstring Certificate::ToString() const { return BaseText(); }

// Builds the line piece by piece with a mark after each value: a signed machine type gives "Type:
// CERT_MACHINE(s)", an unsigned unknown type 7 gives "Type: 7(u)". The validity check comes first
// because the getters below throw on an invalid certificate.
std::wstring Certificate::BaseText() const {
  if (!IsValid()) return L"Invalid Certificate";
  std::wostringstream text;
  const auto type = GetCertificateType();
  text << L" Certificate: Type: ";
  if (const wchar_t* name = TypeName(type.first)) {
    text << name;
  } else {
    text << type.first;
  }
  text << SignedMark(type.second);
  const auto id = GetCertificateID();
  text << L" ID: " << oxhelper::UuidToString(id.first, oxhelper::kUuidFormatDashes) << SignedMark(id.second);
  const auto signer = GetSignerID();
  text << L" Signer: " << oxhelper::UuidToString(signer.first, oxhelper::kUuidFormatDashes)
       << SignedMark(signer.second);
  const auto fields = GetSingedFields();
  text << L" Signed Fields:";
  // The cast prints each id as a number; a byte would otherwise come out as a character. Ids 1, 2,
  // 9 give "1,2,9".
  for (std::size_t i = 0; i < fields.first.size(); ++i) text << (i ? L"," : L"") << static_cast<int>(fields.first[i]);
  text << SignedMark(fields.second);
  // A certificate under construction may have no key yet.
  text << L" Key: Type:" << (m_publicKey ? m_publicKey->GetKind() : 0)
       << L" Wrap: " << (m_publicKey && m_publicKey->GetWrapFlag() ? 1 : 0)
       << SignedMark(IsFieldSigned(CertificateField::PublicKey));
  return text.str();
}

}  // namespace oxencrypt
