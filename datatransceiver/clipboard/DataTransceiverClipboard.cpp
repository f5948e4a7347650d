/*
 * Decides which participants share the clipboard and connects their instances to the clipboard
 * controller. Joining records the capability a participant announced; creating an instance then
 * checks settings, session and access rights, picks the kind, stores and registers it, and starts
 * it last. Received commands run the other way: text goes straight to the controller, content goes
 * to the sender's instance. The controller is acquired on construction and released on
 * destruction, after the participants' instances have been removed.
 */
#include "datatransceiver/clipboard/DataTransceiverClipboard.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardControllerAccessor.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboard.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "datatransceiver/clipboard/IClipboardController.h"
#include "participants/ICommonParticipantManager.h"
#include "participants/StreamFeatures.h"

namespace oxdatatransceiver {

namespace {

// An injected function replaces the shared controller even when it returns null, so a null
// controller is possible and is checked for before each use.
std::shared_ptr<IClipboardController> DataTransceiverClipboardAcquire(
    const DataTransceiverClipboard::Collaborators& collaborators) {
  return collaborators.acquireController ? collaborators.acquireController() : AcquireClipboardController();
}

}  // namespace

DataTransceiverClipboard::DataTransceiverClipboard(std::shared_ptr<DataTransceiverCommandsService> service)
    : DataTransceiverClipboard(std::move(service), Collaborators()) {}

// The controller is obtained through m_collaborators, so that member must stay declared before
// m_controller: members are initialised in declaration order, whatever order this list has.
DataTransceiverClipboard::DataTransceiverClipboard(std::shared_ptr<DataTransceiverCommandsService> service,
                                                   Collaborators collaborators)
    : m_service(std::move(service)),
      m_collaborators(std::move(collaborators)),
      m_controller(DataTransceiverClipboardAcquire(m_collaborators)) {}

DataTransceiverClipboard::~DataTransceiverClipboard() {
  // The identifiers are gathered first, so that no loop runs over the instances while
  // RemoveParticipant changes them.
  std::vector<ParticipantIdentifier> participants;
  for (const std::shared_ptr<DataTransceiverInstanceClipboardBase>& instance : GetInstances()) {
    if (instance) participants.push_back(instance->GetParticipantIdentifier());
  }
  for (const ParticipantIdentifier& participant : participants) RemoveParticipant(participant);
  // The shared controller is released only when it was also acquired from there: with an injected
  // acquire and no injected release, nothing is released here.
  if (m_collaborators.releaseController) {
    m_collaborators.releaseController();
  } else if (!m_collaborators.acquireController) {
    ReleaseClipboardController();
  }
}

std::shared_ptr<oxhelper::ISettings> DataTransceiverClipboard::Settings() const {
  if (m_collaborators.settings) return m_collaborators.settings();
  return UserSettingsInstance.Get();
}

void DataTransceiverClipboard::ParticipantJoined(const ParticipantIdentifier& participant,
                                                 const std::shared_ptr<oxhelper::BCommand>& command) {
  DataTransceiverBase::ParticipantJoined(participant, command);
  if (!command) return;
  const auto [found, capability] = command->GetParamInt(kParamClipboardCapability);
  // The first value is the parameter's size in bytes. With a missing capability or one of another
  // size, the participant's options stay as they were.
  if (found != 4) return;
  std::lock_guard lock(m_instanceMutex);
  if (const std::shared_ptr<ParticipantOptionsClipboard> options = GetParticipantOptions(participant)) {
    options->SetClipboardCapability(capability);
    options->SetFlagOne(true);
  }
}

void DataTransceiverClipboard::CreateParticipantInstance(const ParticipantIdentifier& participant,
                                                         const oxclientbase::RCAccessControl& accessControl) {
  const std::shared_ptr<ParticipantOptionsClipboard> options = GetParticipantOptions(participant);
  if (!options || !ShouldSynchronizeClipboard(options, accessControl)) return;
  CreateInstance(options, UseExtendedClipboard(options));
}

bool DataTransceiverClipboard::ShouldSynchronizeClipboard(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                                          const oxclientbase::RCAccessControl& accessControl) const {
  if (!options) return false;
  // The options refer to the session weakly; once it has ended, there is nothing to synchronise.
  const std::shared_ptr<ITransferSession> session = options->GetSession().lock();
  if (!session) return false;
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  if (!settings || !settings->GetBool(oxshared::UserSettingsKeys::ClipboardSync)) return false;
  const std::int32_t connectionType = session->GetConnectionType();
  // Types 9 and 10 pass here but not in UseExtendedClipboard, which takes type 1 only, so those
  // sessions get the legacy kind.
  if (connectionType != 1 && connectionType != 9 && connectionType != 10) return false;
  return accessControl.GetRemoteControl() == oxclientbase::RCAccessControl::Allowed;
}

// Every condition has to hold, and any failure means the legacy kind rather than no clipboard at
// all. For example, a type 1 session with both settings on still gets the legacy instance when the
// participant's capability is 0.
bool DataTransceiverClipboard::UseExtendedClipboard(const std::shared_ptr<ParticipantOptionsClipboard>& options) const {
  if (!options) return false;
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  if (!settings || !settings->GetBool(oxshared::UserSettingsKeys::ClipboardSyncExtended)) return false;
  const std::shared_ptr<ITransferSession> session = options->GetSession().lock();
  if (!session || session->GetConnectionType() != 1) return false;
  if (oxhelper::IsStreamTypeSupported(kExtendedStreamType) == 0) return false;
  if (options->GetClipboardCapability() <= 0) return false;
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = session->GetParticipantManager();
  // A session without a participant manager does not rule the extended kind out; an existing
  // manager must be in the one accepted mode.
  return !manager || manager->GetParticipantMode() == oxshared::ICommonParticipantManager::kModeTransferParticipantsInStep;
}

void DataTransceiverClipboard::CreateInstance(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                              bool extended) {
  if (!options) return;
  const ParticipantIdentifier participant = options->GetParticipantIdentifier();
  // This only spares building an instance in vain. The mutex is not held between here and the
  // insertion, so the result of AddInstance is what settles a race.
  if (HasInstance(participant)) return;
  std::shared_ptr<DataTransceiverInstanceClipboardBase> instance;
  if (extended) {
    instance = DataTransceiverInstanceClipboard::Create(options, m_service);
  } else {
    instance = std::make_shared<DataTransceiverInstanceLegacyClipboard>(options);
  }
  // Another creation for the participant won: this instance never served.
  if (!AddInstance(participant, instance)) return;
  instance->Start();
}

bool DataTransceiverClipboard::AddInstance(const ParticipantIdentifier& participant,
                                           std::shared_ptr<DataTransceiverInstanceClipboardBase> instance) {
  // Taken before the instance is moved into the base call, which empties the parameter. A null
  // instance gives an expired handler and so is never registered with the controller.
  const std::weak_ptr<IClipboardOperationHandler> handler =
      std::static_pointer_cast<IClipboardOperationHandler>(instance);
  std::lock_guard lock(m_instanceMutex);
  const bool stored = DataTransceiverBase::AddInstance(participant, std::move(instance));
  if (stored && !handler.expired() && m_controller) m_controller->StartSynchronizeClipboard(handler);
  return stored;
}

bool DataTransceiverClipboard::RemoveInstance(const ParticipantIdentifier& participant) {
  // Held until after the mutex: the instance goes unlocked.
  const std::shared_ptr<DataTransceiverInstanceClipboardBase> leaving = GetInstance(participant);
  // Declared after the instance pointer on purpose of order: locals are destroyed in reverse, so
  // the mutex is free before what may be the last reference goes.
  std::lock_guard lock(m_instanceMutex);
  const bool removed = DataTransceiverBase::RemoveInstance(participant);
  // The controller is told only after a real removal, so a call for a participant without an
  // instance leaves its registrations alone.
  if (removed && m_controller) m_controller->StopSynchronizeClipboard(participant);
  return removed;
}

void DataTransceiverClipboard::ProcessLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (command && command->GetCommandType() == kCommandClipboard) ReceivedClipboard(command);
}

void DataTransceiverClipboard::ReceivedClipboard(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  if (!settings || !settings->GetBool(oxshared::UserSettingsKeys::ClipboardSync)) return;
  if (!command) return;
  // A size of 0 means that the parameter is absent. Text and content are handled independently, so
  // a command with both applies the text and then continues with the content.
  if (command->GetParam(kParamText).first != 0) {
    const std::wstring text = command->GetParamString(kParamText).second;
    // A text that could not be read is no reason to empty the clipboard.
    if (!text.empty() && m_controller) m_controller->ReceivedLegacyClipboardText(text);
  }
  const oxhelper::ByteArrayTuple bytes = command->GetParam(kParamContent);
  if (bytes.first == 0 || !bytes.second) return;
  const ParticipantIdentifier sender = command->GetSourceParticipant();
  std::shared_ptr<ClipboardContent> content;
  // Building the content from received bytes can throw. The exception ends here, so a malformed
  // command is dropped without reaching the caller; a text already applied above stays applied.
  try {
    content = std::make_shared<ClipboardContent>(bytes.second.get(), bytes.first);
  } catch (const std::exception& e) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogException(L"DataTransceiverClipboard::ReceivedClipboard: Received invalid clipboard content", e);
    }
    return;
  }
  // Set before the content is handed on, because the instance receives this same object and its
  // origin tells whom it came from.
  content->SetOrigin(sender);
  // Content that carries one of this side's own snapshot ids is an echo of what was announced
  // here, and taking it in again could send it round in circles.
  if (!m_controller || m_controller->IsOwnSnapshotId(content->GetSnapshotId())) return;
  if (const std::shared_ptr<DataTransceiverInstanceClipboardBase> instance = GetInstance(sender)) {
    instance->ReceivedClipboardContent(content);
  }
}

}  // namespace oxdatatransceiver
