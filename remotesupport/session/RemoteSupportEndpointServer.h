#pragma once
// The server endpoint of an incoming remote-support session. It lives on the
// remote-support session's strand. Unlike the plain server endpoint it does
// not read the session's socket: the remote-support session reads it. Start
// lets the remote-support session follow its participant manager and the
// hub, and starts the manager's synchronisation; Init starts the
// file-transfer feature (its data transceivers for this side) unless the
// session only sends files; EndSession first has the remote-support session
// take its leave of the partner (teardown, end) and then ends the session as
// the plain endpoint does, so that the partner sees both before the socket
// goes.
//
// Threads: Start, Init's feature start and EndSession's work run on the
// strand (at once when called there, else posted, holding the endpoint).
// EndSessionReported tells when its posted work has run, for an owner that
// must wait for it (bounded) before the service stops.

#include <cstdint>
#include <future>
#include <memory>

#include "app/sessions/BaseSessionEndpointServer.h"
#include "remotesupport/session/IRemoteSupportEndpointServer.h"

namespace oxremotesupportsession {

class RemoteSupportSession;

class RemoteSupportEndpointServer : public oxbasesession::BaseSessionEndpointServer,
                                    public IRemoteSupportEndpointServer {
 public:
  // The teardown value sent when this side ends the session.
  static constexpr std::int32_t kTeardownReason = 0;

  // An initialised endpoint owned by a shared pointer; empty without a
  // session or its remote-support session.
  static std::shared_ptr<RemoteSupportEndpointServer> Create(
      std::shared_ptr<RemoteSupportSession> session, std::shared_ptr<oxhelper::ISettings> settings,
      std::weak_ptr<oxshared::INetworkSideChannel> ipcSender,
      oxbasesession::ServerEndpointCollaborators collaborators = {});

  // For Create.
  RemoteSupportEndpointServer(std::shared_ptr<RemoteSupportSession> session, std::shared_ptr<oxhelper::ISettings> settings,
                              std::weak_ptr<oxshared::INetworkSideChannel> ipcSender,
                              oxbasesession::ServerEndpointCollaborators collaborators);
  ~RemoteSupportEndpointServer() override;

  void Init() override;
  void Start() override;
  void EndSession(std::int32_t reason) override;
  // EndSession; the future is ready once its work has run on the strand.
  std::shared_future<void> EndSessionReported(std::int32_t reason);

  std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> GetRemoteSupportSession() const override;
  std::shared_ptr<RemoteSupportSession> GetRemoteSupportBaseSession() const { return m_session; }

 private:
  const std::shared_ptr<RemoteSupportSession> m_session;
};

}  // namespace oxremotesupportsession
