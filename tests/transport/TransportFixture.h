#pragma once
// The base of the transport tests: the test's own I/O service, run on the
// test's thread, and a clock the test moves for every timer made with
// clock_->Factory(); buffers of filled bytes. A test closes every connection
// it made before it ends: the process's connection set holds each until it closes, and one
// left there on this test's service (gone with the test) would be closed by
// a later test's stop.

#include "support/ManualClock.h"
#include "tests/transport/ServiceRun.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

inline std::shared_ptr<oxasiolib::ICmdBuffer> FilledBuffer(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> data(size, fill);
  return std::make_shared<oxasiolib::CmdBufferImpl>(data.data(), data.size());
}

class TransportFixture : public ::testing::Test {
 protected:
  // A connection on the shared service may still be on its way out.
  ~TransportFixture() override {
    EXPECT_TRUE(RunUntil([this] { return oxasiolib::ConnectionManager::GetConnectionCount() <= connectionsAtStart_; }))
        << oxasiolib::ConnectionManager::GetConnectionCount() - connectionsAtStart_
        << " connections of this test left in the process's set";
  }

  // Runs what is ready, including what that queues.
  void Poll() {
    io_.restart();
    io_.poll();
  }
  // Moves the clock; the waits that came due run.
  void Advance(const boost::posix_time::time_duration& by) {
    clock_->Advance(by);
    Poll();
  }
  // Runs the service until the condition holds; socket work is real, so this
  // waits for the kernel, never for a timer. False after a generous bound.
  template <class Condition>
  bool RunUntil(Condition done) {
    return RunServiceUntil(io_, std::move(done));
  }

  const std::size_t connectionsAtStart_ = oxasiolib::ConnectionManager::GetConnectionCount();
  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
};

}  // namespace oxtest::transporttest
