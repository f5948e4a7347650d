#pragma once
// The session events as the session manager holds them: they follow the
// hub's session events until the manager shuts down.

namespace oxsessionmanagement {

class ISessionEvents {
 public:
  virtual ~ISessionEvents() = default;
  // Hub events no longer reach them.
  virtual void Unregister() = 0;
};

}  // namespace oxsessionmanagement
