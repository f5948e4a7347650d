#include "app/sessions/ISessionManager.h"

namespace oxsessionmanagement {

IIncomingSession::~IIncomingSession() = default;
IIncomingSessionEntry::~IIncomingSessionEntry() = default;
ISessionManager::~ISessionManager() = default;

}  // namespace oxsessionmanagement
