/*
 * Gathers black-screen periods while a session runs and sends them together at its stop. The start
 * fills m_current, the end moves it through CloseCurrent into m_collected, and Stop closes what is
 * still open, takes the collection out and sends it. The time is read before the mutex is taken in
 * each of these steps, and m_stopped turns later calls into no-ops.
 */
#include "network/statistics/SessionInfoStatisticsHelper.h"

#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "network/keepalive/CKeepAliveClient.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/session/OXSessionInformation.h"
#include "network/startup/OXRouterClock.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace oxnetwork {

std::shared_ptr<oxclientbase::IOXBaseClock> SessionInfoStatisticsHelper::KeepAliveRouterClock() {
  // The cast gives null both for a missing instance and for one of another class, so both cases
  // end without a router clock.
  const auto client =
      std::dynamic_pointer_cast<CKeepAliveClientClient>(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  return client ? client->GetRouterClock() : nullptr;
}

std::string SessionInfoStatisticsHelper::TimeText(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_extended_string(time);
}

// The source is asked once, here; an empty function is allowed and leaves the clock null.
SessionInfoStatisticsHelper::SessionInfoStatisticsHelper(OXSessionInformation& session,
                                                         const ClockSource& clockSource)
    : OXSessionInformationMember(session), m_clock(clockSource ? clockSource() : nullptr) {}

// Stop can throw, and an exception leaving a destructor would end the process, so it is logged
// instead.
SessionInfoStatisticsHelper::~SessionInfoStatisticsHelper() {
  try {
    Stop();
  } catch (const std::exception& error) {
    oxhelper::LogException(L"SessionInfoStatisticsHelper::~SessionInfoStatisticsHelper()", error);
  }
}

// Works on its own reference to the clock because Stop moves m_clock away; once that has happened,
// the time is asked for with a null clock.
std::string SessionInfoStatisticsHelper::RouterTimeText() const {
  std::shared_ptr<oxclientbase::IOXBaseClock> clock;
  {
    std::lock_guard lock(m_mutex);
    clock = m_clock;
  }
  return TimeText(oxhelper::GetCurrentUniversalTime(clock));
}

void SessionInfoStatisticsHelper::BlackScreenStarted(bool flag) {
  // Must come before the lock: RouterTimeText takes the same non-recursive mutex and would
  // deadlock under it.
  const std::string now = RouterTimeText();
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  m_current.Clear();
  m_current.set_starttime(now);
  m_current.set_state(flag ? oxstatisticsevents::BlackScreenEvent_State_STATE_0
                           : oxstatisticsevents::BlackScreenEvent_State_STATE_1);
}

void SessionInfoStatisticsHelper::BlackScreenEnded() {
  const std::string now = RouterTimeText();
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  CloseCurrent(now);
}

// The caller holds m_mutex. A cleared event has neither start nor state, which is how an end
// without a beginning is recognised.
void SessionInfoStatisticsHelper::CloseCurrent(const std::string& endTime) {
  if (m_current.has_starttime() && m_current.has_state()) {
    // The 1000th period still finds a size of 999 and is kept; the 1001st just raises m_dropped.
    if (m_collected.events_size() < kMaxPeriods) {
      m_current.set_endtime(endTime);
      *m_collected.add_events() = m_current;
    } else {
      ++m_dropped;
    }
  }
  m_current.Clear();
}

void SessionInfoStatisticsHelper::Stop() {
  const std::string now = RouterTimeText();
  oxstatisticsevents::BlackScreenData report;
  std::shared_ptr<oxclientbase::IOXBaseClock> clock;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    // Test and set happen under one lock, so when two threads stop the helper, one of them goes on
    // to report.
    if (m_stopped) return;
    m_stopped = true;
    // Has to precede the swap, or a period still open at the stop would be left out of the report.
    CloseCurrent(now);
    report.Swap(&m_collected);
    dropped = m_dropped;
    // Released below, outside the lock.
    clock = std::move(m_clock);
  }
  if (dropped != 0 && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"SessionInfoStatisticsHelper[%1%]::Stop(): %2% black-screen periods past "
                                          L"the first %3% were not kept") %
                               GetSession().sessionId % dropped % kMaxPeriods,
                           200);
  }
  if (report.events_size() == 0) return;
  report.mutable_sessioncoredata()->set_sessionid(GetSession().sessionId);
  oxclientbase::GenericStatisticsWriter::FillCoreData(report);
  oxclientbase::kEventNetBlkscr1.Send(report);
}

}  // namespace oxnetwork
