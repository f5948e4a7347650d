#pragma once
// The threads the process keeps for its own work. The monitor thread runs
// the device monitors' sampling: one worker thread with its run loop, started
// on first use and kept for the life of the process (a block that throws is
// logged and the thread goes on).

#include <memory>

class OXWorkerThread;

namespace oxhelper {

class ThreadManageriOS {
 public:
  static std::shared_ptr<OXWorkerThread> getInstanceOfMonitorThread();
};

}  // namespace oxhelper
