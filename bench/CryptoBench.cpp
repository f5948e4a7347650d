// Throughput of the ciphers of the secure channel and the session streams, the
// arithmetic of one SRP login, RSA key generation, and the RSA operations of
// a connection set-up: a PSS signature, an OAEP decryption and a verification
// with the project's classes, beside the bare private-key operation of the
// big-number library the keys are kept in.
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SRP.h"
#include "encryption/crypto/SignatureRSA.h"

#include <benchmark/benchmark.h>

#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::shared_ptr<oxencrypt::CryptoKeyAES> BenchKey() {
  static auto key = [] {
    oxencrypt::RandomSource random;
    return std::make_shared<oxencrypt::CryptoKeyAES>(false, random);
  }();
  return key;
}

// Packets per second (items) and MB/s (bytes) of sealing and opening one packet.
template <class TCipher>
void BM_AeadSealOpen(benchmark::State& state) {
  TCipher cipher(BenchKey());
  oxencrypt::RandomSource random;
  const std::string plain(static_cast<std::size_t>(state.range(0)), 'p');
  const oxhelper::CByteArrayWrapper packet(plain.data(), plain.size());
  for (auto _ : state) {
    auto sealed = cipher.Encrypt(packet, random);
    auto opened = cipher.Decrypt(sealed, random);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_AeadSealOpen, oxencrypt::CipherAESGCM)->RangeMultiplier(8)->Range(64, 32 << 10);
BENCHMARK_TEMPLATE(BM_AeadSealOpen, oxencrypt::CipherAESEAX)->RangeMultiplier(8)->Range(64, 32 << 10);
BENCHMARK_TEMPLATE(BM_AeadSealOpen, oxencrypt::CipherAESCCM)->RangeMultiplier(8)->Range(64, 32 << 10);

void BM_SessionStreamOfb(benchmark::State& state) {
  oxhelper::CAESEncryption encryption;
  encryption.GenerateSessionKeys();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    encryption.Encrypt(block.data(), static_cast<std::uint32_t>(block.size()), 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SessionStreamOfb)->Arg(1 << 10)->Arg(32 << 10);

// The server side of one login: challenge, scrambler and shared key.
void BM_SrpLoginServerStep(benchmark::State& state) {
  const oxhelper::CByteArrayWrapper salt("saltsalt", 8);
  const auto verifier = oxencrypt::SRP::CreatePasswordVerifier(salt, L"identifier", L"password");
  CryptoPP::AutoSeededRandomPool rng;
  const CryptoPP::Integer a(rng, CryptoPP::Integer(2L), oxencrypt::SRP::GetN() - 1);
  const auto clientPublic = oxencrypt::SRP::ToBytes(a_exp_b_mod_c(oxencrypt::SRP::GetG(), a, oxencrypt::SRP::GetN()));
  for (auto _ : state) {
    oxhelper::CByteArrayWrapper serverPublic;
    oxhelper::CByteArrayWrapper key;
    benchmark::DoNotOptimize(oxencrypt::SRP::CreateChallengeAndSecret(clientPublic, verifier, serverPublic, key));
  }
  state.SetLabel("3 modular exponentiations, 2048 bit");
}
BENCHMARK(BM_SrpLoginServerStep)->Unit(benchmark::kMillisecond);

void BM_SrpCreateVerifier(benchmark::State& state) {
  const oxhelper::CByteArrayWrapper salt("saltsalt", 8);
  for (auto _ : state) benchmark::DoNotOptimize(oxencrypt::SRP::CreatePasswordVerifier(salt, L"identifier", L"password"));
}
BENCHMARK(BM_SrpCreateVerifier)->Unit(benchmark::kMillisecond);

void BM_RsaKeyGeneration2048(benchmark::State& state) {
  oxencrypt::RandomSource random;
  for (auto _ : state) {
    oxencrypt::CryptoKeyRSA key(false, random);
    benchmark::DoNotOptimize(key.GetPublicKey());
  }
}
BENCHMARK(BM_RsaKeyGeneration2048)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::shared_ptr<oxencrypt::CryptoKeyRSA>& BenchRsaKey() {
  static const auto key = [] {
    oxencrypt::RandomSource random;
    return std::make_shared<oxencrypt::CryptoKeyRSA>(false, random);
  }();
  return key;
}

void BM_RsaPssSign(benchmark::State& state) {
  oxencrypt::SignatureRSA_SHA2_512 signer(BenchRsaKey());
  oxencrypt::RandomSource random;
  const oxhelper::CByteArrayWrapper message("handshake transcript", 20);
  for (auto _ : state) benchmark::DoNotOptimize(signer.Sign(message, random));
}
BENCHMARK(BM_RsaPssSign)->Unit(benchmark::kMicrosecond);

void BM_RsaPssVerify(benchmark::State& state) {
  oxencrypt::SignatureRSA_SHA2_512 signer(BenchRsaKey());
  oxencrypt::RandomSource random;
  const oxhelper::CByteArrayWrapper message("handshake transcript", 20);
  const auto signature = signer.Sign(message, random);
  for (auto _ : state) {
    if (!signer.Verify(message, signature)) state.SkipWithError("the signature did not verify");
  }
}
BENCHMARK(BM_RsaPssVerify)->Unit(benchmark::kMicrosecond);

void BM_RsaOaepDecrypt(benchmark::State& state) {
  oxencrypt::CipherRSA cipher(BenchRsaKey());
  oxencrypt::RandomSource random;
  const std::string secret(32, 's');
  const auto sealed = cipher.Encrypt(oxhelper::CByteArrayWrapper(secret.data(), secret.size()), random);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.Decrypt(sealed, random));
}
BENCHMARK(BM_RsaOaepDecrypt)->Unit(benchmark::kMicrosecond);

// The big-number library's own private-key operation (CRT, blinded), the
// yardstick of the two above.
void BM_RsaPrivateOperationCryptopp(benchmark::State& state) {
  const CryptoPP::InvertibleRSAFunction& key = *BenchRsaKey()->GetPrivateKey();
  CryptoPP::AutoSeededRandomPool rng;
  const CryptoPP::Integer x(rng, CryptoPP::Integer::One(), key.GetModulus() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(key.CryptoPP::InvertibleRSAFunction::CalculateInverse(rng, x));
}
BENCHMARK(BM_RsaPrivateOperationCryptopp)->Unit(benchmark::kMicrosecond);

void BM_LegacyKeyPairs1024(benchmark::State& state) {
  for (auto _ : state) oxhelper::CEncryption::GeneratePrivateKeys();
}
BENCHMARK(BM_LegacyKeyPairs1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
