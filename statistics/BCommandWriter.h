#pragma once
// The statistics writer of the application. Every report becomes an event
// command (type 2, class 35: parameter 1 the header list when there is a
// header, parameter 2 the message bytes) in a bounded queue; batches of at
// most 1000 of them travel in one batch command (type 1, class 35, parameter 0
// the length-prefixed wire forms, oldest first) through the statistic sender
// with code 28.
//
// A batch goes out at each tick of the send timer (every 300 seconds, 5 with
// debug statistics on a test deployment; started by the first report), and at
// once with every report while 1000 or more are queued; only while
// "Is_Logged_In" is true and no other batch is in flight. A delivered batch
// (result 0) lets the next one go at once; a batch that failed with result 1
// or 2 goes back behind the newer reports while at most three batches in a row
// have failed, any other failure drops it (one line with the number of
// reports lost). A batch whose completion has not come within 120 seconds
// counts as failed with result 1 (a completion that comes later is ignored).
// The queue holds at most 100001 reports; later ones are dropped with a
// rate-limited line.
//
// At an orderly stop, FlushBeforeStop delivers what the writer holds, batch
// after batch, each waiting for its result, while the connection is still
// up: until nothing is left, a batch fails or the time given is over (one
// line then names the reports not delivered).
//
// Destroying the writer sends one last batch, without waiting for its result,
// when the device is logged in and no batch is in flight.

#include "core/runtime/DeadlineTimer.h"
#include "statistics/IStatisticCommandSender.h"
#include "statistics/IStatisticsWriter.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace oxhelper {
class BCommand;
class ISettings;
class RecurringTimer;
}  // namespace oxhelper

namespace oxclientbase {

class BCommandWriter final : public oxhelper::IStatisticsWriter, public std::enable_shared_from_this<BCommandWriter> {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  static constexpr std::uint8_t kCommandClass = 35;
  static constexpr std::uint8_t kEventCommandType = 2;
  static constexpr std::uint8_t kBatchCommandType = 1;
  static constexpr std::int32_t kSenderCode = 28;
  static constexpr std::size_t kBatchSize = 1000;
  // An append is allowed while at most this many are queued.
  static constexpr std::size_t kQueueLimit = 100000;
  // A failed batch is queued again while at most this many batches in a row were sent without success.
  static constexpr std::uint32_t kMaxAttempts = 3;
  static const boost::posix_time::time_duration kInterval;
  static const boost::posix_time::time_duration kDebugInterval;
  static const boost::posix_time::time_duration kCompletionTimeout;

  // On the shared I/O service, with the default timers.
  static std::shared_ptr<oxhelper::IStatisticsWriter> Factory(
      const std::shared_ptr<oxshared::IStatisticCommandSender>& sender,
      const std::shared_ptr<oxhelper::ISettings>& settings);
  // The timers (send interval and completion watchdog) wait on `io` with the
  // given factory (the default factory when empty).
  static std::shared_ptr<BCommandWriter> Create(const std::shared_ptr<oxshared::IStatisticCommandSender>& sender,
                                                const std::shared_ptr<oxhelper::ISettings>& settings,
                                                boost::asio::io_context& io,
                                                const oxhelper::DeadlineTimerFactory& timers = {});

  BCommandWriter(const BCommandWriter&) = delete;
  BCommandWriter& operator=(const BCommandWriter&) = delete;
  ~BCommandWriter() override;

  void Write(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes) override;
  // SendQueue(false).
  void Flush() override;

  // Queues the event command (nothing for an empty pointer) and sends at once
  // when 1000 or more were queued already.
  void PutToQueue(const CommandPtr& command);
  // Sends one batch (see above); with `final` without waiting for the result.
  void SendQueue(bool final);

  std::size_t QueuedCount() const;

  // Sends the queue's reports and waits for their results (the caller's
  // thread blocks; the sender's completions come on other threads or inside
  // the send) until all are delivered, a batch fails, the device is not
  // logged in or `until` has passed on the steady clock. Returns the number
  // of reports not delivered (queued or in flight); 0 when all are.
  std::size_t FlushBeforeStop(std::chrono::steady_clock::time_point until);

  // The event command of one report.
  static CommandPtr MakeEventCommand(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes);
  // The batch command of the event commands, in their order.
  static oxhelper::BCommand MakeBatchCommand(const std::vector<CommandPtr>& commands);

 private:
  BCommandWriter(std::shared_ptr<oxshared::IStatisticCommandSender> sender,
                 std::shared_ptr<oxhelper::ISettings> settings, boost::asio::io_context& io,
                 const oxhelper::DeadlineTimerFactory& timers);

  // The result of the batch with this number; nothing unless it is the one in flight.
  void Completed(std::uint64_t batch, std::int32_t result, std::vector<CommandPtr> commands);
  void CompletionTimedOut(std::uint64_t batch, const std::shared_ptr<std::vector<CommandPtr>>& commands);

  const std::shared_ptr<oxshared::IStatisticCommandSender> m_sender;
  const std::shared_ptr<oxhelper::ISettings> m_settings;

  mutable std::mutex m_queueMutex;
  std::deque<CommandPtr> m_queue;

  std::shared_ptr<oxhelper::RecurringTimer> m_timer;
  std::atomic<bool> m_timerStarted{false};

  // The batch in flight and the batches sent since the last delivered one.
  std::mutex m_flightMutex;
  std::uint64_t m_inFlight = 0;  // 0: none
  std::uint64_t m_lastBatch = 0;
  std::uint32_t m_attempts = 0;
  std::size_t m_inFlightReports = 0;
  // Batches that came back failed, ever: a stop's flush ends at the first.
  std::uint64_t m_failures = 0;
  // Signalled (after unlocking) whenever no batch is in flight any more.
  std::condition_variable m_settled;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_watchdog;
};

}  // namespace oxclientbase
