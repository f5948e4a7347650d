#pragma once
// The device's module manager of one remote-support session: it knows which
// modules the device offers for the session's module profile, agrees with the
// partner on the common modules, makes the module servers through the module
// factory, initialises, starts and stops them as the partner subscribes,
// confirms and unsubscribes, and offers the partner's module commands to
// them. Every answer goes to the partner on the remote-support stream (14)
// through the session.
//
// One manager per session ID lives in a process-wide registry, so that the
// session and the user interface find the same one; the session's end removes
// it (and a later look-up makes a fresh, empty one).
//
// Threads: the handlers run on the session's strand, one at a time. The
// registry has its own mutex, under which nothing is called: a manager taken
// out of it is de-initialised (its modules stopped) after the mutex is
// released. A module is made outside the base's mutex and kept only when its
// type still has none (a racing second maker's module is dropped unstarted).

#include <cstdint>
#include <memory>

#include "remotesupport/RSModuleManager_Base.h"

namespace oxremotesupport {

class RSModuleManager_Server : public RSModuleManager_Base {
 public:
  // Module profile codes: which module set a session offers.
  static constexpr std::int32_t kProfileNone = 0;
  static constexpr std::int32_t kProfileApp = 1;
  static constexpr std::int32_t kProfileSdk = 2;
  static constexpr std::int32_t kProfileSendFile3 = 3;
  static constexpr std::int32_t kProfileSendFile4 = 4;
  static constexpr std::int32_t kProfileSendFile5 = 5;
  static constexpr std::int32_t kProfileLegacyPartner = 6;
  static constexpr std::int32_t kProfileSdk8 = 8;

  // A manager of its own (not in the registry).
  explicit RSModuleManager_Server(std::int32_t sessionId);
  ~RSModuleManager_Server() override;

  // The registered manager of the session ID, made and registered when there is none.
  static std::shared_ptr<RSModuleManager_Server> GetInstanceForSession(std::int32_t sessionId);
  // The registered manager of the session ID; none when there is none (none is made).
  static std::shared_ptr<RSModuleManager_Server> FindInstanceForSession(std::int32_t sessionId);
  // Takes the manager of the session ID out of the registry and de-initialises
  // it (after the registry's mutex is released); when it was the last one,
  // the install web server and the profile store are dropped too. Unknown
  // IDs are ignored.
  static void RemoveInstanceForSession(std::int32_t sessionId);

  bool LoadSupportedModules(std::int32_t profileCode) override;
  bool ProcessRSCommand(const CommandPtr& command, const SessionPtr& session) override;
  bool ProcessTVCommand(const CommandPtr& command, const SessionPtr& session) override;
  bool GetSpecialModuleAccess(std::int32_t moduleType, const oxclientbase::RCAccessControl& profile,
                              std::int32_t& value) override;
  bool GetSpecialAccessItem(std::int32_t moduleType, std::int32_t& item) override;
  void TryCreateModule(std::int32_t moduleType, const std::shared_ptr<IRSModuleFactory>& factory) override;

  // The partner's requests (class 12).
  bool Received_DiscoverModules(const CommandPtr& command, const SessionPtr& session);
  bool Received_SubscribeModules(const CommandPtr& command, const SessionPtr& session);
  bool Received_SubscribeModuleConfirm(const CommandPtr& command, const SessionPtr& session);
  bool Received_UnsubscribeModules(const CommandPtr& command, const SessionPtr& session);
  bool Received_DiscoverProvidedFeatures(const CommandPtr& command, const SessionPtr& session);

 private:
  void TryAddCommonModule(std::int32_t moduleType);
};

}  // namespace oxremotesupport
