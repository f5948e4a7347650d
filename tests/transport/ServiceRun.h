#pragma once
// Runs an I/O service until a condition holds, for work that waits on the
// kernel (real sockets), never on a timer: one handler at a time, at most
// 20 ms of waiting each, within a generous bound.

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace oxtest::transporttest {

// What the condition answers at the end: false after the bound.
template <class Condition>
bool RunServiceUntil(boost::asio::io_context& io, Condition done) {
  for (int i = 0; i < 20000 && !done(); ++i) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace oxtest::transporttest
