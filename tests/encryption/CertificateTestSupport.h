#pragma once
// Helpers of the certificate tests: certificate commands built field by field,
// and certificates from them.

#include "core/commands/BCommand.h"
#include "core/runtime/Uuid.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <boost/uuid/uuid_io.hpp>

#include <string>

namespace oxtest::certtest {

// A certificate command with an ID, the key's public part and the type, no list and no signature.
inline oxhelper::BCommand CertificateCommand(const oxencrypt::CryptoKey& key, std::int32_t type = oxencrypt::CERT_MACHINE) {
  oxhelper::BCommand command(oxencrypt::Certificate::kCommandType, oxencrypt::Certificate::kCommandClass, nullptr);
  command.AddParamUuid(oxencrypt::CertificateField::CertificateID, oxhelper::GenerateUuid());
  command.AddParam(oxencrypt::CertificateField::PublicKey, key.ExportPublicKey());
  command.AddParamInt(oxencrypt::CertificateField::Type, type);
  return command;
}

inline void SetRaw(oxhelper::BCommand& command, std::uint8_t id, const std::string& bytes) {
  command.RemoveParam(id);
  command.AddParam(id, bytes.data(), bytes.size());
}

inline oxhelper::CByteArrayWrapper Wire(const oxhelper::BCommand& command) {
  return oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

inline oxencrypt::Certificate FromCommand(const oxhelper::BCommand& command) {
  return oxencrypt::Certificate(Wire(command));
}

// The command of a certificate, to change it field by field.
inline oxhelper::BCommand CommandOf(const oxencrypt::Certificate& certificate) {
  return oxhelper::BCommand::FromByteArray(certificate.Serialize());
}

// Lists the fields, names the test CA as signer and signs with its key,
// whether or not a validator would accept the result.
inline oxencrypt::Certificate SignedByTestCA(oxhelper::BCommand command, const std::string& list) {
  const oxtest::TestPki& pki = oxtest::TestPki::Get();
  SetRaw(command, oxencrypt::CertificateField::SignedFields, list);
  command.AddParamUuid(oxencrypt::CertificateField::SignerID, pki.CA().GetCertificateID().first);
  command.RemoveParam(oxencrypt::CertificateField::Signature);
  oxencrypt::RandomSource random;
  oxencrypt::SignatureRSA_SHA2_512 signer(pki.CAKey());
  command.AddParam(oxencrypt::CertificateField::Signature,
                   signer.Sign(oxencrypt::SerializeSignedParameters(command, oxencrypt::CertificateField::SignedFields),
                               random));
  return FromCommand(command);
}

inline std::wstring IdText(const boost::uuids::uuid& id) {
  return oxhelper::UuidToString(id, oxhelper::kUuidFormatDashes);
}

}  // namespace oxtest::certtest
