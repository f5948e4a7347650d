#pragma once
// The mobile-configuration module's answer to the supporter, as the user
// interface may send it.

#include <cstdint>
#include <string>

namespace oxremotesupport {

class IMobileConfigurationUISender_Server {
 public:
  virtual ~IMobileConfigurationUISender_Server() = default;
  // RS 56 {1: result (1 queued, 2 refused), 4: the profile's identifier}.
  virtual void SendMobileConfigurationResponse(std::int32_t result, const std::wstring& identifier) = 0;
};

}  // namespace oxremotesupport
