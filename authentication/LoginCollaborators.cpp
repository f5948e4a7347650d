#include "authentication/LoginCollaborators.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/EditionFeatures.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/INetworkSideChannel.h"

namespace oxshared {

LoginCollaborators LoginCollaborators::WithProductDefaults() const {
  LoginCollaborators filled = *this;
  if (!filled.channel) filled.channel = GetProcessNetworkSideChannel();
  if (!filled.socketMaker) {
    filled.socketMaker = [](std::int32_t sessionId) -> std::shared_ptr<CGeneralSocket> {
      return CPseudoSocket::GetOrCreate(sessionId);
    };
  }
  if (!filled.clientSettings) filled.clientSettings = oxclientbase::GetClientSettingsInstance();
  if (!filled.userSettings) filled.userSettings = UserSettingsInstance.Get();
  if (!filled.timerService) filled.timerService = &oxhelper::GetIOService();
  if (!filled.editionUsesBlackWhiteList) filled.editionUsesBlackWhiteList = [] { return oxhelper::EditionUsesBlackWhiteList(); };
  if (!filled.secureNetwork) filled.secureNetwork = [] { return std::shared_ptr<oxencrypt::ISecureNetwork>(); };
  return filled;
}

}  // namespace oxshared
