#pragma once
// The running-processes module (type 10): it shows the partner the
// processes running on the device. It provides the fields MP_PID, MP_NAME,
// MP_TYPE and MP_STARTTIME (negotiated with RS 20 to 23); once the partner
// has asked (RS 34), the next list of the process-list observer goes out
// whole, and from then on each list's change, on the module's stream (type
// 18):
//
//   RS 35 {1: 1, 4: {"10":{"MP_NAME":"launchd","MP_PID":10,...},...}}
//   RS 33 {1: the processes that appeared, 3: {"20":null,...} those gone}
//
// Each text is compact JSON (members in key order) with a line feed,
// UTF-8, no terminator; a process object holds the granted fields only.
// Nothing is sent before a first full list. Changes of a process's fields
// are not reported, only processes appearing and disappearing.
//
// An update that could not be sent is not booked: a full list is due again,
// a change's gone processes are known again (its new ones were not yet), so
// that the next list (3 s on) sends it again. The failure is logged once
// until a send succeeds.
//
// The stop, and the end, unsubscribe the list for this server's session
// only; the stop first marks the server stopping, under the callback lock,
// so that nothing leaves once it began. A later start clears the mark.
//
// Threads: commands and run-state changes on the session's strand; lists on
// the Monitoring Thread (or the strand, for RS 34's stored list). The
// callback lock serialises whole lists, and is held while one is sent; the
// state lock guards the known processes and the full-list flag, and is
// released before the send. The manager's callback holds the server weakly.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include <json/value.h>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/ProvidedFeatureModuleServer.h"
#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/IMonitorData.h"

namespace oxremotesupport {

class ProcessListObserverManager;

class CProcessModule_Server
    : public ProvidedFeatureModuleServer<ProvidedFeatures::ModuleProcesses, ProcessesProvidedFeatureHelper> {
 public:
  static constexpr std::int32_t kModuleType = 10;
  static constexpr std::uint32_t kStreamType = 18;  // StreamType_RS_Processes
  // RS 35: parameter 1 the result (1), 4 the whole list; RS 33: 1 the added, 3 the removed processes.
  static constexpr std::uint8_t kParamResult = 1;
  static constexpr std::uint8_t kParamAllProcesses = 4;
  static constexpr std::uint8_t kParamAddedProcesses = 1;
  static constexpr std::uint8_t kParamRemovedProcesses = 3;

  CProcessModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager);
  ~CProcessModule_Server() override;

  // RS 20 and 22 (the negotiation), RS 34 (the running processes).
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;
  // Asks the session for the module's stream.
  bool init(const SessionPtr& session) override;
  bool start(const SessionPtr& session) override;
  bool stop(const SessionPtr& session) override;
  // Subscribes the whole list (0) under the session's ID; the granted
  // fields count when the texts are built.
  void SubscribeFeature(FeatureSet granted) override;

  // A process list for the session `sessionId`.
  void ProcessMonitorData(std::int32_t feature, std::int32_t sessionId, const std::shared_ptr<IMonitorData>& data);

  // The process JSON of a list: per child a member named by its key in
  // decimal, a nested value as the same object over its children, a leaf by
  // its granted field's MP_ name (other leaves left out).
  static Json::Value BuildProcessJson(const CMonitorDataInternal::Children& children, const FeatureSet& granted);

 protected:
  // Where RS 33 and 35 leave: TrySendModuleCommand's result (0 handed on).
  virtual std::int32_t Send(const oxhelper::BCommand& command, std::uint32_t streamType);

 private:
  // RS 34: the next list goes out whole, the stored one at once.
  void RequestRunningProcesses();
  // Sends; a failure is logged once until a send succeeds. True when sent.
  bool SendUpdate(const oxhelper::BCommand& command);
  void UnsubscribeOwnList();

  const std::shared_ptr<ProcessListObserverManager> m_manager;
  // Held for the whole of each list; the stop takes it to set m_stopping.
  std::mutex m_callbackMutex;
  std::atomic<bool> m_stopping{false};
  // Under the callback lock.
  bool m_sendFailureLogged = false;
  // The processes last reported to the partner, and whether the next list goes whole.
  std::mutex m_stateMutex;
  std::set<std::int32_t> m_knownProcesses;
  bool m_fullListDue = false;
  // The session IDs this server subscribed the list under.
  std::mutex m_subscriptionMutex;
  std::set<std::int32_t> m_subscribedAtManager;
};

}  // namespace oxremotesupport
