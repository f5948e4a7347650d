#include "platform/MainQueue.h"

#include <boost/asio/post.hpp>

#include <thread>

namespace oxplatform {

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

size_t RunMainQueueOnce() {
  auto& queue = MainQueue();
  queue.restart();
  return queue.poll();
}

bool RunMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto& queue = MainQueue();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    queue.restart();
    // An empty queue returns at once: look again shortly.
    if (queue.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace oxplatform
