#include "encryption/crypto/RandomSource.h"

#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <vector>

namespace oxencrypt {

std::unique_ptr<CryptoPP::RandomNumberGenerator> RandomSource::CreateGenerator() {
  return std::make_unique<oxhelper::OXAutoSeededRandomPool>(false, 32);
}

oxhelper::CByteArrayWrapper CreateRandomByteArray(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  FillRandomBytes(bytes.data(), bytes.size());
  return detail::MakeByteArray(bytes.data(), bytes.size());
}

void FillRandomBytes(std::uint8_t* buffer, std::size_t length) {
  if (length == 0) return;
  RandomSource source;
  source.CreateGenerator()->GenerateBlock(buffer, length);
}

std::shared_ptr<IRandomSource> CreateRandomSource() { return std::make_shared<RandomSource>(); }

}  // namespace oxencrypt
