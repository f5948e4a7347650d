/*
 * Collects reports in a queue and sends them in batches, one at a time. Write puts a command into
 * m_queue; SendQueue claims the flight slot, takes the oldest commands, packs them into one
 * command and hands it to the sender. Completed receives the result, frees the slot and then sends
 * on, queues the batch again or drops it. The queue and the flight state have a mutex each, and
 * the two are never held together, so no lock order has to be kept. Callbacks hold weak pointers,
 * so the writer must be owned by a shared pointer, as Create arranges.
 */
#include "statistics/BCommandWriter.h"

#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/RecurringTimer.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <utility>

namespace oxclientbase {

namespace {

// Writes the low byte first and moves the caller's pointer on, so that calls can follow one
// another: 300 becomes the bytes 44, 1, 0, 0. Room is not checked; the caller sizes the buffer
// beforehand.
void BCommandWriterPutLength(std::uint8_t*& out, std::uint32_t length) {
  out[0] = static_cast<std::uint8_t>(length);
  out[1] = static_cast<std::uint8_t>(length >> 8);
  out[2] = static_cast<std::uint8_t>(length >> 16);
  out[3] = static_cast<std::uint8_t>(length >> 24);
  out += 4;
}

void BCommandWriterPutText(std::uint8_t*& out, const std::string& text) {
  BCommandWriterPutLength(out, static_cast<std::uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out += text.size();
}

// Per entry in key order: the entry's length, then the key and the value,
// each with its length.
oxhelper::ByteArrayTuple BCommandWriterHeaderList(const oxhelper::StatisticsHeader& header) {
  std::uint64_t size = 0;
  // The 12 are three length fields of 4 bytes. The entry's length leaves itself out, hence the 8
  // below: key "ab" with value "xyz" takes 17 bytes and its entry length says 13. The two sums
  // must change together, or the writes no longer fit the buffer.
  for (const auto& [key, value] : header) size += 12 + static_cast<std::uint64_t>(key.size()) + value.size();
  if (size > oxhelper::BCommand::kMaxParamLength) throw oxhelper::CException("parameter too long");
  oxhelper::ByteArrayTuple list{static_cast<std::uint32_t>(size),
                                oxhelper::AllocateByteBuffer(static_cast<std::size_t>(size))};
  std::uint8_t* out = list.second.get();
  for (const auto& [key, value] : header) {
    BCommandWriterPutLength(out, static_cast<std::uint32_t>(8 + key.size() + value.size()));
    BCommandWriterPutText(out, key);
    BCommandWriterPutText(out, value);
  }
  return list;
}

bool BCommandWriterIsLoggedIn(const oxhelper::ISettings& settings) {
  return settings.GetBool(ClientSettingsKeys::Is_Logged_In);
}

}  // namespace

const boost::posix_time::time_duration BCommandWriter::kInterval = boost::posix_time::seconds(300);
const boost::posix_time::time_duration BCommandWriter::kDebugInterval = boost::posix_time::seconds(5);
const boost::posix_time::time_duration BCommandWriter::kCompletionTimeout = boost::posix_time::seconds(120);

BCommandWriter::BCommandWriter(std::shared_ptr<oxshared::IStatisticCommandSender> sender,
                               std::shared_ptr<oxhelper::ISettings> settings, boost::asio::io_context& io,
                               const oxhelper::DeadlineTimerFactory& timers)
    : m_sender(std::move(sender)),
      m_settings(std::move(settings)),
      m_watchdog(oxhelper::MakeDeadlineTimer(io, timers)) {}

std::shared_ptr<oxhelper::IStatisticsWriter> BCommandWriter::Factory(
    const std::shared_ptr<oxshared::IStatisticCommandSender>& sender,
    const std::shared_ptr<oxhelper::ISettings>& settings) {
  return Create(sender, settings, oxhelper::GetIOService());
}

std::shared_ptr<BCommandWriter> BCommandWriter::Create(const std::shared_ptr<oxshared::IStatisticCommandSender>& sender,
                                                       const std::shared_ptr<oxhelper::ISettings>& settings,
                                                       boost::asio::io_context& io,
                                                       const oxhelper::DeadlineTimerFactory& timers) {
  std::shared_ptr<BCommandWriter> writer(new BCommandWriter(sender, settings, io, timers));
  boost::posix_time::time_duration interval = kInterval;
  if (settings && !settings->GetString(ClientSettingsKeys::ClientStatisticsDebug).empty() &&
      settings->GetBool(oxhelper::GlobalSettingsKeys::UseTestMasterKeys)) {
    if (oxhelper::GetLogLevel() <= 100)
      oxhelper::LogText(L"BCommandWriter::Factory - setup debug interval", 100);
    interval = kDebugInterval;
  }
  // A strong pointer here would let the writer keep itself alive through its own timer, and the
  // destructor with its last batch would never run.
  const std::weak_ptr<BCommandWriter> weak = writer;
  writer->m_timer = oxhelper::RecurringTimer::Create(
      io,
      [weak] {
        if (const std::shared_ptr<BCommandWriter> self = weak.lock()) self->SendQueue(false);
      },
      interval, false, true, timers);
  return writer;
}

BCommandWriter::~BCommandWriter() {
  // m_timer is null when making the timer threw in Create. The shared owner is gone by now, so a
  // callback still pending cannot lock its weak pointer and does nothing.
  if (m_timer) m_timer->Stop();
  {
    std::lock_guard lock(m_flightMutex);
    m_watchdog->Cancel();
  }
  try {
    SendQueue(true);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"BCommandWriter::~BCommandWriter", e);
  }
}

BCommandWriter::CommandPtr BCommandWriter::MakeEventCommand(const oxhelper::StatisticsHeader& header,
                                                            const oxhelper::ByteArrayTuple& bytes) {
  auto command = std::make_shared<oxhelper::BCommand>(kEventCommandType, kCommandClass, nullptr);
  command->AddParamByteArray(2, bytes);
  if (!header.empty()) command->AddParamByteArray(1, BCommandWriterHeaderList(header));
  return command;
}

oxhelper::BCommand BCommandWriter::MakeBatchCommand(const std::vector<CommandPtr>& commands) {
  // One pass sums the sizes, a second fills the buffer: commands of 50 and 70 bytes give 4 + 50 +
  // 4 + 70 = 128, with the second length at offset 54. No pointer may be null, and no command may
  // change between the passes.
  std::uint64_t size = 0;
  for (const CommandPtr& command : commands) size += 4 + command->GetSerializedSize();
  if (size > oxhelper::BCommand::kMaxParamLength) throw oxhelper::CException("parameter too long");
  oxhelper::ByteArrayTuple list{static_cast<std::uint32_t>(size),
                                oxhelper::AllocateByteBuffer(static_cast<std::size_t>(size))};
  std::uint8_t* out = list.second.get();
  for (const CommandPtr& command : commands) {
    const std::uint64_t length = command->GetSerializedSize();
    BCommandWriterPutLength(out, static_cast<std::uint32_t>(length));
    out += command->SerializeRange(out, 0, length);
  }
  oxhelper::BCommand batch(kBatchCommandType, kCommandClass, nullptr);
  batch.AddParamByteArray(0, list);
  return batch;
}

void BCommandWriter::Write(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes) {
  PutToQueue(MakeEventCommand(header, bytes));
}

void BCommandWriter::Flush() { SendQueue(false); }

std::size_t BCommandWriter::QueuedCount() const {
  std::lock_guard lock(m_queueMutex);
  return m_queue.size();
}

std::size_t BCommandWriter::FlushBeforeStop(std::chrono::steady_clock::time_point until) {
  std::uint64_t failures = 0;
  {
    std::lock_guard lock(m_flightMutex);
    // The baseline for this call: m_failures never goes down, so a different value later means
    // that a batch failed meanwhile, even one that was already in flight at the start.
    failures = m_failures;
  }
  const wchar_t* why = L"";
  for (;;) {
    if (!m_settings || !BCommandWriterIsLoggedIn(*m_settings)) {
      why = L"not logged in";
      break;
    }
    // Starts the next batch unless one is in flight (the timer's, or the
    // one a delivered batch started at once).
    SendQueue(false);
    std::unique_lock lock(m_flightMutex);
    // The predicate is tested before waiting, so a batch completed inside the send does not block.
    // Completed raises m_failures under the same lock that clears m_inFlight, so the test below
    // sees a failure of that batch.
    if (!m_settled.wait_until(lock, until, [this] { return m_inFlight == 0; })) {
      why = L"no result in time";
      break;
    }
    if (m_failures != failures) {
      // A failed batch is queued again (or dropped); the stop tries no more.
      why = L"a batch failed";
      break;
    }
    lock.unlock();
    if (QueuedCount() == 0) return 0;
  }
  std::size_t left = QueuedCount();
  {
    std::lock_guard lock(m_flightMutex);
    // The reports in flight have left the queue, so they are added: 1500 queued and 1000 in flight
    // give 2500.
    if (m_inFlight != 0) left += m_inFlightReports;
  }
  if (left != 0) {
    oxhelper::LogFormatted(
        boost::wformat(L"BCommandWriter::FlushBeforeStop(): %1% reports not delivered at the stop (%2%)") % left % why,
        300);
  }
  return left;
}

void BCommandWriter::PutToQueue(const CommandPtr& command) {
  bool sendNow = false;
  if (command) {
    bool dropped = false;
    {
      std::lock_guard lock(m_queueMutex);
      const std::size_t queued = m_queue.size();
      if (queued > kQueueLimit) dropped = true;
      else m_queue.push_back(command);
      // Measured before the append: the 1000th report waits for the timer, the 1001st starts a
      // send. A report dropped at the limit sets it too, so a full queue still tries to drain.
      sendNow = queued >= kBatchSize;
    }
    if (dropped) {
      static const char key = 0;
      oxhelper::LogRateLimitedText(300, &key, L"BCommandWriter::PutToQueue(): Discard event, queue too full");
    }
  }
  // The timer runs from the first report on.
  if (!m_timerStarted.exchange(true) && m_timer) m_timer->Start();
  if (sendNow) SendQueue(false);
}

void BCommandWriter::SendQueue(bool final) {
  if (!m_settings || !BCommandWriterIsLoggedIn(*m_settings)) return;

  std::uint64_t batch = 0;
  {
    std::lock_guard lock(m_flightMutex);
    if (m_inFlight != 0) return;
    // Numbers start at 1, since 0 marks the free slot. Once claimed, the slot has to be freed by
    // the early returns below or by Completed, or no further batch goes out.
    batch = ++m_lastBatch;
    m_inFlight = batch;
  }
  std::vector<CommandPtr> commands;
  {
    std::lock_guard lock(m_queueMutex);
    const std::size_t count = std::min(m_queue.size(), kBatchSize);
    commands.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.begin() + count));
    m_queue.erase(m_queue.begin(), m_queue.begin() + count);
  }
  if (commands.empty()) {
    {
      std::lock_guard lock(m_flightMutex);
      m_inFlight = 0;
    }
    // FlushBeforeStop may be waiting on the slot this empty attempt held, so it is woken here as
    // well.
    m_settled.notify_all();
    return;
  }

  oxhelper::BCommand batchCommand;
  try {
    batchCommand = MakeBatchCommand(commands);
  } catch (const std::exception& e) {
    // A batch that cannot be written never can: it is dropped.
    oxhelper::LogException(L"BCommandWriter::SendQueue", e);
    {
      std::lock_guard lock(m_flightMutex);
      m_inFlight = 0;
    }
    m_settled.notify_all();
    return;
  }
  oxshared::IStatisticCommandSender::Completion completion;
  {
    std::lock_guard lock(m_flightMutex);
    // Counted before the send, since the result may arrive inside it and Completed then reads or
    // resets both values.
    ++m_attempts;
    m_inFlightReports = commands.size();
    // The destructor's final send has no shared owner left to lock, so it goes without watchdog
    // and with an empty completion, and its reports are never queued again.
    if (!final) {
      // The sender always completes; should it not, the watchdog counts the
      // batch as failed so that the writer does not stay blocked.
      const auto held = std::make_shared<std::vector<CommandPtr>>(commands);
      const std::weak_ptr<BCommandWriter> weak = weak_from_this();
      // Armed before the send, so that a result arriving inside the send finds a wait to cancel. A
      // cancelled wait comes back with an error code and ends here.
      m_watchdog->AsyncWait(kCompletionTimeout, [weak, batch, held](const boost::system::error_code& ec) {
        if (ec) return;
        if (const std::shared_ptr<BCommandWriter> self = weak.lock()) self->CompletionTimedOut(batch, held);
      });
      completion = [weak, batch, held](std::int32_t result) {
        if (const std::shared_ptr<BCommandWriter> self = weak.lock()) self->Completed(batch, result, *held);
      };
    }
  }
  try {
    // No lock is held here: a completion inside the call takes m_flightMutex, which would deadlock
    // if this thread still had it.
    m_sender->SendStatisticCommand(batchCommand, kSenderCode, std::move(completion));
  } catch (const std::exception& e) {
    // Counted as any other failure of the transport, once.
    oxhelper::LogException(L"BCommandWriter::SendQueue", e);
    // Had the sender completed before it threw, the batch number would no longer match and this
    // call would change nothing.
    if (!final) Completed(batch, oxshared::IStatisticCommandSender::Result_Failed, std::move(commands));
  }
}

void BCommandWriter::CompletionTimedOut(std::uint64_t batch, const std::shared_ptr<std::vector<CommandPtr>>& commands) {
  {
    std::lock_guard lock(m_flightMutex);
    // Spares the log line for a batch already settled. Completed tests again, because the result
    // may come in once this lock is released.
    if (m_inFlight != batch) return;
  }
  oxhelper::LogFormatted(boost::wformat(L"BCommandWriter::SendQueue(): no completion within %1% s") %
                             kCompletionTimeout.total_seconds(),
                         300);
  Completed(batch, oxshared::IStatisticCommandSender::Result_Unreachable, *commands);
}

// The list is taken by value: the callbacks pass a copy of their shared list, so moving the
// pointers out at the end leaves theirs whole.
void BCommandWriter::Completed(std::uint64_t batch, std::int32_t result, std::vector<CommandPtr> commands) {
  std::uint32_t attempts = 0;
  {
    std::lock_guard lock(m_flightMutex);
    // A late or repeated completion of an earlier batch changes nothing.
    if (m_inFlight != batch) return;
    m_inFlight = 0;
    m_inFlightReports = 0;
    m_watchdog->Cancel();
    if (result == oxshared::IStatisticCommandSender::Result_Delivered) m_attempts = 0;
    else ++m_failures;
    // Copied under the lock, because a new batch may start and raise m_attempts as soon as the
    // slot is free.
    attempts = m_attempts;
  }
  m_settled.notify_all();
  if (result == oxshared::IStatisticCommandSender::Result_Delivered) {
    SendQueue(false);
    return;
  }
  if (oxhelper::GetLogLevel() <= 300)
    oxhelper::LogFormatted(boost::wformat(L"BCommandWriter::SendQueue(): Error: %1%") % result, 300);
  // m_attempts counts the sends since the last delivery: failures 1, 2 and 3 go back to the queue,
  // the 4th is dropped. A drop does not reset the count, so further failures drop their batches
  // too until one is delivered.
  const bool retry = (result == oxshared::IStatisticCommandSender::Result_Unreachable ||
                      result == oxshared::IStatisticCommandSender::Result_Failed) &&
                     attempts <= kMaxAttempts;
  if (!retry) {
    oxhelper::LogFormatted(boost::wformat(L"BCommandWriter::SendQueue(): %1% reports dropped") % commands.size(), 300);
    return;
  }
  // No send follows a failure here; the batch waits for the next tick, flush or report that starts
  // one, which keeps a dead connection from being tried in a tight loop.
  std::lock_guard lock(m_queueMutex);
  m_queue.insert(m_queue.end(), std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()));
}

}  // namespace oxclientbase
