/*
 * Builds, signs, encrypts, reads and checks the parameter commands that make up the handshake. On
 * the sending side, parameters are written into a command, SignMessage adds the id list and the
 * signature, and BuildHandshake wraps a finished command and a switch in encrypted form. On the
 * receiving side, VerifyHello and VerifyFinish check messages, while DecryptFinish and
 * DecryptStartSerialNumber undo what BuildHandshake did. The functions share no state: each works
 * on the command passed in, and failures come back as false, an empty optional or an error text.
 * The layout structs supply the parameter ids and log texts, so one implementation serves both
 * directions.
 */
#include "encryption/handshake/HandshakeMessage.h"

#include "encryption/certificates/Certificate.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/commands/CommandCryptoHelpers.h"
#include "encryption/commands/ICommandAsymDecryptor.h"
#include "encryption/commands/ICommandAsymEncryptor.h"
#include "encryption/commands/ICommandCertificateVerifier.h"
#include "encryption/commands/ICommandSymDecryptor.h"
#include "encryption/commands/ICommandSymEncryptor.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/SignatureRSA.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <string_view>

namespace oxencrypt {

oxhelper::CByteArrayWrapper HandshakeMessage::Serialize() const { return commandcrypto::WireForm(m_command); }

std::uint32_t HandshakeMessage::UInt32(std::uint8_t id) const { return handshakewire::ReadUInt32(m_command, id); }

oxhelper::CByteArrayWrapper HandshakeMessage::Bytes(std::uint8_t id) const {
  return commandcrypto::ParamBytes(m_command, id);
}

std::vector<std::uint32_t> HandshakeMessage::IdList(std::uint8_t id) const {
  return handshakewire::ReadIdList(m_command, id);
}

std::optional<std::vector<std::uint32_t>> HandshakeMessage::OptionalIdList(std::uint8_t id) const {
  // ReadIdList gives an empty list both for a missing parameter and for one too short to hold an
  // id, so presence has to be tested separately here.
  if (!m_command.HasParam(id)) return std::nullopt;
  return handshakewire::ReadIdList(m_command, id);
}

namespace handshakewire {

oxhelper::BCommand NewMessage(std::uint8_t type) { return oxhelper::BCommand(type, kHandshakeCommandClass, nullptr); }

bool HasType(const oxhelper::BCommand& command, std::uint8_t type) {
  return command.GetCommandClass() == kHandshakeCommandClass && command.GetCommandType() == type;
}

std::uint32_t ReadUInt32(const oxhelper::BCommand& command, std::uint8_t id) { return command.GetParamUInt(id).second; }

std::vector<std::uint32_t> ReadIdList(const oxhelper::BCommand& command, std::uint8_t id) {
  const std::string_view bytes = oxhelper::ByteArrayView(command.GetParam(id));
  std::vector<std::uint32_t> ids;
  ids.reserve(bytes.size() / 4);
  // The bound i + 4 <= size keeps the read inside the buffer and drops an incomplete tail: with 10
  // bytes, ids are read at 0 and 4, and bytes 8 and 9 are ignored.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
    ids.push_back(oxplatform::GetUInt32LE(reinterpret_cast<const std::uint8_t*>(bytes.data() + i)));
  return ids;
}

// Stores each id as 4 little-endian bytes, so {1, 258} becomes 01 00 00 00 02 01 00 00. The old
// parameter is removed before the empty check, so setting an empty list also clears an earlier
// one.
void WriteIdList(oxhelper::BCommand& command, std::uint8_t id, const std::vector<std::uint32_t>& ids) {
  command.RemoveParam(id);
  if (ids.empty()) return;
  std::vector<std::uint8_t> bytes(ids.size() * 4);
  for (std::size_t i = 0; i < ids.size(); ++i) oxplatform::PutUInt32LE(bytes.data() + 4 * i, ids[i]);
  command.AddParam(id, bytes.data(), bytes.size());
}

void WriteBytes(oxhelper::BCommand& command, std::uint8_t id, const oxhelper::CByteArrayWrapper& bytes) {
  // Removal comes first and unconditionally, so that empty bytes do not leave an earlier value
  // standing.
  command.RemoveParam(id);
  if (!bytes.IsEmpty()) command.AddParamByteArray(id, bytes);
}

std::optional<std::wstring> WriteCertificate(oxhelper::BCommand& command, std::uint8_t certificateId,
                                             std::uint8_t proofId, const Certificate& certificate,
                                             const oxhelper::CByteArrayWrapper& validityProof) {
  oxhelper::CByteArrayWrapper wire;
  // Serializing happens before either parameter is touched; a throw therefore leaves the command
  // as it was, without a certificate that lacks its matching proof.
  try {
    wire = certificate.Serialize();
  } catch (const std::exception& e) {
    return oxhelper::StringToWString(e.what());
  }
  WriteBytes(command, certificateId, wire);
  WriteBytes(command, proofId, validityProof);
  return std::nullopt;
}

void LogInvalidCertificate(const wchar_t* builder, const std::wstring& failure) {
  // The builder name becomes part of the format string and must not contain a percent sign. The
  // failure text is passed as an argument, so percent signs in it are not interpreted.
  commandcrypto::LogFailure(boost::wformat(std::wstring(builder) + L"::Build: invalid certificate (%1%)") % failure);
}

std::optional<oxhelper::BCommand> SignMessage(const oxhelper::BCommand& command, std::uint8_t listId,
                                              std::uint8_t signatureId, const std::vector<std::uint8_t>& signedIds,
                                              SignatureRSA& signer, IRandomSource& random, const wchar_t* builder) {
  oxhelper::BCommand message(command);
  // Values from an earlier signing are dropped from the copy. The new list must be in place before
  // the bytes are serialized, because SerializeSignedParameters finds the ids to sign through
  // listId.
  message.RemoveParam(signatureId);
  message.RemoveParam(listId);
  message.AddParam(listId, signedIds.data(), signedIds.size());
  try {
    WriteBytes(message, signatureId, signer.Sign(SerializeSignedParameters(message, listId), random));
  } catch (const std::exception& e) {
    commandcrypto::LogFailure(std::wstring(builder) + L"::Build: error signing data", e);
    return std::nullopt;
  }
  return message;
}

bool FeedSignedParameters(const oxhelper::BCommand& command, std::uint8_t listId, CryptoHash& hash) {
  // The bytes are built completely before the hash is touched, so a failure cannot leave a
  // half-fed hash behind.
  oxhelper::CByteArrayWrapper bytes;
  try {
    bytes = SerializeSignedParameters(command, listId);
  } catch (const std::exception&) {
    return false;
  }
  hash.Update(bytes);
  return true;
}

// Checks run from the trust anchor down: the certificate first, then the signature made with its
// key. The order matters because the signature proves nothing about the sender until the
// certificate holding the key has been accepted.
bool VerifyHello(const oxhelper::BCommand& command, const HelloLayout& layout,
                 ICommandCertificateVerifier& certificateVerifier,
                 ICommandSignatureVerifier::IFactory& signatureVerifierFactory, const boost::posix_time::ptime& time) {
  const std::wstring name(layout.name);
  if (!certificateVerifier.VerifyMachineCertificate(command, layout.certificateId, layout.proofId, time)) {
    commandcrypto::LogFailure(name + L"::VerifyCertificate: certificate validation failed");
    return false;
  }
  // Parsed from the same parameter that was just validated, so the key used for the signature
  // belongs to the accepted certificate.
  const CertificateMachine certificate(command.GetParam(layout.certificateId));
  const auto verifier = signatureVerifierFactory.Create(certificate);
  if (!verifier) {
    commandcrypto::LogFailure(boost::wformat(name + L"::VerifySignature: invalid certificate (%1%)") %
                              certificate.ToString());
    return false;
  }
  if (!verifier->Verify(command, layout.listId, layout.signatureId, layout.required, layout.optional)) {
    commandcrypto::LogFailure(name + L"::VerifySignature: signature verification failed");
    return false;
  }
  return true;
}

bool VerifyFinish(const oxhelper::BCommand& command, const FinishLayout& layout, ICommandSignatureVerifier& verifier) {
  if (!CheckType(command, layout.type, layout.invalidType)) return false;
  // The empty set means that no ids beyond the required ones are declared as optional.
  if (!verifier.Verify(command, layout.listId, layout.signatureId, layout.required, {})) {
    commandcrypto::LogFailure(layout.signatureFailed);
    return false;
  }
  return true;
}

bool CheckType(const oxhelper::BCommand& command, std::uint8_t type, const wchar_t* format) {
  if (HasType(command, type)) return true;
  // The format needs exactly one distinct placeholder, %1%; by default boost::wformat throws when
  // arguments and placeholders do not match.
  commandcrypto::LogFailure(boost::wformat(format) % command.ToString());
  return false;
}

std::optional<oxhelper::BCommand> BuildHandshake(const oxhelper::BCommand& outer, const oxhelper::BCommand& finish,
                                                 const std::optional<std::uint32_t>& startSerialNumber,
                                                 const HandshakeLayout& layout, ICommandAsymEncryptor& asymmetric,
                                                 ICommandSymEncryptor& symmetric, IRandomSource& random) {
  oxhelper::BCommand switchCommand = NewMessage(layout.switchType);
  // Without a start serial number the switch goes out with no parameter 1, and
  // DecryptStartSerialNumber on the other end refuses such a switch.
  if (startSerialNumber) switchCommand.AddParamUInt(1, *startSerialNumber);
  const auto encryptedSwitch = symmetric.Encrypt(switchCommand, random);
  // The finish is encrypted only if the switch succeeded. Both failures share one log line, and
  // the outer command is copied only after both results exist, so no partly filled message can be
  // returned.
  const auto encryptedFinish = encryptedSwitch ? asymmetric.Encrypt(finish, random) : std::nullopt;
  if (!encryptedSwitch || !encryptedFinish) {
    commandcrypto::LogFailure(layout.buildFailed);
    return std::nullopt;
  }
  oxhelper::BCommand message(outer);
  WriteBytes(message, layout.switchId, *encryptedSwitch);
  // The asymmetric encryptor yields two parts, a key part and a data part; DecryptFinish needs
  // both, under the same two ids.
  WriteBytes(message, layout.keyId, encryptedFinish->key);
  WriteBytes(message, layout.dataId, encryptedFinish->data);
  return message;
}

std::optional<oxhelper::BCommand> DecryptFinish(const oxhelper::BCommand& command, const HandshakeLayout& layout,
                                                ICommandAsymDecryptor& decryptor, IRandomSource& random) {
  auto inner = decryptor.Decrypt(command, layout.keyId, layout.dataId, random);
  if (!inner) commandcrypto::LogFailure(boost::wformat(layout.payloadDecryptionFailed) % command.ToString());
  return inner;
}

void LogPayloadCreationFailed(const HandshakeLayout& layout, const oxhelper::BCommand& inner) {
  commandcrypto::LogFailure(boost::wformat(layout.payloadCreationFailed) % inner.ToString());
}

std::optional<std::uint32_t> DecryptStartSerialNumber(const oxhelper::BCommand& command, const HandshakeLayout& layout,
                                                      ICommandSymDecryptor& decryptor, IRandomSource& random) {
  const auto switchCommand = decryptor.Decrypt(command, layout.switchId, random);
  if (!switchCommand) {
    commandcrypto::LogFailure(boost::wformat(layout.switchDecryptionFailed) % command.ToString());
    return std::nullopt;
  }
  // The type tells the two directions apart: with switchType 6, a decrypted command of type 9 is
  // refused even though it decrypted.
  if (!HasType(*switchCommand, layout.switchType)) {
    commandcrypto::LogFailure(boost::wformat(layout.invalidSwitchType) % switchCommand->ToString());
    return std::nullopt;
  }
  const auto serialNumber = switchCommand->GetParamUInt(1);
  // The first member is the parameter's length. Testing it separates a real serial number 0, which
  // is valid, from a missing or wrongly sized parameter, which would also read as 0.
  if (serialNumber.first != 4) {
    commandcrypto::LogFailure(boost::wformat(layout.serialNumberMissing) % switchCommand->ToString());
    return std::nullopt;
  }
  return serialNumber.second;
}

}  // namespace handshakewire

}  // namespace oxencrypt
