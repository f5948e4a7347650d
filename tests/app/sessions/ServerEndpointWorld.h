#pragma once
// A session with the supported side's real endpoint (BaseSessionEndpointServer)
// over the session's pseudo socket (or a socket the test gives): the process's
// client endpoint records what the socket sends, the command-channel sender
// records the endpoint's own commands, the endpoint records each partner
// command it handles with the stream ID it carried and the depth of combined
// commands it came in, and the GUI backend's helpers are recording doubles.
// Drain runs what was posted to the endpoint's strand, on the test's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BaseSession.h"
#include "app/sessions/BaseSessionEndpointServer.h"
#include "app/sessions/IOutgoingSessionEntry.h"
#include "core/commands/BCommand.h"
#include "core/settings/UserSettings.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/InterProcessBase.h"
#include "network/session/CConnectParam.h"
#include "support/RecordingNetworkSideChannel.h"
#include "support/TestClientEndpoint.h"
#include "tests/app/sessions/SessionTestWorld.h"

namespace oxtest::sessions {

// The wire form of a command as upper-case hex bytes ("37 01 FE ...").
inline std::string SpacedHex(const BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  std::string text;
  for (std::uint32_t i = 0; i < bytes.first; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes.second[i]);
    text += byte;
  }
  return text;
}

// The command as it was built, before the socket stamped it with the session
// (252) and the carrier class (251).
inline BCommand AsBuilt(BCommand command) {
  command.RemoveParam(oxhelper::BCommandParam::ChannelSessionId);
  command.RemoveParam(oxhelper::BCommandParam::PseudoSocket);
  return command;
}

// The process's client endpoint: records what is sent through it, sends nothing.
class RecordingClientEndpoint : public oxtest::TestClientEndpoint {
 public:
  struct Sent {
    BCommand command;
    std::uint32_t mask = 0;
  };

  using TestClientEndpoint::SendCommand;
  using TestClientEndpoint::TestClientEndpoint;
  std::uint32_t SendCommand(BCommand& command, std::uint32_t processMask, ReplyCallback, std::uint32_t,
                            bool) override {
    std::lock_guard lock(m_sentMutex);
    m_sent.push_back({command, processMask});
    return static_cast<std::uint32_t>(m_sent.size());
  }
  std::vector<Sent> SentOf(std::uint8_t type, std::uint8_t commandClass) const {
    std::vector<Sent> found;
    std::lock_guard lock(m_sentMutex);
    for (const Sent& sent : m_sent) {
      if (sent.command.GetCommandType() == type && sent.command.GetCommandClass() == commandClass) {
        found.push_back(sent);
      }
    }
    return found;
  }
  std::size_t SentCount() const {
    std::lock_guard lock(m_sentMutex);
    return m_sent.size();
  }

 private:
  mutable std::mutex m_sentMutex;
  std::vector<Sent> m_sent;
};

// The supported side's endpoint, recording each partner command it handles;
// it also tells the test of each channel command it is given and, as the
// session object of an outgoing session, of the count it is told.
class RecordingServerEndpoint : public oxbasesession::BaseSessionEndpointServer,
                                public oxsessionmanagement::IOutgoingSession {
 public:
  struct Handled {
    std::uint8_t type = 0;
    std::int32_t streamId = 0;
    // Combined commands in progress around it.
    int depth = 0;
    bool operator==(const Handled&) const = default;
  };

  using BaseSessionEndpointServer::BaseSessionEndpointServer;
  bool HandleIpcCommand(const CommandPtr& command) override {
    if (onIpcCommand) onIpcCommand(command);
    return BaseSessionEndpointServer::HandleIpcCommand(command);
  }
  void SetOutgoingSessionCount(std::uint8_t count) override { outgoingCounts.push_back(count); }
  void Received_OXCommand(const CommandPtr& command) override {
    const bool combined = command && command->GetCommandType() == 75;
    if (command && recording) handled.push_back({command->GetCommandType(), command->GetStreamId(), m_depth});
    deepest = std::max(deepest, m_depth);
    if (combined) ++m_depth;
    BaseSessionEndpointServer::Received_OXCommand(command);
    if (combined) --m_depth;
  }

  // Off: nothing is kept of the commands (the depth still is).
  bool recording = true;
  std::vector<Handled> handled;
  int deepest = 0;
  std::function<void(const CommandPtr&)> onIpcCommand;
  std::vector<std::uint8_t> outgoingCounts;

 private:
  int m_depth = 0;
};

class RecordingSessionLock : public oxbasesession::ISessionLockTracker {
 public:
  bool IsLocalSessionLocked() const override { return locked; }
  bool locked = false;
};

class RecordingQualityHelpers : public oxbasesession::IQualitySettingsHelpers {
 public:
  void UpdateFromDisplayParams(oxshared::TQualitySettingsStruct& settings, const BCommand& command) override {
    calls.push_back("display " + std::to_string(command.GetCommandType()));
    settings.colors = 32;
  }
  std::optional<oxshared::TQualitySettingsStruct> BuildFromPartnerInfo(const BCommand& command) override {
    calls.push_back("info " + std::to_string(command.GetCommandType()));
    oxshared::TQualitySettingsStruct settings;
    settings.compression = 42;
    return settings;
  }
  std::vector<std::string> calls;
};

struct ServerWorldOptions {
  std::int32_t sessionId = 7;
  std::int32_t connectionType = 1;
  // The session's socket; the pseudo socket of the session ID when empty.
  std::shared_ptr<oxshared::CGeneralSocket> socket;
  bool withCollaborators = true;
  // The user settings; new ones when empty.
  std::shared_ptr<oxshared::UserSettings> settings;
  // The session's data-transceiver manager; a recording one when empty.
  std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> transceivers;
  // The endpoint's quality-settings helpers; the recording ones when empty.
  std::shared_ptr<oxbasesession::IQualitySettingsHelpers> qualityHelpers;
};

class ServerEndpointWorld {
 public:
  explicit ServerEndpointWorld(const ServerWorldOptions& options = {})
      : strand(boost::asio::make_strand(io)),
        settings(options.settings ? options.settings : std::make_shared<oxshared::UserSettings>()),
        ipc(std::make_shared<RecordingNetworkSideChannel>()),
        manager(std::make_shared<RecordingDataTransceiverManager>()) {
    std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> transceivers =
        options.transceivers ? options.transceivers : manager;
    oxinterprocessbase::ClientEndpointCollaborators collaborators;
    collaborators.service = &io;
    client = oxshared::InterProcessShared::Create<RecordingClientEndpoint>(2, collaborators);
    oxinterprocessbase::InterProcessBase::SetSharedInstance(client);
    if (options.socket) {
      socket = options.socket;
    } else {
      pseudoSocket = oxshared::CPseudoSocket::GetOrCreate(options.sessionId);
      socket = pseudoSocket;
    }
    param = oxshared::CConnectParam::Create(owner, 1, false);
    param->SetSessionID(options.sessionId);
    param->SetConnectionType(options.connectionType);
    session = oxbasesession::BaseSession::Create(
        param, socket, std::make_shared<int>(0), [](const CommandPtr&, oxbasesession::BroadcastFilter) {},
        [transceivers]() -> std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> { return transceivers; });
    oxbasesession::ServerEndpointCollaborators helpers;
    if (options.withCollaborators) {
      helpers = {sessionLock, quality};
      if (options.qualityHelpers) helpers.qualitySettings = options.qualityHelpers;
    }
    endpoint = std::make_shared<RecordingServerEndpoint>(strand, session, nullptr, settings, ipc, helpers);
    endpoint->Init();
  }
  ~ServerEndpointWorld() {
    endpoint.reset();
    Drain();
    if (pseudoSocket) pseudoSocket->Close(false);
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
    ipc->Clear();
    owner->channel->Clear();
  }

  // Runs what was posted to the endpoint's strand.
  void Drain() {
    io.restart();
    io.poll();
  }
  void Start() {
    endpoint->Start();
    Drain();
  }
  // A partner command arriving on the session's pseudo socket, handled.
  void FromPartner(const BCommand& command) {
    pseudoSocket->Deliver(std::make_shared<BCommand>(command));
    Drain();
  }

  boost::asio::io_context io;
  oxbasesession::BaseSessionEndpoint::Strand strand;
  std::shared_ptr<RecordingClientEndpoint> client;
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<oxshared::UserSettings> settings;
  std::shared_ptr<oxshared::CPseudoSocket> pseudoSocket;
  std::shared_ptr<oxshared::CGeneralSocket> socket;
  std::shared_ptr<RecordingNetworkSideChannel> ipc;
  std::shared_ptr<RecordingDataTransceiverManager> manager;
  std::shared_ptr<RecordingSessionLock> sessionLock = std::make_shared<RecordingSessionLock>();
  std::shared_ptr<RecordingQualityHelpers> quality = std::make_shared<RecordingQualityHelpers>();
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<oxbasesession::BaseSession> session;
  std::shared_ptr<RecordingServerEndpoint> endpoint;
};

}  // namespace oxtest::sessions
