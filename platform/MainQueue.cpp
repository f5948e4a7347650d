#include "platform/MainQueue.h"

#include "platform/PlatformThread.h"

#include <boost/asio/post.hpp>

#include <thread>

namespace oxplatform {
namespace {

// Runs the ready blocks one by one, so that one that throws is reported and
// the rest still run; returns how many ran (the one that threw included).
size_t RunReady(boost::asio::io_context& queue) {
  size_t ran = 0;
  queue.restart();
  for (;;) {
    try {
      if (queue.poll_one() == 0) return ran;
    } catch (...) {
      ReportEscapedException("MainQueue: block");
    }
    ++ran;
  }
}

}  // namespace

boost::asio::io_context& MainQueue() {
  // Never destroyed: blocks may still be posted while the process exits.
  static boost::asio::io_context* const queue = new boost::asio::io_context;
  return *queue;
}

void PostToMainQueue(std::function<void()> block) {
  boost::asio::post(MainQueue(), [block = std::move(block)] {
    if (block) block();
  });
}

size_t RunMainQueueOnce() { return RunReady(MainQueue()); }

bool RunMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto& queue = MainQueue();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // An empty queue returns at once: look again shortly.
    if (RunReady(queue) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace oxplatform
