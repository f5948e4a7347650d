/*
 * Queues the commands delivered for one session, sends the session's commands through the shared
 * client endpoint and keeps a process-wide registry of sockets by session ID. Deliver offers a
 * command to the handlers, then queues it and wakes readers, and Receive takes from the front. A
 * socket goes from created to open on registration, then through closing to closed. The registry
 * mutex may be held while a socket's mutex is taken, but not the other way round. Signals and
 * endpoint calls run with neither held.
 */
#include "ipc/CPseudoSocket.h"

#include <boost/format.hpp>

#include <map>
#include <optional>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "ipc/InterProcessBase.h"
#include "platform/UserInfo.h"

namespace oxshared {
namespace {

using oxhelper::BCommand;
namespace Param = oxhelper::BCommandParam;

constexpr std::uint8_t kPseudoSocketDefaultClass = 4;
constexpr std::uint32_t kPseudoSocketNetworkSide = 1;
// The most commands waiting for a reader; further ones are dropped and counted.
constexpr std::size_t kPseudoSocketMaxQueued = 8192;

// The registry: session ID to socket.
std::mutex g_pseudoSocketRegistryMutex;
// Entries are weak, so the registry keeps no socket alive, and an entry may have expired by the
// time it is looked up.
std::map<std::int32_t, std::weak_ptr<CPseudoSocket>> g_pseudoSocketRegistry;
// Shared by all sockets, so the number logged with one session also includes the drops of others.
std::atomic<std::uint64_t> g_pseudoSocketDropped{0};

// A lower configured level logs more: at 100, messages of level 300 are written and those of level
// 70 are not.
bool PseudoSocketLogs(int level) { return oxhelper::GetLogLevel() <= level; }

bool SameOwner(const std::weak_ptr<CPseudoSocket>& a, const std::weak_ptr<CPseudoSocket>& b) {
  // Compares the owners rather than locked pointers, because Close also runs from the destructor.
  // By then m_self has expired and lock() would give an empty pointer, but ownership can still be
  // compared.
  return !a.owner_before(b) && !b.owner_before(a);
}

// Zero, infinite and special durations mean: no limit.
bool PseudoSocketWaitsWithoutLimit(const boost::posix_time::time_duration& timeout) {
  return timeout.is_special() || timeout.total_microseconds() <= 0;
}

// The statistics command of the session, with the statistic's key when it has one.
BCommand MakeStatisticsCommand(std::int32_t sessionId, std::optional<std::int32_t> key = std::nullopt) {
  BCommand command(CPseudoSocket::kStatisticsCommandType, CPseudoSocket::kStatisticsCommandClass,
                   std::shared_ptr<const BCommand>());
  command.AddParamInt(Param::ChannelSessionId, sessionId);
  if (key) command.AddParamInt(CPseudoSocket::kStatisticKey, *key);
  return command;
}

}  // namespace

// ---- the registry ----------------------------------------------------------------------------

std::shared_ptr<CPseudoSocket> CPseudoSocket::Create() {
  std::shared_ptr<CPseudoSocket> socket(new CPseudoSocket());
  socket->m_self = socket;
  return socket;
}

std::shared_ptr<CPseudoSocket> CPseudoSocket::Find(std::int32_t sessionId) {
  std::lock_guard lock(g_pseudoSocketRegistryMutex);
  const auto it = g_pseudoSocketRegistry.find(sessionId);
  return it == g_pseudoSocketRegistry.end() ? nullptr : it->second.lock();
}

std::shared_ptr<CPseudoSocket> CPseudoSocket::GetOrCreate(std::int32_t sessionId) {
  if (sessionId == 0) return Create();
  std::shared_ptr<CPseudoSocket> socket;
  {
    // Looked up and registered under one hold: concurrent callers for one
    // session get the one socket.
    std::lock_guard lock(g_pseudoSocketRegistryMutex);
    // A missing ID gets an empty entry here, and lock() fails for that as it does for an expired
    // one, so both cases go on to create a socket.
    std::weak_ptr<CPseudoSocket>& entry = g_pseudoSocketRegistry[sessionId];
    socket = entry.lock();
    if (socket) return socket;
    socket = Create();
    {
      // Takes the socket's mutex inside the registry mutex. Code that holds a socket's mutex must
      // therefore not ask for the registry's, which is why Close and Register take the two one
      // after the other.
      std::lock_guard socketLock(socket->m_mutex);
      socket->m_sessionId = sessionId;
      socket->m_state = State_Open;
    }
    entry = socket;
  }
  return socket;
}

void CPseudoSocket::Register(const std::shared_ptr<CPseudoSocket>& socket, std::int32_t sessionId) {
  if (!socket) return;
  {
    std::lock_guard socketLock(socket->m_mutex);
    if (socket->m_sessionId == sessionId) return;
    socket->m_sessionId = sessionId;
    socket->m_state = State_Open;
  }
  std::weak_ptr<CPseudoSocket> previous;
  {
    std::lock_guard lock(g_pseudoSocketRegistryMutex);
    previous = std::exchange(g_pseudoSocketRegistry[sessionId], socket->m_self);
  }
}

// Unregisters a socket that is still open. Close may lock the registry mutex, so the last
// reference to such a socket must not be dropped while that mutex is held.
CPseudoSocket::~CPseudoSocket() { Close(false); }

// ---- receiving -------------------------------------------------------------------------------

void CPseudoSocket::Deliver(const CommandPtr& command) {
  if (!command) return;
  // A command taken by a handler is finished here: it is not queued, does not count towards the
  // cap and wakes no reader.
  if (m_commandSignal(command)) return;
  enum class Outcome { Queued, Dropped, OverCap, OverCapAgain } outcome = Outcome::Queued;
  std::int32_t sessionId = 0;
  const std::uint64_t size = command->GetSerializedSize();
  {
    std::lock_guard lock(m_mutex);
    // The size is compared with the cap first, so the subtraction cannot wrap below zero. With a
    // cap of 1000 bytes and 700 queued, a command of 300 fits (700 is not above 700), while one of
    // 301 is refused (700 is above 699).
    if (m_receiveCap && (m_queue.size() >= m_receiveCap->commands || size > m_receiveCap->bytes ||
                         m_queuedBytes > m_receiveCap->bytes - size)) {
      // Logged and closed by the first delivery that went past the cap;
      // later ones are only refused.
      outcome = m_state == State_Open && !std::exchange(m_closedOverCap, true) ? Outcome::OverCap
                                                                                : Outcome::OverCapAgain;
      sessionId = m_sessionId;
    } else if (m_queue.size() >= kPseudoSocketMaxQueued) {
      outcome = Outcome::Dropped;
    } else {
      m_queue.push_back(command);
      // Pushed and popped in step with m_queue, so Receive subtracts exactly the number that was
      // added here.
      m_queuedSizes.push_back(size);
      m_queuedBytes += size;
    }
  }
  // Handled after the lock is released, because Close and GetSessionID lock the same non-recursive
  // mutex.
  switch (outcome) {
    case Outcome::Queued:
      break;
    case Outcome::OverCap:
      if (PseudoSocketLogs(300)) {
        oxhelper::LogFormatted(boost::wformat(L"PseudoSocket[%1%]: receive queue over the cap, closing") % sessionId,
                               300);
      }
      Close(false);
      return;
    case Outcome::OverCapAgain:
      return;
    case Outcome::Dropped: {
      static const int place = 0;
      oxhelper::LogRateLimited(
          300, &place,
          boost::wformat(L"CPseudoSocket::Deliver(): receive queue of session %1% is full, %2% commands dropped") %
              GetSessionID() % ++g_pseudoSocketDropped);
      return;
    }
  }
  m_condition.notify_all();
  m_wakeUpSignal();
}

void CPseudoSocket::SetReceiveCap(const std::optional<ReceiveCap>& cap) {
  std::lock_guard lock(m_mutex);
  // Takes effect with the next delivery; commands already queued stay, even when they exceed the
  // new cap.
  m_receiveCap = cap;
}

int CPseudoSocket::Receive(CommandPtr& command, bool wait, const boost::posix_time::time_duration& timeout) {
  std::unique_lock lock(m_mutex);
  // Read with the mutex held. A socket still in the created state may wait too; only a queued
  // command or the start of closing ends the wait early.
  const auto mayWait = [this] { return m_queue.empty() && m_state != State_Closing && m_state != State_Closed; };
  if (wait && mayWait()) {
    const auto done = [&] { return !mayWait(); };
    if (PseudoSocketWaitsWithoutLimit(timeout)) {
      m_condition.wait(lock, done);
    } else {
      // The predicate is checked again after each wake-up, so a spurious one does not end the wait
      // before the time is up.
      m_condition.wait_for(lock, std::chrono::microseconds(timeout.total_microseconds()), done);
    }
  }
  // The queue is looked at before the state, so a closed socket still hands out its remaining
  // commands before it reports that it is closed.
  if (!m_queue.empty()) {
    command = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= m_queuedSizes.front();
    m_queuedSizes.pop_front();
    return kReceivedCommand;
  }
  // An open socket with nothing to give, after a timeout or without waiting, answers
  // kNothingQueued; in the other states the state value itself is the answer.
  return m_state == State_Open ? kNothingQueued : m_state;
}

// ---- sending ---------------------------------------------------------------------------------

bool CPseudoSocket::Send(BCommand& command, std::int32_t priorityClass, std::uint32_t processTypes,
                         ReplyCallback callback, std::uint32_t timeoutSeconds) {
  std::int32_t sessionId = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != State_Open && m_state != State_Closing) return false;
    sessionId = m_sessionId;
  }
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint =
      oxinterprocessbase::InterProcessBase::GetSharedInstance();
  if (!endpoint) return false;
  // Checked after the state and the endpoint, so a disabled socket still returns false when either
  // of those rules out sending.
  if (!m_enabled.load()) return true;

  if (command.GetCommandClass() == 0) command.SetCommandClass(kPseudoSocketDefaultClass);
  // The parameters go into the caller's own command, so it comes back changed.
  command.AddParamInt(Param::ChannelSessionId, sessionId);
  command.AddParamInt(Param::PseudoSocket, priorityClass);
  if (callback) {
    try {
      const std::int32_t processSession = oxplatform::GetUserId();
      // When the session is -1 or cannot be read, the command still goes out with its callback,
      // but without the two reply parameters.
      if (processSession != -1) {
        command.AddParamInt(Param::CallbackNumber, processSession);
        command.AddParamBool(Param::WaitsForAnswer, true);
      }
    } catch (const oxhelper::CException& e) {
      if (PseudoSocketLogs(300)) oxhelper::LogException(L"PseudoSocket.Send", e);
    }
  }
  endpoint->SendCommand(command, processTypes, std::move(callback), timeoutSeconds);
  // Measured after the parameters were added, so the total includes them.
  m_bytesSent.fetch_add(command.GetSerializedSize());
  return true;
}

void CPseudoSocket::SendStatistic(BCommand& command) {
  // Goes past Send, so neither the enabled switch nor the byte count applies; without an endpoint
  // the statistic is dropped silently.
  if (const auto endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance()) {
    endpoint->SendCommand(command, kPseudoSocketNetworkSide);
  }
}

void CPseudoSocket::SetStatisticsFlag(bool flag) {
  // Stored before sending, so GetStatisticsFlag answers the new value even when no endpoint
  // exists.
  m_statisticsFlag.store(flag);
  BCommand command = MakeStatisticsCommand(GetSessionID());
  command.AddParamBool(kStatisticFlag, flag);
  SendStatistic(command);
}

void CPseudoSocket::SendStatisticUInt64(std::int32_t key, std::uint64_t value) {
  BCommand command = MakeStatisticsCommand(GetSessionID(), key);
  command.AddParamUInt64(kStatisticUInt64, value);
  SendStatistic(command);
}

void CPseudoSocket::SendStatisticString(std::int32_t key, const std::wstring& value) {
  BCommand command = MakeStatisticsCommand(GetSessionID(), key);
  command.AddParamString(kStatisticText, value);
  SendStatistic(command);
}

void CPseudoSocket::SendStatisticInt64(std::int32_t key, std::int64_t value) {
  BCommand command = MakeStatisticsCommand(GetSessionID(), key);
  command.AddParamInt64(kStatisticInt64, value);
  SendStatistic(command);
}

void CPseudoSocket::SendStatisticBool(std::int32_t key, bool value) {
  BCommand command = MakeStatisticsCommand(GetSessionID(), key);
  command.AddParamBool(kStatisticBool, value);
  SendStatistic(command);
}

// ---- closing and state -----------------------------------------------------------------------

bool CPseudoSocket::Close(bool flag) {
  std::int32_t sessionId = 0;
  {
    std::lock_guard lock(m_mutex);
    // Set before the state check, so a repeated call still replaces the flag: Close(true) followed
    // by Close(false) leaves false.
    m_closeFlag = flag;
    if (m_state != State_Open) return true;
    // Leaving the open state under the lock lets one caller do the closing; a concurrent call
    // returns true at once, perhaps before the state is closed.
    m_state = State_Closing;
    sessionId = m_sessionId;
  }
  m_condition.notify_all();
  // Slots run while the state is still closing, in which Send still accepts commands, and before
  // this call removes the registry entry.
  m_wakeUpSignal();
  if (sessionId != 0) {
    std::weak_ptr<CPseudoSocket> removed;
    {
      std::lock_guard lock(g_pseudoSocketRegistryMutex);
      const auto it = g_pseudoSocketRegistry.find(sessionId);
      // Only while the entry still names this socket: a socket registered
      // under the ID since then stays.
      if (it != g_pseudoSocketRegistry.end() && SameOwner(it->second, m_self)) {
        removed = std::move(it->second);
        g_pseudoSocketRegistry.erase(it);
      }
    }
  }
  {
    std::lock_guard lock(m_mutex);
    // Set only after the registry step, so Close does not report closed while its own entry is
    // still waiting to be removed.
    m_state = State_Closed;
  }
  return true;
}

void CPseudoSocket::SetEnabled(bool enabled) {
  const bool previous = m_enabled.exchange(enabled);
  if (PseudoSocketLogs(70)) {
    oxhelper::LogFormatted(boost::wformat(L"PseudoSocket set enabled from %1% to %2%") % previous % enabled, 70);
  }
}

std::int32_t CPseudoSocket::GetSessionID() const {
  std::lock_guard lock(m_mutex);
  return m_sessionId;
}

bool CPseudoSocket::GetCloseFlag() const {
  std::lock_guard lock(m_mutex);
  return m_closeFlag;
}

bool CPseudoSocket::IsClosingOrClosed() const {
  std::lock_guard lock(m_mutex);
  return m_state == State_Closing || m_state == State_Closed;
}

int CPseudoSocket::GetState() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

boost::signals2::connection CPseudoSocket::ConnectCommandHandler(const CommandHandler& handler,
                                                                 const std::weak_ptr<void>& tracked) {
  // Signals2 holds the tracked object alive during a call and disconnects the handler once the
  // object is gone. A pointer that is already expired here means the handler never runs.
  return m_commandSignal.connect(CommandSignal::slot_type(handler).track_foreign(tracked));
}

boost::signals2::connection CPseudoSocket::ConnectWakeUp(const WakeUpSlot& slot, const std::weak_ptr<void>& tracked) {
  return m_wakeUpSignal.connect(WakeUpSignal::slot_type(slot).track_foreign(tracked));
}

}  // namespace oxshared
