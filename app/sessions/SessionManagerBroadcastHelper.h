#pragma once
// Relays a command to every incoming session of the manager. Only the
// partner-state command (class 4, type 48) is relayed, and only to sessions
// whose partner has sent its information and supports it; each session's
// check and send run on its endpoint's strand.

#include <memory>

#include "app/sessions/ISessionManagerBroadcastHelper.h"

namespace oxsessionmanagement {

class ISessionManager;

class SessionManagerBroadcastHelper : public ISessionManagerBroadcastHelper {
 public:
  static constexpr std::uint8_t kRelayedClass = 4;
  static constexpr std::uint8_t kRelayedType = 48;
  static constexpr std::int32_t kRelayPriority = 136;
  static constexpr std::uint32_t kRelayProcessTypes = 1;

  explicit SessionManagerBroadcastHelper(const std::weak_ptr<ISessionManager>& manager) : m_manager(manager) {}

  void BroadcastIncomingSessions(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  const std::weak_ptr<ISessionManager> m_manager;
};

}  // namespace oxsessionmanagement
