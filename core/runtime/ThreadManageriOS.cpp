/*
 * Creates, names and starts one worker thread on the first call. Callers share its ownership, and
 * simultaneous first callers wait in call_once until it has been started.
 */
#include "core/runtime/ThreadManageriOS.h"

#include <mutex>

#include "core/runtime/OXWorkerThread.h"

namespace oxhelper {

std::shared_ptr<OXWorkerThread> ThreadManageriOS::getInstanceOfMonitorThread() {
  static std::once_flag once;
  static std::shared_ptr<OXWorkerThread> thread;
  std::call_once(once, [] {
    OXWorkerThread::LogEscapedExceptions();
    thread = std::make_shared<OXWorkerThread>();
    thread->setThreadName("MonitorThread");
    thread->start();
  });
  return thread;
}

}  // namespace oxhelper
