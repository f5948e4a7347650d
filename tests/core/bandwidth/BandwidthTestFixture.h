#pragma once
// A manual clock for the bandwidth tests, and an estimator that records what it
// sends and reports, with a jitter source the test controls.

#include "core/bandwidth/CBandwidthEstimator.h"
#include "core/bandwidth/CCapacityTest.h"
#include "core/bandwidth/CRoundTripTimeTest.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest {

class RecordingEstimator : public oxhelper::CBandwidthEstimator {
 public:
  RecordingEstimator()
      : CBandwidthEstimator([this](std::uint32_t maximum) {
          std::lock_guard lock(m_mutex);
          jitterMaxima.push_back(maximum);
          return jitterFraction >= 1.0 ? maximum : static_cast<std::uint32_t>(maximum * jitterFraction);
        }) {}

  void SendCommand(const oxhelper::CCommand& command) override {
    std::lock_guard lock(m_mutex);
    sent.push_back(command);
  }
  void SendCommands(const std::vector<oxhelper::CCommand>& commands) override {
    std::lock_guard lock(m_mutex);
    ++batches;
    sent.insert(sent.end(), commands.begin(), commands.end());
  }
  void OnTestResult(const oxhelper::ClientBandwidthResult& result) override {
    std::lock_guard lock(m_mutex);
    results.push_back(result);
  }

  oxhelper::CCapacityTest& AddCapacity(std::uint32_t packetSize = 1000, std::uint32_t overhead = 40) {
    auto test = std::make_unique<oxhelper::CCapacityTest>(*this, packetSize, overhead);
    oxhelper::CCapacityTest& ref = *test;
    AddTest(std::move(test));
    return ref;
  }
  oxhelper::CRoundTripTimeTest& AddRoundTrip() {
    auto test = std::make_unique<oxhelper::CRoundTripTimeTest>(*this);
    oxhelper::CRoundTripTimeTest& ref = *test;
    AddTest(std::move(test));
    return ref;
  }

  std::mutex m_mutex;
  double jitterFraction = 0.0;  // of the maximum; 1.0 draws the maximum
  std::vector<std::uint32_t> jitterMaxima;
  std::vector<oxhelper::CCommand> sent;
  int batches = 0;
  std::vector<oxhelper::ClientBandwidthResult> results;
};

// Installs a manual platform clock for the test's lifetime.
class ManualClockFixture : public ::testing::Test {
 protected:
  void SetUp() override { m_previous = oxplatform::SetClock(clock); }
  void TearDown() override { oxplatform::SetClock(m_previous); }

  // Puts the tick count (milliseconds) at the value.
  void SetTickMs(std::uint64_t ms) { clock->SetBootTimeNanoseconds(ms * 1'000'000ULL); }
  void AdvanceMs(std::int64_t ms) { clock->AdvanceMilliseconds(ms); }
  void AdvanceUs(std::int64_t us) { clock->AdvanceMicroseconds(us); }

  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();

 private:
  std::shared_ptr<const oxplatform::IClock> m_previous;
};

}  // namespace oxtest
