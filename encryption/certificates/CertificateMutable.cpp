/*
 * Edits a certificate's command while keeping the members read from it in step: the set of signed
 * fields, the signed flag and the public key. Setters go through Command(), which separates a
 * shared command before it is written. Because listing a new field removes the signature, a signer
 * must finish all other fields before calling SetSignature.
 */
#include "encryption/certificates/CertificateMutable.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CryptoKey.h"
#include "platform/LittleEndian.h"

namespace oxencrypt {

CertificateMutable::CertificateMutable() {
  m_command = std::make_shared<oxhelper::BCommand>(kCommandType, kCommandClass, nullptr);
  AddSignedField(CertificateField::SignedFields);
}

CertificateMutable::CertificateMutable(const Certificate& source) : Certificate(source.Serialize()) {
  // A source that already lists field 9 keeps its signature, as AddSignedField then returns early;
  // otherwise the list changes and the signature goes.
  if (IsValid()) AddSignedField(CertificateField::SignedFields);
}

oxhelper::BCommand& CertificateMutable::Command() {
  ThrowIfInvalid("CertificateMutable");
  // A count above 1 means another holder would see the write. The reference returned is good only
  // until the next replacement of m_command, so callers fetch it anew for each change.
  if (m_command.use_count() > 1) m_command = std::make_shared<oxhelper::BCommand>(*m_command);
  return *m_command;
}

void CertificateMutable::AddSignedField(std::uint8_t id) {
  ThrowIfInvalid("CertificateMutable::AddSignedField");
  // insert reports false for an ID already present; the list and signature then stay untouched.
  if (!m_signedFields.insert(id).second) return;
  const std::vector<std::uint8_t> list(m_signedFields.begin(), m_signedFields.end());
  Command().AddParam(CertificateField::SignedFields, list.data(), list.size());
  if (m_signed) {
    Command().RemoveParam(CertificateField::Signature);
    m_signed = false;
  }
}

void CertificateMutable::SetCertificateID(const boost::uuids::uuid& id) {
  AddSignedField(CertificateField::CertificateID);
  Command().AddParamUuid(CertificateField::CertificateID, id);
}

void CertificateMutable::SetCertificateType(std::int32_t type) {
  AddSignedField(CertificateField::Type);
  Command().AddParamInt(CertificateField::Type, type);
}

void CertificateMutable::SetWendrakeID(std::uint32_t wendrakeId) {
  AddSignedField(CertificateField::WendrakeID);
  Command().AddParamUInt(CertificateField::WendrakeID, wendrakeId);
}

void CertificateMutable::SetProviderIDs(const std::vector<std::uint32_t>& providerIds) {
  AddSignedField(CertificateField::ProviderIDs);
  if (providerIds.empty()) return;
  std::vector<std::uint8_t> bytes(providerIds.size() * 4);
  // Each ID takes four bytes, lowest first: 0x01020304 is stored as 04 03 02 01.
  for (std::size_t i = 0; i < providerIds.size(); ++i) oxplatform::PutUInt32LE(bytes.data() + 4 * i, providerIds[i]);
  Command().AddParam(CertificateField::ProviderIDs, bytes.data(), bytes.size());
}

void CertificateMutable::SetSignerID(const boost::uuids::uuid& id) {
  AddSignedField(CertificateField::SignerID);
  Command().AddParamUuid(CertificateField::SignerID, id);
}

void CertificateMutable::SetPublicKey(const std::shared_ptr<const CryptoKey>& key) {
  // Stands outside the try block, so the field remains listed as signed even when the key is
  // refused below.
  AddSignedField(CertificateField::PublicKey);
  try {
    if (!key) throw CryptoException("CertificateMutable::SetPublicKey: no key", 3);
    const oxhelper::CByteArrayWrapper exported = key->ExportPublicKey();
    Command().RemoveParam(CertificateField::PublicKey);
    Command().AddParam(CertificateField::PublicKey, exported);
    // Parsing what was just written shows at once whether a reader of the certificate could use
    // the key.
    m_publicKey = ParsePublicKey(*m_command);
  } catch (const CryptoException& e) {
    oxhelper::LogText(L"CertificateMutable::SetPublicKey: Invalid public key: " + oxhelper::Utf82WString(e.what(), true),
                      300);
    // Removes whatever was written before the failure, so the command and m_publicKey agree that
    // there is no key.
    Command().RemoveParam(CertificateField::PublicKey);
    m_publicKey.reset();
  }
}

void CertificateMutable::SetSignature(const oxhelper::CByteArrayWrapper& signature) {
  // The signature does not go through AddSignedField: it cannot cover itself, and a new list entry
  // would remove it again.
  Command().RemoveParam(CertificateField::Signature);
  Command().AddParam(CertificateField::Signature, signature);
  m_signed = !signature.IsEmpty() && m_signedFields.count(CertificateField::SignedFields) > 0;
}

void CertificateMutable::Assign(const Certificate& other) {
  // Only the base part is assigned; the members derived from the command are then rebuilt from it.
  static_cast<Certificate&>(*this) = other;
  InitializeFromCommand();
}

}  // namespace oxencrypt
