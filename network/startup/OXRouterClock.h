#pragma once
// The network side's clock of router time. It asks the router-time service
// (router ID 15) over the keep-alive channel for the current time, keeps the
// answer with the local duration clock's tick at receipt (RouterTimeKeeper),
// and answers router time now as the kept time plus the local time passed
// since. It renews the time every 12 hours and retries after 10 seconds when a
// request fails; a request with no answer at all is repeated after 30 seconds.
// Requests go out only while "Is_Logged_In" is true, one at a time.
//
// The clock is made stopped; its owner (the keep-alive client) resumes it with
// its channel, stops it with it and resets it when the channel ends. Callers
// that ask for the time while none is known can leave a callback that runs
// with the next time received, or with not_a_date_time when the request fails,
// goes unanswered or the clock stops. At most kMaxWaitingCallbacks wait; a
// caller past that is answered not_a_date_time at once, and how many were is
// logged in one line when the list is next emptied.
//
// Timer and answer handlers run on I/O worker threads and hold the clock
// weakly: a released clock ignores late events. The stopped and pending flags
// are atomics (the pending flag is taken by test-and-set); the pending
// callbacks have their own mutex, released before any callback runs.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/RCmdAckMap.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/DurationClock_Darwin.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/RouterTimeKeeper.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxhelper {
class ISettings;
}

namespace oxnetwork {

class IOXClock : public oxclientbase::IOXBaseClock {
 public:
  using TimeAvailableCallback = std::function<void(const boost::posix_time::ptime&)>;
  using TimeChangedSlot = std::function<void(const std::wstring&)>;

  // Forgets the kept time and asks the router at once.
  virtual void Reset() = 0;
  // Calls the callback with the router time as soon as one is known: at once
  // when one is known already or the clock is stopped; with not_a_date_time
  // when the request in flight fails or goes unanswered.
  virtual void SetTimeAvailableCallback(TimeAvailableCallback callback) = 0;
  // The slot gets the router time as received text after every valid answer.
  virtual boost::signals2::connection ConnectTimeChanged(const TimeChangedSlot& slot) = 0;
  virtual void Stop() = 0;
  virtual void Resume() = 0;
};

class OXRouterClock final : public IOXClock, public std::enable_shared_from_this<OXRouterClock> {
 public:
  // Sends the carrier commands of one request over the keep-alive channel.
  using CommandsSender = std::function<void(std::vector<oxhelper::CCommand>&& commands)>;

  static constexpr std::uint32_t kRouterTimeServiceId = 15;
  static constexpr std::uint8_t kRequestClass = 11;
  static constexpr std::uint8_t kRequestType = 3;
  static constexpr long kAnswerTimeoutSeconds = 12;
  static constexpr long kNoAnswerSeconds = 30;
  static constexpr std::uint32_t kRetrySeconds = 10;
  static constexpr std::uint32_t kRenewSeconds = 43200;
  static constexpr std::size_t kMaxWaitingCallbacks = 256;

  struct Collaborators {
    boost::asio::io_context* io = nullptr;                        // the shared I/O service when null
    oxhelper::DeadlineTimerFactory timers;                         // the default factory when empty
    std::shared_ptr<oxclientbase::IDurationTimer> durationClock;   // the platform's when null
    std::shared_ptr<oxhelper::ISettings> settings;                 // "Is_Logged_In" and the own client ID
    oxhelper::RCmdAckMap* ackMap = nullptr;                        // the process-wide table when null
    CommandsSender sender;                                         // the keep-alive client's session when empty
  };

  // Made stopped, nothing pending, no time; subscribed to "Is_Logged_In".
  static std::shared_ptr<OXRouterClock> Create(Collaborators collaborators);
  OXRouterClock(const OXRouterClock&) = delete;
  OXRouterClock& operator=(const OXRouterClock&) = delete;
  ~OXRouterClock() override;

  // The router time now, or not_a_date_time (which, while the clock runs and
  // no request is pending, asks the router at once).
  boost::posix_time::ptime GetRouterTime() override;
  void Reset() override;
  void SetTimeAvailableCallback(TimeAvailableCallback callback) override;
  boost::signals2::connection ConnectTimeChanged(const TimeChangedSlot& slot) override;
  // Calls every pending callback with not_a_date_time and cancels both timers.
  void Stop() override;
  void Resume() override;

  // The answer's text "YYYYMMDDTHHMMSS" (with an optional fraction of the
  // second after a "."): the date-time it spells. Throws std::exception
  // (std::invalid_argument, std::out_of_range) on any other text.
  static boost::posix_time::ptime ParseRouterTime(const std::string& utf8);

  // The acknowledgement of a request (error, answer command); public for the
  // acknowledgement table's handler.
  void ReceiveRouterTime(const boost::system::error_code& error, const oxhelper::BCommand& answer);

 private:
  explicit OXRouterClock(Collaborators collaborators);
  void ScheduleNextRequest(std::uint32_t seconds);
  void RequestRouterTime(const boost::system::error_code& error);
  void HandleNoAnswer(const boost::system::error_code& error);
  void HandleLoginChanged(bool previous);
  // Empties the waiting list and calls each callback with `time`.
  void AnswerWaiting(const boost::posix_time::ptime& time);
  bool IsLoggedIn() const;

  boost::asio::io_context& m_io;
  std::shared_ptr<oxclientbase::IDurationTimer> m_durationClock;
  std::shared_ptr<oxhelper::ISettings> m_settings;
  oxhelper::RCmdAckMap& m_ackMap;
  CommandsSender m_sender;
  oxhelper::RouterTimeKeeper m_keeper;

  std::mutex m_timerMutex;  // one caller of the two timers at a time
  std::unique_ptr<oxhelper::IDeadlineTimer> m_requestTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_noAnswerTimer;

  std::atomic<bool> m_stopped{true};
  std::atomic<bool> m_requestPending{false};

  std::mutex m_callbackMutex;
  std::vector<TimeAvailableCallback> m_pendingCallbacks;
  std::size_t m_refusedCallbacks = 0;  // answered at once since the list was last emptied
  boost::signals2::signal<void(const std::wstring&)> m_timeChanged;
  boost::signals2::scoped_connection m_loginConnection;
};

}  // namespace oxnetwork
