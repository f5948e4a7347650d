/*
 * Turns each stored entry and each change of a watched setting into an UpdateImpl run on the
 * state's strand, with the defaults for service, settings and timers filled in once at
 * construction.
 */
#include "gui/state/CGUIState.h"

#include "core/runtime/BasicIOService.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"

namespace oxgui {

GUIStateEnvironment GUIStateEnvironment::Resolved() const {
  GUIStateEnvironment resolved = *this;
  if (!resolved.service) resolved.service = &oxhelper::GetIOService();
  if (!resolved.settings) resolved.settings = UserSettingsInstance.Get();
  if (!resolved.timers) resolved.timers = oxhelper::GetDefaultDeadlineTimerFactory();
  if (!resolved.timers) resolved.timers = oxhelper::AsioDeadlineTimerFactory();
  return resolved;
}

CGUIState::CGUIState(GUIStateEnvironment environment)
    : m_environment(environment.Resolved()), m_strand(boost::asio::make_strand(*m_environment.service)) {}

CGUIState::~CGUIState() = default;

CGUIState::Entry CGUIState::GetState(std::int32_t id) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_states.find(id);
  return found == m_states.end() ? Entry{} : found->second;
}

void CGUIState::SetState(std::int32_t id, std::int32_t value, bool active) {
  // The write and the update are two separate posts. If two calls for one ID are queued back to
  // back, both writes run first and both updates read the second value.
  Post([this, id, value, active] {
    {
      std::lock_guard lock(m_mutex);
      m_states[id] = Entry{value, active};
    }
    Notify();
  });
}

void CGUIState::Notify() {
  Post([this] { UpdateImpl(); });
}

void CGUIState::NotifyOnChangeOf(const std::wstring& key) {
  if (!m_environment.settings) return;
  // Weak, because the state owns the connection and a shared pointer in the slot would keep it
  // alive. In a constructor this would still be empty, and changes would be lost.
  const std::weak_ptr<CGUIState> weak = weak_from_this();
  boost::signals2::connection connection = m_environment.settings->ConnectValueChanged(
      key,
      [weak](const std::wstring&, const SettingsValue&) {
        if (const std::shared_ptr<CGUIState> self = weak.lock()) self->Notify();
      },
      0);
  std::lock_guard lock(m_mutex);
  m_connections.emplace_back(std::move(connection));
}

}  // namespace oxgui
