/*
 * Queues a finished profile for installation; unlike the Wi-Fi, e-mail and Exchange receivers it
 * parses no document and runs no payload builder.
 */
#include "remotesupport/configuration/CMobileConfigurationReceiver_ServeriOS.h"

#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"

namespace oxremotesupport {

std::shared_ptr<CMobileConfigurationReceiver_ServeriOS> CMobileConfigurationReceiver_ServeriOS::GetInstance() {
  static const std::shared_ptr<CMobileConfigurationReceiver_ServeriOS> instance =
      std::make_shared<CMobileConfigurationReceiver_ServeriOS>();
  return instance;
}

std::int32_t CMobileConfigurationReceiver_ServeriOS::AddMobileConfiguration(const std::string& profile,
                                                                            const std::wstring& identifier,
                                                                            std::int32_t session) {
  if (profile.empty()) return 0;
  // Comes before the install request below, which needs the web server running. It is called for
  // each non-empty profile, so start() has to cope with a server that already runs.
  HttpServer::getInstance()->start();
  const std::shared_ptr<MobileConfigManager> store = MobileConfigManager::getInstance();
  const bool queued = store->addMobileConfigFile(profile, identifier, session);
  // Runs even when the store refused this profile, so that those already waiting can still be
  // offered.
  store->TryInstallConfigs();
  return queued ? 1 : 0;
}

}  // namespace oxremotesupport
