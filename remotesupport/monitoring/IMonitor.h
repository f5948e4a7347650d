#pragma once
// A monitor measures one thing of the device and hands each value to the
// observer that embeds it. It is stopped (run state 0) or running (1):
// StartMonitor moves 0 to 1 and calls DoStart, StopMonitor 1 to 0 and calls
// DoStop; a call in the wrong state is logged at level 400 ("Start Monitor
// failed. Reason: not stopped", "Stop Monitor failed. Reason: not Running")
// and changes nothing. The run state may be read from any thread (the
// Monitoring Thread's samples look at it); start and stop come from the
// observer's owner, one call at a time.
#include <atomic>
#include <cstdint>

namespace oxremotesupport {

class IMonitor {
 public:
  IMonitor() = default;
  virtual ~IMonitor() = default;
  IMonitor(const IMonitor&) = delete;
  IMonitor& operator=(const IMonitor&) = delete;

  void StartMonitor();
  void StopMonitor();
  bool IsStopped() const;

 protected:
  virtual void DoStart() = 0;
  virtual void DoStop() = 0;

 private:
  std::atomic<std::int32_t> m_runState{0};
};

}  // namespace oxremotesupport
