/*
 * Connects a session's partner to the monitoring observer manager. Subscriptions go to the manager
 * under the session's ID and are noted locally; values come back through a weakly bound callback
 * into ProcessMonitorData, which checks the run state and session before sending a record.
 * Requests for last values take the route through the manager too, rather than reading values
 * here. Stop and destruction use the local notes to withdraw exactly what this server subscribed.
 */
#include "remotesupport/monitoring/MonitorModule_Server.h"

#include <boost/format.hpp>

#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/monitoring/MonitorDataJson.h"
#include "remotesupport/monitoring/MonitoringObserverManager.h"

namespace oxremotesupport {

namespace {

// The one record of a value as RS 17 carries it: a JSON array, compact,
// with a line feed.
std::string RecordText(std::int32_t feature, const std::shared_ptr<IMonitorData>& data) {
  Json::Value records(Json::arrayValue);
  records.append(BuildMonitorRecord(feature, data));
  return Json::FastWriter().write(records);
}

}  // namespace

MonitorModule_Server::MonitorModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                           std::weak_ptr<RSModuleManager_Base> manager)
    : ProvidedFeatureModuleServer(kModuleType, flagsA, flagsB, std::move(manager)),
      m_manager(MonitoringObserverManager::GetInstance()) {
  // Without a factory at the manager the module offers an empty feature set.
  SetProvidedFeatures(m_manager->GetFactory() ? m_manager->GetFactory()->GetSupportedFeatures() : FeatureSet());
}

// Covers a server that ends without a stop; after a stop the noted set is already empty and
// nothing is left to withdraw.
MonitorModule_Server::~MonitorModule_Server() { UnsubscribeOwnFeatures(); }

bool MonitorModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command) return false;
  switch (command->GetCommandType()) {
    case oxhelper::RSCmdDiscoverProvidedFeatures:
    case oxhelper::RSCmdRequestProvidedFeatures:
      return ProcessProvidedFeatureRSCommand(*command, session);
    // Counts as handled even when there is no session or no subscription and so nothing is sent
    // again.
    case oxhelper::RSCmdRequestAllLastMonitorData:
      GetLastDataForSubscribedFeatures();
      return true;
    default:
      return false;
  }
}

bool MonitorModule_Server::init(const SessionPtr& session) {
  if (session) session->CreateModuleStream(kStreamType);
  return true;
}

bool MonitorModule_Server::start(const SessionPtr& session) {
  // Cleared before the base class starts, so that a value arriving as soon as the run state is
  // started is not dropped because of an earlier stop.
  m_stopping = false;
  return ProvidedFeatureModuleServer::start(session);
}

void MonitorModule_Server::onStarted(const SessionPtr& session) {
  ProvidedFeatureModuleServer::onStarted(session);
  GetLastDataForSubscribedFeatures();
}

bool MonitorModule_Server::stop(const SessionPtr& /*session*/) {
  {
    // Waits for a value that is being sent. The lock is released before unsubscribing, so that a
    // thread delivering a value need not wait for the calls to the manager.
    std::lock_guard lock(m_deliveryMutex);
    m_stopping = true;
  }
  UnsubscribeOwnFeatures();
  return true;
}

void MonitorModule_Server::SubscribeFeature(FeatureSet subscribed) {
  const SessionPtr session = GetSession();
  if (!session) {
    oxhelper::LogText(L"MonitorModule_Server::SubscribeFeature: RemoteSupport-Session not available", 300);
    return;
  }
  const std::int32_t subscriberId = session->GetSessionID();
  {
    std::lock_guard lock(m_subscriptionMutex);
    // Noted before the manager is called, so that the features are already listed for
    // UnsubscribeOwnFeatures if Subscribe fails partway. The same feature and session ID are noted
    // once, however often they are subscribed.
    for (const std::int32_t feature : subscribed) m_subscribedAtManager.emplace(feature, subscriberId);
  }
  const std::weak_ptr<RSModule> weak = weak_from_this();
  m_manager->Subscribe(subscribed, subscriberId,
                       [weak](std::int32_t feature, std::int32_t id, const std::shared_ptr<IMonitorData>& data) {
                         // The locked pointer keeps the server alive until the value has been
                         // processed; once the server is gone the value is dropped.
                         if (const std::shared_ptr<RSModule> self = weak.lock()) {
                           static_cast<MonitorModule_Server&>(*self).ProcessMonitorData(feature, id, data);
                         }
                       });
}

void MonitorModule_Server::ProcessMonitorData(std::int32_t feature, std::int32_t subscriberId,
                                              const std::shared_ptr<IMonitorData>& data) {
  std::lock_guard lock(m_deliveryMutex);
  // Both tests are needed: m_stopping already blocks values during a stop, while the run state
  // also blocks those that come before the start or after a failure.
  if (m_stopping || GetRunState() != RunState_Started) return;
  const SessionPtr session = GetSession();
  // The ID is the one the feature was subscribed under. If that was 7 and the module's session is
  // now 9, the value is logged and dropped instead of reaching the wrong session.
  if (!session || session->GetSessionID() != subscriberId) {
    oxhelper::LogText(L"MonitorModule_Server::ProcessMonitorData: no valid remote support session!", 300);
    return;
  }
  oxhelper::BCommand command(oxhelper::RSCmdMonitorData, kClassRemoteSupport,
                             std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamStringA(kParamRecords, RecordText(feature, data));
  const std::int32_t result = Send(command, kStreamType);
  // A failed send is only logged; the value is not queued or tried again here.
  if (result != 0) {
    oxhelper::LogFormatted(boost::wformat(L"MonitorModule: error occurred while sending command: %1% error:%2%") %
                               static_cast<int>(oxhelper::RSCmdMonitorData) % result,
                           300);
  }
}

void MonitorModule_Server::GetLastDataForSubscribedFeatures() {
  const SessionPtr session = GetSession();
  if (!session) {
    oxhelper::LogText(L"MonitorModule_Server::GetLastDataForSubscribedFeatures: no valid remote support session!",
                      300);
    return;
  }
  const FeatureSet subscribed = GetSubscribedFeatures();
  // With nothing subscribed the manager is not called at all, so it never sees an empty list from
  // here.
  if (subscribed.empty()) return;
  m_manager->SendLastData(session->GetSessionID(), std::vector<std::int32_t>(subscribed.begin(), subscribed.end()));
}

std::int32_t MonitorModule_Server::Send(const oxhelper::BCommand& command, std::uint32_t streamType) {
  return TrySendModuleCommand(command, streamType);
}

void MonitorModule_Server::UnsubscribeOwnFeatures() {
  std::set<std::pair<std::int32_t, std::int32_t>> subscribed;
  {
    std::lock_guard lock(m_subscriptionMutex);
    // Swapping the set out under the lock lets the manager be called without it, and a second
    // caller finds the set empty, so each noted pair is withdrawn once.
    subscribed.swap(m_subscribedAtManager);
  }
  // Uses the noted session ID rather than GetSession, so it works even when the session is no
  // longer available.
  for (const auto& [feature, subscriberId] : subscribed) m_manager->Unsubscribe(feature, subscriberId);
}

}  // namespace oxremotesupport
