/*
 * Publishes a new machine identifier object first, then moves the one stored "ClientIC" connection
 * over to it, and computes the identifiers last. An exception from that last step therefore leaves
 * the new instance published and connected, and a later call replaces it in the same way.
 */
#include "network/startup/InitializeClientMID.h"

#include "core/settings/CClientMID.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/IIdentitySettings.h"
#include "core/settings/MachineSettings.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace oxnetwork {

namespace {

// The "ClientIC" connection of the published instance.
std::mutex g_clientMIDConnectionMutex;
boost::signals2::connection g_clientMIDConnection;

}  // namespace

void InitializeClientMID() {
  const std::shared_ptr<oxclientbase::ClientSettings> clientSettings = oxclientbase::GetClientSettingsInstance();
  if (!clientSettings) throw std::logic_error("InitializeClientMID: no client settings");
  std::shared_ptr<oxhelper::ISettings> identitySettings = GetGlobalMachineSettings();
  if (!identitySettings) identitySettings = clientSettings;

  const std::shared_ptr<CClientMID> mid =
      CreateClientMID(std::make_shared<oxhelper::IdentitySettingsAdapter>(std::move(identitySettings)));
  oxhelper::MID::SetInstance(mid);
  boost::signals2::connection connection = clientSettings->ConnectIntChanged(
      oxhelper::GlobalSettingsKeys::ClientIC,
      [mid](const std::wstring& name, int value) { mid->OnClientICChanged(name, value); }, 0);
  // The earlier connection is only copied out under the mutex and disconnected after the lock is
  // gone, so no signal code runs while it is held. On the first call it is an empty connection,
  // whose disconnect does nothing.
  boost::signals2::connection replaced;
  {
    std::lock_guard lock(g_clientMIDConnectionMutex);
    replaced = g_clientMIDConnection;
    g_clientMIDConnection = connection;
  }
  // The instance replaced stops following "ClientIC" (and is released with its handler).
  replaced.disconnect();
  mid->Initialize();
}

}  // namespace oxnetwork
