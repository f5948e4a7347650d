/*
 * Reports the device's running processes to the partner, first as a whole list and then as
 * differences. SubscribeFeature subscribes the list at the manager under the session's ID, and the
 * manager's callback brings each list to ProcessMonitorData. A request from the partner marks a
 * full list as due; ProcessMonitorData then compares each later list with the process IDs last
 * reported. What is remembered depends on whether the send succeeded, so a failed update is made
 * up for by a later list.
 */
#include "remotesupport/monitoring/CProcessModule_Server.h"

#include <boost/format.hpp>

#include <json/writer.h>

#include <memory>
#include <set>
#include <string>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/monitoring/MonitorDataJson.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "remotesupport/monitoring/ProcessListObserverManager.h"

namespace oxremotesupport {

namespace {

constexpr std::uint8_t kClassRemoteSupport = 12;
// The type a nested value reports, as opposed to a leaf holding a single field.
constexpr std::int32_t kNestedType = -1;

oxhelper::BCommand RSCommand(std::uint8_t type) {
  return oxhelper::BCommand(type, kClassRemoteSupport, std::shared_ptr<const oxhelper::BCommand>());
}

// Compact, members in key order, with a line feed.
std::string Text(const Json::Value& value) { return Json::FastWriter().write(value); }

}  // namespace

CProcessModule_Server::CProcessModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                             std::weak_ptr<RSModuleManager_Base> manager)
    : ProvidedFeatureModuleServer(kModuleType, flagsA, flagsB, std::move(manager)),
      m_manager(ProcessListObserverManager::GetInstance()) {
  // The offered fields are fixed here for the module's life; without a factory none are offered.
  SetProvidedFeatures(m_manager->GetFactory() ? m_manager->GetFactory()->GetSupportedFeatures() : FeatureSet());
}

CProcessModule_Server::~CProcessModule_Server() { UnsubscribeOwnList(); }

bool CProcessModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command) return false;
  switch (command->GetCommandType()) {
    case oxhelper::RSCmdDiscoverProvidedFeatures:
    case oxhelper::RSCmdRequestProvidedFeatures:
      return ProcessProvidedFeatureRSCommand(*command, session);
    case oxhelper::RSCmdRequestRunningProcesses:
      RequestRunningProcesses();
      return true;
    default:
      return false;
  }
}

bool CProcessModule_Server::init(const SessionPtr& session) {
  if (session) session->CreateModuleStream(kStreamType);
  return true;
}

bool CProcessModule_Server::start(const SessionPtr& session) {
  // Cleared before the base class starts, so that a list arriving as a result of the start is not
  // dropped.
  m_stopping = false;
  return ProvidedFeatureModuleServer::start(session);
}

bool CProcessModule_Server::stop(const SessionPtr& /*session*/) {
  {
    // Taking the lock waits for a list being processed, its send included; a later one finds the
    // mark and returns. The lock is released before the manager is called.
    std::lock_guard lock(m_callbackMutex);
    m_stopping = true;
  }
  UnsubscribeOwnList();
  return true;
}

void CProcessModule_Server::SubscribeFeature(FeatureSet /*granted*/) {
  const SessionPtr session = GetSession();
  if (!session) {
    oxhelper::LogText(L"CProcessModule_Server::SubscribeFeature: RemoteSupport-Session not available", 300);
    return;
  }
  const std::int32_t sessionId = session->GetSessionID();
  {
    std::lock_guard lock(m_subscriptionMutex);
    // Noted before the manager is called, so that a subscription never exists there without its ID
    // being known here for UnsubscribeOwnList.
    m_subscribedAtManager.insert(sessionId);
  }
  const std::weak_ptr<RSModule> weak = weak_from_this();
  m_manager->Subscribe({kProcessListFeature}, sessionId,
                       [weak](std::int32_t feature, std::int32_t id, const std::shared_ptr<IMonitorData>& data) {
                         // The locked pointer keeps the server alive for the whole call; a list
                         // that comes after its end is dropped. The cast is valid because the weak
                         // pointer was taken from this very object.
                         if (const std::shared_ptr<RSModule> self = weak.lock()) {
                           static_cast<CProcessModule_Server&>(*self).ProcessMonitorData(feature, id, data);
                         }
                       });
}

void CProcessModule_Server::RequestRunningProcesses() {
  {
    std::lock_guard lock(m_stateMutex);
    // Set before the stored list is asked for, since ProcessMonitorData drops a list while nothing
    // is known and none is due. The lock ends first because that list may come back on this same
    // thread, and ProcessMonitorData takes the same mutex.
    m_fullListDue = true;
  }
  m_manager->SendLastData(GetSessionID(), {kProcessListFeature});
}

void CProcessModule_Server::ProcessMonitorData(std::int32_t /*feature*/, std::int32_t sessionId,
                                               const std::shared_ptr<IMonitorData>& data) {
  std::lock_guard callback(m_callbackMutex);
  if (m_stopping) return;
  // Read anew for each list, so the texts follow the fields granted at that time.
  const FeatureSet granted = GetSubscribedFeatures();
  if (granted.empty()) return;
  {
    // No change is reported before a first full list.
    std::lock_guard state(m_stateMutex);
    if (m_knownProcesses.empty() && !m_fullListDue) return;
  }
  const SessionPtr session = GetSession();
  if (!session || session->GetSessionID() != sessionId) {
    oxhelper::LogText(L"MonitorModule: no valid remote support session!", 300);
    return;
  }
  const auto* list = dynamic_cast<const CMonitorDataInternal*>(data.get());
  if (!list || list->GetType() != kNestedType) return;
  // A copy, because the comparison below erases from it while the list itself is shared and const.
  CMonitorDataInternal::Children processes = list->GetChildren();

  // Decided under the state lock, sent after it.
  bool full = false;
  std::set<std::int32_t> added;
  std::set<std::int32_t> removed;
  oxhelper::BCommand update;
  {
    std::lock_guard state(m_stateMutex);
    if (m_fullListDue) {
      full = true;
      update = RSCommand(oxhelper::RSCmdRequestRunningProcessesResponse);
      update.AddParamInt(kParamResult, 1);
      update.AddParamStringA(kParamAllProcesses, Text(BuildProcessJson(processes, granted)));
      // Cleared before the send: a request arriving while the send is under way sets it again and
      // is not lost.
      m_fullListDue = false;
      m_knownProcesses.clear();
      for (const auto& process : processes) m_knownProcesses.insert(process.first);
    } else {
      // What is left of the list after the known processes are taken out was added.
      for (const std::int32_t known : m_knownProcesses) {
        // With 10, 20 and 30 known and a list of 10, 30 and 40, the erasing leaves 40 as added and
        // puts 20 into removed.
        if (processes.erase(known) == 0) removed.insert(known);
      }
      if (processes.empty() && removed.empty()) return;
      Json::Value gone(Json::objectValue);
      for (const std::int32_t id : removed) {
        gone[std::to_string(id)] = Json::Value(Json::nullValue);
        // Gone processes are forgotten before the send and restored if it fails; added ones are
        // booked only after it succeeds.
        m_knownProcesses.erase(id);
      }
      for (const auto& process : processes) added.insert(process.first);
      update = RSCommand(oxhelper::RSCmdProcessStateUpdate);
      update.AddParamStringA(kParamAddedProcesses, Text(BuildProcessJson(processes, granted)));
      update.AddParamStringA(kParamRemovedProcesses, Text(gone));
    }
  }
  // Sent without the state lock, so a new request can be noted meanwhile; the callback lock is
  // still held and keeps the updates in order.
  const bool sent = SendUpdate(update);
  // In the example above, a failed send makes 20 known again and leaves 40 unknown, so the next
  // list yields both changes once more.
  std::lock_guard state(m_stateMutex);
  if (full) {
    // The partner has no list yet: the next one goes whole again.
    if (!sent) m_fullListDue = true;
    return;
  }
  // Sent: the new processes are known; not sent: the gone ones still are.
  m_knownProcesses.insert(sent ? added.begin() : removed.begin(), sent ? added.end() : removed.end());
}

// Works on two levels for a process list: the outer call meets nested values and names them by
// process ID, the inner one meets the fields. The granted set is applied to leaves only, so
// process IDs are never mistaken for feature keys.
Json::Value CProcessModule_Server::BuildProcessJson(const CMonitorDataInternal::Children& children,
                                                    const FeatureSet& granted) {
  Json::Value object(Json::objectValue);
  for (const auto& [id, node] : children) {
    if (!node) continue;
    if (node->GetType() == kNestedType) {
      if (const auto* nested = dynamic_cast<const CMonitorDataInternal*>(node.get())) {
        object[std::to_string(id)] = BuildProcessJson(nested->GetChildren(), granted);
      }
      continue;
    }
    if (granted.count(id) == 0) continue;
    std::string name;
    // A granted key without a name is left out.
    if (ProcessesProvidedFeatureHelper::GetStringUtf8(id, name)) AddMonitorDataToJson(name, node, object);
  }
  return object;
}

std::int32_t CProcessModule_Server::Send(const oxhelper::BCommand& command, std::uint32_t streamType) {
  return TrySendModuleCommand(command, streamType);
}

// Must be called with the callback lock held, which guards m_sendFailureLogged.
bool CProcessModule_Server::SendUpdate(const oxhelper::BCommand& command) {
  const std::int32_t result = Send(command, kStreamType);
  if (result == 0) {
    m_sendFailureLogged = false;
    return true;
  }
  if (!m_sendFailureLogged) {
    m_sendFailureLogged = true;
    oxhelper::LogFormatted(boost::wformat(L"ProcessMonitorData: error occurred while sending command: %1% error:%2%") %
                               static_cast<int>(command.GetCommandType()) % result,
                           300);
  }
  return false;
}

void CProcessModule_Server::UnsubscribeOwnList() {
  std::set<std::int32_t> sessions;
  {
    std::lock_guard lock(m_subscriptionMutex);
    // Swapping empties the set under the lock and lets the manager be called without it. A second
    // call, such as the destructor's after a stop, finds nothing left to unsubscribe.
    sessions.swap(m_subscribedAtManager);
  }
  for (const std::int32_t sessionId : sessions) m_manager->Unsubscribe(kProcessListFeature, sessionId);
}

}  // namespace oxremotesupport
