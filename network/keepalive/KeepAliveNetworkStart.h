#pragma once
// What the network start registers of the keep-alive side, as calls of their
// own: the process-wide keep-alive client with its channel, the services of
// the keep-alive channel's handler, and the adapter through which the
// machine settings (IKeepAliveControl) reach the client that exists at the
// time of the call.

#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"

#include <memory>

namespace oxnetwork {

class IKeepAliveControl;

// Makes the client (the application's collaborators unless given), installs
// it as the process-wide client and makes the process-wide keep-alive
// channel over it. Does not start it.
std::shared_ptr<CKeepAliveClientClient> CreateKeepAliveClient(KeepAliveClientClientCollaborators collaborators = {});
// Stops the client and waits (bounded) until it stopped, then removes the
// channel and the client. Nothing happens without a client.
void ReleaseKeepAliveClient();

// Registers the handler's services; returns what was registered.
std::shared_ptr<KeepAliveHandlerServices> RegisterKeepAliveHandlerServices(
    std::shared_ptr<IInterProcessHub> hub, KeepAliveHandlerServices::PassiveSessionStarter createPassiveSession,
    std::shared_ptr<oxclientbase::CTimedCallback> timedCallbacks);

// IKeepAliveControl over the process-wide client: start and stop post onto
// its strand, a reconnect forces a new master login; each does nothing while
// there is no client.
std::shared_ptr<IKeepAliveControl> MakeKeepAliveControl();
// SetKeepAliveControl(MakeKeepAliveControl()).
void RegisterKeepAliveControl();

}  // namespace oxnetwork
