#pragma once
// What a UDP connection's packet-loss control measures and publishes once a
// second through its carrier to the remote session: the running mean of its
// round-trip samples and its smoothed figure of the partner's bandwidth. The
// remote session hands each record on, with the publishing carrier's type, to
// the function installed on it (the session's network metrics collector).

#include "core/runtime/PlatformDescriptors.h"

#include <cstdint>
#include <functional>

namespace oxasiolib {

struct NetworkMetrics {
  // Microseconds.
  std::uint64_t meanRoundTripTime = 0;
  // Kilobytes per second.
  std::uint64_t partnerBandwidth = 0;

  bool operator==(const NetworkMetrics&) const = default;
};

// Called with each published record and the type of the carrier that published it.
using NetworkMetricsCallback = std::function<void(const NetworkMetrics&, oxhelper::CarrierType)>;

}  // namespace oxasiolib
