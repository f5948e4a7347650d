#pragma once
// The server's answer (type 2), carrying the ServerHelloInner encrypted for
// the client. Not signed itself; the client ties it to the signed inner
// message by its checks.
//
//   1 uint32  target ID: the client's ID as taken from the client's certificate
//   2 uint32  sender ID: the target ID that the ClientHello named
//   3 bytes   data part of the encrypted ServerHelloInner
//   4 bytes   key part of the encrypted ServerHelloInner
//   5 uint32  chosen cipher id, a copy of the inner message's parameter 4
//   6 uint32  the client's connection ID (echo of ClientHello parameter 9)
//   7 uint32  the server's connection ID

#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/commands/ICommandAsymDecryptor.h"
#include "encryption/commands/ICommandAsymEncryptor.h"
#include "encryption/handshake/ServerHelloInner.h"

#include <cstdint>
#include <optional>

namespace oxencrypt {

class ServerHello : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kTargetID = 1;
  static constexpr std::uint8_t kSenderID = 2;
  static constexpr std::uint8_t kEncryptedData = 3;
  static constexpr std::uint8_t kEncryptedKey = 4;
  static constexpr std::uint8_t kCipherID = 5;
  static constexpr std::uint8_t kClientConnectionID = 6;
  static constexpr std::uint8_t kServerConnectionID = 7;

  class Builder : public handshakewire::MessageBuilder<Builder> {
   public:
    Builder() : MessageBuilder(HandshakeMessageType::ServerHello) {}
    Builder& SetTargetID(std::uint32_t id) { return SetUInt32(kTargetID, id); }
    Builder& SetSenderID(std::uint32_t id) { return SetUInt32(kSenderID, id); }
    Builder& SetClientConnectionID(std::uint32_t id) { return SetUInt32(kClientConnectionID, id); }
    Builder& SetServerConnectionID(std::uint32_t id) { return SetUInt32(kServerConnectionID, id); }
    // The built ServerHelloInner; its parameter 4 (the chosen cipher) is
    // copied into parameter 5.
    Builder& SetInner(const oxhelper::BCommand& inner);

    // Encrypts the inner message for the cipher of parameter 5 with an
    // encryptor from the factory (over the client's public key) and writes
    // the key part into 4 and the data part into 3.
    std::optional<oxhelper::BCommand> Build(const ICommandAsymEncryptor::IFactory& encryptorFactory,
                                            IRandomSource& random) const;

   private:
    oxhelper::BCommand m_inner;
  };

  explicit ServerHello(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // Class and type only; the content is checked by DecryptPayload.
  static std::optional<ServerHello> FromBCommand(const oxhelper::BCommand& command);

  // The checked inner message: decrypted with a decryptor for the cipher of
  // parameter 5 (the factory holds the own private key), verified like a
  // hello (certificate and proof against the CA at `time`, signature), and
  // naming the same cipher as parameter 5.
  std::optional<ServerHelloInner> DecryptPayload(const ICommandAsymDecryptor::IFactory& decryptorFactory,
                                                 ICommandCertificateVerifier& certificateVerifier,
                                                 ICommandSignatureVerifier::IFactory& signatureVerifierFactory,
                                                 IRandomSource& random, const boost::posix_time::ptime& time) const;

  std::uint32_t GetTargetID() const { return UInt32(kTargetID); }
  std::uint32_t GetSenderID() const { return UInt32(kSenderID); }
  oxhelper::CByteArrayWrapper GetEncryptedData() const { return Bytes(kEncryptedData); }
  oxhelper::CByteArrayWrapper GetEncryptedKey() const { return Bytes(kEncryptedKey); }
  std::uint32_t GetCipherID() const { return UInt32(kCipherID); }
  std::uint32_t GetClientConnectionID() const { return UInt32(kClientConnectionID); }
  std::uint32_t GetServerConnectionID() const { return UInt32(kServerConnectionID); }
};

}  // namespace oxencrypt
