#pragma once
// The black-screen statistics of one incoming session: every period in which
// the partner's session hid the device's screen from the local user, with its
// start and end on the router clock, sent as one statistics event
// (BlackScreenData under "NET", "BLKSCR", "1") when the session's members stop.
//
// The command-channel hub tells it when a black screen begins and ends (on the
// channel's thread, through IBlackScreenRecorder); the session stops it on its
// own thread, and the destructor stops it too. All three take the object's
// mutex; the clock is read and the event sent outside it. A stopped helper
// records nothing more, so a session reports its periods once.
//
// A period is open from a beginning until its end; a beginning while one is
// open discards the open one; an end without an open period records nothing.
// The processes of the device's session may report as often as they like: a
// session keeps at most kMaxPeriods periods, and the stop logs how many more
// there were.

#include "core/runtime/IOXBaseClock.h"
#include "ipc/HubCollaborators.h"
#include "network/session/OXSessionInformationMember.h"
#include "statistics/BlackScreenData.pb.h"
#include "statistics/BlackScreenEvent.pb.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace oxnetwork {

class SessionInfoStatisticsHelper : public OXSessionInformationMember, public IBlackScreenRecorder {
 public:
  static constexpr int kMaxPeriods = 1000;

  // Gives the router clock when the helper is made (none: the device's clock).
  using ClockSource = std::function<std::shared_ptr<oxclientbase::IOXBaseClock>()>;

  // The keep-alive client's router clock; none while there is no client.
  static std::shared_ptr<oxclientbase::IOXBaseClock> KeepAliveRouterClock();
  // "2024-01-02T03:04:05", with a point and six digits of microseconds when
  // the fraction of the second is not zero.
  static std::string TimeText(const boost::posix_time::ptime& time);

  explicit SessionInfoStatisticsHelper(OXSessionInformation& session,
                                       const ClockSource& clockSource = &KeepAliveRouterClock);
  ~SessionInfoStatisticsHelper() override;

  // A period begins; its state is the inverse of the flag.
  void BlackScreenStarted(bool flag);
  // The open period ends and is kept; nothing without one.
  void BlackScreenEnded();
  // Closes an open period, sends the periods kept (when there are any) with
  // the session's id and the core data, and ends the recording.
  void Stop();

  // ---- IBlackScreenRecorder (the hub) ----
  void RecordStart(bool flag) override { BlackScreenStarted(flag); }
  void RecordEnd() override { BlackScreenEnded(); }

  // ---- OXSessionInformationMember ----
  void Shutdown() override { Stop(); }

 private:
  // The router time now (the device's while the clock knows none), as a time text.
  std::string RouterTimeText() const;
  // Appends the open period when it has its start and state; clears it.
  void CloseCurrent(const std::string& endTime);

  mutable std::mutex m_mutex;
  oxstatisticsevents::BlackScreenData m_collected;
  oxstatisticsevents::BlackScreenEvent m_current;
  std::shared_ptr<oxclientbase::IOXBaseClock> m_clock;
  // Periods closed past kMaxPeriods.
  std::uint64_t m_dropped = 0;
  bool m_stopped = false;
};

}  // namespace oxnetwork
