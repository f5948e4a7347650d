#pragma once
// The module manager of the side that uses a remote-support session's modules
// (the partner's role): it compares the modules the other side offers with
// its own, subscribes the common ones, asks the other side for confirmation
// where an access item needs it, and confirms a subscription once its own
// modules are initialised (and no provided-features request is outstanding).
// Its requests go to the other side on the remote-support stream (14), as
// tracked requests.
//
// One manager per session ID lives in a process-wide registry of its own;
// FindInstanceForSession looks without making one, RemoveInstanceForSession
// takes one out (and de-initialises it after the registry's mutex is
// released).
//
// Threads: the handlers run on the session's strand. The subscription queue,
// the confirmation waiting map and the confirmation callbacks each have a
// mutex; the two confirmation mutexes are taken together, and nothing (the
// stored callback, a send) is called while any of them is held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "remotesupport/RSModuleManager_Base.h"

namespace oxremotesupport {

class RSModuleManager_Client : public RSModuleManager_Base {
 public:
  // Told the other side's answer for an access item.
  using ConfirmationCallback = std::function<void(std::int32_t item, bool answer)>;
  // Module types with the feature flags to subscribe.
  using ModuleFlags = std::map<std::int32_t, std::uint64_t>;

  // The subscriptions that wait for their confirmation at most (each answer
  // of the other side adds one).
  static constexpr std::size_t kMaxQueuedSubscriptions = 64;
  // What the confirmation request says when the client settings are not there.
  static constexpr std::int32_t kDefaultConfirmationTimeoutSeconds = 30;

  // A manager of its own (not in the registry).
  explicit RSModuleManager_Client(std::int32_t sessionId);
  ~RSModuleManager_Client() override;

  // The registered manager of the session ID, made and registered when there is none.
  static std::shared_ptr<RSModuleManager_Client> GetInstanceForSession(std::int32_t sessionId);
  // The registered manager of the session ID, or none; makes nothing.
  static std::shared_ptr<RSModuleManager_Client> FindInstanceForSession(std::int32_t sessionId);
  // Takes the manager of the session ID out of the registry and de-initialises
  // it (after the registry's mutex is released). Unknown IDs are ignored.
  static void RemoveInstanceForSession(std::int32_t sessionId);

  bool LoadSupportedModules(std::int32_t profileCode) override;
  bool ProcessRSCommand(const CommandPtr& command, const SessionPtr& session) override;
  bool ProcessTVCommand(const CommandPtr& command, const SessionPtr& session) override;
  bool GetSpecialModuleAccess(std::int32_t moduleType, const oxclientbase::RCAccessControl& profile,
                              std::int32_t& value) override;
  bool GetSpecialAccessItem(std::int32_t moduleType, std::int32_t& item) override;
  void TryCreateModule(std::int32_t moduleType, const std::shared_ptr<IRSModuleFactory>& factory) override;

  // Subscribes the modules (ascending type order). With the negotiated flag 8
  // a module is judged by its access item: allowed ones are subscribed, denied
  // ones skipped, and those that need a confirmation wait for it (one request
  // per item; `callback` is told the answer).
  void SubscribeModules(const ModuleFlags& modules, const ConfirmationCallback& callback);
  // Asks the other side to confirm the access item, unless a request of the
  // item is waiting for its answer already.
  void AskForConfirmation(std::int32_t item, const ConfirmationCallback& callback);
  // Sends the confirmations of the queued subscriptions; false while a
  // provided-features request (22) is outstanding or nothing is queued.
  bool TrySendSubscribeModulesConfirmed(const SessionPtr& session);

  // The other side's answers (class 12).
  bool Received_DiscoverModulesResponse(const CommandPtr& command, const SessionPtr& session);
  bool Received_SubscribeModulesResponse(const CommandPtr& command, const SessionPtr& session);
  bool Received_SubscribeModulesConfirmedResponse(const CommandPtr& command, const SessionPtr& session);
  bool Received_UnsubscribeModulesResponse(const CommandPtr& command, const SessionPtr& session);
  bool Received_AskConfirmationResponse(const CommandPtr& command);

  std::int32_t GetProfileCode() const { return m_profileCode.load(); }
  std::map<std::int32_t, std::int32_t> GetRemoteModules() const;

 private:
  void CompareRemoteModule(std::int32_t moduleType, std::uint64_t remoteFlags, const SessionPtr& session);
  void Send_DiscoverProvidedFeatures(std::int32_t moduleType, const SessionPtr& session);
  // Sends the subscription; `confirmed` modules are not judged by their access again.
  void SendSubscription(const ModuleFlags& modules, const ConfirmationCallback& callback,
                        const std::set<std::int32_t>& confirmed);
  std::int32_t ConfirmationTimeoutSeconds() const;

  std::atomic<std::int32_t> m_profileCode{0};

  mutable std::mutex m_remoteMutex;
  std::map<std::int32_t, std::int32_t> m_remoteModules;

  std::mutex m_queueMutex;
  std::vector<std::vector<std::int32_t>> m_subscriptionQueue;
  std::atomic<bool> m_subscriptionPending{false};

  std::mutex m_waitingMutex;
  std::map<std::int32_t, std::set<std::int32_t>> m_waitingForConfirmation;
  std::mutex m_callbackMutex;
  std::map<std::int32_t, ConfirmationCallback> m_confirmationCallbacks;
};

}  // namespace oxremotesupport
