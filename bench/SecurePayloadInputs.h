#pragma once
// The inputs of the benchmarks on the path of every secure packet: a payload
// command (type 12, class 15) with one parameter of 64 B to 32 KiB, and a
// fixed AES-256 key. The command-level cryptor benchmark and the secure-packet
// benchmark use the same inputs, so that their figures compare.

#include "core/commands/BCommand.h"
#include "encryption/crypto/CryptoKey.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace oxbench {

constexpr std::int64_t kSecurePayloadMinSize = 64;
constexpr std::int64_t kSecurePayloadMaxSize = 32 << 10;
constexpr int kSecurePayloadSizeStep = 8;

// 64, 512, 4096 and 32768 bytes of payload data.
inline void SecurePayloadSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(kSecurePayloadSizeStep)->Range(kSecurePayloadMinSize, kSecurePayloadMaxSize);
}

inline oxhelper::BCommand SecurePayloadCommand(std::size_t dataSize) {
  oxhelper::BCommand command(12, 15, nullptr);
  const std::string data(dataSize, 'p');
  command.AddParam(1, data.data(), data.size());
  return command;
}

inline std::shared_ptr<const oxencrypt::CryptoKey> SecurePayloadKey() {
  std::string bytes(32, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x40 + i);
  return std::make_shared<oxencrypt::CryptoKeyAES>(false, oxhelper::CByteArrayWrapper(bytes.data(), bytes.size()));
}

}  // namespace oxbench
