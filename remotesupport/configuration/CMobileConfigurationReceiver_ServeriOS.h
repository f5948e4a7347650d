#pragma once
// The device's receiver of the mobile-configuration module: a finished
// profile from the supporter is queued for the device's browser as it came.
// One process-wide instance, kept for the life of the process; it holds no
// state.

#include <cstdint>
#include <memory>
#include <string>

#include "remotesupport/configuration/IMobileConfigurationReceiver_Server.h"

namespace oxremotesupport {

class CMobileConfigurationReceiver_ServeriOS : public IMobileConfigurationReceiver_Server {
 public:
  static std::shared_ptr<CMobileConfigurationReceiver_ServeriOS> GetInstance();

  // An empty profile: 0, the web server not started. Otherwise the server
  // started, the profile queued under the identifier and the install page
  // asked for; 0 when the store refused it (full), else 1.
  std::int32_t AddMobileConfiguration(const std::string& profile, const std::wstring& identifier,
                                      std::int32_t session) override;
};

}  // namespace oxremotesupport
