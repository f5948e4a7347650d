#pragma once
// The network watchdog over the reachability of the default route: a thread
// of its own (NetWatchdogThread) runs the reachability object; reachable
// without a connection to bring up marks the LAN connected and starts the
// keep-alive, anything else counts as disconnected.

#include "network/connectivity/CNetWatchdog.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace oxplatform {
class NetworkReachability;
class RunLoop;
}  // namespace oxplatform

namespace oxnetwork {

class NetWatchdogThread;

class CNetwatchDogDarwin : public CNetWatchdog {
 public:
  explicit CNetwatchDogDarwin(NetWatchdogCollaborators collaborators);
  // Unschedules the reachability, then stops the thread.
  ~CNetwatchDogDarwin() override;

  void CheckConnectivity(Handler handler) override;

  // Starts the watch thread once.
  void StartWatchThread(const std::weak_ptr<CNetwatchDogDarwin>& self);
  // On the watch thread: the reachability of the default route on its loop.
  void RegisterReachability(const std::shared_ptr<oxplatform::RunLoop>& loop);
  // The reachability flags changed (on the watch thread).
  void ReachabilityChanged(std::uint32_t flags);

 private:
  std::mutex m_platformMutex;
  std::shared_ptr<oxplatform::NetworkReachability> m_reachability;
  std::shared_ptr<NetWatchdogThread> m_thread;
};

}  // namespace oxnetwork
