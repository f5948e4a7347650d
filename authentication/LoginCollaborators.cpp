#include "authentication/LoginCollaborators.h"

#include "authentication/IUserConfirmationHandler.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/EditionFeatures.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/INetworkSideChannel.h"

namespace oxshared {
namespace {

// A question nobody can ask yet: answered as not answered.
class UnansweredConfirmation : public oxauthentication::IUserConfirmationHandler {
 public:
  void Run(Callback callback) override { callback(Result::Error); }
  void Cancel() override {}
};

}  // namespace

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
  if (!filled.remoteSupportConfirmation) {
    filled.remoteSupportConfirmation = [](const std::wstring&) -> Confirmation {
      return std::make_shared<UnansweredConfirmation>();
    };
  }
  if (!filled.messageBoxConfirmation) {
    filled.messageBoxConfirmation = [](std::int32_t, const std::wstring&, std::uint32_t) -> Confirmation {
      return std::make_shared<UnansweredConfirmation>();
    };
  }
  if (!filled.connectionWarning) {
    filled.connectionWarning = [](std::uint32_t) -> Confirmation { return std::make_shared<UnansweredConfirmation>(); };
  }
  return filled;
}

}  // namespace oxshared
