#pragma once
// The HTTP client as the tunnel's client end uses it: requests derived with a
// transfer time-out of their own, the proxy for the next requests, and the
// client-wide cancel and resume. TunnelHttpClient puts it over the product's
// HTTP client; tests and fuzz targets script it.

#include "core/runtime/ProxyOptions.h"
#include "transport/connection/ITunnelHttpRequest.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <optional>

namespace oxasiolib {

class ITunnelHttpClient {
 public:
  virtual ~ITunnelHttpClient() = default;

  // A new request; a transfer time-out of 0 is none, an empty one the client's default.
  virtual std::shared_ptr<ITunnelHttpRequest> CreateDerived(
      std::optional<boost::posix_time::time_duration> transferTimeout) = 0;
  virtual void SetProxyOptions(const oxhelper::ProxyOptions& proxy) = 0;
  // Cancels every request of the client that has not ended.
  virtual void CancelAll() = 0;
  // Streamed uploads whose read answered Pause are read again.
  virtual void ResumePaused() = 0;
};

}  // namespace oxasiolib
