#include "remotesupport/CNudgeModule_Server.h"

#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

CNudgeModule_Server::CNudgeModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                         std::weak_ptr<RSModuleManager_Base> manager,
                                         std::shared_ptr<oxshared::IPlatformNotifications> notifications)
    : RSModule(kModuleType, flagsA, flagsB, std::move(manager)),
      m_notifications(notifications ? std::move(notifications) : oxshared::GetPlatformNotifications()) {}

bool CNudgeModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& given) {
  if (!command || command->GetCommandType() != oxhelper::RSCmdNudge) return false;
  const std::wstring text = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_NUDGE_NOTIFICATION"));
  if (m_notifications) m_notifications->Notify(text, kNotifyFlags);
  const SessionPtr session = given ? given : GetSession();
  if (session && session->GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetString(oxshared::EventParam::MessageText, text);
    properties->SetInt(oxshared::EventParam::SessionId, session->GetSessionID());
    properties->SetInt(oxshared::EventParam::MessageKind, oxshared::RemoteSupportMessageKind::Nudge);
    session->GetHub()->FireEvent(oxshared::EventRemoteSupportMessage, properties);
  }
  return true;
}

}  // namespace oxremotesupport
