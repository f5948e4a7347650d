/*
 * Routes a partner's commands to the session's data transceivers and keeps these in step with the
 * allowed kinds, the participants and the session options. Initialize starts two command services,
 * makes the transceivers and then hands them the options. An incoming command gets its type and a
 * first gate check on the calling thread, is queued against the service's cap, and passes the gate
 * again on the worker before a transceiver serves it. Methods copy what they need under m_mutex
 * and call transceivers after releasing it, because session queries such as GetConnectionType take
 * the same mutex.
 */
#include "datatransceiver/DataTransceiverManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/IClassicalFileTransferTransceiver.h"
#include "datatransceiver/IDataTransceiverBase.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/TransferSocket.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"

namespace oxdatatransceiver {

namespace {

// The legacy commands and what they carry.
constexpr std::uint8_t kClipboardCommand = 11;
constexpr std::uint8_t kTransceiverCommand = 61;
constexpr std::uint8_t kTransferCommand = 62;
constexpr std::uint8_t kUnroutedCommandA = 64;
constexpr std::uint8_t kUnroutedCommandB = 65;
constexpr std::uint8_t kDragAndDropCommand = 66;
constexpr std::uint8_t kCloudCommand = 88;
constexpr std::uint8_t kSendFileCommand = 92;
// 61's transceiver type (1 byte), 62's and a chunk command's legacy transfer id (4 bytes).
constexpr std::uint8_t kParamTransceiverType = 2;
constexpr std::uint8_t kParamLegacyTransferId = 1;

// The classical commands the manager itself looks at.
constexpr std::uint8_t kClassicalAbortCommand = 254;

constexpr std::int32_t kClassicalType = static_cast<std::int32_t>(DataTransceiverType::ClassicalFileTransfer);

// The transceivers that AddParticipantToAll joins, in order.
constexpr std::int32_t kAddParticipantOrder[] = {4, 3, 0, 1, 2, 5};

// A line passes when the set level is at or below its own: at level 100 the 300 lines are written
// and the 70 ones are not. Asking first spares building the text.
bool Logs(int level) { return oxhelper::GetLogLevel() <= level; }

}  // namespace

std::shared_ptr<DataTransceiverManager> DataTransceiverManager::Create(DataTransceiverFactory factory,
                                                                       bool partnerSupportsMeetingCommands) {
  // Shared ownership is a precondition, not a convenience: the queued tasks and the session
  // options hold weak_from_this, which is empty for a manager that no shared_ptr owns, and each
  // task would then return without doing anything.
  return std::make_shared<DataTransceiverManager>(std::move(factory), partnerSupportsMeetingCommands);
}

DataTransceiverManager::DataTransceiverManager(DataTransceiverFactory factory, bool partnerSupportsMeetingCommands)
    : m_factory(std::move(factory)), m_partnerSupportsMeetingCommands(partnerSupportsMeetingCommands) {}

// By now the weak references have expired, so manager tasks still in the queues run out without
// effect. If a task held the last reference, this runs on that task's worker, and the service's
// Stop detaches the thread rather than joining it.
DataTransceiverManager::~DataTransceiverManager() { StopCommandServices(); }

// ---- IDataTransceiverManager ------------------------------------------------------------------

void DataTransceiverManager::CreateDataTransceivers(
    std::int32_t role, const std::shared_ptr<oxshared::ICommonParticipantManager>& participantManager,
    const std::shared_ptr<oxhelper::ISettings>& settings, const std::shared_ptr<oxshared::CConnectParam>& connectParam,
    const std::shared_ptr<oxshared::CGeneralSocket>& socket, const std::vector<std::int32_t>& kinds) {
  Initialize(static_cast<ParticipantMode>(role), participantManager, settings, connectParam, socket, kinds);
}

void DataTransceiverManager::ReceivedDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  // The type is settled here, on the calling thread, and travels with the task, so the worker does
  // not read the command's parameters again to route it.
  const std::int32_t type = GetLegacyCommandTransceiverType(command);
  if (type == kNoDataTransceiver) return;
  if (!IsTransceiverAllowed(type)) {
    // A kind that has no transceiver drops its commands without a line, allowed or not.
    if (GetTransceiver(type) && Logs(300)) {
      oxhelper::LogFormatted(boost::wformat(L"DataTransceiverManager::ReceivedDataTransceiverCommand: command %1% for "
                                            L"%2%, which the session's modules do not allow, dropped") %
                                 static_cast<int>(command->GetCommandType()) % DataTransceiverTypeToString(type),
                             300);
    }
    return;
  }
  PostLegacyCommand(type, command);
}

void DataTransceiverManager::SetAllowedTransceivers(const std::vector<std::int32_t>& kinds,
                                                    const oxclientbase::RCAccessControl& accessControl) {
  const std::set<std::int32_t> allowed(kinds.begin(), kinds.end());
  // A kind leaves when it is registered, was allowed until now and is not in the new list. With 0
  // and 4 allowed and a new list of 4 alone, type 0 leaves and type 4 keeps its transfers.
  Registered leaving;
  std::shared_ptr<IClassicalFileTransferTransceiver> classical;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [type, transceiver] : m_registered) {
      if (m_allowed.count(type) != 0 && allowed.count(type) == 0) leaving.emplace(type, transceiver);
    }
    // The gate changes before the leaving kinds are emptied below, so a command handler that
    // starts from here on already sees the kind as closed.
    m_allowed = allowed;
    m_accessControl = accessControl;
    classical = m_classical;
  }
  if (Logs(70)) {
    std::wstring names;
    for (const std::int32_t type : allowed) names += L" " + DataTransceiverTypeToString(type);
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverManager::SetAllowedTransceivers:%1%") % names, 70);
  }
  if (classical) classical->SetSessionAccessControl(accessControl);
  // A kind the modules no longer allow keeps no participant.
  for (const auto& [type, transceiver] : leaving) {
    // The transceiver stays registered with an empty participant set. Allowing the kind again
    // later needs no new transceiver, but its participants have to be added again.
    transceiver->AbortAllTransfers();
    transceiver->UpdateParticipants({}, accessControl);
  }
}

bool DataTransceiverManager::IsTransceiverAllowed(std::int32_t type) const {
  std::lock_guard lock(m_mutex);
  return m_allowed.count(type) != 0;
}

void DataTransceiverManager::RefuseClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  std::shared_ptr<DataTransceiverCommandsService> service;
  {
    std::lock_guard lock(m_mutex);
    service = m_classicalService;
  }
  if (Logs(300)) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverManager::RefuseClassicalFileTransferCommand: command %1% "
                                          L"refused, file transfer not allowed") %
                               static_cast<int>(command->GetCommandType()),
                           300);
  }
  // Null before Initialize and after the services were stopped; the refusal is then logged but
  // goes no further.
  if (!service) return;
  const std::weak_ptr<DataTransceiverManager> weak = weak_from_this();
  // A partner command like any other: it counts against the service's cap.
  service->PostData(
      [weak, command] {
        // The manager is held just while the task runs, and the transceiver is looked up now
        // because it may have been removed since the command was queued. The overflow task given
        // below is empty, so dropping a refusal does not itself abort the sender's transfers.
        const std::shared_ptr<DataTransceiverManager> self = weak.lock();
        if (!self) return;
        std::shared_ptr<IClassicalFileTransferTransceiver> classical;
        {
          std::lock_guard lock(self->m_mutex);
          classical = self->m_classical;
        }
        if (classical) classical->RefuseServerCommand(command);
      },
      command->GetSerializedSize(), {kClassicalType, command->GetSourceParticipant()}, {});
}

void DataTransceiverManager::ReceivedClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                                                                  std::int32_t role) {
  if (!command) return;
  // A command that the gate holds back is still queued, because the transceiver gets it through
  // RefuseServerCommand on the classical worker; ReceivedDataTransceiverCommand drops such a
  // command instead.
  if (!IsTransceiverAllowed(kClassicalType)) {
    RefuseClassicalFileTransferCommand(command);
    return;
  }
  std::shared_ptr<DataTransceiverCommandsService> service;
  {
    std::lock_guard lock(m_mutex);
    service = m_classicalService;
  }
  if (!service) return;
  const std::weak_ptr<DataTransceiverManager> weak = weak_from_this();
  const auto mode = static_cast<ParticipantMode>(role);
  DataTransceiverCommandsService::Task task = [weak, command, mode] {
    if (const std::shared_ptr<DataTransceiverManager> self = weak.lock()) {
      self->HandleClassicalFileTransferCommand(command, mode);
    }
  };
  // Every partner command counts against the service's cap, its data or not.
  const oxhelper::ParticipantIdentifier sender = command->GetSourceParticipant();
  // Captures the sender and not the command, so an overflow task waiting for the burst's end does
  // not keep a dropped command's bytes in memory.
  DataTransceiverCommandsService::Task overflow = [weak, sender] {
    if (const std::shared_ptr<DataTransceiverManager> self = weak.lock()) self->AbortSenderTransfers(kClassicalType, sender);
  };
  // The operation running (or queued) sees an abort's interruption before
  // the abort itself is queued behind it.
  if (command->GetCommandType() == kClassicalAbortCommand) {
    service->PostDataInterrupting(std::move(task), command->GetSerializedSize(), {kClassicalType, sender},
                                  std::move(overflow));
  } else {
    service->PostData(std::move(task), command->GetSerializedSize(), {kClassicalType, sender}, std::move(overflow));
  }
}

void DataTransceiverManager::ReceivedPartnerInfo(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Runs on the caller's thread and not on a worker, so a transceiver can be told of a participant
  // while commands queued earlier still wait.
  ParticipantAdded(command);
}

void DataTransceiverManager::AddParticipant(const oxhelper::ParticipantIdentifier& participant,
                                            const oxclientbase::RCAccessControl& accessControl,
                                            const std::vector<std::int32_t>& kinds) {
  // ChangeParticipant skips a kind that has no transceiver or is not allowed, so the list may name
  // more kinds than the session serves.
  for (const std::int32_t kind : kinds) ChangeParticipant(participant, kind, true, accessControl);
}

void DataTransceiverManager::SetParticipants(const std::vector<oxhelper::ParticipantIdentifier>& participants,
                                             const oxclientbase::RCAccessControl& accessControl) {
  UpdateParticipants(participants, accessControl);
}

void DataTransceiverManager::SetParticipant(std::int32_t kind, const oxhelper::ParticipantIdentifier& participant,
                                            bool add, const oxclientbase::RCAccessControl& accessControl) {
  ChangeParticipant(participant, kind, add, accessControl);
}

void DataTransceiverManager::UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                                            const oxclientbase::RCAccessControl& accessControl) {
  SetAccessControl(participant, accessControl);
}

void DataTransceiverManager::Notify(const oxhelper::ParticipantIdentifier& participant, std::int32_t mode) {
  UpdateParticipantVersion(participant, mode);
}

void DataTransceiverManager::Shutdown() {
  // Removing first empties the slots and stops the classical transceiver, so the tasks that the
  // services run out afterwards find nothing to serve.
  RemoveAllTransceivers();
  StopCommandServices();
}

// ---- ITransferSession -------------------------------------------------------------------------

std::shared_ptr<oxshared::ICommonParticipantManager> DataTransceiverManager::GetParticipantManager() const {
  std::shared_ptr<oxshared::CConnectParam> param;
  {
    std::lock_guard lock(m_mutex);
    // Held weakly, so the manager does not keep the connect parameters alive; once they are gone
    // the answer is null here and 0 in GetConnectionType.
    param = m_connectParam.lock();
  }
  return param ? param->GetParticipantManager() : nullptr;
}

std::int32_t DataTransceiverManager::GetConnectionType() const {
  std::shared_ptr<oxshared::CConnectParam> param;
  {
    std::lock_guard lock(m_mutex);
    param = m_connectParam.lock();
  }
  return param ? param->GetConnectionType() : 0;
}

// ---- set-up and teardown ----------------------------------------------------------------------

void DataTransceiverManager::Initialize(ParticipantMode mode,
                                        const std::shared_ptr<oxshared::ICommonParticipantManager>& participantManager,
                                        const std::shared_ptr<oxhelper::ISettings>& settings,
                                        const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                                        const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                                        std::vector<std::int32_t> types) {
  // With one of these three missing nothing happens at all, not even the services start; a missing
  // socket is let through and handed to TransferSocket::Create.
  if (!participantManager || !settings || !connectParam) return;
  // The makers receive the service, so the services must exist before the first AddTransceiver.
  StartCommandServices();
  {
    std::lock_guard lock(m_mutex);
    m_connectParam = connectParam;
  }
  // std::unique removes only equal neighbours and binary_search below needs order, so the sort
  // serves both. A list of 4, 0, 4 becomes 0, 4, and each type is added once.
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  for (const std::int32_t type : types) AddTransceiver(static_cast<DataTransceiverType>(type));
  // On a first set-up the transceivers start with null options, which this call then replaces in
  // each of them.
  CreateTransferSessionOptions(mode, socket,
                               settings->GetBool(oxclientbase::ClientSettingsKeys::DumpClipboardFormats));
  if (!std::binary_search(types.begin(), types.end(), kClassicalType)) {
    return;
  }
  std::shared_ptr<IClassicalFileTransferTransceiver> classical;
  {
    std::lock_guard lock(m_mutex);
    classical = m_classical;
  }
  if (!classical || !m_factory.serverGuiHandler) return;
  if (const auto handler = m_factory.serverGuiHandler(connectParam->GetSessionID())) {
    classical->SetStatusHandler(handler);
  }
}

void DataTransceiverManager::StartCommandServices() {
  std::shared_ptr<DataTransceiverCommandsService> general;
  std::shared_ptr<DataTransceiverCommandsService> classical;
  {
    std::lock_guard lock(m_mutex);
    // The two services are made and cleared together under the lock, so one of them answers for
    // both. After a stop they are null, and a further Initialize makes a new pair, since a stopped
    // service cannot start again.
    if (m_generalService) return;
    m_generalService = std::make_shared<DataTransceiverCommandsService>(kGeneralServiceName);
    m_classicalService = std::make_shared<DataTransceiverCommandsService>(kClassicalServiceName);
    general = m_generalService;
    classical = m_classicalService;
  }
  general->Start();
  classical->Start();
}

void DataTransceiverManager::StopCommandServices() {
  std::shared_ptr<IClassicalFileTransferTransceiver> classical;
  std::shared_ptr<DataTransceiverCommandsService> general;
  std::shared_ptr<DataTransceiverCommandsService> classicalService;
  {
    std::lock_guard lock(m_mutex);
    if (m_registered.count(kClassicalType) != 0) {
      classical = m_classical;
    }
    // Moving leaves both members null: later commands find no service and are dropped, and a
    // second call has no service left to stop.
    general = std::move(m_generalService);
    classicalService = std::move(m_classicalService);
  }
  // The classical transceiver ends its waits first: a task waiting on the
  // classical worker then lets the worker end.
  if (classical) classical->Stop();
  // Joins the worker while its queued tasks run out. Those tasks take m_mutex, so holding it here
  // would deadlock.
  if (classicalService) classicalService->Stop();
  if (general) general->Stop();
}

void DataTransceiverManager::CreateTransferSessionOptions(ParticipantMode mode,
                                                          const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                                                          bool dumpClipboardFormats) {
  auto options = std::make_shared<TransferSessionOptions>(mode);
  options->SetTransferSocket(TransferSocket::Create(socket));
  // Weak because the manager owns these options; a strong reference would form a cycle that lasts
  // until the options are replaced or removed.
  options->SetSession(std::weak_ptr<ITransferSession>(weak_from_this()));
  options->SetDumpClipboardFormats(dumpClipboardFormats);
  Registered transceivers;
  std::shared_ptr<TransferSessionOptions> previous;
  {
    std::lock_guard lock(m_mutex);
    // Swap and copy share one lock: a transceiver is either in the copy and gets the options
    // below, or registers later and picks them up in AddTransceiver. The old options live in
    // previous until the lock is gone.
    previous = std::exchange(m_sessionOptions, options);
    transceivers = m_registered;
  }
  for (const auto& [type, transceiver] : transceivers) transceiver->SetTransferSessionOptions(options);
}

void DataTransceiverManager::AddTransceiver(DataTransceiverType type) {
  const auto value = static_cast<std::int32_t>(type);
  const bool classicalType = type == DataTransceiverType::ClassicalFileTransfer;
  if (!classicalType && type != DataTransceiverType::Clipboard) return;
  std::shared_ptr<DataTransceiverCommandsService> service;
  std::shared_ptr<TransferSessionOptions> options;
  {
    std::lock_guard lock(m_mutex);
    // An early way out only. The lock is released while the transceiver is made, so the second
    // check, before registering, decides.
    if (m_registered.count(value) != 0) return;
    service = classicalType ? m_classicalService : m_generalService;
    options = m_sessionOptions;
  }
  std::shared_ptr<IClassicalFileTransferTransceiver> classical;
  std::shared_ptr<IDataTransceiverBase> made;
  if (classicalType) {
    if (m_factory.classicalFileTransfer) classical = m_factory.classicalFileTransfer(service);
    // Both pointers own the same object: the manager keeps the typed one for file transfer calls
    // and the base one for the type's slot and the registry.
    made = classical;
  } else if (m_factory.clipboard) {
    made = m_factory.clipboard(service);
  }
  if (!made) return;
  made->SetTransferSessionOptions(options);
  made->Start();
  bool registered = false;
  std::shared_ptr<TransferSessionOptions> current;
  {
    std::lock_guard lock(m_mutex);
    if (m_registered.count(value) == 0) {
      registered = true;
      // m_slots serves the command handlers, m_registered the queries and the calls that go to all
      // transceivers; they change in the same step so that the two agree.
      m_slots[value] = made;
      if (classicalType) m_classical = classical;
      m_registered.emplace(value, made);
      current = m_sessionOptions;
    }
  }
  if (!registered) {
    // Another call registered the type meanwhile: this one never served.
    if (classical) classical->Stop();
    return;
  }
  // CreateTransferSessionOptions may have run after the first lock and missed this transceiver,
  // which was not registered yet; the newer options are handed over here.
  if (current != options) made->SetTransferSessionOptions(current);
  if (Logs(70)) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverManager::AddTransceiver: %1%") %
                               DataTransceiverTypeToString(type),
                           70);
  }
}

void DataTransceiverManager::RemoveTransceiver(DataTransceiverType type) {
  const auto value = static_cast<std::int32_t>(type);
  std::shared_ptr<IDataTransceiverBase> slot;
  std::shared_ptr<IClassicalFileTransferTransceiver> classical;
  std::shared_ptr<IDataTransceiverBase> removed;
  {
    std::lock_guard lock(m_mutex);
    // Only the removed type's slot: the others keep their commands.
    if (value >= 0 && value < kDataTransceiverSlots) slot = std::move(m_slots[value]);
    if (type == DataTransceiverType::ClassicalFileTransfer) classical = std::move(m_classical);
    if (const auto found = m_registered.find(value); found != m_registered.end()) {
      removed = std::move(found->second);
      m_registered.erase(found);
    }
  }
  if (!removed) return;
  if (Logs(70)) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverManager::RemoveTransceiver: %1%") %
                               DataTransceiverTypeToString(type),
                           70);
  }
  if (classical) classical->Stop();
  // The transceiver's last owners are these locals: it goes here, unlocked.
}

void DataTransceiverManager::RemoveAllTransceivers() {
  RemoveTransceiver(DataTransceiverType::ClassicalFileTransfer);
  RemoveTransceiver(DataTransceiverType::DragAndDrop);
  RemoveTransceiver(DataTransceiverType::Clipboard);
  // Declared before the lock, so it is destroyed after it: locals go in reverse order, and the
  // options are released unlocked.
  std::shared_ptr<TransferSessionOptions> options;
  std::lock_guard lock(m_mutex);
  options = std::move(m_sessionOptions);
}

// ---- queries and participant events -----------------------------------------------------------

DataTransceiverManager::Registered DataTransceiverManager::RegisteredTransceivers() const {
  // Returns a copy, so loops run unlocked and a transceiver removed during a loop stays alive
  // until the loop ends.
  std::lock_guard lock(m_mutex);
  return m_registered;
}

std::shared_ptr<IDataTransceiverBase> DataTransceiverManager::GetTransceiver(std::int32_t type) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_registered.find(type);
  return found == m_registered.end() ? nullptr : found->second;
}

bool DataTransceiverManager::IsTransferRunning(DataTransceiverType type) const {
  const std::shared_ptr<IDataTransceiverBase> transceiver = GetTransceiver(static_cast<std::int32_t>(type));
  return transceiver && transceiver->IsAnyTransferRunning();
}

bool DataTransceiverManager::IsTransferRunningWithParticipant(const oxhelper::ParticipantIdentifier& participant) const {
  for (const auto& [type, transceiver] : RegisteredTransceivers()) {
    if (transceiver->IsParticipantTransferRunning(participant)) return true;
  }
  return false;
}

void DataTransceiverManager::AbortAllTransfers() {
  for (const auto& [type, transceiver] : RegisteredTransceivers()) transceiver->AbortAllTransfers();
}

void DataTransceiverManager::ParticipantAdded(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  const oxhelper::ParticipantIdentifier participant = command->GetSourceParticipant();
  for (const auto& [type, transceiver] : RegisteredTransceivers()) transceiver->ParticipantJoined(participant, command);
}

void DataTransceiverManager::UpdateParticipantVersion(const oxhelper::ParticipantIdentifier& participant,
                                                      std::int32_t version) {
  for (const auto& [type, transceiver] : RegisteredTransceivers()) transceiver->UpdateParticipant(participant, version);
}

void DataTransceiverManager::UpdateParticipants(const std::vector<oxhelper::ParticipantIdentifier>& participants,
                                                const oxclientbase::RCAccessControl& accessControl) {
  const std::shared_ptr<TransferSessionOptions> options = GetTransferSessionOptions();
  // The caller's list may name the session's own participant, which is left out of the set. With
  // no options there is no own identifier to compare with, and only a default-constructed one is
  // filtered.
  const oxhelper::ParticipantIdentifier own =
      options ? options->GetOwnParticipantIdentifier() : oxhelper::ParticipantIdentifier();
  IDataTransceiverBase::ParticipantSet others;
  for (const oxhelper::ParticipantIdentifier& participant : participants) {
    if (participant != own) others.insert(participant);
  }
  for (const auto& [type, transceiver] : RegisteredTransceivers()) {
    // A kind that is not allowed gets an empty set, so an update cannot bring back participants
    // that SetAllowedTransceivers took away.
    transceiver->UpdateParticipants(IsTransceiverAllowed(type) ? others : IDataTransceiverBase::ParticipantSet{},
                                    accessControl);
  }
}

void DataTransceiverManager::AddParticipantToAll(const oxhelper::ParticipantIdentifier& participant,
                                                 const oxclientbase::RCAccessControl& accessControl) {
  // AddTransceiver makes just types 0 and 4, so in effect the clipboard is joined before the
  // classical file transfer and the other entries find no transceiver.
  for (const std::int32_t type : kAddParticipantOrder) ChangeParticipant(participant, type, true, accessControl);
}

void DataTransceiverManager::ChangeParticipant(const oxhelper::ParticipantIdentifier& participant, std::int32_t type,
                                               bool create, const oxclientbase::RCAccessControl& accessControl) {
  const std::shared_ptr<IDataTransceiverBase> transceiver = GetTransceiver(type);
  if (!transceiver) return;
  // The gate holds back joining only. A removal goes through regardless, so a participant can
  // leave a kind that was closed while it was in.
  if (create && !IsTransceiverAllowed(type)) return;
  if (create) {
    transceiver->CreateParticipantInstance(participant, accessControl);
  } else {
    transceiver->RemoveParticipant(participant);
  }
}

void DataTransceiverManager::SetAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                              const oxclientbase::RCAccessControl& accessControl) {
  for (const auto& [type, transceiver] : RegisteredTransceivers()) transceiver->SetAccessControl(participant, accessControl);
}

std::shared_ptr<DataTransceiverCommandsService> DataTransceiverManager::GetGeneralService() const {
  std::lock_guard lock(m_mutex);
  return m_generalService;
}

std::shared_ptr<DataTransceiverCommandsService> DataTransceiverManager::GetClassicalService() const {
  std::lock_guard lock(m_mutex);
  return m_classicalService;
}

std::shared_ptr<TransferSessionOptions> DataTransceiverManager::GetTransferSessionOptions() const {
  std::lock_guard lock(m_mutex);
  return m_sessionOptions;
}

// ---- routing ----------------------------------------------------------------------------------

std::int32_t DataTransceiverManager::GetLegacyCommandTransceiverType(
    const std::shared_ptr<oxhelper::BCommand>& command) const {
  if (!command) return kNoDataTransceiver;
  switch (command->GetCommandType()) {
    case kClipboardCommand:
      return static_cast<std::int32_t>(DataTransceiverType::Clipboard);
    case kTransceiverCommand: {
      // A missing parameter counts as 0, the classical file transfer. The byte gives 0 to 255, so
      // only the upper bound needs a check.
      const std::int32_t type = ReadChunkByte(*command, kParamTransceiverType).value_or(0);
      return type < kDataTransceiverSlots ? type : kNoDataTransceiver;
    }
    case kTransferCommand: {
      const std::optional<std::uint32_t> transferId = ReadChunkUInt(*command, kParamLegacyTransferId);
      return transferId && *transferId != 0 ? FindLegacyTransferType(*transferId) : kNoDataTransceiver;
    }
    case kChunkCommandType:
      return GetChunkCommandTransceiverType(*command);
    case kUnroutedCommandA:
    case kUnroutedCommandB:
      return kNoDataTransceiver;
    case kDragAndDropCommand:
      return static_cast<std::int32_t>(DataTransceiverType::DragAndDrop);
    case kCloudCommand:
      return static_cast<std::int32_t>(DataTransceiverType::Cloud);
    case kSendFileCommand:
      return static_cast<std::int32_t>(DataTransceiverType::SendFile);
    default:
      return kNoDataTransceiver;
  }
}

std::int32_t DataTransceiverManager::GetChunkCommandTransceiverType(const oxhelper::BCommand& command) const {
  // The transfer kind decides when it is present, even if its value is unknown; only without it is
  // the legacy transfer id looked at, and a chunk with neither goes to drag and drop.
  if (const std::optional<std::uint8_t> kind = ReadChunkByte(command, ChunkParam::TransferKind)) {
    // The wire transfer kinds 1 drag and drop, 2 classical file transfer,
    // 3 clipboard, 4 file box, 5 send file.
    switch (*kind) {
      // Wire kinds and transceiver types are numbered differently, so a cast would misroute: kind
      // 3 is the clipboard, type 4, and kind 2 the classical file transfer, type 0.
      case 1:
        return static_cast<std::int32_t>(DataTransceiverType::DragAndDrop);
      case 2:
        return kClassicalType;
      case 3:
        return static_cast<std::int32_t>(DataTransceiverType::Clipboard);
      case 4:
        return static_cast<std::int32_t>(DataTransceiverType::FileBox);
      case 5:
        return static_cast<std::int32_t>(DataTransceiverType::SendFile);
      default:
        return kNoDataTransceiver;
    }
  }
  if (const std::optional<std::uint32_t> transferId = ReadChunkUInt(command, kParamLegacyTransferId)) {
    return FindLegacyTransferType(*transferId);
  }
  return static_cast<std::int32_t>(DataTransceiverType::DragAndDrop);
}

std::int32_t DataTransceiverManager::FindLegacyTransferType(std::uint32_t /*transferId*/) const {
  return kNoDataTransceiver;
}

void DataTransceiverManager::PostLegacyCommand(std::int32_t type, const std::shared_ptr<oxhelper::BCommand>& command) {
  std::shared_ptr<DataTransceiverCommandsService> service;
  {
    std::lock_guard lock(m_mutex);
    // The classical file transfer has its own worker, so an operation that holds it up does not
    // delay the commands of the other types.
    service = type == kClassicalType ? m_classicalService
                                                                                            : m_generalService;
  }
  if (!service) return;
  const std::weak_ptr<DataTransceiverManager> weak = weak_from_this();
  DataTransceiverCommandsService::Task task = [weak, type, command] {
    if (const std::shared_ptr<DataTransceiverManager> self = weak.lock()) self->HandleLegacyCommand(type, command);
  };
  // Every partner command counts against the service's cap, its data or not.
  const oxhelper::ParticipantIdentifier sender = command->GetSourceParticipant();
  // The sender's key includes the type, so a participant whose commands are dropped for two types
  // in one burst has the transfers of both aborted.
  service->PostData(std::move(task), command->GetSerializedSize(), {type, sender}, [weak, type, sender] {
    if (const std::shared_ptr<DataTransceiverManager> self = weak.lock()) self->AbortSenderTransfers(type, sender);
  });
}

std::shared_ptr<IDataTransceiverBase> DataTransceiverManager::SlotOf(std::int32_t type) const {
  // Callers hold m_mutex, since the slot is read without a lock here. The range check comes first
  // because the type is used as an index.
  if (type < 0 || type >= kDataTransceiverSlots) return nullptr;
  return m_slots[type];
}

void DataTransceiverManager::HandleLegacyCommand(std::int32_t type, const std::shared_ptr<oxhelper::BCommand>& command) {
  // The local copy keeps the transceiver alive through the call even if RemoveTransceiver empties
  // the slot meanwhile.
  std::shared_ptr<IDataTransceiverBase> transceiver;
  {
    std::lock_guard lock(m_mutex);
    // Queued before the kind left the gate: no longer served.
    if (m_allowed.count(type) != 0) transceiver = SlotOf(type);
  }
  if (!transceiver) return;
  // Chunk and older commands can be routed to the same transceiver, so the command's own type, not
  // the transceiver's, picks the entry point.
  if (command->GetCommandType() == kChunkCommandType) {
    transceiver->ProcessChunkCommand(command);
  } else {
    transceiver->ProcessLegacyCommand(command);
  }
}

void DataTransceiverManager::HandleClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                                                                ParticipantMode mode) {
  std::shared_ptr<IClassicalFileTransferTransceiver> classical;
  bool allowed = false;
  {
    std::lock_guard lock(m_mutex);
    // Pointer and gate are read in one step, so they belong to the same moment. Without a
    // transceiver there is nothing to refuse with, and the command ends here.
    classical = m_classical;
    allowed = m_allowed.count(kClassicalType) != 0;
  }
  if (!classical) return;
  // Queued before the file transfer left the gate: refused, not served.
  if (allowed) {
    classical->ReceivedLegacyCommand(command, mode);
  } else {
    classical->RefuseServerCommand(command);
  }
}

// Runs as an overflow task on the service's worker, after the tasks queued before the burst's
// first drop. The gate is not asked, so the sender's transfers are ended for a closed kind too.
void DataTransceiverManager::AbortSenderTransfers(std::int32_t type, const oxhelper::ParticipantIdentifier& participant) {
  std::shared_ptr<IDataTransceiverBase> transceiver;
  {
    std::lock_guard lock(m_mutex);
    transceiver = SlotOf(type);
  }
  if (transceiver) transceiver->AbortParticipantTransfers(participant);
}

}  // namespace oxdatatransceiver
