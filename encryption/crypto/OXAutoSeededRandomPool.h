#pragma once
// A random pool seeded from the operating system when it is made, and the one
// process-wide pool of the legacy encryption with the mutex that guards it.

#include <cryptopp/randpool.h>

#include <mutex>

namespace oxhelper {

class OXAutoSeededRandomPool : public CryptoPP::RandomPool {
 public:
  // Reads seedSize bytes from the operating system's source (blocking or not)
  // and adds them as entropy. When the source fails, the pool goes on without
  // that seed: it still mixes its timer values into every output.
  explicit OXAutoSeededRandomPool(bool blocking = false, unsigned int seedSize = 32);
};

// The process-wide pool (non-blocking, 32-byte seed), made on first use.
// The pool has no lock of its own: hold ProcessRandomPoolMutex() while using it.
OXAutoSeededRandomPool& GetProcessRandomPool();
std::mutex& ProcessRandomPoolMutex();

}  // namespace oxhelper
