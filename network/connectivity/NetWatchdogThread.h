#pragma once
// The network watchdog's own thread: named "NetWatchdogThread", it registers
// the reachability of the default route on its run loop for the watchdog it
// serves (held weakly) and runs that loop until it is stopped. Stopping waits
// for the thread to end, except on the thread itself, which then ends by
// itself once its current work returns.

#include "platform/PlatformThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace oxnetwork {

class CNetwatchDogDarwin;

class NetWatchdogThread final : public oxplatform::PlatformThread {
 public:
  static constexpr const char* kThreadName = "NetWatchdogThread";
  // The longest wait for the thread to end when it is stopped from another thread.
  static constexpr std::chrono::seconds kStopWaitLimit{10};

  explicit NetWatchdogThread(std::weak_ptr<CNetwatchDogDarwin> netwatchDogDarwinWeak);
  ~NetWatchdogThread() override;

  void main() override;
  // Cancels the thread and stops its run loop.
  void stop();
  bool IsCurrentThread() const;

 private:
  const std::weak_ptr<CNetwatchDogDarwin> m_netwatchDogDarwinWeak;
  std::atomic<std::thread::id> m_threadId{};
};

}  // namespace oxnetwork
