// Command-level symmetric encryption, the path of every secure packet's
// payload: serialise and encrypt a payload command, and decrypt and parse it
// again, for the three ciphers (1 AES-EAX, 2 AES-CCM, 3 AES-GCM) and payloads
// of 64 B to 32 KiB. Commands per second and bytes (of the command's wire
// form) per second.
#include "SecurePayloadInputs.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"

#include <benchmark/benchmark.h>

namespace oxbench::command_sym_cryptor_bench {

namespace {

oxencrypt::CommandSymCryptor Cryptor(std::uint32_t cipherId) {
  return oxencrypt::CommandSymCryptor(oxbench::SecurePayloadKey(),
                                      oxencrypt::GetSupportedCiphers()->CreateFactory(cipherId));
}

void Count(benchmark::State& state, const oxhelper::BCommand& command) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(command.GetSerializedSize()));
}

template <std::uint32_t kCipherId>
void BM_CommandSymEncrypt(benchmark::State& state) {
  const oxhelper::BCommand command = oxbench::SecurePayloadCommand(static_cast<std::size_t>(state.range(0)));
  auto cryptor = Cryptor(kCipherId);
  oxencrypt::RandomSource random;
  for (auto _ : state) {
    auto encrypted = cryptor.Encrypt(command, random);
    if (!encrypted) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(encrypted);
  }
  Count(state, command);
}

template <std::uint32_t kCipherId>
void BM_CommandSymDecrypt(benchmark::State& state) {
  const oxhelper::BCommand command = oxbench::SecurePayloadCommand(static_cast<std::size_t>(state.range(0)));
  auto cryptor = Cryptor(kCipherId);
  oxencrypt::RandomSource random;
  oxhelper::BCommand packet(11, 15, nullptr);
  packet.AddParam(3, cryptor.Encrypt(command, random).value());
  for (auto _ : state) {
    auto decrypted = cryptor.Decrypt(packet, 3, random);
    if (!decrypted) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(decrypted);
  }
  Count(state, command);
}

BENCHMARK_TEMPLATE(BM_CommandSymEncrypt, 1)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_CommandSymEncrypt, 2)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_CommandSymEncrypt, 3)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_CommandSymDecrypt, 1)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_CommandSymDecrypt, 2)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_CommandSymDecrypt, 3)->Apply(oxbench::SecurePayloadSizes);

}  // namespace

}  // namespace oxbench::command_sym_cryptor_bench
