/*
 * Announces an added configuration on the session's event hub; ConfigurationModuleServer calls it
 * after its receiver returned 1 and before it sends the answer.
 */
#include "remotesupport/configuration/ConfigurationAddedEvent.h"

#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

void FireConfigurationAdded(const std::shared_ptr<CRemoteSupportSession>& session, std::string_view textId) {
  // The session may be null, since ReceivedOperation passes on whatever GetSession() gave; it is
  // tested first because GetHub() is called through it.
  if (!session || !session->GetHub()) return;
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetString(oxshared::EventParam::MessageText, oxhelper::LoadLocalizedString(textId));
  properties->SetInt(oxshared::EventParam::SessionId, session->GetSessionID());
  properties->SetInt(oxshared::EventParam::MessageKind, oxshared::RemoteSupportMessageKind::Information);
  session->GetHub()->FireEvent(oxshared::EventRemoteSupportMessage, properties);
}

}  // namespace oxremotesupport
