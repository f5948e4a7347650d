#pragma once
// This device's screen facts for a session: no current resolution, a
// maximum of 0 by 0, scaling 100 percent, no monitor count.

#include "app/sessions/ISendInfoScreenResolutionClientConnector.h"

namespace oxapplication {

class SendInfoScreenResolutionClientConnector : public oxbasesession::ISendInfoScreenResolutionClientConnector {
 public:
  static constexpr std::int32_t kScalingPercent = 100;

  SendInfoScreenResolutionClientConnector() = default;
  SendInfoScreenResolutionClientConnector(const SendInfoScreenResolutionClientConnector&) = delete;
  SendInfoScreenResolutionClientConnector& operator=(const SendInfoScreenResolutionClientConnector&) = delete;

  std::optional<Resolution> GetCurrentResolution() const override { return std::nullopt; }
  std::optional<Resolution> GetMaximumResolution() const override { return Resolution{0, 0}; }
  std::optional<std::int32_t> GetScaling() const override { return kScalingPercent; }
  std::optional<std::int32_t> GetMonitorCount() const override { return std::nullopt; }
};

}  // namespace oxapplication
