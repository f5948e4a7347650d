#pragma once
// Waits, polling in real time, until a condition holds: for work that runs on
// threads the test cannot drive (no clock to advance). False after a generous
// bound, so a fault fails the test instead of hanging it.
#include <chrono>
#include <thread>

namespace oxtest {

template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace oxtest
