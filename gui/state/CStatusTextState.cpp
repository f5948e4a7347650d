/*
 * Picks the one status line to show and publishes it. Explicit texts, their expiry, beacon changes
 * and label changes all end in Notify, so the choice is made in one place, UpdateImpl, which tries
 * the progress table, then the explicit text, then the connection state. The update is more than a
 * read: an explicit text that loses against an active progress state is dropped on the way.
 */
#include "gui/state/CStatusTextState.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/state/CGUIStateManager.h"

namespace oxgui {
namespace {

namespace keys = oxshared::UserSettingsKeys;

// The state IDs the line observes, in the order they are registered.
constexpr std::int32_t kObservedStates[] = {1, 2, 8, 7, 6, 3, 4, 5, 9};

}  // namespace

CStatusTextState::CStatusTextState(GUIStateEnvironment environment) : CGUIState(std::move(environment)) {}

CStatusTextState::~CStatusTextState() = default;

void CStatusTextState::Initialize(CGUIStateManager& manager) {
  NotifyOnChangeOf(keys::CGSIDLabelContent);
  for (std::int32_t id : kObservedStates) manager.RegisterObserver(id, weak_from_this());
  Notify();
}

void CStatusTextState::Shutdown() {
  Post([this] {
    // Runs in turn with the texts: one queued earlier still arms its timer, which is dropped here,
    // and a later one is shown without arming any.
    m_shutDown = true;
    m_timer.reset();
  });
}

void CStatusTextState::SetStatusText(std::int32_t kind, std::wstring textId, std::wstring first, std::wstring second) {
  Post([this, kind, textId = std::move(textId), first = std::move(first), second = std::move(second)] {
    ApplyStatusText(kind, textId, first, second);
  });
}

void CStatusTextState::ApplyStatusText(std::int32_t kind, const std::wstring& textId, const std::wstring& first,
                                       const std::wstring& second) {
  m_present = true;
  m_kind = kind;
  m_text = GetStatusMessageText(textId, first, second);
  Notify();
  if (m_shutDown) return;
  const std::uint64_t arm = ++m_arm;
  try {
    // The previous timer goes, and its wait with it.
    m_timer.reset();
    m_timer = oxhelper::MakeDeadlineTimer(*Environment().service, Environment().timers);
    oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(kExpirySeconds), GetStrand(),
                          [self = shared_from_this(), arm](const boost::system::error_code& ec) {
                            if (ec == boost::asio::error::operation_aborted) return;
                            std::static_pointer_cast<CStatusTextState>(self)->Expired(arm);
                          });
  } catch (const std::exception& e) {
    m_timer.reset();
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(
          boost::wformat(L"CStatusTextState::SetStatusText: expiry timer not armed: %1%") % e.what(), 300);
    }
  }
}

void CStatusTextState::Expired(std::uint64_t arm) {
  // Text A arms 1 and text B arms 2; an expiry of A that was already queued arrives with 1, and B
  // keeps its full time.
  if (m_shutDown || arm != m_arm) return;
  // Present with an empty text amounts to no text: PublishExplicitText refuses it and clears the
  // flag, and the update falls back to the other sources.
  m_present = true;
  m_kind = kKindInformation;
  m_text.clear();
  Notify();
}

std::wstring CStatusTextState::GetStatusMessageText(const std::wstring& textId, const std::wstring& first,
                                                    const std::wstring& second) {
  std::wstring text = oxhelper::LoadLocalizedString(std::wstring_view(textId));
  if (first.empty()) return text;
  try {
    // The format throws when arguments and placeholders do not match: a text with %1% and %2% but
    // only a first argument fails in str() and is returned with its placeholders.
    boost::wformat format(text);
    format % first;
    if (!second.empty()) format % second;
    return format.str();
  } catch (const std::exception& e) {
    oxhelper::LogException(L"CCGUIStateManager::GetStatusMessageText()", e);
    return text;
  }
}

void CStatusTextState::UpdateImpl() {
  // With states 1 and 3 both active, 3 is shown, as it stands earlier in the table.
  for (const ProgressEntry& entry : kProgress) {
    if (!GetState(entry.stateId).active) continue;
    // The table's entries all have kind 1, so an explicit error (2) is shown instead of the
    // progress, while an information text (0) is discarded.
    if (PublishExplicitText(entry.kind)) return;
    const std::string_view id(entry.textId);
    Publish(entry.kind, GetStatusMessageText(std::wstring(id.begin(), id.end()), {}, {}));
    return;
  }
  if (PublishExplicitText(kKindInformation)) return;
  const auto& settings = Settings();
  const std::int32_t label = settings ? settings->GetInt(keys::CGSIDLabelContent) : 0;
  switch (label) {
    case 0:
      Publish(kKindError, oxhelper::LoadLocalizedString(std::string_view("IDS_STATUS_NOTCONNECTED")));
      break;
    case 1:
      Publish(kKindInformation, oxhelper::LoadLocalizedString(std::string_view("IDS_STATUS_READY")));
      break;
    case 2:
      Publish(kKindInformation, oxhelper::LoadLocalizedString(std::string_view("IDS_STATUS_ONLYLAN")));
      break;
    default:
      Publish(kKindInformation, std::wstring());
      break;
  }
}

bool CStatusTextState::PublishExplicitText(std::int32_t threshold) {
  if (m_present && !m_text.empty() && m_kind >= threshold) {
    Publish(m_kind, m_text);
    return true;
  }
  // The discard outlasts the progress: an information text dropped while connecting does not come
  // back when that state turns off.
  m_present = false;
  return false;
}

void CStatusTextState::Publish(std::int32_t kind, const std::wstring& text) {
  const auto& settings = Settings();
  if (!settings) return;
  settings->SetProperty(keys::CGSComplexStatus, SettingsValue(std::vector<std::wstring>{std::to_wstring(kind), text}),
                        false, oxhelper::ChangedByUser);
}

}  // namespace oxgui
