/*
 * Lets the processes connected to the inter-process hub send and receive secure-network commands.
 * A client's send goes out under its device ID, and the completion returns to it as a result
 * command. A registration connects a command class to a client; each command forwarded to it gets
 * an acknowledgement ID, and the client's later answer with that ID settles the waiting
 * acknowledgement. Registrations and waiting acknowledgements have a mutex each, and
 * disconnecting, sending and answering happen after it is released.
 */
#include "network/session/SecureNetworkIPCAdapter.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <utility>
#include <vector>

#include "core/commands/CRCmdAck.h"
#include "core/runtime/Logging.h"
#include "core/runtime/Uuid.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkSender.h"

namespace oxnetwork {

namespace {

constexpr std::uint8_t kControlClass = 1;
// Class and type of the envelope around a received command; the control command carries that
// envelope as bytes.
constexpr std::uint8_t kInnerClass = 17;
constexpr std::uint8_t kInnerType = 1;
// The result value that SendSharedBCmdAck logs; it is still handed to the acknowledgement like
// other results.
constexpr std::int32_t kNotHandled = 6;

// A message passes when its level is at least the configured one: at a log level of 100, messages
// of 100 and 300 are written and those of 70 are not. Asking first saves building the text.
bool AdapterLogs(int level) { return oxhelper::GetLogLevel() <= level; }

std::wstring UuidText(const boost::uuids::uuid& uuid) {
  return oxhelper::UuidToString(uuid, oxhelper::kUuidFormatDashes);
}

oxhelper::BCommand ControlCommand(std::uint8_t type) {
  return oxhelper::BCommand(type, kControlClass, std::shared_ptr<const oxhelper::BCommand>());
}

}  // namespace

std::shared_ptr<SecureNetworkIPCAdapter> SecureNetworkIPCAdapter::Create(const std::weak_ptr<CInterProcessNetwork>& hub) {
  Collaborators collaborators;
  // The weak pointer keeps the adapter from holding the hub alive; a command sent after the hub
  // has gone is dropped.
  collaborators.send = [hub](const CommandPtr& command, std::uint32_t mask, std::int32_t session) {
    if (const std::shared_ptr<CInterProcessNetwork> live = hub.lock()) live->SendCommand(command, mask, session, false);
  };
  collaborators.secureNetwork = std::make_shared<SecureNetwork>();
  collaborators.makeSender = [](std::uint32_t deviceId) -> std::shared_ptr<oxencrypt::ISecureNetwork> {
    return std::make_shared<SecureNetworkSender>(deviceId);
  };
  return std::make_shared<SecureNetworkIPCAdapter>(std::move(collaborators));
}

SecureNetworkIPCAdapter::SecureNetworkIPCAdapter(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

SecureNetworkIPCAdapter::~SecureNetworkIPCAdapter() {
  // No lock is needed: a callback that got a shared pointer would have kept the adapter alive, and
  // a later one finds its weak pointer empty. Disconnecting takes the callbacks out of the secure
  // network, which may live on.
  for (auto& [id, registration] : m_registrations) registration.connection.disconnect();
}

void SecureNetworkIPCAdapter::HandleCommand(const CommandPtr& command, const ConnectorPtr& connector) {
  if (!command || !connector) return;
  switch (command->GetCommandType()) {
    case kSendType: SendSharedBCmd(*command, connector); break;
    case kRegisterType: RegisterSharedBCmdCallback(*command, connector); break;
    case kUnregisterType: UnregisterSharedBCmdCallback(*command); break;
    case kDataResultType: SendSharedBCmdAck(*command); break;
    default: break;
  }
}

std::uint32_t SecureNetworkIPCAdapter::DeviceIdOf(const ConnectorPtr& connector) const {
  // A connector without an ID of its own (0) acts under this machine's ID. Without a secure
  // network the 0 is returned as it is.
  const std::uint32_t id = connector->GetWendrakeID();
  if (id != 0 || !m_collaborators.secureNetwork) return id;
  return m_collaborators.secureNetwork->GetOwnID();
}

// ---- sends ---------------------------------------------------------------------------------

void SecureNetworkIPCAdapter::SendSharedBCmd(const oxhelper::BCommand& command, const ConnectorPtr& connector) {
  // Read before anything is checked, because the error answer needs it too: the client matches the
  // result to its send by this ID.
  const std::uint32_t ackId = command.GetParamUInt(3).second;
  // Session and process type are copied out so that the completion can address the client without
  // holding its connector.
  const std::int32_t session = connector->GetSessionID();
  const std::uint32_t processType = connector->GetProcessType();
  const std::shared_ptr<oxhelper::BCommand> sent = oxhelper::BCommand::CreateFromByteArray(command.GetParam(1));
  const auto [targetSize, target] = command.GetParamUInt(2);
  const std::shared_ptr<oxencrypt::ISecureNetwork> sender =
      m_collaborators.makeSender ? m_collaborators.makeSender(DeviceIdOf(connector)) : nullptr;
  // Bytes that give no command, a target that is not exactly four bytes long and a missing sender
  // are refused alike.
  if (!sent || targetSize != 4 || !sender) {
    // The client's send is answered, not left waiting for ever.
    SendSharedBCmdResult(ackId, session, processType,
                         boost::system::errc::make_error_code(boost::system::errc::invalid_argument),
                         oxhelper::BCommand());
    return;
  }
  sent->AddParamUInt(255, ackId);
  // The completion may come long after the adapter has gone; it then does nothing instead of
  // keeping the adapter alive.
  std::weak_ptr<SecureNetworkIPCAdapter> weak = weak_from_this();
  sender->SendBCommand(target, *sent,
                       [weak, ackId, session, processType](const boost::system::error_code& error,
                                                           const oxhelper::BCommand& answer) {
                         if (const auto adapter = weak.lock()) {
                           adapter->SendSharedBCmdResult(ackId, session, processType, error, answer);
                         }
                       });
}

void SecureNetworkIPCAdapter::SendSharedBCmdResult(std::uint32_t ackId, std::int32_t sessionId,
                                                   std::uint32_t processType, const boost::system::error_code& error,
                                                   const oxhelper::BCommand& answer) {
  // An error category is an object that has meaning only within its process, so the number and the
  // category's name travel separately. A refused send, for example, goes back with the name
  // "generic" beside its number.
  const auto result = std::make_shared<oxhelper::BCommand>(ControlCommand(kResultType));
  result->AddParamByteArray(1, answer.Serialize());
  result->AddParamUInt(2, ackId);
  result->AddParamInt(3, error.value());
  result->AddParamStringA(4, error.category().name());
  if (m_collaborators.send) m_collaborators.send(result, processType, sessionId);
}

// ---- registrations ---------------------------------------------------------------------------

void SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(const oxhelper::BCommand& command,
                                                         const ConnectorPtr& connector) {
  const auto [uuidSize, uuid] = command.GetParamUuid(1);
  const auto [classSize, classValue] = command.GetParamUInt(2);
  // An incomplete registration is dropped without an answer to the client.
  if (uuidSize != 16 || classSize == 0 || !m_collaborators.secureNetwork) return;
  // Only the low byte counts as the class: 273 (0x111) registers class 17 (0x11).
  const auto commandClass = static_cast<std::uint8_t>(classValue & 0xFF);
  // The callback carries its own copy of these values, so forwarding does not depend on the
  // connector. The device ID stays the one found at registration.
  Registrant registrant;
  registrant.registration = uuid;
  registrant.processType = connector->GetProcessType();
  registrant.sessionId = connector->GetSessionID();
  registrant.deviceId = DeviceIdOf(connector);
  registrant.processId = connector->GetProcessID();
  if (AdapterLogs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): CC: %1%, "
                                          L"RegistrationID: %2%, WendrakeID: %3%, ProcessType: %4%, SessionID: %5%") %
                               static_cast<int>(commandClass) % UuidText(uuid) % registrant.deviceId %
                               registrant.processType % registrant.sessionId,
                           100);
  }
  std::weak_ptr<SecureNetworkIPCAdapter> weak = weak_from_this();
  Registration registration;
  registration.processId = registrant.processId;
  // The new callback is connected before an old one under the same UUID is cut, so no command
  // falls between the two. It is also done outside the registration mutex.
  registration.connection = m_collaborators.secureNetwork->RegisterBCommandCallback(
      commandClass, [weak, registrant](const oxencrypt::SecureNetworkData& data) {
        if (const auto adapter = weak.lock()) adapter->SendSharedBCmdCallbackInternal(data, registrant);
      });
  boost::signals2::connection replaced;
  {
    std::lock_guard lock(m_registrationMutex);
    Registration& entry = m_registrations[uuid];
    // For a new UUID this is an empty connection, and disconnecting it below has no effect.
    replaced = entry.connection;
    entry = std::move(registration);
  }
  replaced.disconnect();
}

void SecureNetworkIPCAdapter::UnregisterSharedBCmdCallback(const oxhelper::BCommand& command) {
  const auto [uuidSize, uuid] = command.GetParamUuid(1);
  if (uuidSize != 16) return;
  if (AdapterLogs(100)) {
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkIPCAdapter::UnregisterSharedBCmdCallback(): RegistrationID: %1%") % UuidText(uuid),
        100);
  }
  boost::signals2::connection ended;
  {
    std::lock_guard lock(m_registrationMutex);
    const auto found = m_registrations.find(uuid);
    // An unknown or already removed UUID is ignored, so a repeated request does no harm.
    if (found == m_registrations.end()) return;
    ended = found->second.connection;
    m_registrations.erase(found);
  }
  // Only the callback ends here. Commands forwarded earlier keep their acknowledgement IDs and can
  // still be answered.
  ended.disconnect();
}

void SecureNetworkIPCAdapter::SendSharedBCmdCallbackInternal(const oxencrypt::SecureNetworkData& data,
                                                             const Registrant& registrant) {
  // The callback is registered by class alone, so it also sees commands meant for other device
  // IDs; this lets through those for the client's own.
  if (data.targetID != registrant.deviceId) return;
  std::uint32_t ackId = 0;
  // Also serves as the flag for a refusal: the counter is raised before it is copied, so a refused
  // command gives at least 1.
  std::uint64_t refused = 0;
  {
    std::lock_guard lock(m_ackMutex);
    if (m_pendingAcks.size() >= kMaxPendingAcks) {
      refused = ++m_acksRefused;
    } else {
      // After 4294967295 the counter wraps to 0, which is skipped, and goes on with 1, or with 2
      // if 1 is still waiting. The size limit above leaves free IDs to find.
      do {
        ++m_ackCounter;
      } while (m_ackCounter == 0 || m_pendingAcks.count(m_ackCounter) != 0);
      ackId = m_ackCounter;
      // Stored before the command is sent, so that even a very quick answer finds its entry.
      m_pendingAcks[ackId] = PendingAck{data.acknowledgement, registrant.processId};
    }
  }
  if (refused != 0) {
    // The acknowledgement is left to its owner, who answers "not handled".
    if (AdapterLogs(300)) {
      oxhelper::LogFormatted(boost::wformat(L"SecureNetworkIPCAdapter: %1% acknowledgements wait; %2% received "
                                            L"commands not forwarded so far") %
                                 kMaxPendingAcks % refused,
                             300);
    }
    return;
  }
  if (AdapterLogs(70)) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkIPCAdapter::SendSharedBCmdCallbackInternal(): BCmd: %1%, "
                                          L"RegistrationID: %2%, WendrakeID: %3%, ProcessType: %4%, SessionID: %5%, "
                                          L"AckID: %6%") %
                               data.command.ToString() % UuidText(registrant.registration) % registrant.deviceId %
                               registrant.processType % registrant.sessionId % ackId,
                           70);
  }
  // Two layers: the envelope holds sender, target, packet ID, acknowledgement ID and the original
  // command, and the outer control command adds the registration's UUID, by which the client can
  // tell its registrations apart.
  oxhelper::BCommand inner(kInnerType, kInnerClass, std::shared_ptr<const oxhelper::BCommand>());
  inner.AddParamUInt(1, data.senderID);
  inner.AddParamUInt(2, data.targetID);
  inner.AddParamByteArray(3, data.command.Serialize());
  inner.AddParamUInt(4, data.packetID);
  inner.AddParamUInt(5, ackId);
  const auto forwarded = std::make_shared<oxhelper::BCommand>(ControlCommand(kDataType));
  forwarded->AddParamUuid(1, registrant.registration);
  forwarded->AddParamByteArray(2, inner.Serialize());
  if (m_collaborators.send) m_collaborators.send(forwarded, registrant.processType, registrant.sessionId);
}

void SecureNetworkIPCAdapter::SendSharedBCmdAck(const oxhelper::BCommand& command) {
  const auto [idSize, ackId] = command.GetParamUInt(1);
  const std::int32_t result = command.GetParamInt(2).second;
  std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  {
    std::lock_guard lock(m_ackMutex);
    if (idSize == 4) {
      if (const auto found = m_pendingAcks.find(ackId); found != m_pendingAcks.end()) {
        // Taken out and erased under one lock, so that of two answers with the same ID, or an
        // answer and a lost process, only the first gets the acknowledgement.
        acknowledgement = std::move(found->second.acknowledgement);
        m_pendingAcks.erase(found);
      }
    }
  }
  if (result == kNotHandled && AdapterLogs(200)) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkIPCAdapter::SendSharedBCmdAck(): Not handled, AckID: %1%") %
                               ackId,
                           200);
  }
  // Called without the mutex held, since setting the result may run code that comes back into the
  // adapter. An unknown ID ends here without effect.
  if (acknowledgement) acknowledgement->SetResult(command.GetParam(3), result);
}

void SecureNetworkIPCAdapter::ProcessLost(const ConnectorPtr& connector) {
  if (!connector) return;
  const std::int32_t processId = connector->GetProcessID();
  // The registrations go before the acknowledgements, so that commands arriving after the
  // disconnect add no new entries for the lost process. Connections are collected first and cut
  // once the mutex is free.
  std::vector<boost::signals2::connection> ended;
  {
    std::lock_guard lock(m_registrationMutex);
    for (auto entry = m_registrations.begin(); entry != m_registrations.end();) {
      if (entry->second.processId == processId) {
        ended.push_back(entry->second.connection);
        entry = m_registrations.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (boost::signals2::connection& connection : ended) connection.disconnect();
  std::vector<std::shared_ptr<oxhelper::CRCmdAck>> released;
  {
    std::lock_guard lock(m_ackMutex);
    for (auto entry = m_pendingAcks.begin(); entry != m_pendingAcks.end();) {
      if (entry->second.processId == processId) {
        // Moving the pointer out keeps the erase from destroying the acknowledgement, and so from
        // answering, while the mutex is held.
        released.push_back(std::move(entry->second.acknowledgement));
        entry = m_pendingAcks.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  // Released here, outside the lock: each answers "not handled".
}

std::size_t SecureNetworkIPCAdapter::RegistrationCount() const {
  std::lock_guard lock(m_registrationMutex);
  return m_registrations.size();
}

std::size_t SecureNetworkIPCAdapter::PendingAckCount() const {
  // This is the number that is held against kMaxPendingAcks when a command is to be forwarded.
  std::lock_guard lock(m_ackMutex);
  return m_pendingAcks.size();
}

}  // namespace oxnetwork
