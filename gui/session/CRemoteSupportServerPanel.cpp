/*
 * Turns the hub's state changes for one session into a close of the panel, and passes the user's
 * wish to end the session on to the entry. Making a panel takes two steps, the constructor and
 * then Wire, because shared_from_this works only once a shared pointer owns the object.
 * HandleEvent asks the entry for its ID at each event and leaves the taking down to the derived
 * class's Close.
 */
#include "gui/session/CRemoteSupportServerPanel.h"

#include <optional>
#include <utility>

#include "app/sessions/ISessionManager.h"
#include "core/runtime/MainThreadCall.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "gui/session/TypedEventProperty.h"

namespace oxgui {

CRemoteSupportServerPanel::CRemoteSupportServerPanel(std::weak_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
                                                     std::shared_ptr<oxshared::CEventHub> hub)
    : oxshared::IEventHandler(std::move(hub)), m_entry(std::move(entry)) {}

CRemoteSupportServerPanel::~CRemoteSupportServerPanel() = default;

void CRemoteSupportServerPanel::Wire() {
  // Comes before the registration, so that no state change can reach the panel while its chat
  // window is still missing.
  CreateChatWindow();
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    hub->RegisterEvent(oxshared::EventStatefulSessionStateChanged, shared_from_this());
  }
}

void CRemoteSupportServerPanel::HandleEvent(oxshared::eEventType type,
                                            std::shared_ptr<oxshared::CEventProperties> properties) {
  if (type != oxshared::EventStatefulSessionStateChanged || !properties) return;
  using Int = oxshared::CEventValueInt;
  const std::int32_t own = GetSessionId();
  // The test for kNoSession comes first: an event carrying -1 would otherwise match a panel whose
  // entry has gone.
  if (own == kNoSession || TypedEventProperty<Int>(*properties, oxshared::EventParam::SessionId) != own) return;
  const std::optional<std::int32_t> state =
      TypedEventProperty<Int>(*properties, oxshared::EventParam::StatefulSessionState);
  // A session that reports 8, 16 and 32 in turn asks for three closes, so Close has to bear
  // repeated calls. An empty state equals none of them.
  if (state == kStateTeardown || state == kStateTeardownDone || state == kStateEnded) CloseOnMainThread();
}

std::int32_t CRemoteSupportServerPanel::GetSessionId() const {
  const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> entry = m_entry.lock();
  return entry ? entry->GetSessionID() : kNoSession;
}

void CRemoteSupportServerPanel::CloseOnMainThread() {
  oxshared::MainThreadCall::Dispatch([self = shared_from_this()] { self->Close(); });
}

void CRemoteSupportServerPanel::EndSession() {
  if (const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> entry = m_entry.lock()) entry->End(kEndByUser);
}

}  // namespace oxgui
