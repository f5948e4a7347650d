/*
 * Runs bandwidth tests from a heap of due times and matches incoming answers to the runs that wait
 * for them. RunDueTest takes the earliest entry and starts its test, leaving an answer deadline in
 * its place; ProcessTestPacket leads an answer through HandleAnswer, which claims that deadline,
 * reports the result and schedules the next run. No thread or timer is started here, so the
 * schedule advances only when RunDueTest is called. The tests and the schedule have separate
 * mutexes; where both are held, the tests mutex is taken first.
 */
#include "core/bandwidth/CBandwidthEstimator.h"

#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <boost/format.hpp>

#include <algorithm>

namespace oxhelper {

void CommandSender::SendCommand(const CCommand& command) { m_estimator.SendCommand(command); }

void CommandSender::SendCommands(const std::vector<CCommand>& commands) { m_estimator.SendCommands(commands); }

std::uint32_t CBandwidthEstimator::RandomJitter(std::uint32_t maximum) {
  if (maximum == 0) return 0;
  OXAutoSeededRandomPool pool;
  return pool.GenerateWord32(0, maximum);
}

CBandwidthEstimator::CBandwidthEstimator(JitterSource jitter) : m_jitter(std::move(jitter)) {
  // Calling an empty std::function would throw, so an empty source falls back to the random one.
  if (!m_jitter) m_jitter = &CBandwidthEstimator::RandomJitter;
}

CBandwidthEstimator::~CBandwidthEstimator() = default;

std::int32_t CBandwidthEstimator::NowMs() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetTickCountMs())); }

void CBandwidthEstimator::AddTest(std::unique_ptr<IBandwidthTest> test) {
  if (!test) return;
  const std::int32_t type = TypeBandwithTestVisitor::TypeOf(*test);
  std::lock_guard lock(m_testsMutex);
  m_tests.emplace(type, std::move(test));  // a taken type keeps its test; the new one is destroyed
}

void CBandwidthEstimator::Start() {
  {
    std::lock_guard lock(m_testsMutex);
    // Replaces whatever entry a test has, including an answer deadline, so a repeated Start makes
    // the answer of a run in flight count no longer.
    for (auto& [type, test] : m_tests) ScheduleTest(*test, true);
  }
  m_enabled = true;
}

void CBandwidthEstimator::Stop() {
  std::lock_guard lock(m_scheduleMutex);
  m_enabled = false;
  m_schedule.clear();
}

bool CBandwidthEstimator::IsTestDueLocked() {
  if (!m_enabled || m_schedule.empty()) return false;
  // Unsigned subtraction survives the wrap of the tick count. With now 1000, a due time of 990
  // gives 10 and is due; 1010 gives 0xFFFFFFF6, above the limit, and is not.
  const std::uint32_t late = static_cast<std::uint32_t>(NowMs()) - static_cast<std::uint32_t>(m_schedule.front().due);
  return late < 0x7FFFFFFFu;
}

bool CBandwidthEstimator::IsTestDue() {
  std::lock_guard lock(m_scheduleMutex);
  return IsTestDueLocked();
}

std::uint32_t CBandwidthEstimator::GetTimeUntilNextTest() {
  std::lock_guard lock(m_scheduleMutex);
  if (m_schedule.empty()) return kNothingScheduled;
  const std::uint32_t until = static_cast<std::uint32_t>(m_schedule.front().due) - static_cast<std::uint32_t>(NowMs());
  // An overdue entry wraps to a huge difference, which is reported as 0.
  return until < 0x7FFFFFFFu ? until : 0;
}

std::uint32_t CBandwidthEstimator::GetCurrentInterval(IBandwidthTest& test) {
  std::int32_t reliability = test.GetResult().reliability;
  // The clamp keeps the table index in range whatever the test reports. A test interval of 10,000
  // ms at reliability 2 becomes 120,000 ms.
  reliability = std::clamp<std::int32_t>(reliability, 0, 3);
  return test.GetTestInterval() * ReliabilityIntervalFactors[reliability];
}

void CBandwidthEstimator::PushLocked(const Entry& entry) {
  m_schedule.push_back(entry);
  std::push_heap(m_schedule.begin(), m_schedule.end(), Later());
}

bool CBandwidthEstimator::RemoveEntryLocked(IBandwidthTest* test) {
  auto it = std::find_if(m_schedule.begin(), m_schedule.end(), [test](const Entry& e) { return e.test == test; });
  if (it == m_schedule.end()) return false;
  m_schedule.erase(it);
  // Erasing from the middle breaks the heap order, so the heap is rebuilt.
  std::make_heap(m_schedule.begin(), m_schedule.end(), Later());
  return true;
}

void CBandwidthEstimator::ScheduleTest(IBandwidthTest& test, bool immediate) {
  if (!test.ShouldContinue()) {
    std::lock_guard lock(m_scheduleMutex);
    RemoveEntryLocked(&test);
    return;
  }
  const std::uint32_t interval = GetCurrentInterval(test);
  const std::uint32_t maxJitter = static_cast<std::uint32_t>(interval * 0.2);
  // The cap holds for injected sources too. An interval of 60,000 ms allows up to 12,000 ms of
  // jitter, so a run that is not immediate falls due 60,000 to 72,000 ms from now.
  const std::uint32_t jitter = std::min(m_jitter(maxJitter), maxJitter);

  std::lock_guard lock(m_scheduleMutex);
  std::uint32_t due = static_cast<std::uint32_t>(NowMs()) + jitter;
  if (!immediate) due += interval;
  // Removing before pushing keeps the schedule at one entry per test.
  RemoveEntryLocked(&test);
  PushLocked(Entry{static_cast<std::int32_t>(due), &test, EntryKind::Run});
}

void CBandwidthEstimator::RunDueTest() {
  Entry entry{};
  {
    std::lock_guard lock(m_scheduleMutex);
    if (!IsTestDueLocked()) return;
    std::pop_heap(m_schedule.begin(), m_schedule.end(), Later());
    entry = m_schedule.back();
    m_schedule.pop_back();
    if (entry.kind == EntryKind::Run) {
      // The run is outstanding until its answer comes or this deadline passes.
      const std::uint32_t deadline = static_cast<std::uint32_t>(NowMs()) + GetCurrentInterval(*entry.test);
      // Pushed before StartTest sends anything, so that even an immediate answer finds a deadline
      // to claim.
      PushLocked(Entry{static_cast<std::int32_t>(deadline), entry.test, EntryKind::AnswerDeadline});
    }
  }
  if (entry.kind == EntryKind::Run) {
    // Called with the schedule mutex released, so the test's own work does not hold up other users
    // of the schedule.
    entry.test->StartTest();
  } else {
    // No answer within the interval: the request or its answer was lost.
    if (GetLogLevel() <= 70) {
      LogFormatted(boost::wformat(L"CBandwidthEstimator::RunDueTest: no answer for test %1%, rescheduling") %
                       TypeBandwithTestVisitor::TypeOf(*entry.test),
                   70);
    }
    ScheduleTest(*entry.test, true);
  }
}

bool CBandwidthEstimator::ClaimAnswerLocked(IBandwidthTest* test, Entry& claimed) {
  auto it = std::find_if(m_schedule.begin(), m_schedule.end(),
                         [test](const Entry& e) { return e.test == test && e.kind == EntryKind::AnswerDeadline; });
  if (it == m_schedule.end()) return false;
  claimed = *it;
  m_schedule.erase(it);
  std::make_heap(m_schedule.begin(), m_schedule.end(), Later());
  return true;
}

void CBandwidthEstimator::HandleAnswer(IBandwidthTest& test, const TestPacketHeader& header) {
  // The deadline is taken before the test sees the answer, so that of two
  // copies of one answer only the first can count.
  Entry claimed{};
  bool awaited = false;
  {
    std::lock_guard lock(m_scheduleMutex);
    awaited = ClaimAnswerLocked(&test, claimed);
  }
  // An answer that claimed no deadline never reaches HandleResponse, so the test's samples stay
  // untouched.
  if (awaited && test.HandleResponse(header)) {
    OnTestResult(test.GetResult());
    ScheduleTest(test, false);
    return;
  }
  if (awaited) {
    // Not the answer of the run in flight: the run goes on waiting, unless
    // the schedule was changed meanwhile (Stop, Start).
    std::lock_guard lock(m_scheduleMutex);
    const bool hasEntry =
        std::any_of(m_schedule.begin(), m_schedule.end(), [&test](const Entry& e) { return e.test == &test; });
    // The entry goes back with its original due time, so wrong answers cannot prolong the wait.
    if (m_enabled && !hasEntry) PushLocked(claimed);
  }
  if (GetLogLevel() <= 70) {
    LogFormatted(boost::wformat(L"CBandwidthEstimator::ProcessTestPacket: answer for test %1% that no run awaits, "
                                L"ignored") %
                     header.testType,
                 70);
  }
}

IBandwidthTest& CBandwidthEstimator::FindTest(std::int32_t testType) {
  std::lock_guard lock(m_testsMutex);
  auto it = m_tests.find(testType);
  if (it == m_tests.end()) throw CBandwidthEstimatorException();
  // The reference stays valid after the lock is released because tests are only ever added, and
  // map nodes do not move. The raw pointers in the schedule rely on the same rule.
  return *it->second;
}

bool CBandwidthEstimator::ProcessTestPacket(const CCommand& packet) {
  TestPacketHeader header;
  if (!TestPacketHeader::ReadFrom(packet.GetData(), packet.GetLength(), header)) return false;
  try {
    IBandwidthTest& test = FindTest(header.testType);
    if (header.IsResponse()) {
      HandleAnswer(test, header);
    } else {
      test.HandleRequest(header);
    }
  } catch (const CBandwidthEstimatorException& e) {
    if (GetLogLevel() <= 300) LogException(L"CBandwidthEstimator::ProcessTestPacket: ", e);
  }
  // An answer for an unknown test type also returns true, since the exception is caught above;
  // false covers both requests and unreadable packets.
  return header.IsResponse();
}

std::size_t CBandwidthEstimator::GetScheduledCount() {
  std::lock_guard lock(m_scheduleMutex);
  return m_schedule.size();
}

}  // namespace oxhelper
