/*
 * Switches a zlib stream between compressing and storing, depending on how well its data shrinks.
 * While compressing, AppendData checks the ratio of output to input and asks for storing when it
 * is poor. While storing, it collects a sample, which RunCompressibilityTest compresses
 * separately, normally in a posted task. Both verdicts set just m_targetCompression; the level
 * changes when ResetCompression is called, and IsCompressionChangePending tells that this is due.
 * m_adaptiveMutex guards the state shared by these steps.
 */
#include "core/commands/AdaptiveStreamData.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace oxhelper {

AdaptiveStreamData::AdaptiveStreamData(std::uint32_t compression, Clock clock, Poster poster)
    : StreamDataZLib(StreamDirection_Compress, compression),
      m_clock(std::move(clock)),
      m_poster(std::move(poster)),
      m_targetCompression(compression),
      m_currentCompression(compression) {}

AdaptiveStreamData::~AdaptiveStreamData() = default;

std::uint64_t AdaptiveStreamData::Now() const {
  return m_clock ? m_clock() : GetTickCountMs();
}

std::uint32_t AdaptiveStreamData::GetCompression() const {
  std::lock_guard lock(m_adaptiveMutex);
  return m_currentCompression;
}

std::uint32_t AdaptiveStreamData::GetTargetCompression() const {
  std::lock_guard lock(m_adaptiveMutex);
  return m_targetCompression;
}

AdaptiveStreamData::SamplingState AdaptiveStreamData::GetSamplingState() const {
  std::lock_guard lock(m_adaptiveMutex);
  return m_samplingState;
}

bool AdaptiveStreamData::IsCompressionChangePending() const {
  std::lock_guard lock(m_adaptiveMutex);
  return m_targetCompression != m_currentCompression;
}

void AdaptiveStreamData::AppendData(const std::uint8_t* data, std::uint32_t length, bool flush) {
  StreamDataZLib::AppendData(data, length, flush);
  if (!m_adaptive || !flush) return;
  // With a null pointer there is nothing to sample, whatever length was passed.
  if (data == nullptr) length = 0;

  const std::uint64_t nowMs = Now();
  const std::uint64_t totalIn = GetTotalIn();
  const std::uint64_t totalOut = GetTotalOut();

  std::shared_ptr<std::vector<std::uint8_t>> sampleToTest;
  {
    std::lock_guard lock(m_adaptiveMutex);
    if (m_currentCompression != StreamCompression_Stored) {
      const std::uint64_t second = nowMs / 1000;
      // Limits the check to one per clock second: appends at 5100 and 5900 ms share second 5, and
      // one at 6000 ms may check again.
      if (second == m_lastCheckSecond) return;
      m_lastCheckSecond = second;
      const std::uint64_t grownIn = totalIn - m_snapshotAIn;
      // The snapshot stays as it is here, so a slow stream gathers input over several seconds
      // until there is enough to judge.
      if (grownIn <= kCheckInputBytes) return;
      // Output as a percentage of input since the last snapshot: 200000 bytes in and 150000 out
      // give 75. A higher number means worse compression.
      const std::uint64_t ratio = (totalOut - m_snapshotAOut) * 100 / grownIn;
      m_snapshotAIn = totalIn;
      m_snapshotAOut = totalOut;
      if (ratio >= kStoreRatio) m_targetCompression = StreamCompression_Stored;
      return;
    }
    if (m_samplingState == Waiting) {
      // Once the start time has passed, the code falls through, so this same append already adds
      // to the sample.
      if (nowMs <= m_samplingStartMs) return;
      m_samplingState = Sampling;
      m_sampledBytes = 0;
      if (!m_sample) m_sample = std::make_shared<std::vector<std::uint8_t>>(kSampleSize);
    }
    if (m_samplingState != Sampling) return;
    // If the sample lacks 1000 bytes and 1500 arrive, 1000 are copied. The rest is missing from
    // the sample alone, as the base class has already taken the whole append.
    const std::size_t take = std::min<std::size_t>(length, kSampleSize - m_sampledBytes);
    if (take != 0) std::memcpy(m_sample->data() + m_sampledBytes, data, take);
    m_sampledBytes += take;
    if (m_sampledBytes < kSampleSize) return;
    // In this state later appends leave the buffer alone while the test reads it.
    m_samplingState = Testing;
    sampleToTest = m_sample;
  }

  // The task holds a shared pointer, so the stream outlives a test that is still queued.
  std::shared_ptr<AdaptiveStreamData> self = weak_from_this().lock();
  if (!self) {
    // Not owned by a shared pointer: test right here rather than lose the verdict.
    RunCompressibilityTest(sampleToTest);
    return;
  }
  auto task = [self, sampleToTest]() { self->RunCompressibilityTest(sampleToTest); };
  if (m_poster) {
    m_poster(task);
  } else {
    boost::asio::post(GetIOService(), task);
  }
}

void AdaptiveStreamData::RunCompressibilityTest(std::shared_ptr<std::vector<std::uint8_t>> sample) {
  // Uses the base class's level, as the current one is "stored" during sampling. A separate
  // compressor leaves the live stream and its totals untouched.
  StreamDataZLib probe(StreamDirection_Compress, StreamDataZLib::GetCompression());
  probe.AppendData(sample->data(), static_cast<std::uint32_t>(sample->size()), true);
  const std::uint64_t in = probe.GetTotalIn();
  // An empty sample counts as incompressible, which also avoids dividing by zero.
  const std::uint64_t ratio = in == 0 ? 100 : probe.GetTotalOut() * 100 / in;

  const std::uint64_t nowMs = Now();
  const std::uint64_t totalIn = GetTotalIn();
  const std::uint64_t totalOut = GetTotalOut();
  std::lock_guard lock(m_adaptiveMutex);
  if (ratio <= kCompressRatio) {
    m_targetCompression = StreamDataZLib::GetCompression();
    // Moves the window to now, so the next ratio check leaves out the bytes that went through
    // while storing.
    m_snapshotAIn = totalIn;
    m_snapshotAOut = totalOut;
    m_samplingState = Idle;
  } else {
    // Still incompressible: the stream stays stored and takes a new sample after the delay.
    m_samplingStartMs = nowMs + kSampleDelayMs;
    m_samplingState = Waiting;
  }
}

void AdaptiveStreamData::ResetCompression() {
  const std::uint64_t totalIn = GetTotalIn();
  const std::uint64_t totalOut = GetTotalOut();
  {
    std::lock_guard lock(m_adaptiveMutex);
    if (m_targetCompression != m_currentCompression) {
      // The added 1 keeps the divisor above zero when nothing came in since the last change. 999
      // bytes in and 500 out give 500 * 100 / 1000 = 50.
      const std::uint64_t in = totalIn + 1 - m_snapshotBIn;
      const std::uint64_t out = totalOut - m_snapshotBOut;
      const std::uint64_t ratio = out * 100 / in;
      if (GetLogLevel() <= 70) {
        LogFormatted(boost::wformat(L"AdaptiveStreamData: change compression from %1% to %2%, current: in=%3% "
                                    L"out=%4% ratio=%5%") %
                         m_currentCompression % m_targetCompression % in % out % ratio,
                     70);
      }
      // This second pair of snapshots spans the time between level changes, apart from the shorter
      // window of the ratio check.
      m_snapshotBIn = totalIn;
      m_snapshotBOut = totalOut;
      m_currentCompression = m_targetCompression;
    }
  }
  // The new level is already current and the mutex is free here, so the getters that lock it can
  // be called during the base class's reset.
  StreamDataZLib::ResetCompression();
  const std::uint64_t nowMs = Now();
  std::lock_guard lock(m_adaptiveMutex);
  if (m_adaptive && m_currentCompression == StreamCompression_Stored) {
    m_samplingState = Waiting;
    m_samplingStartMs = nowMs + kSampleDelayMs;
    // A new buffer instead of the old one, which a test still under way may be reading.
    m_sample = std::make_shared<std::vector<std::uint8_t>>(kSampleSize);
    m_sampledBytes = 0;
  } else {
    m_samplingState = Idle;
    m_sample.reset();
    m_sampledBytes = 0;
  }
}

}  // namespace oxhelper
