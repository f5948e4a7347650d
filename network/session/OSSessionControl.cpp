/*
 * Every operation takes the manager's session list for one OS session and walks it, skipping
 * records that do not qualify. Ending a session and passing on a departed process type both go
 * through the record's session control. The release differs in that the list only decides whether
 * it may happen; the work is then done through the terminal server's hub.
 */
#include "network/session/OSSessionControl.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/CTerminalServer.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"

#include <boost/format.hpp>

#include <memory>
#include <vector>

namespace oxnetwork {
namespace {
constexpr std::uint8_t kOSSessionControlClass = 1;
}

OSSessionControl::OSSessionControl(OXSessionInformationManager& manager, CTerminalServer& terminalServer)
    : m_manager(manager), m_terminalServer(terminalServer) {}

void OSSessionControl::TerminateWindowsSession(std::int32_t osSession, std::int32_t reason, bool onlyOutgoing) {
  for (const std::shared_ptr<OXSessionInformation>& session : m_manager.GetSessions(osSession)) {
    const bool isOutgoing = session->sessionKind == OXSessionInformation::kKindGui;
    if (onlyOutgoing && !isOutgoing) continue;
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(
          boost::wformat(L"SessionInformationManager[%1%]::TerminateWindowsSession(): terminating OXSession %2% in "
                         L"WindowsSession %3% isOutgoing: %4% ") %
              session->remoteSessionId % session->sessionId % osSession % isOutgoing,
          100);
    }
    // The slot can be empty, in which case the record has been logged above but nothing is ended.
    if (session->sessionControl) session->sessionControl->EndSession(reason);
  }
}

void OSSessionControl::ForwardCommandToSessions(std::uint32_t processType, std::int32_t osSession) {
  for (const std::shared_ptr<OXSessionInformation>& session : m_manager.GetSessions(osSession)) {
    if (!session->sessionControl) continue;
    session->sessionControl->UpdateProcessType(processType);
    session->sessionControl->ProcessLeft(processType);
  }
}

bool OSSessionControl::HasRunningSession(std::int32_t osSession) {
  for (const std::shared_ptr<OXSessionInformation>& session : m_manager.GetSessions(osSession)) {
    if (session->IsRunning()) return true;
  }
  return false;
}

void OSSessionControl::ReleaseOSSession(std::int32_t osSession, std::int32_t value) {
  for (const std::shared_ptr<OXSessionInformation>& session : m_manager.GetSessions(osSession)) {
    // A single running desktop session stops the release. A running session of another kind does
    // not hold it back.
    if (session->sessionKind == OXSessionInformation::kKindDesktop && session->IsRunning()) return;
  }
  // Stopping the desktop process is nothing on this platform.
  const std::shared_ptr<ITerminalServerHub> hub = m_terminalServer.GetHub();
  if (!hub) return;
  // Both process types are marked before the release command goes out, so the hub already knows
  // about a disconnect that the command brings. Only zero or not zero counts: values 1 and 2 both
  // set the marks, 0 passes false.
  hub->SetDisconnectExpected(osSession, CTerminalServer::kProcessDesktop, value != 0);
  hub->SetDisconnectExpected(osSession, CTerminalServer::kProcessGui, value != 0);
  hub->SendCommand(std::make_shared<oxhelper::BCommand>(kReleaseCommandType, kOSSessionControlClass, nullptr),
                   CTerminalServer::kProcessDesktop, osSession);
}

}  // namespace oxnetwork
