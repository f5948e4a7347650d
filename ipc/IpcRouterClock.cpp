/*
 * Answers time queries from a keeper and fills it with the times the network side sends. A query
 * that finds the keeper empty triggers a request and still returns not_a_date_time; the reply
 * arrives later through ReceviedRouterTime and serves the queries after it.
 */
#include "ipc/IpcRouterClock.h"

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <boost/format.hpp>

#include <exception>
#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/ControlCommandType.h"

namespace oxinterprocessbase {

namespace {

bool ClockLogs(int level) { return oxhelper::GetLogLevel() <= level; }

}  // namespace

// m_keeper is built from m_ticks, as `ticks` may have been moved from, and so relies on m_ticks
// being declared before it.
IpcRouterClock::IpcRouterClock(RouterClockSendFunction send, RouterClockReadyFunction ready,
                               std::shared_ptr<oxclientbase::IDurationTimer> ticks)
    : m_send(std::move(send)),
      m_ready(std::move(ready)),
      m_ticks(ticks ? std::move(ticks) : std::make_shared<oxclientbase::DurationClock_Darwin>()),
      m_keeper(m_ticks) {}

IpcRouterClock::~IpcRouterClock() { Unsubscribe(); }

boost::posix_time::ptime IpcRouterClock::GetRouterTime() {
  const boost::posix_time::ptime time = m_keeper.Get();
  if (time.is_not_a_date_time()) Resynchronize();
  return time;
}

void IpcRouterClock::Resynchronize() {
  m_keeper.Invalidate();
  RequestRouterTime();
}

void IpcRouterClock::Subscribe() { SendAction(kActionSubscribe); }

void IpcRouterClock::Unsubscribe() { SendAction(kActionUnsubscribe); }

void IpcRouterClock::RequestRouterTime() {
  // Checked before the spacing, because IsRequestTooSoon records the request: one that could not
  // be sent would otherwise block the next for 120 s.
  if (!m_send || (m_ready && !m_ready())) return;
  if (IsRequestTooSoon()) return;
  SendAction(kActionSendOnce);
}

void IpcRouterClock::SendAction(std::uint32_t action) {
  if (!m_send || (m_ready && !m_ready())) return;
  oxhelper::BCommand command(oxhelper::Control_SubscribeRouterTime, oxhelper::kControlCommandClass,
                             std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamUInt(1, action);
  m_send(command);
}

bool IpcRouterClock::IsRequestTooSoon() {
  const std::uint64_t now = m_ticks->Now();
  std::lock_guard lock(m_requestMutex);
  // After a request at tick 1000, one at 100000 is refused (99000 passed) and one at 121000 goes
  // out. A refusal leaves the recorded tick alone, so frequent queries do not extend the wait.
  if (m_lastRequestTick && now - *m_lastRequestTick < kMinRequestIntervalMilliseconds) return true;
  m_lastRequestTick = now;
  return false;
}

void IpcRouterClock::ReceviedRouterTime(const ChannelCommandPtr& command) {
  if (!command) return;
  const std::wstring wide = command->GetParamString(1).second;
  std::string text;
  text.reserve(wide.size());
  // Narrowing loses nothing for a valid time, whose ISO text is plain ASCII.
  for (const wchar_t c : wide) text.push_back(static_cast<char>(c));
  boost::posix_time::ptime time(boost::posix_time::not_a_date_time);
  try {
    // Throws on malformed text; the time then stays not_a_date_time and is turned away below.
    time = boost::posix_time::from_iso_string(text);
  } catch (const std::exception& e) {
    time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    if (ClockLogs(300)) oxhelper::LogException(L"IpcRouterClock::ReceviedRouterTime", e);
  }
  if (ClockLogs(100)) oxhelper::LogFormatted(boost::wformat(L"IpcRouterClock: received router time: %1%") % wide, 100);
  // A special value never reaches the keeper, so a bad message leaves the last good time in place.
  if (time.is_special()) {
    if (ClockLogs(200)) oxhelper::LogText(L"ReceiveRouterTime received invalid time", 200);
    return;
  }
  m_keeper.Set(time);
}

}  // namespace oxinterprocessbase
