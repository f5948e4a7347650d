#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

namespace oxhelper {

OXAutoSeededRandomPool::OXAutoSeededRandomPool(bool blocking, unsigned int seedSize) {
  CryptoPP::SecByteBlock seed(seedSize);
  try {
    CryptoPP::OS_GenerateRandomBlock(blocking, seed.data(), seed.size());
    IncorporateEntropy(seed.data(), seed.size());
  } catch (const CryptoPP::Exception&) {
    // No seed from the system: the pool is used as it is.
  }
}

OXAutoSeededRandomPool& GetProcessRandomPool() {
  static OXAutoSeededRandomPool pool(false, 32);
  return pool;
}

std::mutex& ProcessRandomPoolMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace oxhelper
