/*
 * Serves random bytes from a pool kept per thread, so draws need no lock. The free functions and
 * RandomSource use that pool directly, while generators from CreateGenerator look it up again at
 * each draw and so may outlive the thread that made them.
 */
#include "encryption/crypto/RandomSource.h"

#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <string>

namespace oxencrypt {

namespace {

oxhelper::OXAutoSeededRandomPool& PoolOfThisThread() {
  // Built when a thread first gets here, with a non-blocking 32-byte seed; a failed seeding shows
  // up as an exception at the draw.
  thread_local oxhelper::OXAutoSeededRandomPool pool(false, 32);
  return pool;
}

// A generator without state: every draw goes to the calling thread's pool.
class ThreadPoolGenerator : public CryptoPP::RandomNumberGenerator {
 public:
  void GenerateBlock(CryptoPP::byte* output, std::size_t size) override { PoolOfThisThread().GenerateBlock(output, size); }
  void GenerateIntoBufferedTransformation(CryptoPP::BufferedTransformation& target, const std::string& channel,
                                          CryptoPP::lword length) override {
    PoolOfThisThread().GenerateIntoBufferedTransformation(target, channel, length);
  }
};

}  // namespace

void IRandomSource::GenerateBlock(std::uint8_t* out, std::size_t n) { CreateGenerator()->GenerateBlock(out, n); }

void RandomSource::GenerateBlock(std::uint8_t* out, std::size_t n) { PoolOfThisThread().GenerateBlock(out, n); }

std::unique_ptr<CryptoPP::RandomNumberGenerator> RandomSource::CreateGenerator() {
  return std::make_unique<ThreadPoolGenerator>();
}

oxhelper::CByteArrayWrapper CreateRandomByteArray(std::size_t length) {
  oxhelper::CByteArrayWrapper bytes(length);
  FillRandomBytes(detail::MutableBytesOf(bytes), length);
  return bytes;
}

void FillRandomBytes(std::uint8_t* buffer, std::size_t length) {
  // A zero length returns before the pool is touched, so it needs no seed and cannot throw.
  if (length == 0) return;
  PoolOfThisThread().GenerateBlock(buffer, length);
}

std::shared_ptr<IRandomSource> CreateRandomSource() { return std::make_shared<RandomSource>(); }

}  // namespace oxencrypt
