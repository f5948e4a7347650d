#pragma once
// What the mobile-configuration module server hands a finished profile to:
// the receiver queues it for the device's browser and sends the user to the
// install page.
//
// Threads: called on the session's strand.

#include <cstdint>
#include <string>

namespace oxremotesupport {

class IMobileConfigurationReceiver_Server {
 public:
  virtual ~IMobileConfigurationReceiver_Server() = default;

  // The profile's bytes, the supporter's identifier and the session it came
  // in (whose budget it is charged to): 1 when the profile was queued, else 0.
  virtual std::int32_t AddMobileConfiguration(const std::string& profile, const std::wstring& identifier,
                                              std::int32_t session) = 0;
};

}  // namespace oxremotesupport
