#pragma once
// A monitor that samples every interval (seconds; each concrete monitor sets
// its own in its constructor).
#include <atomic>

#include "remotesupport/monitoring/IMonitor.h"

namespace oxremotesupport {

class IPeriodicMonitor : public IMonitor {
 public:
  virtual void SetInterval(double seconds);
  virtual double GetInterval() const;

 private:
  std::atomic<double> m_interval{0.0};
};

}  // namespace oxremotesupport
