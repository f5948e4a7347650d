/*
 * Measures the time between sending a numbered ping and receiving its echo. StartTest records
 * number and send time in m_awaited, the peer's HandleRequest returns the number, and
 * HandleResponse matches it and stores the difference. The mutex covers m_awaited, which sending
 * and receiving share.
 */
#include "core/bandwidth/CRoundTripTimeTest.h"

namespace oxhelper {

CRoundTripTimeTest::CRoundTripTimeTest(CBandwidthEstimator& estimator)
    : CommandSender(estimator) {}

void CRoundTripTimeTest::StartTest() {
  const std::uint32_t sequence = ++m_sequence;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the ping goes out, so that even a very fast echo finds its entry.
    m_awaited = std::make_pair(sequence, BandwidthTestNowMicroseconds());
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

bool CRoundTripTimeTest::HandleResponse(const TestPacketHeader& echo) {
  // Taken before the lock, so that waiting for the mutex does not count as round-trip time.
  const std::uint64_t now = BandwidthTestNowMicroseconds();
  std::uint64_t roundTrip = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!m_awaited || m_awaited->first != echo.sequenceNumber) return false;
    roundTrip = now >= m_awaited->second ? now - m_awaited->second : 0;
    m_awaited.reset();
  }
  // A round trip that does not fit 32 bits is no measurement.
  if (roundTrip <= 0xFFFFFFFFULL) m_store.AddSample(static_cast<std::uint32_t>(roundTrip));
  // Also true when the time was too long to store: the ping has been answered all the same.
  return true;
}

ClientBandwidthResult CRoundTripTimeTest::GetResult() {
  ClientBandwidthResult result;
  result.testType = TypeBandwithTestVisitor::TypeOf(*this);
  m_store.Get(result.value, result.reliability);
  return result;
}

}  // namespace oxhelper
