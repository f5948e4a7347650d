/*
 * Estimates link capacity from how far a burst of packets is spread out on arrival. StartTest
 * sends the burst, the peer's HandleRequest times it from first to last packet and answers, and
 * HandleResponse turns that time into a sample in m_store. The same object can play both ends: the
 * answering side touches just m_burstStart, under its own mutex, and the measuring side just the
 * store.
 */
#include "core/bandwidth/CCapacityTest.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace oxhelper {

CCapacityTest::CCapacityTest(CBandwidthEstimator& estimator, std::uint32_t packetSize,
                             std::uint32_t perPacketOverhead)
    : CommandSender(estimator),
      m_packetSize(std::max<std::uint32_t>(packetSize, TestPacketHeader::kSize)),
      m_overhead(perPacketOverhead) {}

void CCapacityTest::StartTest() {
  // HandleResponse derives the count from the store again instead of remembering it, so both
  // places must choose alike.
  const std::uint32_t count = m_store.GetReliability() != 0 ? kPacketsReliable : kPacketsUnreliable;
  TestPacketHeader header;
  header.testType = kBandwidthTestCapacity;
  std::vector<CCommand> burst;
  burst.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // With 10 packets, index 0 is marked first, 1 to 8 middle and 9 last. The peer does nothing on
    // a middle packet, so losing one does not stop the answer.
    header.burstPosition = i == 0 ? TestPacketHeader::kBurstFirst
                                  : (i + 1 == count ? TestPacketHeader::kBurstLast : TestPacketHeader::kBurstMiddle);
    burst.push_back(header.MakeCommand(m_packetSize));
  }
  // The whole burst is built before it is sent, so building packets adds no gaps between them.
  SendCommands(burst);
}

void CCapacityTest::HandleRequest(const TestPacketHeader& request) {
  if (request.burstPosition == TestPacketHeader::kBurstFirst) {
    std::lock_guard lock(m_burstMutex);
    // A new first packet overwrites an older start, so a burst whose last packet was lost does not
    // lengthen the next measurement.
    m_burstStart = BandwidthTestNowMicroseconds();
    return;
  }
  if (request.burstPosition != TestPacketHeader::kBurstLast) return;

  std::uint64_t elapsed = 0;
  {
    std::lock_guard lock(m_burstMutex);
    // Without the first packet of this burst there is nothing to measure from.
    if (!m_burstStart) return;
    const std::uint64_t now = BandwidthTestNowMicroseconds();
    // The guard keeps the unsigned subtraction from wrapping to a huge duration.
    elapsed = now > *m_burstStart ? now - *m_burstStart : 0;
    // Cleared so that a repeated last packet gets no second answer.
    m_burstStart.reset();
  }
  // Never 0: the peer divides by it.
  elapsed = std::max<std::uint64_t>(elapsed, 1);

  TestPacketHeader answer;
  answer.testType = kBandwidthTestCapacity;
  answer.responseFlag = 1;
  answer.elapsedMicroseconds = elapsed;
  SendCommand(answer.MakeCommand());
}

std::optional<std::uint32_t> CCapacityTest::ComputeSample(std::uint32_t packetCount, std::uint32_t bytesPerPacket,
                                                          std::uint64_t elapsedMicroseconds) {
  // Example: 10 packets of 1000 bytes in 9000 microseconds are 8 * 9 * 1000 = 72000 bits, 8 bits
  // per microsecond, so 8000 kbit/s.
  if (elapsedMicroseconds == 0 || packetCount < 2) return std::nullopt;
  // Timing starts when the first packet has arrived, so its own bytes are left out.
  const double bits = 8.0 * (packetCount - 1);
  const double sample = bits * static_cast<double>(bytesPerPacket) / static_cast<double>(elapsedMicroseconds) * 1000.0;
  // The negated comparison also rejects NaN, and the upper bound of 2^32 keeps the cast below
  // defined.
  if (!(sample >= 0.0) || sample >= 4294967296.0) return std::nullopt;
  return static_cast<std::uint32_t>(sample);
}

bool CCapacityTest::HandleResponse(const TestPacketHeader& answer) {
  // The burst had 20 packets when the store was reliable, else 10.
  const std::uint32_t count = m_store.GetReliability() != 0 ? kPacketsReliable : kPacketsUnreliable;
  // Added in 64 bits, so a large overhead is capped at the 32-bit maximum below instead of
  // wrapping to a small size.
  const std::uint64_t bytesPerPacket = static_cast<std::uint64_t>(m_packetSize) + m_overhead;
  const std::uint32_t bytes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bytesPerPacket, std::numeric_limits<std::uint32_t>::max()));
  if (std::optional<std::uint32_t> sample = ComputeSample(count, bytes, answer.elapsedMicroseconds)) {
    m_store.AddSample(*sample);
  }
  return true;
}

ClientBandwidthResult CCapacityTest::GetResult() {
  ClientBandwidthResult result;
  result.testType = TypeBandwithTestVisitor::TypeOf(*this);
  m_store.Get(result.value, result.reliability);
  return result;
}

bool CCapacityTest::ShouldContinue() {
  const std::uint32_t value = m_store.GetValue();
  // A value of 0 does not count as low capacity. With two samples, 127 stops the test and 128 lets
  // it go on.
  if (value == 0 || value >= kLowCapacityKbits || m_store.GetSampleCount() < 2) return true;
  if (GetLogLevel() <= 100) {
    LogFormatted(boost::wformat(L"Aborting Capacity test, low capacity detected (%1% kbit/s).") % value, 100);
  }
  return false;
}

}  // namespace oxhelper
