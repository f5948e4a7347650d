#pragma once
// The request methods of the HTTP client.

#include <cstdint>

namespace oxhttp {

enum class HttpMethod : std::int32_t {
  Get = 0,
  Delete = 1,
  Post = 2,
  Put = 3,
  // Exists for the transfer options only, which refuse it.
  Connect = 4,
};

}  // namespace oxhttp
