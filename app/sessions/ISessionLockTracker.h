#pragma once
// What the server endpoint asks of the GUI backend's local session-lock
// tracker: whether this device's session is locked. Until the backend gives
// one, the session counts as unlocked.

namespace oxbasesession {

class ISessionLockTracker {
 public:
  virtual ~ISessionLockTracker() = default;
  virtual bool IsLocalSessionLocked() const = 0;
};

}  // namespace oxbasesession
