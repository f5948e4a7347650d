/*
 * Recomputes the label case from the user settings on the state's strand and writes it back as a
 * setting, which the status line watches in turn. Initialize connects the watched keys and asks
 * for a first update. Each update compares its inputs with those kept from the one before and
 * stops there when nothing changed.
 */
#include "gui/state/CIDLabelContent.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsKeys.h"

namespace oxgui {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;

}  // namespace

CIDLabelContent::CIDLabelContent(GUIStateEnvironment environment) : CGUIState(std::move(environment)) {}

void CIDLabelContent::Initialize(CGUIStateManager&) {
  // A change of one of these five keys starts an update; the TS user ID, server ID and multi-user
  // flag are only read when one runs.
  for (const wchar_t* key : {ck::NetworkAvail, ck::Is_Logged_In, ck::General_DirectLAN, ck::LanOnly, ck::ClientIdOfSession}) {
    NotifyOnChangeOf(key);
  }
  Notify();
}

std::int32_t CIDLabelContent::ContentFor(const Inputs& in) {
  // With LAN only set, a logged-in client falls through to the next test: 2 with a network, 0
  // without. With it clear the answer is 1, whatever the network flag says.
  if (in.loggedIn && !in.lanOnly) return 1;
  if (in.networkAvailable && (in.directLan || (in.loggedIn && in.lanOnly))) return 2;
  return 0;
}

void CIDLabelContent::UpdateImpl() {
  const auto& settings = Settings();
  if (!settings) return;
  Inputs now;
  now.networkAvailable = settings->GetBool(ck::NetworkAvail);
  now.loggedIn = settings->GetBool(ck::Is_Logged_In);
  now.directLan = settings->GetBool(ck::General_DirectLAN);
  now.lanOnly = settings->GetBool(ck::LanOnly);
  const std::int32_t sessionId = settings->GetInt(ck::ClientIdOfSession);
  const std::int32_t tsUserId = settings->GetInt(ck::ClientIDOfTSUser);
  const std::int32_t serverId = settings->GetInt(ck::ClientIDOfServer);
  const bool multiUser = oxhelper::IsTerminalServer() && settings->GetBool(ck::MultiUserSupport);

  const std::int32_t content = ContentFor(now);
  const bool idsChanged = sessionId != m_sessionId || tsUserId != m_tsUserId || serverId != m_serverId;
  // The inputs are compared, not the result: toggling direct LAN while online leaves the content
  // at 1 and still writes it. Multi-user mode counts as a change on each update.
  const bool changed = now.networkAvailable != m_last.networkAvailable || now.loggedIn != m_last.loggedIn ||
                       now.directLan != m_last.directLan || now.lanOnly != m_last.lanOnly || idsChanged || multiUser;
  m_last = now;
  m_sessionId = sessionId;
  m_tsUserId = tsUserId;
  m_serverId = serverId;
  if (!changed) return;

  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"IDLabelContent::UpdateImpl() State changed: NetworkAvailable \"%1%\", "
                                          L"LoggedIn \"%2%\", DirectLAN \"%3%\", OnlyLAN \"%4%\", MultiUser \"%5%\"") %
                               int(now.networkAvailable) % int(now.loggedIn) % int(now.directLan) % int(now.lanOnly) %
                               int(multiUser),
                           70);
  }
  if (idsChanged && oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(
        boost::wformat(L"IDLabelContent::UpdateImpl() IDs changed: SessionID \"%1%\", TSUserID \"%2%\", ServerID \"%3%\"") %
            sessionId % tsUserId % serverId,
        100);
  }
  settings->SetProperty(oxshared::UserSettingsKeys::CGSIDLabelContent, SettingsValue(content), false,
                        oxhelper::ChangedByUser);
}

}  // namespace oxgui
