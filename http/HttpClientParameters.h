#pragma once
// The parameters of an HTTP client (HttpClient::Parameters). Every field but
// the request's time-out and redirect limit applies to all requests of the
// client, as it is when an attempt starts.

#include "core/runtime/ProxyOptions.h"
#include "http/HttpRequestParameters.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace oxhttp {

struct HttpClientParameters {
  // For every request that has no parameters of its own.
  HttpRequestParameters request;
  // Connection time-out, in whole seconds; 0 (or not-a-date-time) is the library's default.
  boost::posix_time::time_duration connectTimeout = boost::posix_time::seconds(6);
  // Requests of the client that may run at once; 0 is no limit.
  std::int32_t maxRunningRequests = 2;
  // Files of the client's certificate and key, and of the certificate
  // authorities to trust; each used only when not empty (without a CA file
  // the library's default bundle is trusted).
  std::string clientCertificateFile;
  std::string clientKeyFile;
  std::string caFile;
  bool verifyPeer = true;
  // False switches revocation checks off.
  bool checkRevocation = false;
  // The library's own account of each transfer into the log (level 70).
  bool verboseLogging = false;
  // Host names resolve to IPv4 addresses only.
  bool ipv4Only = false;
  // The proxy every connection of the client goes through; none: straight to
  // the server, whatever the environment names.
  std::optional<oxhelper::ProxyOptions> proxy;
};

}  // namespace oxhttp
