#pragma once
// The nudge module (type 13): the partner's RS 18 draws the user's attention
// to the session. The notification service plays the nudge sound while the
// application is in front and posts a local notification while it is in the
// background; the session's hub gets event 1045 (kind 2) so that the chat
// view shows the nudge line. One-way: nothing is answered, every nudge
// nudges again, in any run state. The module has no stream.

#include <cstdint>
#include <memory>

#include "core/runtime/PlatformNotifications.h"
#include "remotesupport/RSModule.h"

namespace oxremotesupport {

class CNudgeModule_Server : public RSModule {
 public:
  static constexpr std::int32_t kModuleType = 13;
  // The notification asks for the sound (2) besides the text (1).
  static constexpr std::int32_t kNotifyFlags = 3;

  // Without notification service the process's is taken.
  CNudgeModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
                      std::shared_ptr<oxshared::IPlatformNotifications> notifications = {});

  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;

 private:
  const std::shared_ptr<oxshared::IPlatformNotifications> m_notifications;
};

}  // namespace oxremotesupport
