/*
 * Queues functions on a strand: Post wraps each one in a handler, and Dispatch goes through Post
 * unless it is called from inside the strand.
 */
#include "core/runtime/IOServiceStrandDispatcher.h"

#include <boost/asio/post.hpp>

#include <utility>

#include "core/runtime/BasicIOService.h"

namespace oxguibackend {

IOServiceStrandDispatcher::IOServiceStrandDispatcher() : IOServiceStrandDispatcher(oxhelper::GetIOService()) {}

IOServiceStrandDispatcher::IOServiceStrandDispatcher(boost::asio::io_context& service)
    : m_strand(boost::asio::make_strand(service)) {}

void IOServiceStrandDispatcher::Post(Function function) {
  boost::asio::post(m_strand, [function = std::move(function)]() {
    // Calling an empty std::function would throw, so it is skipped.
    if (function) function();
  });
}

void IOServiceStrandDispatcher::Dispatch(Function function) {
  // Run inline, the function finishes before Dispatch returns and so overtakes work already queued
  // on the strand.
  if (m_strand.running_in_this_thread()) {
    if (function) function();
    return;
  }
  Post(std::move(function));
}

bool IOServiceStrandDispatcher::IsCurrent() const { return m_strand.running_in_this_thread(); }

}  // namespace oxguibackend
