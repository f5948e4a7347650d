#pragma once
// The router clock of a client process of the command channel: it subscribes
// to the network side's router time (control type 106), keeps the last time
// received (type 107) with the local millisecond tick of its arrival, and
// answers a query with that time plus the ticks passed since.
//
// Type 106 carries an action in parameter 1: 0 subscribe, 1 unsubscribe, 2
// send the time once. Type 107 carries the time in parameter 1 as UTF-16
// text in the ISO 8601 basic form ("20240102T030405", with ".ffffff" when the
// fraction is not zero).
//
// While the clock knows no time, a query asks the network side for it once
// (action 2), at most once in 120 s however often it is queried. The spacing
// runs on the same monotonic tick as the clock, so that a wall clock set back
// cannot silence the requests.
//
// Nothing is sent without a send function or while the ready predicate says
// no; the endpoint subscribes the clock again whenever its channel connects.
// The destructor unsubscribes. Queries come from any thread; the keeper and
// the request time each have their own mutex, and sends run outside both.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/DurationClock_Darwin.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/RouterTimeKeeper.h"
#include "ipc/ClientEndpointCollaborators.h"

namespace oxinterprocessbase {

class IpcRouterClock final : public IIpcRouterClock,
                             public oxclientbase::IOXBaseClock,
                             public std::enable_shared_from_this<IpcRouterClock> {
 public:
  static constexpr std::uint8_t kSubscribeType = 106;
  static constexpr std::uint8_t kRouterTimeType = 107;
  static constexpr std::uint32_t kActionSubscribe = 0;
  static constexpr std::uint32_t kActionUnsubscribe = 1;
  static constexpr std::uint32_t kActionSendOnce = 2;
  static constexpr std::uint64_t kMinRequestIntervalMilliseconds = 120000;

  // `ticks` is the millisecond tick source (the platform's duration clock when null).
  IpcRouterClock(RouterClockSendFunction send, RouterClockReadyFunction ready,
                 std::shared_ptr<oxclientbase::IDurationTimer> ticks = nullptr);
  // Unsubscribes.
  ~IpcRouterClock() override;
  IpcRouterClock(const IpcRouterClock&) = delete;
  IpcRouterClock& operator=(const IpcRouterClock&) = delete;

  // IOXBaseClock: the router time now; while none is known, Resynchronize
  // and not_a_date_time.
  boost::posix_time::ptime GetRouterTime() override;
  // Forgets the time and asks for it (subject to the spacing).
  void Resynchronize();

  // Type 106 with action 0, 1 or 2 (the last unless it is too soon).
  void Subscribe() override;
  void Unsubscribe();
  void RequestRouterTime();
  // A type 107.
  void ReceviedRouterTime(const ChannelCommandPtr& command) override;

  // True when a single request went out less than 120 s ago; otherwise
  // records now as the time of the request.
  bool IsRequestTooSoon();

 private:
  void SendAction(std::uint32_t action);

  const RouterClockSendFunction m_send;
  const RouterClockReadyFunction m_ready;
  const std::shared_ptr<oxclientbase::IDurationTimer> m_ticks;
  oxhelper::RouterTimeKeeper m_keeper;

  std::mutex m_requestMutex;
  std::optional<std::uint64_t> m_lastRequestTick;
};

}  // namespace oxinterprocessbase
