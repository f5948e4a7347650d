// Commands from a peer through every handshake message parser, and the
// decrypting reads of the messages that carry encrypted parts, with the fixed
// keys, CA and time of the handshake test PKI: the client's private key opens
// a ServerHello and a ServerHandshake, the server's a ClientHandshake, the
// fixed session key the switches. Bad input must end as no message (with its
// log line), never a throw, a crash, a hang or an unbounded allocation.
#include "FuzzSupport.h"
#include "encryption/handshake/ClientHandshake.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/commands/CommandCertificateVerifier.h"
#include "encryption/commands/CommandSignatureVerifier.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/handshake/ServerHandshake.h"
#include "encryption/handshake/ServerHello.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/peers/certs/HandshakeTestPki.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::handshake_message_fuzz {

namespace {

struct HandshakeFuzzKit {
  HandshakeFuzzKit()
      : pki(oxtest::HandshakeTestPki::Get()),
        certificates(pki.CA()),
        clientDecryptors(pki.Client().data.privateKey, oxencrypt::GetSupportedCiphers()),
        serverDecryptors(pki.Server().data.privateKey, oxencrypt::GetSupportedCiphers()),
        session(pki.SessionKey(), oxencrypt::GetSupportedCiphers()->CreateFactory(3)),
        clientSignatures(signatures.Create(pki.Client().data.certificate)),
        serverSignatures(signatures.Create(pki.Server().data.certificate)) {}

  const oxtest::HandshakeTestPki& pki;
  oxencrypt::CommandCertificateVerifier certificates;
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  oxencrypt::CommandAsymDecryptor::Factory clientDecryptors;
  oxencrypt::CommandAsymDecryptor::Factory serverDecryptors;
  oxencrypt::CommandSymCryptor session;
  std::shared_ptr<oxencrypt::ICommandSignatureVerifier> clientSignatures;
  std::shared_ptr<oxencrypt::ICommandSignatureVerifier> serverSignatures;
  oxencrypt::RandomSource random;
};

void ReadHello(const oxencrypt::ClientHello& hello) {
  hello.GetCertificate().ToString();
  hello.GetSupportedCiphers();
  hello.GetProviderIDs();
  oxencrypt::CryptoHashSHA2_256 hash;
  // A verified hello's signed data were built once already: they build again.
  if (!hello.FeedTranscript(hash)) std::abort();
}

void ReadInner(const oxencrypt::ServerHelloInner& inner) {
  inner.GetCertificate().ToString();
  inner.GetProviderIDs();
  oxencrypt::CryptoHashSHA2_256 hash;
  if (!inner.FeedTranscript(hash)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static HandshakeFuzzKit kit;
  (void)quiet;

  oxhelper::BCommand command;
  if (!command.DeserializeComplete(oxhelper::MakeByteArrayTuple(data, size))) return 0;
  const auto time = oxtest::HandshakeTestPki::Time();

  if (const auto hello = oxencrypt::ClientHello::FromBCommand(command, kit.certificates, kit.signatures, time))
    ReadHello(*hello);
  if (const auto inner = oxencrypt::ServerHelloInner::FromBCommand(command, kit.certificates, kit.signatures, time))
    ReadInner(*inner);
  if (const auto hello = oxencrypt::ServerHello::FromBCommand(command)) {
    if (const auto inner =
            hello->DecryptPayload(kit.clientDecryptors, kit.certificates, kit.signatures, kit.random, time))
      ReadInner(*inner);
  }
  if (const auto handshake = oxencrypt::ClientHandshake::FromBCommand(command)) {
    oxencrypt::CryptoHashSHA2_256 hash;
    handshake->FeedTranscript(hash);
    handshake->DecryptStartSerialNumber(kit.session, kit.random);
    if (const auto decryptor = kit.serverDecryptors.Create(3))
      handshake->DecryptPayload(*decryptor, *kit.clientSignatures, kit.random);
  }
  if (const auto handshake = oxencrypt::ServerHandshake::FromBCommand(command)) {
    handshake->DecryptStartSerialNumber(kit.session, kit.random);
    if (const auto decryptor = kit.clientDecryptors.Create(3))
      handshake->DecryptPayload(*decryptor, *kit.serverSignatures, kit.random);
  }
  oxencrypt::ClientHandshakeFinish::FromBCommand(command, *kit.clientSignatures);
  oxencrypt::ServerHandshakeFinish::FromBCommand(command, *kit.serverSignatures);
  return 0;
}

}  // namespace oxfuzz::handshake_message_fuzz
