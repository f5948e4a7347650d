/*
 * Keeps an estimate of router time alive through a cycle of timer, request and answer. An expiry
 * of the request timer sends one request; its acknowledgement is parsed, stored in the keeper,
 * passed to the waiting callbacks and the change signal, and arms the timer for the next round.
 * Callers who ask while no time is known, and a login, start the cycle early. A second timer
 * covers a request that gets no acknowledgement. The stopped flag is checked together with either
 * mutex, so that a stop leaves no waiting callback and no armed timer behind.
 */
#include "network/startup/OXRouterClock.h"

#include "core/commands/RouterCmd.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "network/keepalive/IKeepAliveClient.h"

#include <boost/asio/error.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace oxnetwork {
namespace {

// A message passes when the configured level is at or below its own: with level 100 configured, a
// 300 message is written and a 70 one is dropped.
void LogRouterClock(const std::wstring& text, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

void LogRouterClockFormatted(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The number of `count` decimal digits at `at` of `text`; throws on anything else.
int RouterTimeDigits(const std::string& text, std::size_t at, std::size_t count) {
  // Checked before any character is read. In "20240131T1234" the seconds would start at 13 and
  // need 15 characters, but the text has 13, so it throws.
  if (at + count > text.size()) throw std::invalid_argument("router time too short");
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw std::invalid_argument("router time has a non-digit");
    value = value * 10 + (c - '0');
  }
  return value;
}

// With no keep-alive session the commands are dropped without a word to the caller.
void SendOverKeepAliveClient(std::vector<oxhelper::CCommand>&& commands) {
  if (std::shared_ptr<oxasiolib::KeepAliveSession> session = GetKeepAliveClientSession()) {
    session->SendCommands(std::move(commands), true);
  }
}

}  // namespace

std::shared_ptr<OXRouterClock> OXRouterClock::Create(Collaborators collaborators) {
  // The constructor is private, so make_shared cannot reach it. The login slot is connected here
  // and not in the constructor because a weak pointer to the clock exists only once a shared_ptr
  // owns it.
  std::shared_ptr<OXRouterClock> clock(new OXRouterClock(std::move(collaborators)));
  if (clock->m_settings) {
    std::weak_ptr<OXRouterClock> weak = clock;
    // The slot holds the clock weakly: the clock owns the settings, so a strong capture stored
    // there could keep both alive for good.
    clock->m_loginConnection = clock->m_settings->ConnectBoolChanged(
        oxclientbase::ClientSettingsKeys::Is_Logged_In,
        [weak](const std::wstring&, bool previous) {
          if (std::shared_ptr<OXRouterClock> self = weak.lock()) self->HandleLoginChanged(previous);
        },
        0);
  }
  return clock;
}

// Members are initialised in the order of their declaration, so m_durationClock must stay declared
// before m_keeper, which is built from it. The timer factory is not moved because both timers are
// made with it.
OXRouterClock::OXRouterClock(Collaborators collaborators)
    : m_io(collaborators.io ? *collaborators.io : oxhelper::GetIOService()),
      m_durationClock(collaborators.durationClock ? std::move(collaborators.durationClock)
                                                  : std::make_shared<oxclientbase::DurationClock_Darwin>()),
      m_settings(std::move(collaborators.settings)),
      m_ackMap(collaborators.ackMap ? *collaborators.ackMap : oxhelper::RCmdAckMap::GetInstance()),
      m_sender(collaborators.sender ? std::move(collaborators.sender) : CommandsSender(SendOverKeepAliveClient)),
      m_keeper(m_durationClock),
      m_requestTimer(oxhelper::MakeDeadlineTimer(m_io, collaborators.timers)),
      m_noAnswerTimer(oxhelper::MakeDeadlineTimer(m_io, collaborators.timers)) {}

OXRouterClock::~OXRouterClock() {
  m_loginConnection.disconnect();
  std::lock_guard lock(m_timerMutex);
  m_requestTimer->Cancel();
  m_noAnswerTimer->Cancel();
}

// False without settings, which is why RequestRouterTime may use m_settings unchecked after this
// test.
bool OXRouterClock::IsLoggedIn() const {
  return m_settings && m_settings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In);
}

boost::posix_time::ptime OXRouterClock::GetRouterTime() {
  const boost::posix_time::ptime time = m_keeper.Get();
  // While a request is pending nothing is scheduled here, since its answer or failure arms the
  // next one.
  if (time.is_not_a_date_time() && !m_stopped.load() && !m_requestPending.load()) {
    m_keeper.Invalidate();
    ScheduleNextRequest(0);
  }
  return time;
}

// On a stopped clock only the kept time goes; ScheduleNextRequest then arms nothing.
void OXRouterClock::Reset() {
  m_keeper.Invalidate();
  ScheduleNextRequest(0);
}

void OXRouterClock::SetTimeAvailableCallback(TimeAvailableCallback callback) {
  // Refused here because calling an empty std::function later would throw in the middle of
  // answering the other callers.
  if (!callback) {
    LogRouterClock(L"OXRouterClock::SetTimeAvailableCallback: callback empty", 400);
    return;
  }
  // Called before the mutex is taken; it also starts a request when no time is known, so the
  // callback has something to wait for.
  boost::posix_time::ptime time = GetRouterTime();
  {
    std::lock_guard lock(m_callbackMutex);
    // An answer that arrived since is seen here: its callbacks were taken
    // under this mutex after the time was kept.
    if (time.is_not_a_date_time()) time = m_keeper.Get();
    // Stop sets the flag under this same mutex before it empties the list. A callback is therefore
    // either in the list that Stop answers or sees the flag and is answered below; none is left
    // waiting.
    if (time.is_not_a_date_time() && !m_stopped.load()) {
      if (m_pendingCallbacks.size() < kMaxWaitingCallbacks) {
        m_pendingCallbacks.push_back(std::move(callback));
        return;
      }
      ++m_refusedCallbacks;
    }
  }
  // Reached with a known time, or with not_a_date_time when the clock is stopped or the list is
  // full. The mutex is free again, so the callback may call back into the clock.
  callback(time);
}

void OXRouterClock::AnswerWaiting(const boost::posix_time::ptime& time) {
  std::vector<TimeAvailableCallback> callbacks;
  std::size_t refused = 0;
  {
    std::lock_guard lock(m_callbackMutex);
    // The swap hands each callback to one caller only, even if an answer and a stop empty the list
    // together. A callback that registers again lands in the new list, not in the loop below.
    callbacks.swap(m_pendingCallbacks);
    refused = std::exchange(m_refusedCallbacks, 0);
  }
  if (refused != 0) {
    LogRouterClockFormatted(boost::wformat(L"OXRouterClock: %1% callers found the waiting list full (%2%) and were "
                                           L"answered without a time") %
                                refused % kMaxWaitingCallbacks,
                            300);
  }
  for (const TimeAvailableCallback& callback : callbacks) callback(time);
}

// The returned connection does not disconnect when it is destroyed; a caller with a shorter life
// must disconnect it or hold it in a scoped_connection.
boost::signals2::connection OXRouterClock::ConnectTimeChanged(const TimeChangedSlot& slot) {
  return m_timeChanged.connect(slot);
}

void OXRouterClock::Stop() {
  LogRouterClock(L"OXRouterClock Stop clock", 70);
  {
    std::lock_guard lock(m_callbackMutex);
    // Set before the callbacks are answered, so one that registers again is answered at once and
    // not queued after the list was emptied.
    m_stopped.store(true);
  }
  AnswerWaiting(boost::posix_time::ptime());
  std::lock_guard lock(m_timerMutex);
  m_requestTimer->Cancel();
  m_noAnswerTimer->Cancel();
}

// Schedules nothing itself; GetRouterTime, Reset or a login does that.
void OXRouterClock::Resume() { m_stopped.store(false); }

void OXRouterClock::ScheduleNextRequest(std::uint32_t seconds) {
  // A stopped clock arms nothing: an answer or failure that completes after
  // the stop (the acknowledgement table's cancel among them) would otherwise
  // leave a timer, up to 12 hours long, that holds the I/O service's shutdown.
  // Checked again under the timers' mutex, which the stop takes to cancel.
  if (m_stopped.load()) return;
  LogRouterClockFormatted(boost::wformat(L"OXRouterClock Schedule next request in %1% seconds") % seconds, 100);
  std::weak_ptr<OXRouterClock> weak = weak_from_this();
  std::lock_guard lock(m_timerMutex);
  if (m_stopped.load()) return;
  m_requestTimer->AsyncWait(boost::posix_time::seconds(static_cast<long>(seconds)),
                            [weak](const boost::system::error_code& error) {
                              if (std::shared_ptr<OXRouterClock> self = weak.lock()) self->RequestRouterTime(error);
                            });
}

void OXRouterClock::RequestRouterTime(const boost::system::error_code& error) {
  // None of these exits arms the timer again. A pending request does so when it completes, and a
  // login asks again if no time is known.
  if (error == boost::asio::error::operation_aborted || m_stopped.load() || m_requestPending.load() || !IsLoggedIn()) {
    return;
  }
  // Test-and-set: of two expiries that both passed the check, one sends.
  if (m_requestPending.exchange(true)) return;
  LogRouterClock(L"OXRouterClock::RequestRouterTime(): Requesting Router Time", 70);

  oxhelper::BCommand request(kRequestType);
  request.SetCommandClass(kRequestClass);
  std::weak_ptr<OXRouterClock> weak = weak_from_this();
  std::vector<oxhelper::CCommand> commands;
  oxhelper::RouterCmd::CreateCCommands(
      commands, request, kRouterTimeServiceId, static_cast<std::uint32_t>(m_settings->GetCachedClientID()),
      [weak](const boost::system::error_code& ackError, const oxhelper::BCommand& answer) {
        if (std::shared_ptr<OXRouterClock> self = weak.lock()) self->ReceiveRouterTime(ackError, answer);
      },
      boost::posix_time::seconds(kAnswerTimeoutSeconds), m_ackMap);
  // The timers' mutex is taken only after the sender returns: ReceiveRouterTime locks it too, so
  // an answer delivered from inside the sender would deadlock.
  m_sender(std::move(commands));

  std::lock_guard lock(m_timerMutex);
  // A stop during the send has already cancelled the timers; arming now would leave one running
  // after it.
  if (m_stopped.load()) return;
  m_noAnswerTimer->AsyncWait(boost::posix_time::seconds(kNoAnswerSeconds),
                             [weak](const boost::system::error_code& timerError) {
                               if (std::shared_ptr<OXRouterClock> self = weak.lock()) self->HandleNoAnswer(timerError);
                             });
}

// Example: "20240131T123456.25" has its T at 8, hours at 9, minutes at 11, seconds at 13 and the
// point at 15. The fraction adds 2 * 100000 + 5 * 10000 = 250000 microseconds.
boost::posix_time::ptime OXRouterClock::ParseRouterTime(const std::string& utf8) {
  const std::size_t t = utf8.find('T');
  if (t == std::string::npos) throw std::invalid_argument("router time without T");
  if (t != 8) throw std::invalid_argument("router date is not eight digits");
  const int year = RouterTimeDigits(utf8, 0, 4);
  const int month = RouterTimeDigits(utf8, 4, 2);
  const int day = RouterTimeDigits(utf8, 6, 2);
  const int hours = RouterTimeDigits(utf8, t + 1, 2);
  const int minutes = RouterTimeDigits(utf8, t + 3, 2);
  const int seconds = RouterTimeDigits(utf8, t + 5, 2);
  // Checked by hand because posix_time durations accept larger values and carry: 24 hours would
  // silently become the next day.
  if (hours > 23 || minutes > 59 || seconds > 59) throw std::out_of_range("router time of day out of range");
  std::int64_t microseconds = 0;
  std::size_t at = t + 7;
  if (at < utf8.size()) {
    // After the seconds only a point with at least one digit may follow; a trailing "Z" or a bare
    // "." throws.
    if (utf8[at] != '.' || at + 1 == utf8.size()) throw std::invalid_argument("router time has trailing text");
    std::int64_t scale = 100000;
    for (++at; at < utf8.size(); ++at) {
      const char c = utf8[at];
      if (c < '0' || c > '9') throw std::invalid_argument("router time fraction has a non-digit");
      microseconds += (c - '0') * scale;  // digits past the sixth add nothing
      scale /= 10;
    }
  }
  // gregorian::date throws std::out_of_range for a day that does not exist.
  const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                    static_cast<unsigned short>(day));
  return boost::posix_time::ptime(date, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                                            boost::posix_time::seconds(seconds) +
                                            boost::posix_time::microseconds(microseconds));
}

void OXRouterClock::ReceiveRouterTime(const boost::system::error_code& error, const oxhelper::BCommand& answer) {
  // Cleared first, so that a request scheduled from here on, also by a callback, is not turned
  // away as a second one.
  m_requestPending.store(false);
  {
    std::lock_guard lock(m_timerMutex);
    m_noAnswerTimer->Cancel();
  }
  // Also records the outcome: it stays at the short delay unless a valid time was kept, and is
  // tested for that below.
  std::uint32_t retry = kRetrySeconds;
  if (error) {
    LogRouterClockFormatted(boost::wformat(L"OXRouterClock::ReceiveRouterTime() error: %1%") %
                                oxhelper::StringToWString(error.message()),
                            300);
  } else {
    const std::wstring text = answer.GetParamString(1).second;
    boost::posix_time::ptime time;
    try {
      time = ParseRouterTime(oxhelper::WString2Utf8(text, true));
    } catch (const std::exception& e) {
      oxhelper::LogException(L"OXRouterClock::ReceviedRouterTime", e);
      // Unreadable text becomes not_a_date_time and so takes the same path as a failed request;
      // the exception does not leave the handler.
      time = boost::posix_time::ptime();
    }
    LogRouterClockFormatted(boost::wformat(L"OXRouterClock: received router time: %1%") % text, 100);
    if (!time.is_not_a_date_time()) {
      // Kept before anyone is told, so a callback or slot that calls GetRouterTime already gets
      // the new time.
      m_keeper.Set(time);
      AnswerWaiting(time);
      m_timeChanged(text);
      retry = kRenewSeconds;
    } else {
      LogRouterClock(L"RecevieRouterTime received invalid time", 200);
    }
  }
  // A failed request answers its callers: they would otherwise wait for a
  // service that may stay silent for ever.
  if (retry != kRenewSeconds) AnswerWaiting(boost::posix_time::ptime());
  const auto untilWrap = static_cast<std::uint32_t>(m_durationClock->InvertedNow() & 0xFFFFFFFFu);
  // The wait never exceeds untilWrap: with 5000 there, a valid answer is renewed after 5000
  // seconds and not 43200; with 4, a failure is retried after 4 and not 10.
  ScheduleNextRequest(std::min(retry, untilWrap));
}

void OXRouterClock::HandleNoAnswer(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  if (!GetRouterTime().is_not_a_date_time()) return;
  LogRouterClock(L"OXRouterClock no answer received to last request, retry", 100);
  // Must precede the new request, because RequestRouterTime returns while the flag is set.
  m_requestPending.store(false);
  AnswerWaiting(boost::posix_time::ptime());
  ScheduleNextRequest(0);
}

void OXRouterClock::HandleLoginChanged(bool previous) {
  // The argument is the value before the change, so only a change from false to true goes on.
  if (previous || !IsLoggedIn()) return;
  LogRouterClock(L"OXRouterClock: new connection available", 70);
  if (GetRouterTime().is_not_a_date_time()) ScheduleNextRequest(0);
}

}  // namespace oxnetwork
