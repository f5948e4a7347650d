#pragma once
// What the client's change signal reports (HttpClient::Change).

#include <cstdint>

namespace oxhttp {

enum class HttpClientChange : std::int32_t {
  // A request had to wait in the queue for a running slot.
  RequestQueued = 0,
  // A request was taken out of the queue for a slot.
  RequestDequeued = 1,
};

}  // namespace oxhttp
