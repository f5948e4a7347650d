/*
 * Keeps a run loop turning on a thread of its own, so that a watchdog's reachability has a loop to
 * be registered on, and ends it on request.
 */
#include "network/connectivity/NetWatchdogThread.h"

#include "network/connectivity/CNetwatchDogDarwin.h"
#include "platform/RunLoop.h"

#include <utility>

namespace oxnetwork {

namespace {

// Long enough that the run loop's port-like timer costs nothing; it only
// keeps the loop from running out of sources.
constexpr double kNetWatchdogThreadIdleSeconds = 3600.0;

}  // namespace

NetWatchdogThread::NetWatchdogThread(std::weak_ptr<CNetwatchDogDarwin> netwatchDogDarwinWeak)
    : m_netwatchDogDarwinWeak(std::move(netwatchDogDarwinWeak)) {}

NetWatchdogThread::~NetWatchdogThread() { cancel(); }

void NetWatchdogThread::main() {
  m_threadId = std::this_thread::get_id();
  setCurrentThreadName(kThreadName);
  const std::shared_ptr<oxplatform::RunLoop> loop = runLoop();
  auto idle = std::make_shared<oxplatform::RunLoopTimer>(kNetWatchdogThreadIdleSeconds, [] {});
  loop->AddTimer(idle);
  // The strong reference lasts only for the registration; held during the loop below, it would
  // keep the watchdog alive as long as the thread.
  if (const std::shared_ptr<CNetwatchDogDarwin> watchdog = m_netwatchDogDarwinWeak.lock()) {
    watchdog->RegisterReachability(loop);
  }
  while (!isCancelled()) loop->RunInDefaultMode(kNetWatchdogThreadIdleSeconds);
  idle->Invalidate();
}

void NetWatchdogThread::stop() {
  // Cancelled before the loop is stopped: main tests the flag each time a run returns, and in the
  // other order it could enter another run of up to 3600 seconds.
  cancel();
  runLoop()->Stop();
  if (!IsCurrentThread() && isExecuting()) waitUntilFinished(kStopWaitLimit);
}

bool NetWatchdogThread::IsCurrentThread() const { return m_threadId.load() == std::this_thread::get_id(); }

}  // namespace oxnetwork
