#pragma once
// The tunnel's HTTP client over the product's HTTP client (oxhttp): one
// request per derived client, the body pieces copied before they are handed
// on, and no retries (the tunnel's own packet numbers repeat a request).

#include "http/HttpClient.h"
#include "transport/connection/ITunnelHttpClient.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>

namespace oxasiolib {

class TunnelHttpClient : public ITunnelHttpClient {
 public:
  // The client's requests run at most two at once (one din, one dout).
  static constexpr int kMaxRunningRequests = 2;

  TunnelHttpClient(boost::asio::io_context& io, const oxhttp::HttpClientParameters& parameters);

  std::shared_ptr<ITunnelHttpRequest> CreateDerived(
      std::optional<boost::posix_time::time_duration> transferTimeout) override;
  void SetProxyOptions(const oxhelper::ProxyOptions& proxy) override;
  void CancelAll() override;
  void ResumePaused() override;

 private:
  oxhttp::HttpClient m_client;
};

}  // namespace oxasiolib
