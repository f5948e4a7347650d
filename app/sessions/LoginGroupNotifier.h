#pragma once
// The login notifier of a group of outgoing sessions that log in together:
// it forwards the login notifications of the group's members to its
// listeners, but each of the two one-time login steps (kind 3 with state 0,
// kind 3 with state 2) only once, and nothing once the group has switched it
// off. It also keeps the group's state.
//
// Threads: any. One small mutex guards the flags and the group state; the
// listeners run on the notifying thread, after it was released.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace oxsessionoutgoing {

// One login notification: its kind, its state and its values.
struct LoginNotification {
  std::int32_t kind = 0;
  std::int32_t state = 0;
  std::map<std::int32_t, std::wstring> values;
};

class LoginGroupNotifier {
 public:
  using Signal = boost::signals2::signal<void(const LoginNotification&)>;
  static constexpr std::int32_t kLoginStepKind = 3;

  LoginGroupNotifier() = default;
  LoginGroupNotifier(const LoginGroupNotifier&) = delete;
  LoginGroupNotifier& operator=(const LoginGroupNotifier&) = delete;
  virtual ~LoginGroupNotifier() = default;

  virtual void Notify(const LoginNotification& notification);
  virtual void Notify(LoginNotification&& notification);
  virtual void Notify(std::int32_t kind, std::int32_t state, const std::map<std::int32_t, std::wstring>& values);
  virtual void Notify(std::int32_t kind, std::int32_t state, std::map<std::int32_t, std::wstring>&& values);
  virtual boost::signals2::connection Connect(const Signal::slot_type& slot);

  // Nothing is forwarded afterwards.
  void Disable();
  void SetGroupState(int state);
  int GetGroupState() const;

 private:
  // The filter: true when the notification goes to the listeners.
  bool Passes(const LoginNotification& notification);

  Signal m_signal;
  mutable std::mutex m_mutex;
  bool m_enabled = true;          // under m_mutex
  bool m_reportedState0 = false;  // under m_mutex
  bool m_reportedState2 = false;  // under m_mutex
  int m_groupState = 0;           // under m_mutex
};

}  // namespace oxsessionoutgoing
