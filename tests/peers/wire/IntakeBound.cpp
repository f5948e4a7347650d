/*
 * Counts the bytes a consumer holds and parks a reader's callback while the count is above the
 * bound, until a release runs it.
 */
#include "tests/peers/wire/IntakeBound.h"

#include <algorithm>
#include <utility>

namespace oxtest::peers {

IntakeBound::IntakeBound(std::size_t bound) : bound_(bound) {}

std::size_t IntakeBound::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t IntakeBound::MostHeld() const {
  std::lock_guard lock(mutex_);
  return mostHeld_;
}

std::uint64_t IntakeBound::Pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

void IntakeBound::Hold(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ += bytes;
  mostHeld_ = std::max(mostHeld_, held_);
}

void IntakeBound::Release(std::size_t bytes) {
  std::function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
    // With a bound of 100, a reader parked at 101 resumes at 50 or less, not at 100; the exchange
    // empties the slot, so it runs once.
    if (resume_ && held_ <= bound_ / 2) resume = std::exchange(resume_, nullptr);
  }
  if (resume) resume();
}

bool IntakeBound::ReadNowOrLater(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    // Tested and stored under one lock, so no release can slip in between and leave the reader
    // parked.
    if (held_ > bound_) {
      resume_ = std::move(resume);
      ++pauses_;
      return false;
    }
  }
  // A resumption not kept goes outside the lock (what it holds may be the reader's last reference).
  return true;
}

}  // namespace oxtest::peers
