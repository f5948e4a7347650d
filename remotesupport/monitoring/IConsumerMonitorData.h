#pragma once
// The receiving end of measurements, over the feature group M
// (ProvidedFeatures::ModuleMonitoring or ProvidedFeatures::ModuleProcesses).
#include <cstdint>
#include <memory>

#include "remotesupport/monitoring/IMonitorData.h"

namespace oxremotesupport {

template <typename M>
class IConsumerMonitorData {
 public:
  virtual ~IConsumerMonitorData() = default;
  virtual void ConsumeMonitorData(std::int32_t feature, const std::shared_ptr<IMonitorData>& data) = 0;
};

}  // namespace oxremotesupport
