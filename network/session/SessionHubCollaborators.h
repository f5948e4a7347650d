#pragma once
// The command-channel hub's view of the session table, the operating-system
// session control, the terminal server and the connection guard: fills those
// four members of the hub's collaborators from a session-information manager
// (its terminal server and OS session control) and a connection-guard table.

#include <memory>

#include "ipc/HubCollaborators.h"

namespace oxnetwork {

class CConnectionGuard;
class OXSessionInformationManager;

// The process's manager and guard when null.
void AddSessionCollaborators(HubCollaborators& collaborators,
                             std::shared_ptr<OXSessionInformationManager> manager = nullptr,
                             std::shared_ptr<CConnectionGuard> guard = nullptr);

}  // namespace oxnetwork
