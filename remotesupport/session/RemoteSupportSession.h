#pragma once
// The base session of one incoming remote-support session: it owns the
// device's remote-support session (CSessionIncomingRemoteSupport), carries the
// session's file-transfer feature and connects the modules to the session
// once it runs: the partner side's screen module (type 1), when this process
// has one for the session, gets a function that sends on the session's
// socket, the device side's file-transfer module server (type 2) gets
// this object as the receiver of its transfer commands, the partner's stream
// commands that no module takes go to the feature's data transceivers when
// they are the clipboard transceiver's (a classical command is refused), and
// the device's module manager becomes the gate of the transceivers: they serve
// what the started modules allow, and the partner joins the clipboard
// transceiver once it is allowed. The session's end
// (state ended) terminates this session, which stops the feature. Neither side's
// module manager is made here: the device side's is the session's own, the
// partner side's is looked up.
//
// Threads: the state slot runs where the remote-support session changes its
// state, its strand, and calls out holding no lock. ReceiveFTModuleCommand
// may be called from any thread (the feature serialises its own work).

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

#include "app/sessions/BaseSession.h"
#include "remotesupport/CStatefulSession.h"
#include "remotesupport/IFTModuleUIReceiverBase.h"

namespace oxremotesupport {
class CSessionIncomingRemoteSupport;
}

namespace oxremotesupportsession {

class RemoteSupportSession : public oxbasesession::BaseSession, public oxremotesupport::IFTModuleUIReceiverBase {
 public:
  // The module types the running session connects.
  static constexpr std::int32_t kPartnerScreenModule = 1;
  static constexpr std::int32_t kFileTransferModule = 2;
  // The classical file-transfer command whose sender becomes a transfer participant.
  static constexpr std::uint8_t kTransferParticipantCommand = 200;
  static constexpr std::int32_t kTransferParticipantMode = 3;
  // The data transceiver the partner joins when it is allowed (the clipboard).
  static constexpr std::int32_t kClipboardTransceiver = 4;
  // What the unclaimed-command fallback passes: the clipboard transceiver's
  // command and its chunks (wire kind 3).
  static constexpr std::uint8_t kClipboardCommand = 11;
  static constexpr std::uint8_t kClipboardChunkKind = 3;
  // The socket's routing values of what a partner-side module sends directly.
  static constexpr std::int32_t kDirectSendPriority = 136;
  static constexpr std::uint32_t kDirectSendProcessTypes = 1;

  // An initialised session owned by a shared pointer; empty when any input is
  // missing. Its file-transfer feature gets the manager `transceivers` makes;
  // an empty maker: the product's (the default transceivers, commands on
  // streams).
  static std::shared_ptr<RemoteSupportSession> Create(
      std::shared_ptr<oxshared::CConnectParam> connectParam, std::shared_ptr<oxshared::CGeneralSocket> socket,
      std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> remoteSupportSession,
      std::shared_ptr<void> context, oxbasesession::BroadcastFunction broadcast,
      const oxbasesession::DataTransceiverManagerMaker& transceivers = {});

  // For Create.
  RemoteSupportSession(std::shared_ptr<oxshared::CConnectParam> connectParam,
                       std::shared_ptr<oxshared::CGeneralSocket> socket, std::shared_ptr<void> context,
                       oxbasesession::BroadcastFunction broadcast,
                       std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> remoteSupportSession);
  ~RemoteSupportSession() override;

  // Without a file-transfer feature the command is dropped. A command of
  // type 200 first makes its sender (parameter 248) a participant of every
  // data transceiver; then the feature routes it.
  void ReceiveFTModuleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

  // Whether the fallback passes a command no module took: the clipboard
  // transceiver's command 11, or a chunk command of the clipboard's kind.
  static bool IsUnclaimedClipboardCommand(const oxhelper::BCommand& command);

  std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> GetRemoteSupportSession() const {
    return m_remoteSupportSession;
  }

 private:
  void ConnectStateSlot();
  void SessionRunning();
  // The fallback for the partner's unclaimed stream commands, and the
  // module manager as the data transceivers' gate.
  void ConnectDataTransceivers();

  const std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> m_remoteSupportSession;
  boost::signals2::scoped_connection m_stateConnection;
};

}  // namespace oxremotesupportsession
