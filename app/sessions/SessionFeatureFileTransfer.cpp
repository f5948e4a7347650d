/*
 * Stands between a session and its data-transceiver manager, deciding what reaches the manager and
 * with which role and access profile. Incoming commands are sorted by type or parameter and passed
 * on whole. Participant changes are paired with the profile the provider returns at that moment,
 * except where the caller supplies one. Connection parameters and manager are fixed at
 * construction and may be empty, so methods test what they need first. Only the provider can be
 * replaced later, which is why it alone has a mutex.
 */
#include "app/sessions/SessionFeatureFileTransfer.h"

#include "core/runtime/Logging.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/ClientSettings.h"
#include "datatransceiver/IDataTransceiverManager.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"

#include <boost/format.hpp>

#include <utility>

namespace oxbasesession {
namespace {

using oxdatatransceiver::IDataTransceiverManager;

constexpr std::uint8_t kParamTransferControl = 1;

}  // namespace

std::shared_ptr<SessionFeatureFileTransfer> SessionFeatureFileTransfer::Create(
    std::shared_ptr<oxshared::CConnectParam> connectParam, std::shared_ptr<oxshared::CGeneralSocket> socket,
    AccessControlProvider provider, const DataTransceiverManagerMaker& maker) {
  // Checked before the maker runs, so a refused creation never builds a manager. An empty maker is
  // no failure: the feature is still made, just without a manager.
  if (!connectParam || !socket) return nullptr;
  return std::make_shared<SessionFeatureFileTransfer>(std::move(connectParam), std::move(socket), std::move(provider),
                                                      maker ? maker() : nullptr);
}

SessionFeatureFileTransfer::SessionFeatureFileTransfer(std::shared_ptr<oxshared::CConnectParam> connectParam,
                                                       std::shared_ptr<oxshared::CGeneralSocket> socket,
                                                       AccessControlProvider provider,
                                                       std::shared_ptr<IDataTransceiverManager> manager)
    : m_connectParam(std::move(connectParam)),
      m_socket(std::move(socket)),
      m_accessControlProvider(std::move(provider)),
      m_dataTransceiverManager(std::move(manager)) {}

SessionFeatureFileTransfer::~SessionFeatureFileTransfer() = default;

void SessionFeatureFileTransfer::SetAccessControlProvider(AccessControlProvider provider) {
  // An empty provider is ignored, so one already set can be replaced but never cleared.
  if (!provider) return;
  // Declared outside the locked block so that the old provider is destroyed after the mutex is
  // released. Destroying it may run destructors of objects it captured, and those must not run
  // under the lock.
  AccessControlProvider previous;
  {
    std::lock_guard lock(m_providerMutex);
    previous = std::exchange(m_accessControlProvider, std::move(provider));
  }
}

oxclientbase::RCAccessControl SessionFeatureFileTransfer::GetCurrentAccessControl() const {
  // The copy is taken under the lock and called outside it. The provider may therefore call back
  // into SetAccessControlProvider without deadlock, and the copy stays valid if another thread
  // replaces the member meanwhile.
  AccessControlProvider provider;
  {
    std::lock_guard lock(m_providerMutex);
    provider = m_accessControlProvider;
  }
  // Full access is the answer only while no provider has been given, neither at construction nor
  // since.
  return provider ? provider() : oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess);
}

void SessionFeatureFileTransfer::SetTransferParticipant(const oxhelper::ParticipantIdentifier& participant, bool add) {
  if (!m_dataTransceiverManager) return;
  // The profile is fetched for removals too, so the provider runs whether add is true or false.
  m_dataTransceiverManager->SetParticipant(kKindFileTransfer, participant, add, GetCurrentAccessControl());
}

void SessionFeatureFileTransfer::CreateDataTransceivers(const std::vector<std::int32_t>& kinds, bool clientSide) {
  // The constructor is public and does not check its arguments as Create does, so the parameters
  // are tested again here.
  if (!m_connectParam || m_connectParam->GetConnectionType() == oxshared::CConnectParam::kTypeNoLogName ||
      !m_dataTransceiverManager) {
    return;
  }
  m_dataTransceiverManager->CreateDataTransceivers(
      clientSide ? IDataTransceiverManager::kRoleClient : IDataTransceiverManager::kRoleServer,
      m_connectParam->GetParticipantManager(), UserSettingsInstance.Get(), m_connectParam, m_socket, kinds);
}

// True means the command was handed to the manager, not that the manager accepted it; false leaves
// the command to the caller.
bool SessionFeatureFileTransfer::HandleIfDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                                                                bool clientSide) {
  if (!command) return false;
  const std::uint8_t type = command->GetCommandType();
  if (!m_dataTransceiverManager) {
    // The level is tested first so that the message is formatted only when it will be logged.
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(
          boost::wformat(L"SessionFeatureFileTransfer::HandleIfDataTransceiverCommand %1%: No DataTransceiverManager") %
              static_cast<int>(type),
          300);
    }
    return false;
  }
  // The order matters if a type satisfies both tests: the data-transceiver handling wins and the
  // classical one is not tried. Only the classical handling is told the role.
  if (oxdatatransceiver::IsDataTransceiverCommandType(type)) {
    m_dataTransceiverManager->ReceivedDataTransceiverCommand(command);
    return true;
  }
  if (oxdatatransceiver::IsClassicalFileTransferCommandType(type)) {
    m_dataTransceiverManager->ReceivedClassicalFileTransferCommand(
        command, clientSide ? IDataTransceiverManager::kRoleClient : IDataTransceiverManager::kRoleServer);
    return true;
  }
  return false;
}

// Works in any participant mode, unlike UpdateTransferParticipants, and makes one manager call per
// participant. The provider is asked anew each time, so a profile that changes during the loop
// applies to the remaining participants only.
void SessionFeatureFileTransfer::SetAllTransferParticipants(bool add) {
  if (!m_connectParam) {
    oxhelper::LogText(L"Invalid connection params", 300);
    return;
  }
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = m_connectParam->GetParticipantManager();
  if (!manager || !m_dataTransceiverManager) return;
  for (const oxhelper::ParticipantIdentifier& participant : manager->GetParticipantIdentifiers()) {
    SetTransferParticipant(participant, add);
  }
}

void SessionFeatureFileTransfer::Stop() {
  // The pointer is kept after the shutdown, so later calls on this object still reach the manager.
  if (m_dataTransceiverManager) m_dataTransceiverManager->Shutdown();
}

void SessionFeatureFileTransfer::HandlePartnerInfo(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!m_dataTransceiverManager || !m_connectParam || !command) return;
  // The manager gets the information in every participant mode; the mode test below decides only
  // whether the sender is also added.
  m_dataTransceiverManager->ReceivedPartnerInfo(command);
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = m_connectParam->GetParticipantManager();
  if (!manager ||
      manager->GetParticipantMode() != oxshared::ICommonParticipantManager::kModeTransferParticipantsInStep) {
    return;
  }
  // No record is kept here of who was added, so a second information command from the same sender
  // repeats this call.
  m_dataTransceiverManager->AddParticipant(command->GetSourceParticipant(), GetCurrentAccessControl(),
                                           {4, 3, 0, 1, 2, 5});
}

void SessionFeatureFileTransfer::UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                                                const oxclientbase::RCAccessControl& accessControl) {
  // Uses the profile passed in; the provider is not asked.
  if (m_dataTransceiverManager) m_dataTransceiverManager->UpdateParticipantAccessControl(participant, accessControl);
}

void SessionFeatureFileTransfer::UpdateTransferParticipants() {
  if (!m_connectParam || !m_dataTransceiverManager) return;
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = m_connectParam->GetParticipantManager();
  if (!manager ||
      manager->GetParticipantMode() != oxshared::ICommonParticipantManager::kModeTransferParticipantsInStep) {
    return;
  }
  // Hands over the whole list in one call under a single profile.
  m_dataTransceiverManager->SetParticipants(manager->GetParticipantIdentifiers(), GetCurrentAccessControl());
}

void SessionFeatureFileTransfer::StopTransfers() {
  if (m_dataTransceiverManager) m_dataTransceiverManager->StopTransfers();
}

void SessionFeatureFileTransfer::HandleTransferControl(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!m_dataTransceiverManager || !command) return;
  // Tests presence, not value: parameter 1 set to false still passes, while a command without it
  // is dropped. The manager reads the value from the command itself.
  if (command->GetParamBool(kParamTransferControl).first == 0) return;
  m_dataTransceiverManager->ReceivedClassicalFileTransferCommand(command,
                                                                 IDataTransceiverManager::kRoleTransferControl);
}

boost::signals2::connection SessionFeatureFileTransfer::ConnectChanged(const ChangedSignal::slot_type& slot) {
  // Destroying the returned connection does not disconnect the slot; the caller must disconnect it
  // or hold it in a scoped connection.
  return m_changedSignal.connect(slot);
}

}  // namespace oxbasesession
