#pragma once
// The command channel's subscriptions to router time: processes that asked
// for it receive every new router time (control command 107, parameter 1 the
// time as text) and, on subscribing, the time known now. One object per hub;
// the subscribers are filed by their device ID and held weakly, so that a
// process that went away is dropped at the next send. Messages are sent with
// no mutex held.

#include "network/startup/OXRouterClock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace oxhelper {
class BCommand;
class CProcessConnector;
}  // namespace oxhelper

namespace oxnetwork {

class OXRouterClockSubscriptions {
 public:
  static constexpr std::uint8_t kCommandClass = 1;
  static constexpr std::uint8_t kCommandType = 107;

  OXRouterClockSubscriptions();
  ~OXRouterClockSubscriptions();
  OXRouterClockSubscriptions(const OXRouterClockSubscriptions&) = delete;
  OXRouterClockSubscriptions& operator=(const OXRouterClockSubscriptions&) = delete;

  // Follows `clock` from now on (empty: none).
  void SetClock(const std::shared_ptr<IOXClock>& clock);
  // Files the process under its device ID (replacing an earlier one) and sends it the current time.
  void Subscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process);
  // Sends the process the current router time, when one is known.
  void SendCurrentTime(const std::shared_ptr<oxhelper::CProcessConnector>& process);
  void Unsubscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process);

  // "YYYYMMDDTHHMMSS", with "." and six digits when the time has a fraction.
  static std::wstring FormatRouterTime(const boost::posix_time::ptime& time);
  static oxhelper::BCommand MakeRouterTimeCommand(const std::wstring& time);

  class Impl : public std::enable_shared_from_this<Impl> {
   public:
    void SetClock(const std::shared_ptr<IOXClock>& clock);
    void Subscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process);
    void SendCurrentTime(const std::shared_ptr<oxhelper::CProcessConnector>& process);
    void Unsubscribe(const std::shared_ptr<oxhelper::CProcessConnector>& process);
    void TimeChanged(const std::wstring& time);

   private:
    std::mutex m_mutex;
    std::weak_ptr<IOXClock> m_clock;
    std::map<std::uint32_t, std::weak_ptr<oxhelper::CProcessConnector>> m_subscribers;
    boost::signals2::scoped_connection m_timeChanged;
  };

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace oxnetwork
