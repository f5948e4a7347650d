/*
 * Decides when a bucket stream must hold back, from what was sent and what the receiver confirmed.
 * DataSent sums bytes until a bucket ends, queues the bucket and re-evaluates the pause;
 * UpdateAcknowledged takes buckets off the queue and refines the latency and bandwidth estimates.
 * An acknowledgement never changes the pause itself: its effect shows at the next bucket end. All
 * times are in microseconds.
 */
#include "transport/streams/BucketStreamFlowControl.h"

#include "core/runtime/Logging.h"
#include "platform/Clock.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace oxasiolib {
namespace {

constexpr std::int64_t kSendAgainBefore = 40'000;
// Compared with >=, so in whole microseconds this means strictly more than 5 s.
constexpr std::int64_t kOverdueAfter = 5'000'001;
constexpr std::int64_t kOverduePause = 2'500'000;
constexpr std::int64_t kShortestPause = 80'000;
constexpr std::int64_t kLongestPause = 5'000'000;
constexpr std::int64_t kTolerance = 40'000;
constexpr std::uint32_t kWindowAcknowledgements = 26;
// Far beyond any pause: predictions and backlogs are capped here, so that
// buckets the estimate cannot drain in any sane time neither overflow the
// 64-bit sum nor the float conversion.
constexpr std::int64_t kHorizon = std::int64_t{1} << 52;

std::int64_t ClampedPause(std::int64_t value) { return std::clamp(value, kShortestPause, kLongestPause); }

// Pins the sum at the largest 32-bit value, since a wrapped count would make a huge backlog look
// tiny.
std::uint32_t SaturatingAdd(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

BucketStreamFlowControl::BucketStreamFlowControl(std::shared_ptr<const oxplatform::IClock> clock, float factor)
    : m_clock(clock ? std::move(clock) : oxplatform::GetClock()), m_factor(factor) {}

BucketStreamFlowControl::~BucketStreamFlowControl() = default;

bool BucketStreamFlowControl::IsPaused() { return m_paused; }

// The comparison is strict: with exactly 40,000 us left the answer is still no, with 39,999 it is
// yes. An expired pause gives a negative difference and so also allows sending, although IsPaused
// stays true until a bucket end clears it.
bool BucketStreamFlowControl::CanSend() { return !m_paused || m_pauseEnd - Now() < kSendAgainBefore; }

std::int64_t BucketStreamFlowControl::GetRemainingPause() { return m_paused ? m_pauseEnd - Now() : 0; }

void BucketStreamFlowControl::DataSent(std::uint32_t packetNumber, std::uint32_t bytes, std::uint32_t flags) {
  m_currentBucketBytes = SaturatingAdd(m_currentBucketBytes, bytes);
  if ((flags & kLastOfBucket) == 0) return;
  const std::int64_t now = Now();
  if (m_outstanding.size() < kMaxOutstanding) {
    m_outstanding.push_back({packetNumber, m_currentBucketBytes, now, packetNumber});
  } else {
    // With the queue full, the newest entry grows to cover a range. If it stands for packet 50 and
    // a bucket ending at 60 arrives, it then spans 50 to 60 and is settled only by an
    // acknowledgement of 60.
    Bucket& newest = m_outstanding.back();
    if (newest.firstPacketNumber == newest.packetNumber && !m_mergeLogged) {
      m_mergeLogged = true;
      oxhelper::LogFormatted(boost::wformat(L"BucketStreamFlowControl[%1%]: %2% buckets unacknowledged, later buckets "
                                            L"are merged") %
                                 static_cast<const void*>(this) % kMaxOutstanding,
                             300);
    }
    newest.packetNumber = packetNumber;
    newest.bytes = SaturatingAdd(newest.bytes, m_currentBucketBytes);
  }
  m_currentBucketBytes = 0;
  EvaluatePause(now);
}

// An acknowledgement also settles everything older: with 10, 20 and 30 outstanding, one for 20
// drops 10, measures 20 and leaves 30. The older entries go even if the number then turns out to
// be unknown, and only the matched entry feeds the estimates.
void BucketStreamFlowControl::UpdateAcknowledged(std::uint32_t packetNumber, std::uint32_t duration) {
  while (!m_outstanding.empty() && m_outstanding.front().packetNumber < packetNumber) m_outstanding.pop_front();
  if (!m_outstanding.empty() && m_outstanding.front().firstPacketNumber <= packetNumber &&
      packetNumber < m_outstanding.front().packetNumber) {
    return;  // a bucket merged into a later one: the entry waits for the last
  }
  if (m_outstanding.empty() || m_outstanding.front().packetNumber > packetNumber) {
    oxhelper::LogFormatted(
        boost::wformat(L"BucketStreamFlowControl::UpdateAcknowledged(): Received ack for unknown packet %1%, "
                       L"outstanding: %2%") %
            packetNumber % m_outstanding.size(),
        200);
    return;
  }
  const Bucket bucket = m_outstanding.front();
  m_outstanding.pop_front();
  const auto latency = static_cast<std::uint32_t>(Now() - bucket.sendTime);
  // Taken even when the duration is 0; such an acknowledgement can lower the window's latency but
  // does not count towards its 26.
  m_windowSmallestLatency = std::min(m_windowSmallestLatency, latency);
  if (duration != 0) {
    m_windowDuration += duration;
    m_windowBytes += bucket.bytes;
    ++m_windowAcknowledgements;
  }
  if (m_windowAcknowledgements < kWindowAcknowledgements) return;
  m_windowAcknowledgements = 0;
  // For example, 26 buckets of 50,000 bytes with durations of 40,000 us give 1,300,000 bytes per
  // 1,040,000 us, or 1.25 bytes per microsecond.
  m_latencyEstimate = m_windowSmallestLatency;
  m_bandwidthTime = m_windowDuration;
  m_bandwidthBytes = m_windowBytes;
  m_windowDuration = 0;
  m_windowBytes = 0;
  m_windowSmallestLatency = 0xFFFFFFFF;
  if (oxhelper::GetLogLevel() > 70) return;
  // From the estimate just taken (the window's sums are already reset); a
  // window whose durations add up to nothing (they wrap) reports 0.
  const double bandwidth =
      m_bandwidthTime == 0 ? 0.0 : static_cast<double>(m_bandwidthBytes) / (static_cast<double>(m_bandwidthTime) / 1e6);
  oxhelper::LogFormatted(
      boost::wformat(L"BucketStreamFlowControl[%1%]::UpdateAcknowledged(): Latency: %2% ms, Bandwidth: %3% kb/s") %
          static_cast<const void*>(this) % (m_latencyEstimate / 1000) % static_cast<std::uint64_t>(bandwidth / 1024),
      70);
}

std::int64_t BucketStreamFlowControl::Now() const {
  return static_cast<std::int64_t>(m_clock->BootTimeNanoseconds() / 1000);
}

// The checks run from most to least severe and the first that applies decides.
void BucketStreamFlowControl::EvaluatePause(std::int64_t now) {
  if (m_outstanding.empty()) {
    m_paused = false;
    return;
  }
  const std::int64_t elapsed = now - m_outstanding.front().sendTime;
  if (elapsed >= kOverdueAfter) {
    m_paused = true;
    m_pauseEnd = now + kOverduePause;
    return;
  }
  // PredictedDrainEnd divides by this value, so it must not be reached with 0.
  if (m_bandwidthBytes == 0) {
    m_paused = false;
    return;
  }
  // In 32-bit float, as the receivers of this stream expect its pacing.
  const float backlogFloat = static_cast<float>(PredictedDrainEnd(now) - now) / m_factor;
  // The default covers results too large for the conversion and NaN, because casting either to an
  // integer is undefined.
  std::int64_t backlog = kHorizon;
  if (backlogFloat < -static_cast<float>(kHorizon)) {
    backlog = -kHorizon;
  } else if (backlogFloat < static_cast<float>(kHorizon)) {  // false for NaN too
    backlog = static_cast<std::int64_t>(backlogFloat);
  }
  // At 1 byte per microsecond, a lone bucket of 500,000 bytes sent just now pauses for 500 ms with
  // factor 1, or 250 ms with factor 2.
  if (backlog > kTolerance) {
    m_paused = true;
    m_pauseEnd = now + ClampedPause(backlog);
    return;
  }
  // With an estimate of 10,000 us, an age of 250,000 is 240,000 late and pauses for 120,000; an
  // age of 110,000 yields 50,000, which is raised to the minimum of 80,000.
  const std::int64_t late = elapsed - m_latencyEstimate;
  if (late <= kTolerance) {
    m_paused = false;
    m_pauseEnd = now;
    return;
  }
  m_paused = true;
  m_pauseEnd = now + ClampedPause(late / 2);
}

// Replays the queue as a line that drains one bucket at a time, each starting at its send time or
// when the previous one is done, whichever is later. At 1 byte per microsecond, 100,000 bytes sent
// at 0 and again at 50,000 end at 200,000; if the second went out at 150,000, the end is 250,000.
// Needs a non-empty queue and non-zero bandwidth bytes.
std::int64_t BucketStreamFlowControl::PredictedDrainEnd(std::int64_t now) const {
  std::int64_t end = m_outstanding.front().sendTime;
  for (const Bucket& bucket : m_outstanding) {
    const std::uint64_t drain = static_cast<std::uint64_t>(bucket.bytes) * m_bandwidthTime / m_bandwidthBytes;
    end = std::max(end, bucket.sendTime);
    // Tested before adding, so that the sum itself cannot overflow.
    if (drain >= static_cast<std::uint64_t>(kHorizon) || end - now >= kHorizon - static_cast<std::int64_t>(drain)) {
      return now + kHorizon;
    }
    end += static_cast<std::int64_t>(drain);
  }
  return end;
}

}  // namespace oxasiolib
