/*
 * Registers the process as a provider, requests the configuration of each session that has
 * consumers, caches the answers and passes them to the consumers' slots. Requests go through a
 * queue with one on its way at a time; its answer, good or bad, starts the next. A successful
 * registration, a push or changed decision data queues sessions again. Public calls and answers
 * arrive under the facade lock. Of the inner locks, the ready lock is taken before the request or
 * count lock, and the request lock before the registration or decision lock; slots run with no
 * inner lock held.
 */
#include "ipc/ConfigurationControllerImpl.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <sstream>
#include <utility>

#include "core/commands/CRCmdAck.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "ipc/ConfigurationController.h"

namespace oxconfiguration {

namespace {

namespace CC = ConfigurationCommand;

constexpr std::uint8_t kServiceClass = 37;
constexpr std::uint8_t kProviderClass = 19;
constexpr std::uint8_t kProviderRegistrationType = 1;
constexpr std::uint8_t kProviderUnregistrationType = 3;
constexpr std::uint8_t kRequestType = 1;
constexpr std::uint8_t kAnswerType = 2;
constexpr std::uint8_t kPushType = 3;
constexpr std::uint8_t kParameterType = 4;
constexpr std::uint8_t kFeatureListType = 8;
constexpr std::int32_t kPushAckResult = 1;

// The configured level is the lowest that gets written: at level 100 the lines of level 70 are
// dropped and those of 200 and 300 appear.
bool ControllerLogs(int level) { return oxhelper::GetLogLevel() <= level; }

void ControllerLog(const boost::wformat& format, int level) {
  if (ControllerLogs(level)) oxhelper::LogFormatted(format, level);
}

// Gives the category name and the number, such as asio.misc:2, without the message text.
std::wstring ErrorText(const boost::system::error_code& error) {
  return oxhelper::Utf82WString(error.category().name(), true) + L":" + std::to_wstring(error.value());
}

// The features 3, 7 and 9 give "3,7,9"; an empty list gives an empty string.
std::wstring JoinFeatures(const std::vector<FeatureID>& features) {
  std::wostringstream joined;
  for (std::size_t i = 0; i < features.size(); ++i) joined << (i ? L"," : L"") << features[i];
  return joined.str();
}

}  // namespace

ConfigurationControllerImpl::ConfigurationControllerImpl(std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork,
                                                         boost::asio::io_context* service)
    : m_secureNetwork(std::move(secureNetwork)), m_service(service) {}

ConfigurationControllerImpl::~ConfigurationControllerImpl() = default;

void ConfigurationControllerImpl::Post(std::function<void()> task) {
  boost::asio::post(m_service ? *m_service : oxhelper::GetIOService(), std::move(task));
}

// Sends from a posted task, never directly, because callers hold the facade lock and some hold the
// request lock as well: a completion run at once would try to take them again. The answer comes
// back through WithInstance, so the completion runs under the facade lock and is skipped when this
// controller is no longer installed.
void ConfigurationControllerImpl::Send(
    std::uint32_t service, const oxhelper::BCommand& command,
    std::function<void(ConfigurationControllerImpl&, const boost::system::error_code&, const oxhelper::BCommand&)>
        completion) {
  std::weak_ptr<ConfigurationControllerImpl> weak = weak_from_this();
  Completion reply = [weak, completion = std::move(completion)](const boost::system::error_code& error,
                                                                const oxhelper::BCommand& answer) {
    ConfigurationController::WithInstance(
        weak, [&](ConfigurationControllerImpl& controller) { completion(controller, error, answer); });
  };
  // The task holds the network and a copy of the command itself, so it can still send after the
  // controller is gone.
  Post([network = m_secureNetwork, service, command, reply = std::move(reply)]() mutable {
    if (!network) {
      // Without a network the caller gets an ordinary error answer, so its failure path runs as
      // for a request that failed.
      reply(make_error_code(boost::asio::error::operation_not_supported), oxhelper::BCommand());
      return;
    }
    network->SendBCommand(service, command, std::move(reply));
  });
}

// ---- life --------------------------------------------------------------------------------

void ConfigurationControllerImpl::Init() {
  // Without a network there is nothing to listen to, and pushes are not received.
  if (!m_secureNetwork) return;
  std::weak_ptr<ConfigurationControllerImpl> weak = weak_from_this();
  boost::signals2::scoped_connection connection =
      m_secureNetwork->RegisterBCommandCallback(kServiceClass, [weak](const oxencrypt::SecureNetworkData& data) {
        if (const auto controller = weak.lock()) controller->HandleConfigurationPush(data);
      });
  // After the swap the local object holds the previous connection, if there was one, and
  // disconnects it on leaving.
  m_pushConnection.swap(connection);
}

void ConfigurationControllerImpl::Shutdown() {
  // First, so that the request state is back to NotRegistered and nothing that follows can start
  // another request.
  UnregisterProvider();
  m_pushConnection.disconnect();
  std::map<std::uint32_t, std::map<FeatureID, std::shared_ptr<DataSignal>>> registrations;
  {
    std::lock_guard lock(m_registrationMutex);
    // Taken out under the lock and disconnected after it, so that the end of a consumer's slot
    // does not happen under the registration lock.
    registrations.swap(m_registrations);
  }
  for (auto& [session, features] : registrations) {
    for (auto& [feature, signal] : features) signal->disconnect_all_slots();
  }
  std::lock_guard lock(m_countMutex);
  m_featureCounts.clear();
}

// ---- provider registration ------------------------------------------------------------------

void ConfigurationControllerImpl::UpdateProviderRegistration(std::optional<bool> ready) {
  // Runs with a value when readiness changes and without one when the set of counted features
  // changes; the latter keeps the flag and sends the list again. The answer is handled in
  // HandleProviderRegistrationResponse.
  if (IsStopping()) return;
  std::vector<std::uint32_t> features;
  {
    // Held across the flag and the request state so that both change together; the response
    // handler takes the same two locks in the same order.
    std::lock_guard readyLock(m_readyMutex);
    if (ready) m_ready = *ready;
    if (!m_ready) {
      std::lock_guard requestLock(m_requestMutex);
      // Only the local state is reset, nothing is sent. An answer to a request still on its way
      // then matches no pending request.
      m_requestState = NotRegistered;
      m_pendingRequest = 0;
      return;
    }
    std::lock_guard countLock(m_countMutex);
    for (const auto& [feature, count] : m_featureCounts) {
      // A feature whose consumers are gone stays in the map with count 0 and is left out: the
      // counts 3:2, 5:0 and 9:1 register features 3 and 9.
      if (count > 0) features.push_back(feature);
    }
  }
  oxhelper::BCommand list(kFeatureListType, kServiceClass, std::shared_ptr<const oxhelper::BCommand>());
  // With no features the parameter is left out, and the registration is still sent.
  CC::AddNumberList(list, 1, features);
  oxhelper::BCommand registration(kProviderRegistrationType, kProviderClass, std::shared_ptr<const oxhelper::BCommand>());
  registration.AddParamUInt(1, kProviderType);
  registration.AddParamByteArray(2, list.Serialize());
  Send(kProviderService, registration,
       [](ConfigurationControllerImpl& controller, const boost::system::error_code& error, const oxhelper::BCommand&) {
         controller.HandleProviderRegistrationResponse(error);
       });
}

void ConfigurationControllerImpl::HandleProviderRegistrationResponse(const boost::system::error_code& error) {
  // A failed registration leaves the request state as it was; nothing is sent again from here.
  if (error) {
    ControllerLog(
        boost::wformat(L"ConfigurationControllerImpl::HandleProviderRegistrationResponseInternal(): register failed with error %1%") %
            ErrorText(error),
        200);
    return;
  }
  {
    std::lock_guard readyLock(m_readyMutex);
    // An answer that comes after the device stopped being ready makes nothing ready.
    if (!m_ready) return;
    std::lock_guard requestLock(m_requestMutex);
    // A repeated registration can succeed while a request is on its way. RequestPending must then
    // stay, or a second request would go out beside the first.
    if (m_requestState == NotRegistered) m_requestState = Ready;
  }
  // Called after both locks are released, since it takes the request lock itself. It also covers
  // consumers that registered before the provider did and whose requests were not queued.
  RequestAllSessions();
}

void ConfigurationControllerImpl::UnregisterProvider() {
  std::lock_guard lock(m_requestMutex);
  // Nothing to take back when no registration has succeeded or readiness was already lost.
  if (m_requestState == NotRegistered) return;
  oxhelper::BCommand unregistration(kProviderUnregistrationType, kProviderClass,
                                    std::shared_ptr<const oxhelper::BCommand>());
  unregistration.AddParamUInt(1, kProviderType);
  Send(kProviderService, unregistration,
       [](ConfigurationControllerImpl&, const boost::system::error_code& error, const oxhelper::BCommand&) {
         if (error) {
           ControllerLog(boost::wformat(L"ConfigurationControllerImpl::HandleProviderUnregistrationResponse(): "
                                        L"unregister failed with error %1%") %
                             ErrorText(error),
                         200);
         }
       });
  // Changed under the same lock as the check above, so a second call sends nothing.
  m_requestState = NotRegistered;
  m_pendingRequest = 0;
}

// ---- consumers ---------------------------------------------------------------------------

boost::signals2::connection ConfigurationControllerImpl::RegisterFeature(std::uint32_t session, FeatureID feature,
                                                                         DataSlot slot) {
  // Connects the slot, then does up to two things: the first consumer of a feature in the process
  // updates the provider registration, and the slot gets its data. The first slot of a session and
  // feature causes a request; a later one is served from the cache, or waits for the next answer
  // when nothing is cached yet.
  boost::signals2::connection connection;
  std::size_t slots = 0;
  {
    std::lock_guard lock(m_registrationMutex);
    // Creates the entries for the session and feature as needed. They stay when the slots
    // disconnect, which is why readers check the slot count.
    std::shared_ptr<DataSignal>& signal = m_registrations[session][feature];
    if (!signal) signal = std::make_shared<DataSignal>();
    // Connects a copy, because the slot itself may be needed below for the delivery from the
    // cache.
    connection = signal->connect(slot);
    // Read under the same lock as the connect. When earlier consumers have all disconnected the
    // count is 1 again, so the new one causes a fresh request.
    slots = signal->num_slots();
  }
  bool first = false;
  {
    std::lock_guard lock(m_countMutex);
    // Counted per feature across sessions: feature 9 registered for session 1 and then for session
    // 2 gives 1 and then 2, and only the first updates the provider. Disconnecting a slot does not
    // lower the count; that takes DecrementRegisteredFeateurCount.
    first = ++m_featureCounts[feature] == 1;
  }
  if (first) UpdateProviderRegistration(std::nullopt);

  std::weak_ptr<ConfigurationControllerImpl> weak = weak_from_this();
  if (slots == 1) {
    // The first consumer of the session and feature: a request for it.
    Post([weak, session, feature] {
      ConfigurationController::WithInstance(weak, [session, feature](ConfigurationControllerImpl& controller) {
        {
          std::lock_guard lock(controller.m_requestMutex);
          // Nothing is queued before the provider is registered; the successful registration
          // requests every session that has slots.
          if (controller.m_requestState != NotRegistered) controller.m_queue.AddFeature(session, feature);
        }
        controller.TriggerRequest();
      });
    });
    return connection;
  }
  bool cached = false;
  {
    std::lock_guard lock(m_cacheMutex);
    const auto sessionCache = m_cache.find(session);
    cached = sessionCache != m_cache.end() && sessionCache->second.count(feature) != 0;
  }
  if (cached) {
    // A later consumer gets the configuration the others have, alone; the
    // cache is read when the task runs, so that it is the newest one.
    Post([weak, session, feature, connection, slot = std::move(slot)] {
      ConfigurationController::WithInstance(weak, [&](ConfigurationControllerImpl& controller) {
        // The consumer may have disconnected between the post and this task.
        if (!connection.connected()) return;
        ConfigurationDataList list;
        {
          std::lock_guard lock(controller.m_cacheMutex);
          const auto sessionCache = controller.m_cache.find(session);
          if (sessionCache == controller.m_cache.end()) return;
          const auto entry = sessionCache->second.find(feature);
          if (entry == sessionCache->second.end()) return;
          // Copied so that the slot runs without the cache lock.
          list = entry->second;
        }
        slot(list);
      });
    });
  }
  return connection;
}

void ConfigurationControllerImpl::DecrementRegisteredFeateurCount(FeatureID feature) {
  bool last = false;
  {
    std::lock_guard lock(m_countMutex);
    const auto count = m_featureCounts.find(feature);
    // Checked before the decrement, since an unsigned count of 0 would wrap round to its largest
    // value.
    if (count == m_featureCounts.end() || count->second == 0) {
      ControllerLog(boost::wformat(L"ConfigurationControllerImpl::DecrementRegisteredFeateurCount(): count for "
                                   L"featureID %1% does not exist or is zero") %
                        feature,
                    200);
      return;
    }
    // Only the step from 1 to 0 updates the provider; from 2 to 1 the set of features stays the
    // same.
    last = --count->second == 0;
  }
  if (last) UpdateProviderRegistration(std::nullopt);
}

std::vector<FeatureID> ConfigurationControllerImpl::GetRegisteredFeatures(std::uint32_t session) const {
  std::lock_guard lock(m_registrationMutex);
  return GetRegisteredFeaturesLocked(session);
}

// The caller holds the registration lock. Entries whose slots have all disconnected are skipped,
// so the result holds only features somebody still listens to.
std::vector<FeatureID> ConfigurationControllerImpl::GetRegisteredFeaturesLocked(std::uint32_t session) const {
  std::vector<FeatureID> features;
  const auto sessionEntry = m_registrations.find(session);
  if (sessionEntry == m_registrations.end()) return features;
  for (const auto& [feature, signal] : sessionEntry->second) {
    if (signal->num_slots() > 0) features.push_back(feature);
  }
  return features;
}

std::vector<std::uint32_t> ConfigurationControllerImpl::GetSessions() const {
  std::lock_guard lock(m_registrationMutex);
  std::vector<std::uint32_t> sessions;
  for (const auto& [session, features] : m_registrations) {
    // Uses the Locked form because the registration lock is already held here.
    if (!GetRegisteredFeaturesLocked(session).empty()) sessions.push_back(session);
  }
  return sessions;
}

// ---- requests ----------------------------------------------------------------------------

void ConfigurationControllerImpl::RequestAllSessions() {
  // Collected before the request lock is taken: the registration lock may be taken inside the
  // request lock, not the other way round.
  const std::vector<std::uint32_t> sessions = GetSessions();
  std::lock_guard lock(m_requestMutex);
  if (m_requestState != NotRegistered) m_queue.AddSessions(sessions);
  TriggerRequestLocked();
}

void ConfigurationControllerImpl::RequestSession(std::uint32_t session) {
  std::lock_guard lock(m_requestMutex);
  // When not registered the session is not queued; a later successful registration requests it if
  // it has consumers.
  if (m_requestState != NotRegistered) m_queue.AddSession(session);
  TriggerRequestLocked();
}

void ConfigurationControllerImpl::TriggerRequest() {
  std::lock_guard lock(m_requestMutex);
  TriggerRequestLocked();
}

// The caller holds the request lock. Sends the next queued request if the state is Ready; while
// one is on its way the queue waits, and HandleConfiguration calls this again once the answer is
// in.
void ConfigurationControllerImpl::TriggerRequestLocked() {
  if (m_requestState != Ready) {
    ControllerLog(
        boost::wformat(L"ConfigurationControllerImpl::TriggerRequest(): Not ready for requests, state is %1%") %
            m_requestState,
        70);
    return;
  }
  const std::optional<RequestData> request = m_queue.Pop();
  if (!request) {
    ControllerLog(boost::wformat(L"ConfigurationControllerImpl::TriggerRequest(): No more requests in queue"), 70);
    return;
  }
  const std::uint32_t session = request->GetSessionID();
  const std::vector<oxhelper::ByteArrayTuple> parameters = MakeParameterList(session);
  std::vector<FeatureID> features;
  {
    std::lock_guard lock(m_registrationMutex);
    features = GetRegisteredFeaturesLocked(session);
  }
  if (!request->IsAllFeatures()) {
    // Keeps what is both requested and still listened to: a request for 3 and 5 with consumers for
    // 5 and 9 asks for 5 only.
    std::erase_if(features, [&](FeatureID feature) { return request->GetFeatures().count(feature) == 0; });
  }
  // The parameters are empty when there is no decision data or when MakeParameterList gave up. The
  // popped request is then dropped and the state stays Ready.
  if (features.empty() || parameters.empty()) return;
  ControllerLog(boost::wformat(L"ConfigurationControllerImpl::TriggerRequest(): Sending out request for session %1% "
                               L"with features {%2%}") %
                    session % JoinFeatures(features),
                70);
  oxhelper::BCommand command(kRequestType, kServiceClass, std::shared_ptr<const oxhelper::BCommand>());
  CC::AddNumberList(command, 1, std::vector<std::uint32_t>(features.begin(), features.end()));
  command.AddParamVectorOfByteArray(2, parameters);
  // Each request gets a new number, by which its answer is told from one that comes late.
  const std::uint64_t number = ++m_lastRequest;
  const bool allFeatures = request->IsAllFeatures();
  Send(kConfigurationService, command,
       [session, allFeatures, number](ConfigurationControllerImpl& controller, const boost::system::error_code& error,
                                      const oxhelper::BCommand& answer) {
         controller.HandleConfiguration(error, answer, session, allFeatures, number);
       });
  // Setting the state after Send is in time: Send only posts, and the answer's handler needs the
  // request lock, which the caller still holds.
  m_requestState = RequestPending;
  m_pendingRequest = number;
}

// Merges the session's decision data with the global data and serialises each entry as one
// parameter command. A value of an unexpected type gives up the whole list, so no request is sent
// with part of the data.
std::vector<oxhelper::ByteArrayTuple> ConfigurationControllerImpl::MakeParameterList(std::uint32_t session) const {
  DecisionData merged;
  {
    std::lock_guard lock(m_decisionMutex);
    if (const auto own = m_sessionData.find(session); own != m_sessionData.end()) merged = own->second;
    // Insert does not overwrite, so the session's value wins: session 7:1 with global 7:2 and 8:3
    // gives 7:1 and 8:3.
    merged.insert(m_globalData.begin(), m_globalData.end());
  }
  std::vector<oxhelper::ByteArrayTuple> list;
  for (const auto& [key, value] : merged) {
    oxhelper::BCommand parameter(kParameterType, kServiceClass, std::shared_ptr<const oxhelper::BCommand>());
    parameter.AddParamUInt(1, key);
    parameter.AddParamUInt(2, value.type);
    if (value.type == DecisionDataValue::kInteger) {
      parameter.AddParamUInt(3, value.integer);
    } else if (value.type == DecisionDataValue::kText) {
      parameter.AddParamStringA(3, value.text);
    } else {
      ControllerLog(
          boost::wformat(L"ConfigurationController::MakeParameterList(): Unexpected ValueType, aborting at parameter %1%") %
              key,
          300);
      return {};
    }
    list.push_back(parameter.Serialize());
  }
  return list;
}

// ---- answers -----------------------------------------------------------------------------

void ConfigurationControllerImpl::HandleConfiguration(const boost::system::error_code& error,
                                                      const oxhelper::BCommand& answer, std::uint32_t session,
                                                      bool allFeatures, std::uint64_t requestNumber) {
  // Whatever happens to the answer in these branches, the code after them still frees the way, so
  // a failed request does not block the queue.
  if (error) {
    ControllerLog(
        boost::wformat(L"ConfigurationControllerImpl::HandleConfiguration(): error %1% on configuration request") %
            ErrorText(error),
        300);
  } else if (IsStopping()) {
    oxhelper::LogText(L"ConfigurationControllerImpl::HandleConfiguration(): stopping, configuration not delivered", 100);
  } else if (answer.GetCommandClass() == kServiceClass && answer.GetCommandType() == kAnswerType &&
             answer.HasParam(1)) {
    // Called before the request lock is taken, because it runs the consumers' slots.
    ProcessConfigurationResponse(answer, session, allFeatures);
  }
  std::lock_guard lock(m_requestMutex);
  // Only the answer to the request on its way frees the way for the next.
  if (m_requestState == RequestPending && m_pendingRequest == requestNumber) {
    m_requestState = Ready;
    m_pendingRequest = 0;
    ControllerLog(boost::wformat(L"ConfigurationControllerImpl::HandleConfiguration(): Ready for next request"), 70);
    // The Locked form, as the request lock is already held.
    TriggerRequestLocked();
  }
}

void ConfigurationControllerImpl::ProcessConfigurationResponse(const oxhelper::BCommand& answer, std::uint32_t session,
                                                               bool allFeatures) {
  const auto [resultSize, result] = answer.GetParamUInt(1);
  // Only a 4-byte result of 0 together with a feature list is used; otherwise the cache and the
  // consumers keep what they have.
  if (resultSize != 4 || result != 0 || !answer.HasParam(2)) return;
  const std::vector<oxhelper::ByteArrayTuple> elements = answer.GetParamVectorOfByteArray(2).second;
  ControllerLog(boost::wformat(L"ConfigurationControllerImpl::ProcessConfigurationResponse(): configuration for "
                               L"session %1% contains %2% features") %
                    session % elements.size(),
                70);
  // An answer for all features replaces the session's cache, one for some features adds to it.
  // With 3 and 5 cached, an answer holding only 5 leaves just 5 in the first case and both in the
  // second.
  if (allFeatures) {
    std::lock_guard lock(m_cacheMutex);
    m_cache.erase(session);
  }
  std::vector<std::pair<std::shared_ptr<DataSignal>, ConfigurationDataList>> deliveries;
  for (const oxhelper::ByteArrayTuple& bytes : elements) {
    oxhelper::BCommand element;
    // One element that cannot be read is skipped; the others still count.
    if (!element.DeserializeComplete(bytes)) continue;
    const auto [featureSize, feature] = element.GetParamUInt(1);
    if (featureSize != 4) continue;
    ConfigurationDataList list = element.GetParamVectorOfByteArray(2).second;
    ControllerLog(boost::wformat(L"ConfigurationControllerImpl::ParseReceivedConfigurations(): configuration for "
                                 L"session %1%, feature %2%, contains %3% settings") %
                      session % feature % list.size(),
                  70);
    {
      std::lock_guard lock(m_cacheMutex);
      // Cached even when nobody listens now. This is a copy, as the list itself moves into the
      // delivery below.
      m_cache[session][feature] = list;
    }
    std::lock_guard lock(m_registrationMutex);
    const auto sessionEntry = m_registrations.find(session);
    if (sessionEntry == m_registrations.end()) continue;
    const auto signal = sessionEntry->second.find(feature);
    // The shared pointer keeps the signal alive until it is called, after the registration lock is
    // released.
    if (signal != sessionEntry->second.end()) deliveries.emplace_back(signal->second, std::move(list));
  }
  // The consumers, after the inner locks (the facade lock keeps them in order).
  for (const auto& [signal, list] : deliveries) (*signal)(list);
}

// Comes from the network without the facade lock and takes it through WithInstance. The push
// serves only as a sign that something changed: its content is not read, and all sessions with
// consumers are requested anew.
void ConfigurationControllerImpl::HandleConfigurationPush(const oxencrypt::SecureNetworkData& data) {
  if (data.command.GetCommandType() != kPushType) return;
  // Set before the facade lock is taken, so the acknowledgement does not wait for a running
  // operation or depend on the stopping flag.
  if (data.acknowledgement) data.acknowledgement->SetResult(oxhelper::ByteArrayTuple(), kPushAckResult);
  ConfigurationController::WithInstance(weak_from_this(), [](ConfigurationControllerImpl& controller) {
    if (!controller.IsStopping()) controller.RequestAllSessions();
  });
}

// ---- decision data -------------------------------------------------------------------------

bool ConfigurationControllerImpl::UpdateDataInContainer(DecisionData& data,
                                                        const std::vector<oxhelper::ByteArrayTuple>& entries) {
  // The caller holds the decision lock. The result tells whether a new request is worth sending;
  // entries that cannot be used are skipped one by one and the rest still apply.
  bool changed = false;
  for (const oxhelper::ByteArrayTuple& bytes : entries) {
    oxhelper::BCommand entry;
    if (!entry.DeserializeComplete(bytes)) continue;
    const auto [keySize, key] = entry.GetParamUInt(CC::kEntryKey);
    const auto [typeSize, type] = entry.GetParamUInt(CC::kEntryValueType);
    if (keySize != 4 || typeSize != 4) continue;
    DecisionDataValue value;
    if (type == DecisionDataValue::kText) {
      value = DecisionDataValue::Text(entry.GetParamStringA(CC::kEntryValue).second);
    } else if (type == DecisionDataValue::kInteger) {
      const auto [valueSize, number] = entry.GetParamUInt(CC::kEntryValue);
      // A missing or odd-sized number is skipped instead of being stored as a value.
      if (valueSize != 4) {
        ControllerLog(boost::wformat(L"ConfigurationControllerImpl: UpdateDataInContainer(): no integer value for "
                                     L"key %1%, skipping") %
                          key,
                      300);
        continue;
      }
      value = DecisionDataValue::Integer(number);
    } else {
      ControllerLog(boost::wformat(L"ConfigurationControllerImpl: UpdateDataInContainer(): Change of decision data "
                                   L"type (%1% -> %2%) not allowed, skipping") %
                        type % 0,
                    300);
      continue;
    }
    // Looked up before the assignment below overwrites it. Setting an equal value again is no
    // change, so repeating the same data causes no request.
    const auto stored = data.find(key);
    if (stored == data.end()) {
      changed = true;
    } else if (stored->second.type == value.type && !(stored->second == value)) {
      changed = true;
    }
    data[key] = std::move(value);
  }
  return changed;
}

void ConfigurationControllerImpl::SetDecisionData(const std::vector<oxhelper::ByteArrayTuple>& entries,
                                                  std::optional<std::uint32_t> session) {
  bool changed = false;
  {
    // Released before the request below: building the request reads the decision data and takes
    // this lock itself.
    std::lock_guard lock(m_decisionMutex);
    changed = UpdateDataInContainer(session ? m_sessionData[*session] : m_globalData, entries);
  }
  if (!changed) return;
  if (session) {
    RequestSession(*session);
  } else {
    // Global data goes into the parameters of every session, so all sessions with consumers are
    // asked for again.
    RequestAllSessions();
  }
}

void ConfigurationControllerImpl::ClearDecisionData(const std::vector<std::uint32_t>& keys,
                                                    std::optional<std::uint32_t> session) {
  if (keys.empty()) return;
  bool removed = false;
  {
    std::lock_guard lock(m_decisionMutex);
    DecisionData& data = session ? m_sessionData[*session] : m_globalData;
    // The erase must stand on the left of the "or": the other way round, the first hit would keep
    // the remaining keys from being erased.
    for (const std::uint32_t key : keys) removed = data.erase(key) != 0 || removed;
  }
  // Keys that were not stored change nothing, so no request follows.
  if (!removed) return;
  if (session) {
    RequestSession(*session);
  } else {
    RequestAllSessions();
  }
}

void ConfigurationControllerImpl::RemoveSessionData(std::uint32_t session) {
  // Session 0 is left alone.
  if (session == 0) return;
  std::lock_guard lock(m_decisionMutex);
  // Drops only the session's own decision data. No request follows, and cached configurations and
  // registered slots stay; a later request for the session uses the global data alone.
  m_sessionData.erase(session);
}

// ---- state -------------------------------------------------------------------------------

int ConfigurationControllerImpl::GetRequestState() const {
  // A snapshot: the state may have changed by the time the caller looks at it.
  std::lock_guard lock(m_requestMutex);
  return m_requestState;
}

std::map<FeatureID, std::uint32_t> ConfigurationControllerImpl::GetFeatureCounts() const {
  std::lock_guard lock(m_countMutex);
  // A copy, which also holds the features whose count has gone down to 0.
  return m_featureCounts;
}

}  // namespace oxconfiguration
