// The two hello messages of the handshake, each built and then parsed as the
// peer parses it: the ClientHello signed and then checked (certificate and
// validity proof against the CA, signature); the ServerHello's inner message
// signed and encrypted for the client, then decrypted and checked. Over the
// fixed handshake PKI of the tests.
#include "encryption/handshake/ClientHello.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/commands/CommandAsymEncryptor.h"
#include "encryption/commands/CommandCertificateVerifier.h"
#include "encryption/commands/CommandSignatureVerifier.h"
#include "encryption/handshake/ServerHello.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "tests/peers/certs/HandshakeTestPki.h"

#include <benchmark/benchmark.h>

namespace oxbench::handshake_message_bench {

namespace {

using oxtest::HandshakeTestPki;

// Keys, verifiers and the filled builder are made once before the loop, so the timed part holds
// only one Build and one FromBCommand per round.
void BM_ClientHelloBuildParse(benchmark::State& state) {
  const HandshakeTestPki& pki = HandshakeTestPki::Get();
  const auto& client = pki.Client();
  oxencrypt::RandomSource random;
  oxencrypt::SignatureRSA_SHA2_512 signer(client.data.privateKey);
  // Stands for the server's side of the exchange: it is made from the CA alone, so the client's
  // certificate and proof have to come out of the command itself.
  oxencrypt::CommandCertificateVerifier certificates(pki.CA());
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  oxencrypt::ClientHello::Builder builder;
  // The builder is filled once and built from again in each round. The random field is a constant
  // 16 bytes, so the rounds differ only in what Build draws from `random`.
  builder.SetTargetID(pki.Server().wendrakeId)
      .SetSenderID(client.wendrakeId)
      .SetCertificate(client.data.certificate, client.proof)
      .SetRandom(oxhelper::CByteArrayWrapper(std::string(16, 'r').data(), 16))
      .SetSupportedCiphers(oxencrypt::GetSupportedCiphers()->GetSupported())
      .SetSupportedHashes({2, 1})
      .SetProtocolVersion(1)
      .SetConnectionID(1)
      .SetProviderIDs(client.providerIds);
  for (auto _ : state) {
    const auto command = builder.Build(signer, random);
    // An empty command ends the test before it is dereferenced. The time of the check is handed in
    // from the test PKI, in keeping with its fixed certificates.
    if (!command || !oxencrypt::ClientHello::FromBCommand(*command, certificates, signatures, HandshakeTestPki::Time()))
      state.SkipWithError("ClientHello did not build and parse");
  }
  // One item is a build plus its parse, so items per second counts whole round trips, not single
  // messages.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientHelloBuildParse)->Unit(benchmark::kMillisecond);

// Both ends run in one loop: the server's private key signs, the client's public key encrypts, and
// the client's private key decrypts.
void BM_ServerHelloBuildParse(benchmark::State& state) {
  const HandshakeTestPki& pki = HandshakeTestPki::Get();
  const auto& server = pki.Server();
  const auto& client = pki.Client();
  oxencrypt::RandomSource random;
  oxencrypt::SignatureRSA_SHA2_512 signer(server.data.privateKey);
  // This public key and the private key given to the decryptors must belong to the same client, or
  // DecryptPayload cannot recover the inner message.
  const oxencrypt::CommandAsymEncryptor::Factory encryptors(client.data.certificate.GetPublicKey().first,
                                                            oxencrypt::GetSupportedCiphers());
  const oxencrypt::CommandAsymDecryptor::Factory decryptors(client.data.privateKey, oxencrypt::GetSupportedCiphers());
  oxencrypt::CommandCertificateVerifier certificates(pki.CA());
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  oxencrypt::ServerHelloInner::Builder inner;
  inner.SetClientID(client.wendrakeId)
      .SetServerID(server.wendrakeId)
      .SetCertificate(server.data.certificate, server.proof)
      .SetCipherID(3)
      .SetHashID(2)
      .SetRandom(oxhelper::CByteArrayWrapper(std::string(16, 's').data(), 16))
      .SetProtocolVersion(1);
  for (auto _ : state) {
    // The inner message is signed anew in each round, so the signature is part of the measured
    // time, as is the encryption below.
    const auto innerCommand = inner.Build(signer, random);
    // A failed inner build becomes an empty command and then an empty hello, so the single check
    // at the end of the round catches a failure at any stage.
    const auto command = innerCommand ? oxencrypt::ServerHello::Builder()
                                            .SetTargetID(client.wendrakeId)
                                            .SetSenderID(server.wendrakeId)
                                            .SetInner(*innerCommand)
                                            .Build(encryptors, random)
                                      : std::nullopt;
    const auto hello = command ? oxencrypt::ServerHello::FromBCommand(*command) : std::nullopt;
    // FromBCommand takes only the outer command. Decrypting the inner message and checking its
    // certificate and signature happen here, so leaving this call out would drop most of the
    // client's work.
    if (!hello || !hello->DecryptPayload(decryptors, certificates, signatures, random, HandshakeTestPki::Time()))
      state.SkipWithError("ServerHello did not build and parse");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerHelloBuildParse)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::handshake_message_bench
