/*
 * Passes Wi-Fi configuration documents to the shared AddConfigurationOf, with WifiPayloadContent
 * as the builder.
 */
#include "remotesupport/configuration/CWifiConfigurationReceiver_ServeriOS.h"

#include "remotesupport/configuration/WifiPayloadContent.h"

namespace oxremotesupport {

std::shared_ptr<CWifiConfigurationReceiver_ServeriOS> CWifiConfigurationReceiver_ServeriOS::GetInstance() {
  static const std::shared_ptr<CWifiConfigurationReceiver_ServeriOS> instance =
      std::make_shared<CWifiConfigurationReceiver_ServeriOS>();
  return instance;
}

std::int32_t CWifiConfigurationReceiver_ServeriOS::AddConfiguration(const std::wstring& document,
                                                                    const std::wstring& identifier,
                                                                    const std::wstring& partnerName, std::int32_t session) {
  // A module whose constants set the wifi flag answers an empty document with 2 itself, so none
  // arrives here from it. The session is -1 when the module has none.
  return AddConfigurationOf<WifiPayloadContent>(
      document, identifier, partnerName, session, [](const WifiPayloadContent& builder) { return builder.GetWifiConfig(); });
}

}  // namespace oxremotesupport
