#pragma once
// The nudge module (type 13): the partner's RS 18 draws the user's attention
// to the session. The notification service plays the nudge sound while the
// application is in front and posts a local notification while it is in the
// background; the session's hub gets event 1045 (kind 2) so that the chat
// view shows the nudge line. One-way: nothing is answered, in any run state.
// The module has no stream.
//
// Nudges are coalesced: at most one a second (on the monotonic platform
// clock) notifies and reaches the chat view; the others within that second
// are counted, and the count is logged with the next nudge shown (or when the
// module goes), so that a partner's stream of nudges neither rings without
// end nor fills the chat view.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/PlatformNotifications.h"
#include "platform/Clock.h"
#include "remotesupport/RSModule.h"

namespace oxremotesupport {

class CNudgeModule_Server : public RSModule {
 public:
  static constexpr std::int32_t kModuleType = 13;
  // The notification asks for the sound (2) besides the text (1).
  static constexpr std::int32_t kNotifyFlags = 3;

  // The shortest time between two nudges shown.
  static constexpr std::uint64_t kNoticeIntervalNanoseconds = 1'000'000'000;

  // Without notification service the process's is taken; without clock the
  // platform clock in use (oxplatform::GetClock) at each nudge.
  CNudgeModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
                      std::shared_ptr<oxshared::IPlatformNotifications> notifications = {},
                      std::shared_ptr<const oxplatform::IClock> clock = {});
  ~CNudgeModule_Server() override;

  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;

 private:
  // Whether this nudge is shown; when it is, `coalesced` gets the count of
  // those not shown since the last one.
  bool TakeNotice(std::uint64_t& coalesced);

  const std::shared_ptr<oxshared::IPlatformNotifications> m_notifications;
  const std::shared_ptr<const oxplatform::IClock> m_clock;
  std::mutex m_mutex;
  // Boot time of the last nudge shown; none before the first.
  std::optional<std::uint64_t> m_lastNotice;
  std::uint64_t m_coalesced = 0;
};

}  // namespace oxremotesupport
