/*
 * Gives each session interface's virtual destructor its one out-of-line definition, so that
 * deletion through a base pointer links against this unit.
 */
#include "app/sessions/ISessionManager.h"

namespace oxsessionmanagement {

IIncomingSession::~IIncomingSession() = default;
IIncomingSessionEntry::~IIncomingSessionEntry() = default;
IOutgoingSessionEntry::~IOutgoingSessionEntry() = default;
IOutgoingSession::~IOutgoingSession() = default;
ISessionManager::~ISessionManager() = default;

}  // namespace oxsessionmanagement
