#pragma once
// The session's bandwidth figures: takes the router's bandwidth results
// (meeting-authentication command type 9) to the router carrier's estimator
// and keeps the lowest capacity and highest round-trip time of the last
// report of each kind, which the end-of-session statistics read.

#include "core/commands/BCommand.h"
#include "network/session/SessionMemberInterfaces.h"

#include <atomic>
#include <cstdint>

namespace oxnetwork {

class OXSessionInformation;

class BandwidthTest : public IBandwidthTestMember {
 public:
  static constexpr std::uint8_t kParamCapacities = 100;
  static constexpr std::uint8_t kParamRoundTrips = 102;

  explicit BandwidthTest(OXSessionInformation& session) : IBandwidthTestMember(session) {}

  void Received_RouterBandwidthResults(oxhelper::BCommand& command) override;

  void SetCapacity(std::int32_t capacity) { m_capacity = capacity; }
  std::int32_t GetCapacity() const { return m_capacity; }
  void SetRoundTripTime(std::uint32_t roundTripTime) { m_roundTripTime = roundTripTime; }
  std::uint32_t GetRoundTripTime() const { return m_roundTripTime; }
  // What the session's statistics read.
  std::int32_t GetCapacityEstimate() const override { return GetCapacity(); }
  std::uint32_t GetLatencyMicroseconds() const override { return GetRoundTripTime(); }

 private:
  std::atomic<std::uint32_t> m_roundTripTime{0};
  std::atomic<std::int32_t> m_capacity{0};
};

}  // namespace oxnetwork
