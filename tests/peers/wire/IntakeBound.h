#pragma once
// What a connection read and its consumer has not taken out yet, with a
// bound: the consumer counts what it keeps of the connection's reads (Hold)
// and what it takes out (Release); before each read the connection asks
// whether it may read (ReadNowOrLater). While more than the bound is held it
// may not: its resumption is kept and called by the release that takes the
// held bytes down to half the bound (no polling, no timer), and meanwhile
// TCP holds the sender back. At most one resumption waits at a time (one
// reader).
//
// Any thread: one mutex, nothing called under it (a resumption is called by
// the releasing thread after it).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace oxtest::peers {

class IntakeBound {
 public:
  explicit IntakeBound(std::size_t bound);
  IntakeBound(const IntakeBound&) = delete;
  IntakeBound& operator=(const IntakeBound&) = delete;

  std::size_t Bound() const { return bound_; }
  // The bytes held now, and the most held at once so far.
  std::size_t Held() const;
  std::size_t MostHeld() const;
  // The reads that waited for a release so far.
  std::uint64_t Pauses() const;

  // The consumer keeps `bytes` of what was read.
  void Hold(std::size_t bytes);
  // The consumer took `bytes` of what it held out; a waiting read resumes
  // (here, on this thread) once at most half the bound is held.
  void Release(std::size_t bytes);
  // True when the reader may read now (at most the bound is held); false
  // when it may not: `resume` is kept and called once the consumer has
  // taken the held bytes down.
  bool ReadNowOrLater(std::function<void()> resume);

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;      // under mutex_
  std::size_t mostHeld_ = 0;  // under mutex_
  std::uint64_t pauses_ = 0;  // under mutex_
  std::function<void()> resume_;  // under mutex_
};

}  // namespace oxtest::peers
