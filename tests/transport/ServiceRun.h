#pragma once
// Runs an I/O service until a condition holds, for work that waits on the
// kernel (real sockets), never on a timer: one handler at a time, at most
// 20 ms of waiting each, for at most kServiceRunBound of the steady clock
// (generous for a busy machine), so that a condition that never holds fails
// its test within that time instead of holding it for minutes.

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace oxtest::transporttest {

inline constexpr std::chrono::seconds kServiceRunBound{30};

// What the condition answers at the end: false once the bound has passed.
template <class Condition>
bool RunServiceUntil(boost::asio::io_context& io, Condition done) {
  const auto until = std::chrono::steady_clock::now() + kServiceRunBound;
  while (!done() && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace oxtest::transporttest
