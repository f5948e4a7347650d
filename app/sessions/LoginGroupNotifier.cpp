/*
 * Passes decides under the mutex whether a notification goes out and marks a one-time step in the
 * same breath; the signal is emitted after the mutex is free, so a listener may call back into the
 * notifier. The overloads with separate values build a LoginNotification and take the same path.
 */
#include "app/sessions/LoginGroupNotifier.h"

#include <utility>

namespace oxsessionoutgoing {

bool LoginGroupNotifier::Passes(const LoginNotification& notification) {
  std::lock_guard lock(m_mutex);
  if (!m_enabled) return false;
  if (notification.kind != kLoginStepKind) return true;
  // States 0 and 2 have a flag each; another state of kind 3, say 1, has none and passes every
  // time.
  bool* reported = notification.state == 0 ? &m_reportedState0 : notification.state == 2 ? &m_reportedState2 : nullptr;
  if (!reported) return true;
  // The first state 0 finds false and passes, the second finds true and is dropped.
  return !std::exchange(*reported, true);
}

void LoginGroupNotifier::Notify(const LoginNotification& notification) {
  if (Passes(notification)) m_signal(notification);
}

void LoginGroupNotifier::Notify(LoginNotification&& notification) {
  if (Passes(notification)) m_signal(notification);
}

void LoginGroupNotifier::Notify(std::int32_t kind, std::int32_t state,
                                const std::map<std::int32_t, std::wstring>& values) {
  Notify(LoginNotification{kind, state, values});
}

void LoginGroupNotifier::Notify(std::int32_t kind, std::int32_t state, std::map<std::int32_t, std::wstring>&& values) {
  Notify(LoginNotification{kind, state, std::move(values)});
}

boost::signals2::connection LoginGroupNotifier::Connect(const Signal::slot_type& slot) { return m_signal.connect(slot); }

void LoginGroupNotifier::Disable() {
  std::lock_guard lock(m_mutex);
  m_enabled = false;
}

void LoginGroupNotifier::SetGroupState(int state) {
  std::lock_guard lock(m_mutex);
  m_groupState = state;
}

int LoginGroupNotifier::GetGroupState() const {
  std::lock_guard lock(m_mutex);
  return m_groupState;
}

}  // namespace oxsessionoutgoing
