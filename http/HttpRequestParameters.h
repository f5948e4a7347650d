#pragma once
// Time-out, retry and redirect settings of a request (HttpRequest::Parameters):
// given per request, or taken from the client's parameters.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>

namespace oxhttp {

struct HttpRequestParameters {
  // Delay before another attempt while the request is younger than fastRetryPeriod.
  boost::posix_time::time_duration retryDelay = boost::posix_time::seconds(10);
  // Delay before another attempt once the request is at least fastRetryPeriod old.
  boost::posix_time::time_duration slowRetryDelay = boost::posix_time::seconds(60);
  // Limit of a whole transfer, in whole seconds; 0 (or not-a-date-time) is none.
  boost::posix_time::time_duration transferTimeout = boost::posix_time::seconds(15);
  // Another attempt is offered only while the request is younger than this;
  // 0 or not-a-date-time: never.
  boost::posix_time::time_duration retryWindow = boost::posix_time::seconds(0);
  // Age up to which retryDelay applies.
  boost::posix_time::time_duration fastRetryPeriod = boost::posix_time::seconds(120);
  // 0: redirects are not followed; any other value: up to that many are.
  std::int32_t maxRedirects = 0;
};

}  // namespace oxhttp
