#pragma once
// The network side's contact with the configuration service: it keeps the
// decision data the hubs publish (global, and per session), registers the
// device as configuration provider (service 13) with the features that have
// consumers, asks the configuration service (service 30) for the features of
// each session, one request at a time, and hands every answer to the
// consumers of its session and feature. The last answer per session and
// feature is cached: a later consumer of the same session and feature gets
// it alone, at once.
//
// Reached only through the ConfigurationController facade, whose lock orders
// every operation and every answer of the secure network.
//
// Request states: 0 not registered as provider, 1 ready for the next request,
// 2 one request on its way. An answer moves 2 back to 1 only when it answers
// the request on its way; a provider registration that succeeds while a
// request is on its way leaves state 2 (one request in flight at most).
//
// Locks (taken inside the facade lock): A decision data, B request state and
// queue, C registrations, D cache, E feature counts, F provider readiness.
// Nested only as B then A, B then C, F then E, F then B. Sends are posted to
// the I/O service. Consumers' slots are called after the inner locks are
// released, with the facade lock held (deliveries of one session and feature
// stay in order); a slot must not call back into the controller.
//
// Once the stopping flag is set no provider registration is sent and no
// answer or push is delivered.

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/ConfigurationHub.h"
#include "ipc/RequestQueue.h"

namespace oxencrypt {
class ISecureNetwork;
struct SecureNetworkData;
}  // namespace oxencrypt

namespace oxconfiguration {

class ConfigurationControllerImpl : public std::enable_shared_from_this<ConfigurationControllerImpl> {
 public:
  using DataSignal = boost::signals2::signal<void(const ConfigurationDataList&)>;
  using DataSlot = std::function<void(const ConfigurationDataList&)>;

  static constexpr std::uint32_t kProviderService = 13;
  static constexpr std::uint32_t kConfigurationService = 30;
  static constexpr std::uint32_t kProviderType = 30;

  enum RequestState : int { NotRegistered = 0, Ready = 1, RequestPending = 2 };

  // `service`: where sends and the follow-up of a first registration run;
  // the shared I/O service when null. A null secure network fails every send.
  explicit ConfigurationControllerImpl(std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork,
                                       boost::asio::io_context* service = nullptr);
  ConfigurationControllerImpl(const ConfigurationControllerImpl&) = delete;
  ConfigurationControllerImpl& operator=(const ConfigurationControllerImpl&) = delete;
  virtual ~ConfigurationControllerImpl();

  // Subscribes to the service's pushes (class 37).
  void Init();
  // Unregisters the provider, ends the push subscription, disconnects every
  // consumer and forgets the registrations and counts.
  void Shutdown();
  void SetStopping() { m_stopping.store(true, std::memory_order_seq_cst); }
  bool IsStopping() const { return m_stopping.load(std::memory_order_seq_cst); }

  // The caller keeps the connection; disconnecting it ends this consumer.
  boost::signals2::connection RegisterFeature(std::uint32_t session, FeatureID feature, DataSlot slot);
  void DecrementRegisteredFeateurCount(FeatureID feature);
  // Serialised entries of action 1; global without a session.
  void SetDecisionData(const std::vector<oxhelper::ByteArrayTuple>& entries, std::optional<std::uint32_t> session);
  void ClearDecisionData(const std::vector<std::uint32_t>& keys, std::optional<std::uint32_t> session);
  void RemoveSessionData(std::uint32_t session);
  void UpdateProviderRegistration(std::optional<bool> ready);
  void UnregisterProvider();

  void TriggerRequest();
  void RequestAllSessions();
  void RequestSession(std::uint32_t session);

  // The session's parameter list: its decision data over the global ones, in
  // key order; empty when an entry has an unsupported type.
  std::vector<oxhelper::ByteArrayTuple> MakeParameterList(std::uint32_t session) const;
  // The features with a consumer in the session, ascending.
  std::vector<FeatureID> GetRegisteredFeatures(std::uint32_t session) const;
  // The sessions with a consumer, ascending.
  std::vector<std::uint32_t> GetSessions() const;

  // Whether the map changed (a new key, or a new value of the same type).
  static bool UpdateDataInContainer(DecisionData& data, const std::vector<oxhelper::ByteArrayTuple>& entries);

  // Answers of the secure network (the facade lock held).
  void HandleProviderRegistrationResponse(const boost::system::error_code& error);
  void HandleConfiguration(const boost::system::error_code& error, const oxhelper::BCommand& answer,
                           std::uint32_t session, bool allFeatures, std::uint64_t requestNumber);
  // A command of class 37 from the service: type 3 is acknowledged, then
  // every session is asked again.
  void HandleConfigurationPush(const oxencrypt::SecureNetworkData& data);

  // State for tests and logs.
  int GetRequestState() const;
  std::map<FeatureID, std::uint32_t> GetFeatureCounts() const;

 private:
  using Completion = std::function<void(const boost::system::error_code&, const oxhelper::BCommand&)>;
  // Posts the send; the completion runs under the facade lock, and only while
  // this controller is the installed one.
  void Send(std::uint32_t service, const oxhelper::BCommand& command,
            std::function<void(ConfigurationControllerImpl&, const boost::system::error_code&,
                               const oxhelper::BCommand&)>
                completion);
  void TriggerRequestLocked();
  void ProcessConfigurationResponse(const oxhelper::BCommand& answer, std::uint32_t session, bool allFeatures);
  std::vector<FeatureID> GetRegisteredFeaturesLocked(std::uint32_t session) const;
  void Post(std::function<void()> task);

  const std::shared_ptr<oxencrypt::ISecureNetwork> m_secureNetwork;
  boost::asio::io_context* const m_service;
  std::atomic<bool> m_stopping{false};

  // A
  mutable std::mutex m_decisionMutex;
  DecisionData m_globalData;
  std::map<std::uint32_t, DecisionData> m_sessionData;

  // B
  mutable std::mutex m_requestMutex;
  int m_requestState = NotRegistered;
  RequestQueue m_queue;
  std::uint64_t m_pendingRequest = 0;
  std::uint64_t m_lastRequest = 0;

  boost::signals2::scoped_connection m_pushConnection;

  // C
  mutable std::mutex m_registrationMutex;
  std::map<std::uint32_t, std::map<FeatureID, std::shared_ptr<DataSignal>>> m_registrations;

  // D
  mutable std::mutex m_cacheMutex;
  std::map<std::uint32_t, std::map<FeatureID, ConfigurationDataList>> m_cache;

  // E
  mutable std::mutex m_countMutex;
  std::map<FeatureID, std::uint32_t> m_featureCounts;

  // F
  mutable std::mutex m_readyMutex;
  bool m_ready = false;
};

}  // namespace oxconfiguration
