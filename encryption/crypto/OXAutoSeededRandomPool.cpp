#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>

namespace oxhelper {

namespace {

std::atomic<SeedSource>& CurrentSeedSource() {
  static std::atomic<SeedSource> source{&ReadSystemSeed};
  return source;
}

// Counts the forks of the process: a pool seeded before a fork takes a fresh
// seed in the child before it draws, so that the child does not repeat the
// parent's output.
std::atomic<unsigned int> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

unsigned int Forks() {
  static const bool registered = (::pthread_atfork(nullptr, nullptr, &CountFork), true);
  (void)registered;
  return g_forks.load(std::memory_order_relaxed);
}

}  // namespace

bool ReadSystemSeed(std::uint8_t* buffer, std::size_t length, bool blocking) {
  // Without GRND_NONBLOCK the call waits only until the kernel's pool has been
  // initialised once after boot; it never returns bytes before that.
  const unsigned int flags = blocking ? GRND_RANDOM : 0;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::getrandom(buffer + done, length - done, flags);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

SeedSource ReplaceSeedSource(SeedSource source) {
  return CurrentSeedSource().exchange(source ? source : &ReadSystemSeed);
}

OXAutoSeededRandomPool::OXAutoSeededRandomPool(bool blocking, unsigned int seedSize)
    : m_blocking(blocking), m_seedSize(seedSize) {
  Reseed();
}

bool OXAutoSeededRandomPool::Reseed() {
  // A pool asked for a seed of no bytes still gets one: an empty seed is none.
  CryptoPP::SecByteBlock seed(m_seedSize > 0 ? m_seedSize : 32);
  const unsigned int forks = Forks();
  if (!CurrentSeedSource().load()(seed.data(), seed.size(), m_blocking)) return false;
  IncorporateEntropy(seed.data(), seed.size());
  m_seeded = true;
  m_forks = forks;
  return true;
}

void OXAutoSeededRandomPool::GenerateIntoBufferedTransformation(CryptoPP::BufferedTransformation& target,
                                                                const std::string& channel, CryptoPP::lword size) {
  if (size == 0) return;
  if ((!m_seeded || m_forks != Forks()) && !Reseed()) throw CryptoPP::OS_RNG_Err("getrandom");
  CryptoPP::RandomPool::GenerateIntoBufferedTransformation(target, channel, size);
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
