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
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

namespace oxbench::crypto_bench {

namespace {

// The AES key is made on the first call and kept in a function-local static, so the GCM, EAX and
// CCM runs all work with the same key object and making it costs them nothing inside their timed
// loops.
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
  // One iteration is a full round trip, and the opened packet depends on the sealed one, so
  // keeping only the last result alive is enough to keep both calls.
  for (auto _ : state) {
    auto sealed = cipher.Encrypt(packet, random);
    auto opened = cipher.Decrypt(sealed, random);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
  // The plaintext is counted once per iteration although it passes through the cipher twice: 1000
  // iterations a second at 4096 bytes report 4,096,000 bytes/s while 8,192,000 were processed.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// A multiplier of 8 from 64 to 32768 gives four packet sizes: 64, 512, 4096 and 32768 bytes.
BENCHMARK_TEMPLATE(BM_AeadSealOpen, oxencrypt::CipherAESGCM)->RangeMultiplier(8)->Range(64, 32 << 10);
BENCHMARK_TEMPLATE(BM_AeadSealOpen, oxencrypt::CipherAESEAX)->RangeMultiplier(8)->Range(64, 32 << 10);
BENCHMARK_TEMPLATE(BM_AeadSealOpen, oxencrypt::CipherAESCCM)->RangeMultiplier(8)->Range(64, 32 << 10);

void BM_SessionStreamOfb(benchmark::State& state) {
  oxhelper::CAESEncryption encryption;
  // The session keys have to exist before the first Encrypt, and generating them here keeps their
  // cost out of the measurement.
  encryption.GenerateSessionKeys();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    encryption.Encrypt(block.data(), static_cast<std::uint32_t>(block.size()), 0);
    // Nothing reads the buffer afterwards, so the compiler is told that memory may be observed and
    // has to treat the bytes written to it as needed.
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
  // The client's half is prepared once, outside the timing: a secret exponent a drawn from 2 to N
  // - 1, and from it the public value g^a mod N that the server step receives.
  const CryptoPP::Integer a(rng, CryptoPP::Integer(2L), oxencrypt::SRP::GetN() - 1);
  const auto clientPublic = oxencrypt::SRP::ToBytes(a_exp_b_mod_c(oxencrypt::SRP::GetG(), a, oxencrypt::SRP::GetN()));
  for (auto _ : state) {
    // Both outputs are declared inside the loop, so each login step starts from fresh, empty
    // arrays and cannot reuse the results of the one before.
    oxhelper::CByteArrayWrapper serverPublic;
    oxhelper::CByteArrayWrapper key;
    benchmark::DoNotOptimize(oxencrypt::SRP::CreateChallengeAndSecret(clientPublic, verifier, serverPublic, key));
  }
  state.SetLabel("3 modular exponentiations, 2048 bit");
}
BENCHMARK(BM_SrpLoginServerStep)->Unit(benchmark::kMillisecond);

void BM_SrpCreateVerifier(benchmark::State& state) {
  const oxhelper::CByteArrayWrapper salt("saltsalt", 8);
  // Salt, identifier and password stay the same, so each iteration repeats the same derivation;
  // the salt's length is passed by hand and has to follow its text.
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
// The search for random primes takes a different time for each key, so the count is fixed at three
// instead of letting the library choose one; expect the mean to vary between runs.
BENCHMARK(BM_RsaKeyGeneration2048)->Unit(benchmark::kMillisecond)->Iterations(3);

// Converts through big-endian bytes, the order that both Encode writes and BN_bin2bn reads: 65537
// becomes 01 00 01. The encoding is unsigned, so the value must not be negative. The caller owns
// the new number, and BN_free releases it.
std::unique_ptr<BIGNUM, decltype(&BN_free)> BenchBigNumber(const CryptoPP::Integer& value) {
  std::vector<unsigned char> bytes(value.MinEncodedSize());
  value.Encode(bytes.data(), bytes.size());
  return {BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_free};
}

// Generates one RSA key on first use and returns a reference to the static pointer. The benchmarks
// that share it call this before their loops, so key generation is not timed and their figures
// refer to the same modulus.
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
  // The 20 is the length of the text without its terminating zero; a changed message needs a
  // changed length.
  const oxhelper::CByteArrayWrapper message("handshake transcript", 20);
  for (auto _ : state) benchmark::DoNotOptimize(signer.Sign(message, random));
}
BENCHMARK(BM_RsaPssSign)->Unit(benchmark::kMicrosecond);

void BM_RsaPssVerify(benchmark::State& state) {
  oxencrypt::SignatureRSA_SHA2_512 signer(BenchRsaKey());
  oxencrypt::RandomSource random;
  const oxhelper::CByteArrayWrapper message("handshake transcript", 20);
  // Signed once before the loop, so only the verification is timed.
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
  // Encrypted once outside the loop; each iteration then decrypts the same ciphertext.
  const auto sealed = cipher.Encrypt(oxhelper::CByteArrayWrapper(secret.data(), secret.size()), random);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.Decrypt(sealed, random));
}
BENCHMARK(BM_RsaOaepDecrypt)->Unit(benchmark::kMicrosecond);

// The bare private-key operation (CRT, blinded, checked) of both back ends
// over the same key: the one the keys use (libcrypto) and Crypto++'s own.
template <bool kCryptopp>
void BM_RsaPrivateOperation(benchmark::State& state) {
  const oxencrypt::RSAPrivateFunction& key = *BenchRsaKey()->GetPrivateKey();
  CryptoPP::AutoSeededRandomPool rng;
  // The input has to lie below the modulus, hence the range 1 to n - 1.
  const CryptoPP::Integer x(rng, CryptoPP::Integer::One(), key.GetModulus() - 1);
  for (auto _ : state) {
    if constexpr (kCryptopp) {
      // The qualified name bypasses virtual dispatch and runs the base class's own implementation
      // on the same key object; the unqualified call in the other branch reaches the key class's
      // version.
      benchmark::DoNotOptimize(key.CryptoPP::InvertibleRSAFunction::CalculateInverse(rng, x));
    } else {
      benchmark::DoNotOptimize(key.CalculateInverse(rng, x));
    }
  }
  state.SetLabel(kCryptopp ? "Crypto++" : "libcrypto");
}
BENCHMARK_TEMPLATE(BM_RsaPrivateOperation, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RsaPrivateOperation, true)->Unit(benchmark::kMicrosecond);

// The public-key operation stays Crypto++'s: libcrypto's, for comparison,
// through a key object of its own made from the same numbers.
template <bool kCryptopp>
void BM_RsaPublicOperation(benchmark::State& state) {
  const CryptoPP::RSAFunction& key = *BenchRsaKey()->GetPublicKey();
  CryptoPP::AutoSeededRandomPool rng;
  const CryptoPP::Integer x(rng, CryptoPP::Integer::One(), key.GetModulus() - 1);
  if constexpr (kCryptopp) {
    for (auto _ : state) benchmark::DoNotOptimize(key.ApplyFunction(x));
  } else {
    const auto n = BenchBigNumber(key.GetModulus());
    const auto e = BenchBigNumber(key.GetPublicExponent());
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder only refers to the numbers pushed into it, so n and e have to live until
    // OSSL_PARAM_BLD_to_param has copied them.
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> make(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                     EVP_PKEY_CTX_free);
    // Starts as null so that EVP_PKEY_fromdata allocates the key; the unique_ptr below then takes
    // ownership of it.
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_fromdata_init(make.get());
    EVP_PKEY_fromdata(make.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    // Without padding, the input must be exactly as long as the modulus, 256 bytes for 2048 bits.
    // Encode fills a shorter x with leading zero bytes.
    std::vector<unsigned char> in(key.GetModulus().ByteCount());
    std::vector<unsigned char> out(in.size());
    x.Encode(in.data(), in.size());
    for (auto _ : state) {
      // A new context is made and initialised in each iteration, so the libcrypto figure includes
      // that set-up, while the Crypto++ branch times ApplyFunction alone.
      std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
          EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), EVP_PKEY_CTX_free);
      // Holds the capacity of out on entry and the length written on return, so it is set again
      // before each call.
      std::size_t written = out.size();
      // The order matters: padding can be chosen only after the context is initialised for
      // encryption. These calls report failure as zero or a negative number, so the test is
      // against 1.
      if (EVP_PKEY_encrypt_init(context.get()) != 1 ||
          EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
          EVP_PKEY_encrypt(context.get(), out.data(), &written, in.data(), in.size()) != 1) {
        state.SkipWithError("libcrypto refused the operation");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel(kCryptopp ? "Crypto++" : "libcrypto");
}
BENCHMARK_TEMPLATE(BM_RsaPublicOperation, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RsaPublicOperation, true)->Unit(benchmark::kMicrosecond);

void BM_LegacyKeyPairs1024(benchmark::State& state) {
  for (auto _ : state) oxhelper::CEncryption::GeneratePrivateKeys();
}
// Fixed at three iterations, like the RSA key generation above, so the mean rests on a small
// sample.
BENCHMARK(BM_LegacyKeyPairs1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace oxbench::crypto_bench
