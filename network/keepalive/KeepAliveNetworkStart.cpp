/*
 * Creates and releases the process-wide keep-alive client with its channel, and publishes the
 * handler services and the settings' control adapter. Creation installs the client first and the
 * channel second; release stops the client, then undoes both in reverse.
 */
#include "network/keepalive/KeepAliveNetworkStart.h"

#include "core/settings/IMachineSettingsServices.h"
#include "network/keepalive/CKeepAliveChannelClient.h"

#include <utility>

namespace oxnetwork {

namespace {

// Null both when no client is installed and when the installed one is of another class; the
// callers here treat the two alike.
std::shared_ptr<CKeepAliveClientClient> KeepAliveNetworkStartClient() {
  return std::dynamic_pointer_cast<CKeepAliveClientClient>(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
}

// Holds no client: each call looks up the current one, so an adapter stays usable after the client
// is released and another is created.
class KeepAliveControlAdapter final : public IKeepAliveControl {
 public:
  void StartKeepAlive() override {
    if (std::shared_ptr<CKeepAliveClientClient> client = KeepAliveNetworkStartClient()) client->StartKeepAlive();
  }
  void StopKeepAlive() override {
    if (std::shared_ptr<CKeepAliveClientClient> client = KeepAliveNetworkStartClient()) client->StopKeepAlive();
  }
  void DoReconnect() override {
    if (std::shared_ptr<CKeepAliveClientClient> client = KeepAliveNetworkStartClient()) client->DoReconnect(true);
  }
};

}  // namespace

std::shared_ptr<CKeepAliveClientClient> CreateKeepAliveClient(KeepAliveClientClientCollaborators collaborators) {
  auto client = std::make_shared<CKeepAliveClientClient>(std::move(collaborators));
  // The client goes in first because the channel is made over the process-wide instance.
  Oxbrindle_ClientFunctions::CKeepAliveClient::SetInstance(client);
  Oxbrindle_ClientFunctions::CKeepAliveChannelClient::Create();
  return client;
}

void ReleaseKeepAliveClient() {
  std::shared_ptr<CKeepAliveClientClient> client = KeepAliveNetworkStartClient();
  if (!client) return;
  client->StopKeepAlive();
  // Stopping is only posted to the client's strand, so the wait lets it take effect before the
  // channel and the client are removed. The local pointer keeps the client alive until this
  // function returns.
  client->WaitUntilStopped();
  Oxbrindle_ClientFunctions::CKeepAliveChannelClient::Release();
  Oxbrindle_ClientFunctions::CKeepAliveClient::ReleaseInstance();
}

std::shared_ptr<KeepAliveHandlerServices> RegisterKeepAliveHandlerServices(
    std::shared_ptr<IInterProcessHub> hub, KeepAliveHandlerServices::PassiveSessionStarter createPassiveSession,
    std::shared_ptr<oxclientbase::CTimedCallback> timedCallbacks) {
  auto services = std::make_shared<KeepAliveHandlerServices>();
  services->hub = std::move(hub);
  services->createPassiveSession = std::move(createPassiveSession);
  services->timedCallbacks = std::move(timedCallbacks);
  // Published only once the fields are filled, so a handler does not find a half-set record. The
  // caller gets the same object, not a copy.
  SetKeepAliveHandlerServices(services);
  return services;
}

std::shared_ptr<IKeepAliveControl> MakeKeepAliveControl() { return std::make_shared<KeepAliveControlAdapter>(); }

void RegisterKeepAliveControl() { SetKeepAliveControl(MakeKeepAliveControl()); }

}  // namespace oxnetwork
