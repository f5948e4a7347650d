#pragma once
// A compressing stream buffer that watches how well its data compresses. When
// a check (at most once per second, after more than 100000 new input bytes)
// finds the output at 71 % of the input or more, it asks for stored blocks
// (compression 8). While storing, it samples 100000 input bytes one second
// after the switch and compresses the sample off the sending thread; when the
// sample shrinks to 19 % or less, it asks for the configured compression again.
// The owner polls IsCompressionChangePending and calls ResetCompression at a
// point where the receiver can restart its inflater.

#include "core/commands/StreamDataZLib.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oxhelper {

class AdaptiveStreamData : public StreamDataZLib, public std::enable_shared_from_this<AdaptiveStreamData> {
 public:
  static constexpr std::size_t kSampleSize = 100000;
  static constexpr std::uint64_t kCheckInputBytes = 100000;
  static constexpr std::uint64_t kStoreRatio = 71;     // % at or above which compression does not pay
  static constexpr std::uint64_t kCompressRatio = 19;  // % at or below which it pays again
  static constexpr std::uint64_t kSampleDelayMs = 1000;

  enum SamplingState { Idle = 0, Waiting = 1, Sampling = 2, Testing = 3 };

  // Monotonic milliseconds.
  using Clock = std::function<std::uint64_t()>;
  // Runs a task on another thread.
  using Poster = std::function<void(std::function<void()>)>;

  // An empty clock takes GetTickCountMs; an empty poster posts to the
  // process-wide I/O service. Create it in a shared pointer: the background
  // test keeps the buffer alive through one.
  AdaptiveStreamData(std::uint32_t compression, Clock clock = {}, Poster poster = {});
  ~AdaptiveStreamData() override;

  void AppendData(const std::uint8_t* data, std::uint32_t length, bool flush) override;
  void ResetCompression() override;
  bool IsCompressionChangePending() const override;
  // The current compression.
  std::uint32_t GetCompression() const override;

  std::uint32_t GetTargetCompression() const;
  SamplingState GetSamplingState() const;

 private:
  void RunCompressibilityTest(std::shared_ptr<std::vector<std::uint8_t>> sample);
  std::uint64_t Now() const;

  const bool m_adaptive = true;
  Clock m_clock;
  Poster m_poster;

  mutable std::mutex m_adaptiveMutex;  // the second lock: everything below
  std::uint64_t m_lastCheckSecond = 0;
  std::uint32_t m_targetCompression;
  std::uint32_t m_currentCompression;
  std::uint64_t m_snapshotAIn = 0;
  std::uint64_t m_snapshotAOut = 0;
  SamplingState m_samplingState = Idle;
  std::shared_ptr<std::vector<std::uint8_t>> m_sample;
  std::size_t m_sampledBytes = 0;
  std::uint64_t m_samplingStartMs = 0;
  std::uint64_t m_snapshotBIn = 0;
  std::uint64_t m_snapshotBOut = 0;
};

}  // namespace oxhelper
