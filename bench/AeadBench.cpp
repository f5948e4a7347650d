// Sealing and opening one packet of the secure channel with the project's
// AES-GCM cipher, side by side with the cryptographic library's own GCM used
// the cheapest sound way: the key set once, a fresh random nonce per packet,
// the output written into one new buffer per call. Compare the two rows of
// the same size: the project's cipher should stay close to the library's.
#include "GcmKeyedOnce.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/RandomSource.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace oxbench::aead_bench {

namespace {

const std::string& BenchKeyBytes() {
  static const std::string key(32, '\x5a');
  return key;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The library alone: nonce length | nonce | ciphertext | tag, as the project writes it.
void BM_GcmLibraryKeyedOnce(benchmark::State& state) {
  oxbench::GcmKeyedOnce gcm(BenchKeyBytes());
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  const std::vector<CryptoPP::byte> plain(length, 'p');
  for (auto _ : state) gcm.SealAndOpen(plain.data(), length);
  Report(state);
}
BENCHMARK(BM_GcmLibraryKeyedOnce)->Arg(64)->Arg(32 << 10);

void BM_GcmProjectCipher(benchmark::State& state) {
  const auto key = std::make_shared<oxencrypt::CryptoKeyAES>(
      false, oxhelper::CByteArrayWrapper(BenchKeyBytes().data(), BenchKeyBytes().size()));
  oxencrypt::CipherAESGCM cipher(key);
  oxencrypt::RandomSource random;
  const std::string plain(static_cast<std::size_t>(state.range(0)), 'p');
  const oxhelper::CByteArrayWrapper packet(plain.data(), plain.size());
  for (auto _ : state) {
    auto sealed = cipher.Encrypt(packet, random);
    auto opened = cipher.Decrypt(sealed, random);
    benchmark::DoNotOptimize(opened);
  }
  Report(state);
}
BENCHMARK(BM_GcmProjectCipher)->Arg(64)->Arg(32 << 10);

}  // namespace

}  // namespace oxbench::aead_bench
