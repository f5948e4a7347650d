/*
 * Turns the partner's nudges into at most one notification and one hub event per interval.
 * ProcessCommand asks TakeNotice, which compares the clock with the last nudge shown and keeps the
 * count of suppressed ones under m_mutex; logging, notifying and firing the event follow with the
 * lock released.
 */
#include "remotesupport/CNudgeModule_Server.h"

#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

namespace {

void LogCoalesced(std::uint64_t coalesced) {
  if (coalesced == 0 || oxhelper::GetLogLevel() > 200) return;
  oxhelper::LogText(L"CNudgeModule_Server: " + std::to_wstring(coalesced) +
                        L" nudges within a second of the last one shown were not shown",
                    200);
}

}  // namespace

CNudgeModule_Server::CNudgeModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                         std::weak_ptr<RSModuleManager_Base> manager,
                                         std::shared_ptr<oxshared::IPlatformNotifications> notifications,
                                         std::shared_ptr<const oxplatform::IClock> clock)
    : RSModule(kModuleType, flagsA, flagsB, std::move(manager)),
      m_notifications(notifications ? std::move(notifications) : oxshared::GetPlatformNotifications()),
      m_clock(std::move(clock)) {}

// Nudges suppressed since the last one shown have no later nudge to report them, so their count is
// logged here.
CNudgeModule_Server::~CNudgeModule_Server() { LogCoalesced(m_coalesced); }

bool CNudgeModule_Server::TakeNotice(std::uint64_t& coalesced) {
  const std::uint64_t now = (m_clock ? m_clock : oxplatform::GetClock())->BootTimeNanoseconds();
  std::lock_guard lock(m_mutex);
  // The interval runs from the last nudge shown, not the last received. With nudges at 0, 0.6 and
  // 1.2 seconds the first and third are shown, and the third reports 1 suppressed. A gap of
  // exactly one second is shown.
  if (m_lastNotice && now - *m_lastNotice < kNoticeIntervalNanoseconds) {
    ++m_coalesced;
    return false;
  }
  m_lastNotice = now;
  coalesced = std::exchange(m_coalesced, 0);
  return true;
}

bool CNudgeModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& given) {
  if (!command || command->GetCommandType() != oxhelper::RSCmdNudge) return false;
  std::uint64_t coalesced = 0;
  // A suppressed nudge still counts as handled.
  if (!TakeNotice(coalesced)) return true;
  LogCoalesced(coalesced);
  const std::wstring text = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_NUDGE_NOTIFICATION"));
  if (m_notifications) m_notifications->Notify(text, kNotifyFlags);
  // The session passed with the command comes before the module's own. Without a session or hub
  // the notification has still gone out, but no event is fired.
  const SessionPtr session = given ? given : GetSession();
  if (session && session->GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetString(oxshared::EventParam::MessageText, text);
    properties->SetInt(oxshared::EventParam::SessionId, session->GetSessionID());
    properties->SetInt(oxshared::EventParam::MessageKind, oxshared::RemoteSupportMessageKind::Nudge);
    session->GetHub()->FireEvent(oxshared::EventRemoteSupportMessage, properties);
  }
  return true;
}

}  // namespace oxremotesupport
