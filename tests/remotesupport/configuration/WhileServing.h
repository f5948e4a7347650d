#pragma once
// Runs a client's work on a thread of its own while the calling thread (the
// main thread) serves the main queue, where the install web server's
// answers are made; the work's result once it is done. A guard of 120 s
// fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "platform/MainQueue.h"

namespace oxtest {

template <class Work>
auto WhileServing(Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(oxplatform::RunMainQueueUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(120)));
  return result.get();
}

}  // namespace oxtest
