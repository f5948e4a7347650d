#pragma once
// The common ground of the nine handshake messages of the secure channel, each
// a parameter command of class 15:
//
//   1 ClientHello            client to server, signed by the client
//   2 ServerHello            server to client, carries 3 encrypted for the client
//   3 ServerHelloInner       signed by the server
//   4 ClientHandshake        client to server, carries 5 encrypted for the
//                            server and 6 under the session key
//   5 ClientHandshakeFinish  signed by the client
//   6 ClientSwitch           the client's start serial number
//   7 ServerHandshake        server to client, carries 8 encrypted for the
//                            client and 9 under the session key
//   8 ServerHandshakeFinish  signed by the server
//   9 ServerSwitch           the server's start serial number
//
// Encodings: uint32 values are 4 bytes little-endian and read as 0 when
// missing or of another length; an id list is uint32 values back to back
// without a count (a reader ignores 1 to 3 trailing bytes, a writer writes no
// parameter for an empty list). A signed message carries a list parameter (one
// byte per signed id, a fixed list per message type, written whole whether or
// not each listed parameter is present) and a signature parameter: RSA-PSS
// SHA-512 over the signed-parameter bytes of that list (SerializeSignedParameters).
//
// Message objects hold a copy of their command. Builders and parsers never
// throw: every failure is one level-300 line and no result.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/commands/ICommandSignatureVerifier.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxencrypt {

class Certificate;
class CryptoHash;
class ICommandAsymDecryptor;
class ICommandAsymEncryptor;
class ICommandCertificateVerifier;
class ICommandSymDecryptor;
class ICommandSymEncryptor;
class IRandomSource;
class SignatureRSA;

constexpr std::uint8_t kHandshakeCommandClass = 15;

namespace HandshakeMessageType {
constexpr std::uint8_t ClientHello = 1;
constexpr std::uint8_t ServerHello = 2;
constexpr std::uint8_t ServerHelloInner = 3;
constexpr std::uint8_t ClientHandshake = 4;
constexpr std::uint8_t ClientHandshakeFinish = 5;
constexpr std::uint8_t ClientSwitch = 6;
constexpr std::uint8_t ServerHandshake = 7;
constexpr std::uint8_t ServerHandshakeFinish = 8;
constexpr std::uint8_t ServerSwitch = 9;
}  // namespace HandshakeMessageType

class HandshakeMessage {
 public:
  const oxhelper::BCommand& GetCommand() const { return m_command; }
  // The command's wire form.
  oxhelper::CByteArrayWrapper Serialize() const;

 protected:
  explicit HandshakeMessage(oxhelper::BCommand command) : m_command(std::move(command)) {}
  ~HandshakeMessage() = default;

  std::uint32_t UInt32(std::uint8_t id) const;
  oxhelper::CByteArrayWrapper Bytes(std::uint8_t id) const;
  std::vector<std::uint32_t> IdList(std::uint8_t id) const;
  // Empty when the parameter is missing; an empty list when it has fewer than 4 bytes.
  std::optional<std::vector<std::uint32_t>> OptionalIdList(std::uint8_t id) const;

  oxhelper::BCommand m_command;
};

namespace handshakewire {

// A new message command: type and class 15, nothing else.
oxhelper::BCommand NewMessage(std::uint8_t type);
// Class 15 and the type.
bool HasType(const oxhelper::BCommand& command, std::uint8_t type);

std::uint32_t ReadUInt32(const oxhelper::BCommand& command, std::uint8_t id);
std::vector<std::uint32_t> ReadIdList(const oxhelper::BCommand& command, std::uint8_t id);
// No parameter for an empty list.
void WriteIdList(oxhelper::BCommand& command, std::uint8_t id, const std::vector<std::uint32_t>& ids);
// Replaces the parameter; empty bytes remove it.
void WriteBytes(oxhelper::BCommand& command, std::uint8_t id, const oxhelper::CByteArrayWrapper& bytes);

// "<builder>::Build: invalid certificate (<failure>)".
void LogInvalidCertificate(const wchar_t* builder, const std::wstring& failure);
// Writes the certificate and its validity proof into their parameters; for an
// invalid certificate writes nothing and returns the text of the failure.
std::optional<std::wstring> WriteCertificate(oxhelper::BCommand& command, std::uint8_t certificateId,
                                             std::uint8_t proofId, const Certificate& certificate,
                                             const oxhelper::CByteArrayWrapper& validityProof);

// The signing step of a builder: a copy of the command with the list and the
// signature; nothing after the line "<builder>::Build: error signing data
// exception: ..." when signing fails.
std::optional<oxhelper::BCommand> SignMessage(const oxhelper::BCommand& command, std::uint8_t listId,
                                              std::uint8_t signatureId, const std::vector<std::uint8_t>& signedIds,
                                              SignatureRSA& signer, IRandomSource& random, const wchar_t* builder);

// Feeds the signed-parameter bytes of the list parameter into the hash; false
// (nothing fed) when they cannot be built.
bool FeedSignedParameters(const oxhelper::BCommand& command, std::uint8_t listId, CryptoHash& hash);

// The two checks of a hello: the certificate and validity proof against the
// CA, then the signature under the certificate's key with the required and
// optional ids. `name` is the message name of the failure texts.
struct HelloLayout {
  const wchar_t* name;
  std::uint8_t certificateId;
  std::uint8_t proofId;
  std::uint8_t listId;
  std::uint8_t signatureId;
  ICommandSignatureVerifier::IdSet required;
  ICommandSignatureVerifier::IdSet optional;
};
bool VerifyHello(const oxhelper::BCommand& command, const HelloLayout& layout,
                 ICommandCertificateVerifier& certificateVerifier,
                 ICommandSignatureVerifier::IFactory& signatureVerifierFactory, const boost::posix_time::ptime& time);

// The checks of a finish: class and type, then the signature with the
// required ids (no optional ones).
struct FinishLayout {
  std::uint8_t type;
  std::uint8_t listId;
  std::uint8_t signatureId;
  ICommandSignatureVerifier::IdSet required;
  const wchar_t* invalidType;
  const wchar_t* signatureFailed;
};
bool VerifyFinish(const oxhelper::BCommand& command, const FinishLayout& layout, ICommandSignatureVerifier& verifier);

// The type check of a parser: false after the line `format` with the
// command's short description for %1%.
bool CheckType(const oxhelper::BCommand& command, std::uint8_t type, const wchar_t* format);

// The two handshake messages (ClientHandshake, ServerHandshake) differ only in
// where they put the key part, the data part and the switch, the switch's
// type and the failure texts (all but the builder's with %1%).
struct HandshakeLayout {
  std::uint8_t keyId;
  std::uint8_t dataId;
  std::uint8_t switchId;
  std::uint8_t switchType;
  const wchar_t* buildFailed;
  const wchar_t* payloadDecryptionFailed;
  const wchar_t* payloadCreationFailed;
  const wchar_t* switchDecryptionFailed;
  const wchar_t* invalidSwitchType;
  const wchar_t* serialNumberMissing;
};

// The builder's step: encrypts the switch (a command of the layout's switch
// type with the start serial number in parameter 1, when given) with the
// symmetric encryptor and the finish with the asymmetric one, and writes both
// into a copy of the outer command.
std::optional<oxhelper::BCommand> BuildHandshake(const oxhelper::BCommand& outer, const oxhelper::BCommand& finish,
                                                 const std::optional<std::uint32_t>& startSerialNumber,
                                                 const HandshakeLayout& layout, ICommandAsymEncryptor& asymmetric,
                                                 ICommandSymEncryptor& symmetric, IRandomSource& random);
// The encrypted finish, decrypted (not yet parsed).
std::optional<oxhelper::BCommand> DecryptFinish(const oxhelper::BCommand& command, const HandshakeLayout& layout,
                                                ICommandAsymDecryptor& decryptor, IRandomSource& random);
void LogPayloadCreationFailed(const HandshakeLayout& layout, const oxhelper::BCommand& inner);
// The encrypted finish, decrypted and parsed as `Finish` (its signature checked).
template <class Finish>
std::optional<Finish> DecryptPayload(const oxhelper::BCommand& command, const HandshakeLayout& layout,
                                     ICommandAsymDecryptor& decryptor, ICommandSignatureVerifier& verifier,
                                     IRandomSource& random) {
  const auto inner = DecryptFinish(command, layout, decryptor, random);
  if (!inner) return std::nullopt;
  auto finish = Finish::FromBCommand(*inner, verifier);
  if (!finish) LogPayloadCreationFailed(layout, *inner);
  return finish;
}
std::optional<std::uint32_t> DecryptStartSerialNumber(const oxhelper::BCommand& command, const HandshakeLayout& layout,
                                                      ICommandSymDecryptor& decryptor, IRandomSource& random);

// The common part of the builders: a command of the message type, setters
// that chain, and the signing step. `Derived` is the builder itself.
template <class Derived>
class MessageBuilder {
 protected:
  explicit MessageBuilder(std::uint8_t type) : m_command(NewMessage(type)) {}

  Derived& SetUInt32(std::uint8_t id, std::uint32_t value) {
    m_command.AddParamUInt(id, value);
    return Self();
  }
  Derived& SetBytes(std::uint8_t id, const oxhelper::CByteArrayWrapper& bytes) {
    WriteBytes(m_command, id, bytes);
    return Self();
  }
  Derived& SetIdList(std::uint8_t id, const std::vector<std::uint32_t>& ids) {
    WriteIdList(m_command, id, ids);
    return Self();
  }
  // An invalid certificate is remembered, and BuildSigned then yields no message.
  Derived& SetCertificate(std::uint8_t certificateId, std::uint8_t proofId, const Certificate& certificate,
                          const oxhelper::CByteArrayWrapper& validityProof) {
    m_certificateError = WriteCertificate(m_command, certificateId, proofId, certificate, validityProof);
    return Self();
  }
  // `builder` names the builder in the failure texts.
  std::optional<oxhelper::BCommand> BuildSigned(std::uint8_t listId, std::uint8_t signatureId,
                                                const std::vector<std::uint8_t>& signedIds, SignatureRSA& signer,
                                                IRandomSource& random, const wchar_t* builder) const {
    if (m_certificateError) {
      LogInvalidCertificate(builder, *m_certificateError);
      return std::nullopt;
    }
    return SignMessage(m_command, listId, signatureId, signedIds, signer, random, builder);
  }

  oxhelper::BCommand m_command;

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }

  std::optional<std::wstring> m_certificateError;
};

// The builder of the two handshake messages: the outer command, the finish
// and the start serial number of the switch; `Message` gives the layout.
template <class Derived, class Message>
class HandshakeBuilder : public MessageBuilder<Derived> {
 public:
  // Parameter 1 of the switch.
  Derived& SetStartSerialNumber(std::uint32_t serialNumber) {
    m_startSerialNumber = serialNumber;
    return static_cast<Derived&>(*this);
  }
  // The built finish.
  Derived& SetFinish(const oxhelper::BCommand& finish) {
    m_finish = finish;
    return static_cast<Derived&>(*this);
  }
  // Encrypts the switch with the symmetric encryptor (session key) and the
  // finish with the asymmetric one (peer's key); writes both only when both
  // succeed.
  std::optional<oxhelper::BCommand> Build(ICommandAsymEncryptor& asymmetric, ICommandSymEncryptor& symmetric,
                                          IRandomSource& random) const {
    return BuildHandshake(this->m_command, m_finish, m_startSerialNumber, Message::Layout(), asymmetric, symmetric,
                          random);
  }

 protected:
  explicit HandshakeBuilder(std::uint8_t type) : MessageBuilder<Derived>(type) {}

 private:
  oxhelper::BCommand m_finish;
  std::optional<std::uint32_t> m_startSerialNumber;
};

}  // namespace handshakewire

}  // namespace oxencrypt
