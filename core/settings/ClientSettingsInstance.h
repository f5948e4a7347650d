#pragma once
// The process-wide client settings: empty from process start until the network
// start-up installs its settings object, and again after shutdown empties it.
// Readers copy the pointer and do nothing when it is empty. Safe from any
// thread.

#include <memory>

namespace oxclientbase {

class ClientSettings;

// A copy of the installed pointer (empty when none is installed).
std::shared_ptr<ClientSettings> GetClientSettingsInstance();
// Installs a settings object, replacing an earlier one; empty uninstalls.
void SetClientSettingsInstance(std::shared_ptr<ClientSettings> settings);

}  // namespace oxclientbase
