/*
 * Completes a login's set of collaborators with the process's own objects and leaves what the
 * caller supplied as it is. The channel is settled before the confirmation makers, because their
 * defaults capture it: a caller's own channel then carries the questions too. Sockets, the secure
 * network and the confirmations are filled as functions that run when called, while the channel,
 * the settings and the timer service are fetched at once.
 */
#include "authentication/LoginCollaborators.h"

#include "authentication/AccessRequestDescription.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/IpcConnectionWarning.h"
#include "authentication/IpcMsgBoxUserConfirmation.h"
#include "authentication/IpcRemoteSupportConfirmation.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/EditionFeatures.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/INetworkSideChannel.h"
#include "ipc/SecureNetwork.h"

namespace oxshared {

LoginCollaborators LoginCollaborators::WithProductDefaults() const {
  // Filled in a copy, so the caller's set keeps its empty members.
  LoginCollaborators filled = *this;
  if (!filled.channel) filled.channel = GetProcessNetworkSideChannel();
  if (!filled.socketMaker) {
    // Captures nothing: the session ID comes with the call, so one maker serves different
    // sessions.
    filled.socketMaker = [](std::int32_t sessionId) -> std::shared_ptr<CGeneralSocket> {
      return CPseudoSocket::GetOrCreate(sessionId);
    };
  }
  if (!filled.clientSettings) filled.clientSettings = oxclientbase::GetClientSettingsInstance();
  if (!filled.userSettings) filled.userSettings = UserSettingsInstance.Get();
  if (!filled.timerService) filled.timerService = &oxhelper::GetIOService();
  if (!filled.editionUsesBlackWhiteList) filled.editionUsesBlackWhiteList = [] { return oxhelper::EditionUsesBlackWhiteList(); };
  if (!filled.secureNetwork) {
    filled.secureNetwork = []() -> std::shared_ptr<oxencrypt::ISecureNetwork> {
      return oxinterprocessbase::SecureNetwork::GetInstance();
    };
  }
  // The questions go where the login's other commands to the GUI go.
  const std::shared_ptr<INetworkSideChannel> channel = filled.channel;
  if (!filled.remoteSupportConfirmation) {
    // The channel is captured by value, so the maker shares its ownership and does not depend on
    // the set it was made in.
    filled.remoteSupportConfirmation = [channel](const std::wstring& partnerText) -> Confirmation {
      return IpcRemoteSupportConfirmation::Create(partnerText, channel);
    };
  }
  if (!filled.messageBoxConfirmation) {
    // The description is built from the request at each call; the endpoint value is not used.
    filled.messageBoxConfirmation = [channel](std::int32_t accessKind, const AccessRequestInputs& request,
                                              std::uint32_t) -> Confirmation {
      return IpcMsgBoxUserConfirmation::Create(static_cast<std::uint32_t>(accessKind),
                                               BuildAccessRequestDescription(request), channel);
    };
  }
  if (!filled.connectionWarning) {
    filled.connectionWarning = [channel](std::uint32_t) -> Confirmation { return IpcConnectionWarning::Create(channel); };
  }
  return filled;
}

}  // namespace oxshared
