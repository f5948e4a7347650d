#pragma once
// A random pool seeded from the operating system, and the one process-wide pool
// of the legacy encryption with the mutex that guards it.
//
// A pool that could not get its seed never hands out bytes: the library's pool
// would otherwise derive its output from the time of day. Every draw from an
// unseeded pool first tries to seed it again and, when that fails too, throws
// CryptoPP::OS_RNG_Err (a CryptoPP::Exception), so that no key, nonce or salt
// is ever made without a seed. In a child process, a pool seeded before the
// fork takes a fresh seed before it draws again (and throws when it cannot).

#include <cryptopp/randpool.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace oxhelper {

// Fills `buffer` with `length` bytes from the operating system; false when it
// cannot. `blocking` asks for the kernel's blocking source.
using SeedSource = bool (*)(std::uint8_t* buffer, std::size_t length, bool blocking);

// The operating system's source: getrandom(2), which needs no file descriptor.
bool ReadSystemSeed(std::uint8_t* buffer, std::size_t length, bool blocking);

// Replaces the source that every pool seeds from (seeds taken from now on);
// returns the one it replaces. Only tests call it, to make seeding fail.
SeedSource ReplaceSeedSource(SeedSource source);

class OXAutoSeededRandomPool : public CryptoPP::RandomPool {
 public:
  // Reads seedSize bytes from the seed source and adds them as entropy. When
  // the source fails, the pool stays unseeded (see above); it does not throw here.
  explicit OXAutoSeededRandomPool(bool blocking = false, unsigned int seedSize = 32);

  bool IsSeeded() const { return m_seeded; }
  // Adds a fresh seed from the seed source; false (and the pool unchanged) when
  // the source fails.
  bool Reseed();

  // Every draw (GenerateBlock, GenerateWord32, ...) passes here.
  void GenerateIntoBufferedTransformation(CryptoPP::BufferedTransformation& target, const std::string& channel,
                                          CryptoPP::lword size) override;

 private:
  bool m_blocking;
  unsigned int m_seedSize;
  bool m_seeded = false;
  unsigned int m_forks = 0;  // forks of the process counted when the pool was seeded
};

// The process-wide pool (non-blocking, 32-byte seed), made on first use.
// The pool has no lock of its own: hold ProcessRandomPoolMutex() while using it.
OXAutoSeededRandomPool& GetProcessRandomPool();
std::mutex& ProcessRandomPoolMutex();

}  // namespace oxhelper
