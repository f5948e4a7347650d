#pragma once
// The device's receiver of the Wi-Fi configuration module: the document's
// configurations become profiles through the Wi-Fi payload builder
// (WifiPayloadContent) and are queued for the device's browser. One
// process-wide instance, kept for the life of the process; it holds no state.

#include <cstdint>
#include <memory>
#include <string>

#include "remotesupport/configuration/CConfigurationReceiverBaseiOS.h"
#include "remotesupport/configuration/IConfigurationReceiver_Server.h"

namespace oxremotesupport {

class CWifiConfigurationReceiver_ServeriOS : public IWifiConfigurationReceiver_Server,
                                             public CConfigurationReceiverBaseiOS {
 public:
  static std::shared_ptr<CWifiConfigurationReceiver_ServeriOS> GetInstance();

  std::int32_t AddConfiguration(const std::wstring& document, const std::wstring& identifier,
                                const std::wstring& partnerName, std::int32_t session) override;
};

}  // namespace oxremotesupport
