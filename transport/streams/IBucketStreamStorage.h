#pragma once
// Keeps the latest complete content of a bucket stream, bucket index by
// bucket index, so that a sender that may send again sends only the buckets
// completed since its last send (a slow receiver skips the versions between).
//
// A storage has no lock: its owner serialises every call.

#include <cstdint>
#include <vector>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IBucketStreamStorage {
 public:
  virtual ~IBucketStreamStorage();
  virtual void Store(const oxhelper::CCommand& command) = 0;
  // Copies of the stored commands of every bucket completed after the count
  // given (a value of GetCount), flagged for sending.
  virtual std::vector<oxhelper::CCommand> GetPacketsAfter(std::uint32_t count) = 0;
  // The number of buckets completed so far.
  virtual std::uint32_t GetCount() = 0;
  // True when no command of an incomplete bucket waits and something is stored.
  virtual bool HasStoredButNoPending() = 0;
};

}  // namespace oxasiolib
