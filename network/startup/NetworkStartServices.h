#pragma once
// The network start's wiring: the implementations that the start registers in
// the seams of the hub, the machine settings, the logger and the master
// requests, made over the network side's own objects, and their removal at
// the stop.

#include <memory>

#include "core/runtime/ILoggerSettings.h"
#include "core/settings/IMachineSettingsServices.h"
#include "ipc/HubCollaborators.h"
#include "network/master/NetworkStartValues.h"

namespace oxnetwork {

// The hub's collaborators that the start provides (online control, keep-alive
// client, master sends and requests, secure-network sends, router-time
// subscriptions, proxy configuration, online notifications, the
// instant-support registrations), plus
// those of the start parts' addHubCollaborators.
HubCollaborators MakeHubCollaborators();
// Starts and stops the keep-alive through the transition chain; reconnects
// the process-wide keep-alive client.
std::shared_ptr<IKeepAliveControl> MakeChainKeepAliveControl();
// The logger's view of the process-wide machine identifier (empty texts while
// there is none).
std::shared_ptr<oxhelper::ILoggerMachineIdentifier> MakeLoggerMachineIdentifier();
// Active keep-alive connections from the network counters (gauge 0); no
// record of keep-alive errors is kept yet, so the last error is empty.
std::shared_ptr<ISessionStatisticsRecord> MakeSessionStatisticsRecord();
// Makes the keep-alive client with its network watchdog and installs it, with
// its channel, as the process-wide client.
void CreateKeepAliveClientOfNetwork();
// Empties the seams the start filled (hub, master encryption, keep-alive
// control, session statistics record).
void ReleaseRegistrationsOfNetwork();

}  // namespace oxnetwork
