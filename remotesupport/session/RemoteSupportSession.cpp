/*
 * Ties the incoming remote-support session to the base session's file-transfer feature, driven by
 * the state signal of the session it holds. Create builds the object and then connects the signal;
 * the running state wires up the modules, the fallback receiver and the transceiver gate, and the
 * ended state terminates the base session. Once wired, commands arrive by two roads: from the
 * file-transfer module through ReceiveFTModuleCommand, and, when no module takes them, through the
 * fallback, which passes on clipboard commands alone. Both roads lead to the feature's
 * HandleIfDataTransceiverCommand. The lambdas installed here hold weak references to this object,
 * the socket and the manager.
 */
#include "remotesupport/session/RemoteSupportSession.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "authentication/records/RCAccessControl.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverFactory.h"
#include "datatransceiver/DataTransceiverManager.h"
#include "datatransceiver/IDataTransceiverManager.h"
#include "ipc/CGeneralSocket.h"
#include "network/session/CConnectParam.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "remotesupport/RSModuleManager_Client.h"
#include "remotesupport/session/IDirectSendModule.h"

namespace oxremotesupportsession {

namespace {

// The product's manager: the session's commands travel on streams.
std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> MakeProductTransceiverManager() {
  return oxdatatransceiver::DataTransceiverManager::Create(oxdatatransceiver::DefaultDataTransceiverFactory(), true);
}

}  // namespace

std::shared_ptr<RemoteSupportSession> RemoteSupportSession::Create(
    std::shared_ptr<oxshared::CConnectParam> connectParam, std::shared_ptr<oxshared::CGeneralSocket> socket,
    std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> remoteSupportSession, std::shared_ptr<void> context,
    oxbasesession::BroadcastFunction broadcast, const oxbasesession::DataTransceiverManagerMaker& transceivers) {
  // ConnectStateSlot and SessionRunning use this pointer unchecked, so no object is made without
  // it.
  if (!remoteSupportSession) return nullptr;
  std::shared_ptr<RemoteSupportSession> session = oxbasesession::BaseSession::Create<RemoteSupportSession>(
      std::move(connectParam), std::move(socket), std::move(context), std::move(broadcast),
      transceivers ? transceivers : oxbasesession::DataTransceiverManagerMaker(MakeProductTransceiverManager),
      std::move(remoteSupportSession));
  // Connected only after construction, since shared_from_this works only once a shared pointer
  // owns the object; in the constructor it would throw.
  if (session) session->ConnectStateSlot();
  return session;
}

RemoteSupportSession::RemoteSupportSession(
    std::shared_ptr<oxshared::CConnectParam> connectParam, std::shared_ptr<oxshared::CGeneralSocket> socket,
    std::shared_ptr<void> context, oxbasesession::BroadcastFunction broadcast,
    std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> remoteSupportSession)
    : BaseSession(std::move(connectParam), std::move(socket), std::move(context), std::move(broadcast)),
      m_remoteSupportSession(std::move(remoteSupportSession)) {}

RemoteSupportSession::~RemoteSupportSession() = default;

void RemoteSupportSession::ConnectStateSlot() {
  const std::weak_ptr<RemoteSupportSession> weak =
      std::static_pointer_cast<RemoteSupportSession>(shared_from_this());
  using Slot = oxremotesupport::CStatefulSession::StateChangedSignal::slot_type;
  // This object owns the session whose signal it listens to, so a strong pointer in the slot would
  // form a cycle and neither would be freed. The weak pointer avoids that, and track_foreign
  // disconnects the slot once this object is gone and keeps the object alive while the slot runs.
  m_stateConnection = m_remoteSupportSession->ConnectStateChanged(
      Slot([weak](oxremotesupport::CStatefulSession::SessionState state) {
        const std::shared_ptr<RemoteSupportSession> self = weak.lock();
        if (!self) return;
        if (state == oxremotesupport::CStatefulSession::SessionState_Running) self->SessionRunning();
        // The session's end stops its file-transfer feature: the manager
        // removes its transceivers and ends their transfers and workers.
        if (state == oxremotesupport::CStatefulSession::SessionState_Ended) self->Terminate();
      }).track_foreign(weak));
}

void RemoteSupportSession::SessionRunning() {
  const std::int32_t sessionId = m_remoteSupportSession->GetSessionID();
  // The partner side's screen module of this session, where this process has one.
  if (const auto partnerManager = oxremotesupport::RSModuleManager_Client::FindInstanceForSession(sessionId)) {
    // The cast yields null both for a missing module and for one that does not send directly;
    // either way the step is skipped.
    if (const auto direct = std::dynamic_pointer_cast<IDirectSendModule>(partnerManager->GetModule(kPartnerScreenModule))) {
      // The module may outlive the connection: the function holds the socket weakly and answers
      // false once it is gone, the same answer as for a failed send.
      direct->SetSendFunction([weakSocket = std::weak_ptr<oxshared::CGeneralSocket>(GetGeneralSocket())](
                                  oxhelper::BCommand& command) {
        const std::shared_ptr<oxshared::CGeneralSocket> socket = weakSocket.lock();
        return socket && socket->Send(command, kDirectSendPriority, kDirectSendProcessTypes);
      });
    }
  }
  ConnectDataTransceivers();
  // The device side's file-transfer module server hands its transfer commands here.
  if (const auto deviceManager = m_remoteSupportSession->GetModuleManager()) {
    if (const auto target = std::dynamic_pointer_cast<oxremotesupport::IFTModuleUIReceiverTarget>(
            deviceManager->GetModule(kFileTransferModule))) {
      target->SetFTModuleUIReceiver(std::static_pointer_cast<RemoteSupportSession>(shared_from_this()));
    }
  }
}

void RemoteSupportSession::ConnectDataTransceivers() {
  const std::shared_ptr<oxbasesession::ISessionFeatureFileTransfer> feature = GetFileTransferFeature();
  // Without the feature neither the fallback nor the gate is installed.
  if (!feature) return;
  // The fallback for the partner's stream commands that no module takes:
  // it exists for the clipboard transceiver's commands alone. A classical
  // command takes the file-transfer module's road or none: it is refused.
  const std::weak_ptr<RemoteSupportSession> weak = std::static_pointer_cast<RemoteSupportSession>(shared_from_this());
  // The feature is looked up again for each command, so the receiver answers false once this
  // object or its feature is gone.
  m_remoteSupportSession->SetUnclaimedStreamCommandReceiver([weak](const std::shared_ptr<oxhelper::BCommand>& command) {
    const std::shared_ptr<RemoteSupportSession> self = weak.lock();
    const std::shared_ptr<oxbasesession::ISessionFeatureFileTransfer> feature =
        self ? self->GetFileTransferFeature() : nullptr;
    if (!feature || !command) return false;
    if (oxdatatransceiver::IsClassicalFileTransferCommandType(command->GetCommandType())) {
      const std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> manager = feature->GetDataTransceiverManager();
      if (manager) manager->RefuseClassicalFileTransferCommand(command);
      // A refused command counts as taken, so the answer is true although nothing was transferred;
      // it is false only when there was no manager to refuse it.
      return manager != nullptr;
    }
    // The type check comes first, so a command of another kind never reaches the transceivers by
    // this road.
    return IsUnclaimedClipboardCommand(*command) && feature->HandleIfDataTransceiverCommand(command, false);
  });
  // The module manager is the gate: the transceivers serve what the started
  // modules allow, and the partner joins the clipboard transceiver once it is
  // allowed (which gives it an instance when the user's setting and the
  // session's profile let its clipboard be synchronised).
  const std::shared_ptr<oxremotesupport::RSModuleManager_Base> modules = m_remoteSupportSession->GetModuleManager();
  const std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> manager = feature->GetDataTransceiverManager();
  if (!modules || !manager) return;
  // Read once, when the session starts running, and copied into the gate; a later change of
  // partner would not reach it.
  const oxhelper::ParticipantIdentifier partner = m_remoteSupportSession->GetSessionPartner();
  const std::weak_ptr<oxdatatransceiver::IDataTransceiverManager> weakManager = manager;
  modules->SetTransceiverGate([weakManager, partner](const std::vector<std::int32_t>& kinds,
                                                     const oxclientbase::RCAccessControl& profile) {
    const std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> manager = weakManager.lock();
    if (!manager) return;
    // The allowed kinds are set before the partner is added, and also when the partner is invalid
    // or the clipboard is not among them. With an empty list, for example, the manager is told
    // that nothing is allowed and the partner is not added.
    manager->SetAllowedTransceivers(kinds, profile);
    if (!partner.IsValid()) return;
    if (std::find(kinds.begin(), kinds.end(), kClipboardTransceiver) == kinds.end()) return;
    // The manager learns the partner's mode before the partner joins the clipboard transceiver.
    manager->Notify(partner, kTransferParticipantMode);
    manager->AddParticipant(partner, profile, {kClipboardTransceiver});
  });
}

// Chunk commands share one command type across transfer kinds, so the type alone does not settle
// it: the kind byte must be present and equal kClipboardChunkKind. A chunk without that byte is
// not claimed.
bool RemoteSupportSession::IsUnclaimedClipboardCommand(const oxhelper::BCommand& command) {
  switch (command.GetCommandType()) {
    case kClipboardCommand:
      return true;
    case oxdatatransceiver::kChunkCommandType: {
      const std::optional<std::uint8_t> kind =
          oxdatatransceiver::ReadChunkByte(command, oxdatatransceiver::ChunkParam::TransferKind);
      return kind && *kind == kClipboardChunkKind;
    }
    default:
      return false;
  }
}

// The file-transfer module's road: unlike the fallback it does not filter by type, so classical
// transfer commands pass here.
void RemoteSupportSession::ReceiveFTModuleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<oxbasesession::ISessionFeatureFileTransfer> feature = GetFileTransferFeature();
  if (!feature || !command) return;
  if (command->GetCommandType() == kTransferParticipantCommand) {
    if (const auto manager = feature->GetDataTransceiverManager()) {
      // The sender's mode is announced before the command itself is handled below; the participant
      // command is not consumed here but goes on like the others.
      manager->Notify(command->GetSourceParticipant(), kTransferParticipantMode);
    }
  }
  feature->HandleIfDataTransceiverCommand(command, false);
}

}  // namespace oxremotesupportsession
