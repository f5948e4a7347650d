#pragma once
// The screen facts a session reports about this device; each answer may be
// absent.

#include <cstdint>
#include <optional>
#include <utility>

namespace oxbasesession {

class ISendInfoScreenResolutionClientConnector {
 public:
  // Width and height.
  using Resolution = std::pair<std::int32_t, std::int32_t>;

  virtual ~ISendInfoScreenResolutionClientConnector() = default;
  virtual std::optional<Resolution> GetCurrentResolution() const = 0;
  virtual std::optional<Resolution> GetMaximumResolution() const = 0;
  // Percent.
  virtual std::optional<std::int32_t> GetScaling() const = 0;
  virtual std::optional<std::int32_t> GetMonitorCount() const = 0;
};

}  // namespace oxbasesession
