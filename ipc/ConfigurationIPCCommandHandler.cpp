/*
 * Executes configuration commands, whether called directly by the network side's hub or received
 * from another process, by mapping the action to a call of ConfigurationController. Feature
 * registrations are the stateful part: each is stored under its id, with a per-process list of ids
 * beside it, so that it can be ended by id or together with its process. One mutex guards both
 * maps and the two senders; registrations are moved out of the maps under it and ended after it is
 * released. SetSenders must come before the first registration, because consumers capture copies
 * of the senders.
 */
#include "ipc/ConfigurationIPCCommandHandler.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

#include "core/runtime/Logging.h"
#include "ipc/ConfigurationController.h"
#include "ipc/ConfigurationHubNetwork.h"

namespace oxconfiguration {

namespace {

namespace CC = ConfigurationCommand;

// A lower log level lets more through: at level 100, messages of 200 and 300 are written and those
// of 70 are not.
bool HandlerLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// Keeps absent apart from 0, and treats a parameter of another size as absent. The callers decide
// what absence means: session 0, no session for decision data, or, for the process type, the
// network side's own hub.
std::optional<std::uint32_t> OptionalUInt(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamUInt(id);
  if (size != 4) return std::nullopt;
  return value;
}

}  // namespace

ConfigurationIPCCommandHandler::~ConfigurationIPCCommandHandler() = default;

std::shared_ptr<ConfigurationIPCCommandHandler> ConfigurationIPCCommandHandler::Create(
    const std::shared_ptr<oxnetwork::IConfigurationHubNetwork>& hub, oxnetwork::ConfigurationSendFunction send) {
  auto handler = std::make_shared<ConfigurationIPCCommandHandler>();
  const std::shared_ptr<ConfigurationHubNetwork> networkHub = std::dynamic_pointer_cast<ConfigurationHubNetwork>(hub);
  // The hub publishes its version data inside this call, before SetSenders has run. That works
  // because the decision data actions use neither sender. The hub keeps the handler weakly, so the
  // caller must hold the returned pointer.
  if (networkHub) networkHub->SetConfigurationIPCCommandHandler(handler);
  // Weak, because the local sender is also copied into consumers held by the controller and would
  // otherwise keep the hub alive.
  std::weak_ptr<ConfigurationHubNetwork> weakHub = networkHub;
  handler->SetSenders(
      [send = std::move(send)](const CommandPtr& command, std::uint32_t processType, std::uint32_t session) {
        if (send) send(command, processType, static_cast<std::int32_t>(session));
      },
      [weakHub](const oxhelper::BCommand& command) {
        if (const auto live = weakHub.lock()) live->HandleIPCResponse(command);
      });
  return handler;
}

void ConfigurationIPCCommandHandler::SetSenders(ProcessSender processSender, LocalSender localSender) {
  // Declared before the lock, so the replaced functions and whatever they captured are destroyed
  // after the mutex is released.
  ProcessSender previousProcess;
  LocalSender previousLocal;
  std::lock_guard lock(m_mutex);
  previousProcess = std::exchange(m_processSender, std::move(processSender));
  previousLocal = std::exchange(m_localSender, std::move(localSender));
}

void ConfigurationIPCCommandHandler::HandleDirectCommand(const CommandPtr& command,
                                                         const oxnetwork::ConnectorPtr& /*connector*/) {
  // The sender's process type and session are the ones it stamped on the
  // command; the answer to another process leaves inside.
  if (command) HandleDirectCommand(*command);
}

oxhelper::BCommand ConfigurationIPCCommandHandler::HandleDirectCommand(const oxhelper::BCommand& command) {
  oxhelper::BCommand reply;
  const std::optional<std::uint32_t> action = CC::GetAction(command);
  if (!action) return reply;
  switch (*action) {
    case CC::SetDecisionData:
      ConfigurationController::SetDecisionData(command.GetParamVectorOfByteArray(CC::kParam4).second,
                                               OptionalUInt(command, CC::kParam5));
      break;
    case CC::ClearDecisionData:
      ConfigurationController::ClearDecisionData(CC::GetNumberList(command, CC::kParam4),
                                                 OptionalUInt(command, CC::kParam5));
      break;
    case CC::SetReady:
      ConfigurationController::UpdateProviderRegistration(command.GetParamBool(CC::kParam4).second);
      break;
    case CC::RegisterFeature:
      reply = HandleFeatureRegistration(command);
      break;
    case CC::UnregisterFeature:
      HandleFeatureUnregistration(command);
      break;
    case CC::RemoveSessionData:
      ConfigurationController::RemoveSessionData(OptionalUInt(command, CC::kParam4).value_or(0));
      break;
    default:
      if (HandlerLogs(200)) {
        oxhelper::LogFormatted(boost::wformat(L"ConfigurationIPCCommandHandler::HandleDirectCommand(): Received command "
                                              L"with unexpected action type: %1%") %
                                   *action,
                               200);
      }
      break;
  }
  return reply;
}

void ConfigurationIPCCommandHandler::ForwardConfigurationData(const ConfigurationDataList& list, FeatureID feature,
                                                              const LocalSender& sender) {
  oxhelper::BCommand data = CC::Make(CC::ConfigurationData);
  data.AddParamUInt(CC::kParam4, feature);
  data.AddParamVectorOfByteArray(CC::kParam5, list);
  if (sender) sender(data);
}

// An absent process type marks a registration of the network side's own hub. An unknown id is
// registered, a known id whose consumer is disconnected is replaced, and a known connected one is
// just answered again. Malformed or refused registrations get no answer.
oxhelper::BCommand ConfigurationIPCCommandHandler::HandleFeatureRegistration(const oxhelper::BCommand& command) {
  oxhelper::BCommand reply = CC::Make(CC::RegisterFeatureResponse, &command);
  const std::optional<std::uint32_t> processType = OptionalUInt(command, CC::kParamProcessType);
  const std::uint32_t session = OptionalUInt(command, CC::kParamSession).value_or(0);
  const auto [idSize, id] = command.GetParamUuid(CC::kParam5);
  const auto [featureSize, featureParam] = command.GetParamUInt(CC::kParam4);
  const FeatureID feature = featureParam;
  if (idSize != 16 || featureSize != 4) {
    if (HandlerLogs(200)) {
      oxhelper::LogText(L"ConfigurationIPCCommandHandler::HandleFeatureRegistration(): no registration id or feature", 200);
    }
    return oxhelper::BCommand();
  }
  ProcessSender processSender;
  LocalSender sender;
  std::vector<Registration> replaced;
  bool refused = false;
  {
    std::lock_guard lock(m_mutex);
    processSender = m_processSender;
    if (processType) {
      // Captures copies instead of this, since the controller may call the consumer without the
      // handler's mutex or after the handler is gone.
      sender = [processSender = m_processSender, type = *processType, session](const oxhelper::BCommand& data) {
        if (processSender) processSender(std::make_shared<oxhelper::BCommand>(data), type, session);
      };
    } else {
      sender = m_localSender;
    }
    const auto known = m_registrations.find(id);
    if (known == m_registrations.end() || !known->second.connection.connected()) {
      // The limit applies to new ids alone: with 4096 entries a further id is refused, while a
      // stale known id may still be renewed because the map does not grow.
      if (known == m_registrations.end() && m_registrations.size() >= kMaxRegistrations) {
        refused = true;
      } else {
        Registration registration;
        registration.feature = feature;
        // Registered with the mutex held, so a second command with the same id cannot pass the
        // check above before this entry is stored.
        registration.connection = ConfigurationController::RegisterFeature(
            session, feature, [feature, sender](const ConfigurationDataList& list) {
              ForwardConfigurationData(list, feature, sender);
            });
        if (known != m_registrations.end()) replaced.push_back(std::move(known->second));
        m_registrations[id] = std::move(registration);
        if (processType) {
          std::vector<boost::uuids::uuid>& ids = m_registrationsByProcess[ProcessKey(session, *processType)];
          if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
      }
    }
  }
  // A stale entry that was replaced was not connected: nothing to uncount.
  replaced.clear();
  if (refused) {
    if (HandlerLogs(300)) {
      oxhelper::LogFormatted(boost::wformat(L"ConfigurationIPCCommandHandler::HandleFeatureRegistration(): %1% "
                                            L"registrations kept, feature %2% refused") %
                                 kMaxRegistrations % feature,
                             300);
    }
    return oxhelper::BCommand();
  }
  // The own hub takes the answer as the return value. Another process gets it through the sender,
  // and the empty command returned then keeps it from being answered twice.
  if (!processType) return reply;
  if (processSender) processSender(std::make_shared<oxhelper::BCommand>(reply), *processType, session);
  return oxhelper::BCommand();
}

void ConfigurationIPCCommandHandler::HandleFeatureUnregistration(const oxhelper::BCommand& command) {
  const auto [idSize, id] = command.GetParamUuid(CC::kParam4);
  if (idSize != 16) return;
  std::vector<Registration> ended;
  {
    std::lock_guard lock(m_mutex);
    const auto known = m_registrations.find(id);
    if (known == m_registrations.end()) return;
    ended.push_back(std::move(known->second));
    m_registrations.erase(known);
    // The command names just the id, so every process's list is searched. Empty lists are then
    // removed, which leaves in the map only processes with registrations.
    for (auto& [process, ids] : m_registrationsByProcess) std::erase(ids, id);
    std::erase_if(m_registrationsByProcess, [](const auto& entry) { return entry.second.empty(); });
  }
  EndRegistrations(std::move(ended));
}

void ConfigurationIPCCommandHandler::HandleProcessDisconnect(std::int32_t sessionId, std::uint32_t processType) {
  // The session is keyed unsigned, as it was stamped: -1 becomes 4294967295 here, and the sender
  // made in Create casts it back the other way.
  const ProcessKey key(static_cast<std::uint32_t>(sessionId), processType);
  std::vector<Registration> ended;
  {
    std::lock_guard lock(m_mutex);
    const auto process = m_registrationsByProcess.find(key);
    if (process == m_registrationsByProcess.end()) return;
    if (HandlerLogs(70)) {
      oxhelper::LogFormatted(boost::wformat(L"ConfigurationIPCCommandHandler::HandleProcessDisconnect(%1%, %2%) "
                                            L"removing %3% registrations") %
                                 sessionId % processType % process->second.size(),
                             70);
    }
    for (const boost::uuids::uuid& id : process->second) {
      const auto known = m_registrations.find(id);
      if (known == m_registrations.end()) continue;
      ended.push_back(std::move(known->second));
      m_registrations.erase(known);
    }
    m_registrationsByProcess.erase(process);
  }
  EndRegistrations(std::move(ended));
}

void ConfigurationIPCCommandHandler::EndRegistrations(std::vector<Registration> ended) {
  for (Registration& registration : ended) {
    // Read before disconnecting, because connected() is false afterwards and the count would never
    // go down. Of two registrations, one live and one already cut, only the live one lowers its
    // feature's count.
    const bool counted = registration.connection.connected();
    registration.connection.disconnect();
    if (counted) ConfigurationController::DecrementRegisteredFeateurCount(registration.feature);
  }
}

// Entries whose consumer was disconnected elsewhere are counted too, until they are replaced or
// ended; the limit counts them likewise.
std::size_t ConfigurationIPCCommandHandler::GetRegistrationCount() const {
  std::lock_guard lock(m_mutex);
  return m_registrations.size();
}

}  // namespace oxconfiguration
