#pragma once
// Reachability of the IPv4 default route (the address 0.0.0.0): the flags say
// whether a default route is up (reachable) and whether a connection would
// first have to be brought up (connection required; never on Linux, whose
// routes need nothing dialled). The reachability object is scheduled on a run
// loop; from there it reads the route table at once, reports that first
// reading, then reads it again every poll interval and reports the flags only
// when they changed. A route table that cannot be read gives no reading and
// no report.
//
// Tests never follow the machine's route: InjectFlags replaces the readings
// of every object in the process (those alive and those made later) until it
// is called with no flags, and makes each scheduled object read at once.
//
// Threads: the callback runs on the run loop's thread. Unschedule (also done
// by the destructor) may be called from any thread; once it has returned on
// the loop's own thread the callback is not called again, and from another
// thread no call starts after it returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/UserDefaults.h"

namespace oxplatform {

class RunLoop;
class RunLoopTimer;

// Bits of the reachability flags.
inline constexpr std::uint32_t kReachabilityFlagReachable = 1u << 1;
inline constexpr std::uint32_t kReachabilityFlagConnectionRequired = 1u << 2;

// The flags of a route table in the text form of /proc/net/route (a header
// line, then one line per route: interface, destination, gateway, flags, ...,
// mask, in hexadecimal): reachable when an IPv4 default route (destination and
// mask 0) is up. Empty when the text is not such a table.
std::optional<std::uint32_t> ReachabilityFlagsFromRouteTable(std::string_view text);

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
 public:
  using Callback = std::function<void(std::uint32_t flags)>;
  // The route reader: the current flags, empty when they cannot be read.
  using Reader = std::function<std::optional<std::uint32_t>()>;

  static constexpr double kPollIntervalSeconds = 2.0;
  // The largest route table read.
  static constexpr std::size_t kMaxRouteTableBytes = 1 << 20;

  // The default route of the machine (unless flags are injected); an empty
  // reader reads /proc/net/route.
  static std::shared_ptr<NetworkReachability> CreateForDefaultRoute(Reader reader = {});
  ~NetworkReachability();
  NetworkReachability(const NetworkReachability&) = delete;
  NetworkReachability& operator=(const NetworkReachability&) = delete;

  // The flags read now, scheduled or not (injected ones while tests set
  // them); empty when they cannot be read.
  std::optional<std::uint32_t> GetFlags() const;
  // Replaces the callback (an empty one stops the reports).
  void SetCallback(Callback callback);
  // Starts reading on the loop (the calling thread's loop when none is given);
  // false when it is scheduled already.
  bool ScheduleWithRunLoop(std::shared_ptr<RunLoop> loop);
  void Unschedule();

  // Tests: the flags every object reports instead of the route; empty returns
  // to the route.
  static void InjectFlags(std::optional<std::uint32_t> flags);

 private:
  explicit NetworkReachability(Reader reader);
  // On the loop's thread.
  void ReadAndReport();
  std::optional<std::uint32_t> Read() const;

  const Reader m_reader;
  std::mutex m_mutex;
  Callback m_callback;
  std::shared_ptr<RunLoop> m_loop;
  std::shared_ptr<RunLoopTimer> m_timer;
  std::optional<std::uint32_t> m_lastReported;
  // The report in flight on the loop's thread, which Unschedule waits for.
  ObserverCalls m_calls;
};

}  // namespace oxplatform
