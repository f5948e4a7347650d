#include "encryption/crypto/RandomSource.h"

#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>

#include <pthread.h>

#include <atomic>
#include <optional>

namespace oxencrypt {

namespace {

// Counts the forks of the process: a child must not repeat its parent's
// output, so each thread's pool takes a fresh seed when the count has moved.
std::atomic<unsigned int> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct ThreadPool {
  std::optional<oxhelper::OXAutoSeededRandomPool> pool;
  unsigned int forks = 0;
};

oxhelper::OXAutoSeededRandomPool& PoolOfThisThread() {
  static const bool registered = (::pthread_atfork(nullptr, nullptr, &CountFork), true);
  (void)registered;
  thread_local ThreadPool state;
  const unsigned int forks = g_forks.load(std::memory_order_relaxed);
  if (!state.pool) {
    state.pool.emplace(false, 32);
    state.forks = forks;
  } else if (state.forks != forks) {
    // Without a fresh seed the child would repeat its parent's output: refuse
    // to draw until one can be had.
    if (!state.pool->Reseed()) throw CryptoPP::OS_RNG_Err("getrandom");
    state.forks = forks;
  }
  return *state.pool;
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

std::unique_ptr<CryptoPP::RandomNumberGenerator> RandomSource::CreateGenerator() {
  return std::make_unique<ThreadPoolGenerator>();
}

oxhelper::CByteArrayWrapper CreateRandomByteArray(std::size_t length) {
  oxhelper::CByteArrayWrapper bytes(length);
  FillRandomBytes(detail::MutableBytesOf(bytes), length);
  return bytes;
}

void FillRandomBytes(std::uint8_t* buffer, std::size_t length) {
  if (length == 0) return;
  PoolOfThisThread().GenerateBlock(buffer, length);
}

std::shared_ptr<IRandomSource> CreateRandomSource() { return std::make_shared<RandomSource>(); }

}  // namespace oxencrypt
