#pragma once
// The main queue: work for the user-interface thread, run by the thread that
// owns the user interface (a test runs it by hand).

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

namespace oxplatform {

// The main loop's service.
boost::asio::io_context& MainQueue();
// Posts the block to the main queue; it never runs inside this call.
void PostToMainQueue(std::function<void()> block);
// Runs the blocks that are ready on the calling thread, as the main thread
// does; returns how many ran.
size_t RunMainQueueOnce();
// Runs the main queue on the calling thread until `done` is true or the time
// has passed; true when `done` became true.
bool RunMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace oxplatform
