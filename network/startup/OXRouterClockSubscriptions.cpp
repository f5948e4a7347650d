/*
 * Passes router time on to subscribed processes as commands. The public object only forwards to a
 * shared Impl, which connects a slot to the clock's signal; each signal runs TimeChanged, which
 * sends the new text to the subscribers still alive. A process that subscribes also gets the
 * clock's present time at once. One mutex guards the clock, the subscriber map and the connection,
 * and it is released before the clock is called, a signal is connected or disconnected, or a
 * command is sent.
 */
#include "network/startup/OXRouterClockSubscriptions.h"

#include "core/commands/BCommand.h"
#include "ipc/CProcessConnector.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxnetwork {

OXRouterClockSubscriptions::OXRouterClockSubscriptions() : m_impl(std::make_shared<Impl>()) {}

// The connected slot owns a reference to the Impl, so dropping m_impl alone would leave the Impl
// alive and sending for as long as the clock's signal exists. Clearing the clock disconnects the
// slot and breaks that tie.
OXRouterClockSubscriptions::~OXRouterClockSubscriptions() { m_impl->SetClock(nullptr); }

void OXRouterClockSubscriptions::SetClock(const std::shared_ptr<IOXClock>& clock) { m_impl->SetClock(clock); }
void OXRouterClockSubscriptions::Subscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process) {
  m_impl->Subscribe(process);
}
void OXRouterClockSubscriptions::SendCurrentTime(const std::shared_ptr<oxhelper::CProcessConnector>& process) {
  m_impl->SendCurrentTime(process);
}
void OXRouterClockSubscriptions::Unsubscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process) {
  m_impl->Unsubscribe(process);
}

// Expects an actual date and time; SendCurrentTime turns back not_a_date_time before it calls
// this. 5 March 2024, 07:08:09 becomes "20240305T070809".
std::wstring OXRouterClockSubscriptions::FormatRouterTime(const boost::posix_time::ptime& time) {
  const boost::gregorian::date date = time.date();
  const boost::posix_time::time_duration day = time.time_of_day();
  std::wstring text = (boost::wformat(L"%04d%02d%02dT%02d%02d%02d") % static_cast<int>(date.year()) %
                       static_cast<int>(date.month()) % static_cast<int>(date.day()) % day.hours() % day.minutes() %
                       day.seconds())
                          .str();
  // The remainder is the part below one second: 07:08:09.0015 leaves 1500 and appends ".001500".
  // The zero padding matters, since ".1500" would read as a different fraction.
  const std::int64_t micros = day.total_microseconds() % 1000000;
  if (micros != 0) text += (boost::wformat(L".%06d") % micros).str();
  return text;
}

oxhelper::BCommand OXRouterClockSubscriptions::MakeRouterTimeCommand(const std::wstring& time) {
  oxhelper::BCommand command(kCommandType);
  command.SetCommandClass(kCommandClass);
  command.AddParamString(1, time);
  return command;
}

void OXRouterClockSubscriptions::Impl::SetClock(const std::shared_ptr<IOXClock>& clock) {
  // Receives the old connection under the mutex but is disconnected after it, so that the signal's
  // own locking and the release of the slot don't happen while m_mutex is held.
  boost::signals2::scoped_connection previous;
  {
    std::lock_guard lock(m_mutex);
    if (!clock && m_clock.expired() && !m_timeChanged.connected()) return;
    // Setting the clock already followed keeps its connection. An expired clock locks to null and
    // so can't match a new one.
    if (clock && m_clock.lock() == clock) return;
    previous.swap(m_timeChanged);
    m_clock = clock;
  }
  previous.disconnect();
  if (!clock) return;
  // The slot holds this object strongly: it goes with the clock's signal.
  std::shared_ptr<Impl> self = shared_from_this();
  // Connecting happens unlocked, so another SetClock may step in before the mutex is taken again.
  // If m_clock is then a different clock, the swap is skipped and this scoped connection
  // disconnects itself on return. The lock is declared after it and is therefore released first.
  boost::signals2::scoped_connection connection(
      clock->ConnectTimeChanged([self](const std::wstring& time) { self->TimeChanged(time); }));
  std::lock_guard lock(m_mutex);
  if (m_clock.lock() == clock) m_timeChanged.swap(connection);
}

void OXRouterClockSubscriptions::Impl::Subscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process) {
  if (!process) return;
  {
    std::lock_guard lock(m_mutex);
    // Filing comes before sending the current time: a change that falls between the two steps
    // still reaches the process, which could miss it in the reverse order.
    m_subscribers[process->GetWendrakeID()] = process;
  }
  SendCurrentTime(process);
}

void OXRouterClockSubscriptions::Impl::SendCurrentTime(const std::shared_ptr<oxhelper::CProcessConnector>& process) {
  // The strong reference keeps the clock alive through GetRouterTime, which is called after the
  // mutex is released.
  std::shared_ptr<IOXClock> clock;
  {
    std::lock_guard lock(m_mutex);
    clock = m_clock.lock();
  }
  if (!clock || !process) return;
  const boost::posix_time::ptime time = clock->GetRouterTime();
  if (time.is_not_a_date_time()) return;
  process->Send(MakeRouterTimeCommand(FormatRouterTime(time)));
}

// Removes whatever is filed under the process's ID; an ID that isn't filed is ignored. A
// TimeChanged that has already collected its receivers may still send to the process after this
// returns.
void OXRouterClockSubscriptions::Impl::Unsubscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process) {
  if (!process) return;
  std::lock_guard lock(m_mutex);
  m_subscribers.erase(process->GetWendrakeID());
}

void OXRouterClockSubscriptions::Impl::TimeChanged(const std::wstring& time) {
  const oxhelper::BCommand command = MakeRouterTimeCommand(time);
  std::vector<std::shared_ptr<oxhelper::CProcessConnector>> alive;
  {
    std::lock_guard lock(m_mutex);
    // Locking each weak pointer both tests the process and keeps it alive for the send below.
    // Expired entries are erased on the way, with erase supplying the next iterator.
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
      if (std::shared_ptr<oxhelper::CProcessConnector> process = it->second.lock()) {
        alive.push_back(std::move(process));
        ++it;
      } else {
        it = m_subscribers.erase(it);
      }
    }
  }
  for (const auto& process : alive) process->Send(command);
}

}  // namespace oxnetwork
