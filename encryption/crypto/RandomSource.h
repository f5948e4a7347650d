#pragma once
// Where random numbers come from: a source hands out generators, one per
// operation, so that generators are never shared between threads. Tests give
// the crypto classes a source of their own to make them deterministic.

#include "core/runtime/CByteArrayWrapper.h"

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxencrypt {

class IRandomSource {
 public:
  virtual ~IRandomSource() = default;
  // A new generator, owned by the caller.
  virtual std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() = 0;
  // n random bytes into `out`, as one draw of a new generator gives them
  // (a source may give them without making one).
  virtual void GenerateBlock(std::uint8_t* out, std::size_t n);
};

// No state of its own. Its generators draw from the calling thread's
// oxhelper::OXAutoSeededRandomPool, seeded when the thread first draws, so
// that a generator costs no seeding and is safe on whichever thread uses it.
// Draws throw when no seed can be had.
class RandomSource : public IRandomSource {
 public:
  std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() override;
  // Straight from the calling thread's pool.
  void GenerateBlock(std::uint8_t* out, std::size_t n) override;
};

oxhelper::CByteArrayWrapper CreateRandomByteArray(std::size_t length);
void FillRandomBytes(std::uint8_t* buffer, std::size_t length);
std::shared_ptr<IRandomSource> CreateRandomSource();

}  // namespace oxencrypt
