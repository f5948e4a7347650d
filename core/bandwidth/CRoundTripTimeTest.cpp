#include "core/bandwidth/CRoundTripTimeTest.h"

namespace oxhelper {

CRoundTripTimeTest::CRoundTripTimeTest(CBandwidthEstimator& estimator)
    : CommandSender(estimator), m_pings(kPingRingSize) {}

void CRoundTripTimeTest::StartTest() {
  const std::uint32_t sequence = ++m_sequence;
  {
    std::lock_guard lock(m_mutex);
    m_pings.push_back({sequence, BandwidthTestNowMicroseconds()});
  }
  TestPacketHeader ping;
  ping.testType = kBandwidthTestRoundTrip;
  ping.sequenceNumber = sequence;
  SendCommand(ping.MakeCommand());
}

void CRoundTripTimeTest::HandleRequest(const TestPacketHeader& request) {
  TestPacketHeader echo;
  echo.testType = kBandwidthTestRoundTrip;
  echo.responseFlag = 1;
  echo.sequenceNumber = request.sequenceNumber;
  SendCommand(echo.MakeCommand());
}

void CRoundTripTimeTest::HandleResponse(const TestPacketHeader& echo) {
  const std::uint64_t now = BandwidthTestNowMicroseconds();
  std::uint64_t roundTrip = 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_pings.begin();
    for (; it != m_pings.end(); ++it) {
      if (it->first == echo.sequenceNumber) break;
    }
    if (it == m_pings.end()) return;
    roundTrip = now >= it->second ? now - it->second : 0;
  }
  // A round trip that does not fit 32 bits is no measurement.
  if (roundTrip > 0xFFFFFFFFULL) return;
  m_store.AddSample(static_cast<std::uint32_t>(roundTrip));
}

ClientBandwidthResult CRoundTripTimeTest::GetResult() {
  ClientBandwidthResult result;
  result.testType = TypeBandwithTestVisitor::TypeOf(*this);
  m_store.Get(result.value, result.reliability);
  return result;
}

}  // namespace oxhelper
