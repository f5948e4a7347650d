#pragma once
// The bandwidth tests of one carrier: each end answers the peer's test packets
// and runs its own tests on a schedule. A derived estimator sends over its
// carrier and consumes the results.
//
// Schedule: at most one entry per test, either the next run (due after the
// test's interval plus up to 20 % jitter) or, while a run waits for its
// answer, the deadline of that answer. Only the answer of the run in flight
// counts: it records its sample, reports the result and schedules the next
// run. An answer that does not come within the interval reschedules the test
// without a sample. Every other answer (late, repeated, or with no run
// waiting for it, as after Stop) is ignored with a level-70 line, so that a
// duplicate or forged answer cannot shape the estimate.
//
// Due times are tick-count milliseconds cut to 32 bits and compared with
// wrap-around arithmetic, so the schedule keeps working when the count wraps.

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/bandwidth/IBandwidthTest.h"
#include "core/commands/CCommand.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace oxhelper {

class CBandwidthEstimatorException : public std::runtime_error {
 public:
  CBandwidthEstimatorException() : std::runtime_error("test not found") {}
};

// Interval factor by reliability 0, 1, 2, 3.
inline constexpr std::uint32_t ReliabilityIntervalFactors[4] = {1, 1, 12, 60};

class CBandwidthEstimator {
 public:
  static constexpr std::uint32_t kNothingScheduled = 0xFFFFFFFFu;

  // Draws the jitter of a schedule: a number from 0 to `maximum`, both included.
  using JitterSource = std::function<std::uint32_t(std::uint32_t maximum)>;
  // The product's jitter: a freshly seeded random pool per draw.
  static std::uint32_t RandomJitter(std::uint32_t maximum);

  explicit CBandwidthEstimator(JitterSource jitter = &CBandwidthEstimator::RandomJitter);
  virtual ~CBandwidthEstimator();
  CBandwidthEstimator(const CBandwidthEstimator&) = delete;
  CBandwidthEstimator& operator=(const CBandwidthEstimator&) = delete;

  // Stores the test under its type; when the type is taken the new test is dropped.
  void AddTest(std::unique_ptr<IBandwidthTest> test);

  // Schedules every test (in ascending type) to run within 20 % of its interval, then enables.
  void Start();
  // Disables and empties the schedule; tests and samples stay.
  void Stop();
  bool IsEnabled() const { return m_enabled.load(); }

  // Enabled, and the earliest entry is due.
  bool IsTestDue();
  // Milliseconds until the earliest entry (0 when due), kNothingScheduled when none.
  std::uint32_t GetTimeUntilNextTest();
  // Runs the earliest entry when it is due: starts the test, or, for an answer
  // that did not come in time, schedules the test again without a sample.
  void RunDueTest();

  // Puts the test on the schedule (replacing its entry): after jitter when
  // immediate, else after its interval and jitter. Nothing when the test is not to continue.
  void ScheduleTest(IBandwidthTest& test, bool immediate);

  // The test of that type; throws CBandwidthEstimatorException.
  IBandwidthTest& FindTest(std::int32_t testType);

  // A received carrier command of type CMD_BANDWIDTH_TEST. False for a packet
  // too short or inconsistent; else whether it was an answer.
  virtual bool ProcessTestPacket(const CCommand& packet);

  virtual void SendCommand(const CCommand& command) = 0;
  // The commands go out in order.
  virtual void SendCommands(const std::vector<CCommand>& commands) = 0;
  virtual void OnTestResult(const ClientBandwidthResult& result) = 0;

  // Entries on the schedule (for the carrier's diagnostics and tests).
  std::size_t GetScheduledCount();
  // The interval of the test at its current reliability, in milliseconds.
  static std::uint32_t GetCurrentInterval(IBandwidthTest& test);

 private:
  enum class EntryKind { Run, AnswerDeadline };
  struct Entry {
    std::int32_t due;
    IBandwidthTest* test;
    EntryKind kind;
  };
  // Heap order: the earliest due time (in wrap-around order) on top.
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(a.due) - static_cast<std::uint32_t>(b.due)) > 0;
    }
  };

  static std::int32_t NowMs();
  // Removes the entry of the test; false when it had none.
  bool RemoveEntryLocked(IBandwidthTest* test);
  // Takes the answer deadline of the test off the schedule; false when no run
  // of the test waits for its answer.
  bool ClaimAnswerLocked(IBandwidthTest* test, Entry& claimed);
  void HandleAnswer(IBandwidthTest& test, const TestPacketHeader& header);
  void PushLocked(const Entry& entry);
  bool IsTestDueLocked();

  JitterSource m_jitter;

  std::mutex m_testsMutex;
  std::map<std::int32_t, std::unique_ptr<IBandwidthTest>> m_tests;

  std::recursive_mutex m_scheduleMutex;
  std::vector<Entry> m_schedule;
  std::atomic<bool> m_enabled{false};
};

}  // namespace oxhelper
