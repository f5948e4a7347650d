/*
 * Runs the server end of an incoming remote-support session on that session's strand. Create
 * checks its input, constructs the endpoint and initialises it; Start then registers the stream
 * handlers before it asks for the participant synchronisation. Both ways of ending go through
 * EndSessionReported, whose future tells when the work has run. Work queued on the strand holds a
 * shared pointer to the endpoint, so a shared pointer must own it before Start or either end call.
 */
#include "remotesupport/session/RemoteSupportEndpointServer.h"

#include <boost/asio/dispatch.hpp>

#include <utility>
#include <vector>

#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/session/RemoteSupportSession.h"

namespace oxremotesupportsession {

namespace {

// The record the remote-support endpoint gives its base.
std::unique_ptr<oxbasesession::BaseSessionEndpoint::Extension> RemoteSupportExtension() {
  auto extension = std::make_unique<oxbasesession::BaseSessionEndpoint::Extension>();
  extension->first = 1;
  extension->second = 0;
  return extension;
}

}  // namespace

std::shared_ptr<RemoteSupportEndpointServer> RemoteSupportEndpointServer::Create(
    std::shared_ptr<RemoteSupportSession> session, std::shared_ptr<oxhelper::ISettings> settings,
    std::weak_ptr<oxshared::INetworkSideChannel> ipcSender, oxbasesession::ServerEndpointCollaborators collaborators) {
  // Must come before the construction: the constructor reads the strand through both pointers
  // without checking them.
  if (!session || !session->GetRemoteSupportSession()) return nullptr;
  auto endpoint = std::make_shared<RemoteSupportEndpointServer>(std::move(session), std::move(settings),
                                                                std::move(ipcSender), std::move(collaborators));
  endpoint->GetSessionEndpoint()->Init();
  return endpoint;
}

// The base is initialised before m_session, so it gets its copy of the pointer, and the strand is
// read, before the move empties the parameter.
RemoteSupportEndpointServer::RemoteSupportEndpointServer(std::shared_ptr<RemoteSupportSession> session,
                                                         std::shared_ptr<oxhelper::ISettings> settings,
                                                         std::weak_ptr<oxshared::INetworkSideChannel> ipcSender,
                                                         oxbasesession::ServerEndpointCollaborators collaborators)
    : BaseSessionEndpointServer(session->GetRemoteSupportSession()->GetStrand(), session, RemoteSupportExtension(),
                                std::move(settings), std::move(ipcSender), std::move(collaborators)),
      m_session(std::move(session)) {}

RemoteSupportEndpointServer::~RemoteSupportEndpointServer() = default;

void RemoteSupportEndpointServer::Init() {
  BaseSessionEndpointServer::Init();
  const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam();
  // Missing parameters do not count as a send-only session: the transceivers are then still
  // created.
  if (param && param->IsAutomatedSendFileSession()) return;
  if (const std::shared_ptr<oxbasesession::ISessionFeatureFileTransfer> feature = GetFileTransferFeature()) {
    // The classical file transfer and the clipboard.
    feature->CreateDataTransceivers({0, 4}, false);
  }
}

void RemoteSupportEndpointServer::Start() {
  boost::asio::dispatch(GetStrand(), [self = std::static_pointer_cast<RemoteSupportEndpointServer>(
                                          shared_from_this())] {
    const auto remoteSupport = self->GetRemoteSupportSession();
    remoteSupport->RegisterStreamHandlers();
    // The session's data goes to the remote-support session, which reads the
    // socket itself: the plain endpoint's reading is not started.
    const std::shared_ptr<oxshared::CConnectParam> param = self->GetConnectParam();
    // The handlers are registered by now; without parameters only the synchronisation is left out.
    if (!param) return;
    if (const auto manager = param->GetParticipantManager()) manager->StartFullSynchronisation(param->GetSessionID());
  });
}

void RemoteSupportEndpointServer::EndSession(std::int32_t reason) { EndSessionReported(reason); }

std::shared_future<void> RemoteSupportEndpointServer::EndSessionReported(std::int32_t reason) {
  // Shared with the queued work, because this function may return before that work runs. If the
  // work is destroyed without having run, the promise goes with it and the future becomes ready
  // with a broken-promise error, so a waiter should be prepared for get() to throw.
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> reported = done->get_future().share();
  boost::asio::dispatch(GetStrand(), [self = std::static_pointer_cast<RemoteSupportEndpointServer>(shared_from_this()),
                                      reason, done] {
    // Both run at once here, on the strand: the teardown's commands are
    // written before the base's end tells the partner and the network side.
    self->GetRemoteSupportSession()->SendSessionTeardown(kTeardownReason);
    // The qualified name is needed: a plain EndSession call would reach the override above, which
    // comes back here and would recurse without end.
    self->BaseSessionEndpointServer::EndSession(reason);
    done->set_value();
  });
  return reported;
}

std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> RemoteSupportEndpointServer::GetRemoteSupportSession()
    const {
  return m_session->GetRemoteSupportSession();
}

}  // namespace oxremotesupportsession
