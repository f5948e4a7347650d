#pragma once
// The monitoring module (type 5): it tells the partner which device
// measurements it provides (RS 20, 21), subscribes those the partner asks
// for (RS 22, 23) at the monitoring observer manager under the session's ID,
// and sends every value that arrives for them while the module is started
// as one monitoring record in RS 17 on the module's stream (type 16):
//
//   RS 17 {1: [{"monitor":1001,"timestamp":T,"type":10,"value":[...]}] and a
//          line feed, UTF-8, no terminator}
//
// The last value of each subscribed feature is sent again at the start and
// on the partner's RS 57.
//
// Its stop, and its end, unsubscribe this server's session only (each
// feature it subscribed), so that another session's monitoring goes on and
// no subscription outlives the server. The stop first marks the server
// stopping: a value under way is then dropped without a line, and nothing
// leaves once the stop has begun (a value's check and send run under the
// delivery lock, which the stop takes to set the mark). A later start clears
// the mark. A failure (the error state) keeps the subscriptions; their values
// are dropped until the server ends.
//
// Threads: commands and run-state changes on the session's strand; values
// on the Monitoring Thread, a notification's thread, or the strand (re-sends).
// The manager's callback holds the server weakly.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/ProvidedFeatureModuleServer.h"
#include "remotesupport/monitoring/IMonitorData.h"

namespace oxremotesupport {

class MonitoringObserverManager;

class MonitorModule_Server
    : public ProvidedFeatureModuleServer<ProvidedFeatures::ModuleMonitoring, MonitoringProvidedFeatureHelper> {
 public:
  static constexpr std::int32_t kModuleType = 5;
  static constexpr std::uint32_t kStreamType = 16;  // StreamType_RS_Monitoring
  static constexpr std::uint8_t kParamRecords = 1;

  MonitorModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager);
  ~MonitorModule_Server() override;

  // RS 20 and 22 (the negotiation), RS 57 (the last values again).
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;
  // Asks the session for the module's stream.
  bool init(const SessionPtr& session) override;
  bool start(const SessionPtr& session) override;
  // Sends the last value of every subscribed feature.
  void onStarted(const SessionPtr& session) override;
  bool stop(const SessionPtr& session) override;
  // The partner's subscription: subscribed at the manager under the session's ID.
  void SubscribeFeature(FeatureSet subscribed) override;

  // A value for the session `subscriberId`; sent while started.
  void ProcessMonitorData(std::int32_t feature, std::int32_t subscriberId, const std::shared_ptr<IMonitorData>& data);
  void GetLastDataForSubscribedFeatures();

 protected:
  // Where RS 17 leaves: TrySendModuleCommand's result (0 handed on).
  virtual std::int32_t Send(const oxhelper::BCommand& command, std::uint32_t streamType);

 private:
  // Takes the subscriptions this server made off the manager.
  void UnsubscribeOwnFeatures();

  const std::shared_ptr<MonitoringObserverManager> m_manager;
  // Held for a value's check and send, and by the stop to set m_stopping.
  std::mutex m_deliveryMutex;
  std::atomic<bool> m_stopping{false};
  // What this server subscribed at the manager: (feature, session ID).
  std::mutex m_subscriptionMutex;
  std::set<std::pair<std::int32_t, std::int32_t>> m_subscribedAtManager;
};

}  // namespace oxremotesupport
