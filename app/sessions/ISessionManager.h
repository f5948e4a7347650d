#pragma once
// What the user interface needs of the session manager: one entry per
// incoming session, and a signal fired when an incoming session is
// registered. The session manager implements both; until it exists, tests
// use recording doubles.

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/signals2/connection.hpp>

namespace oxsessionmanagement {

// The session object an entry wraps, as far as its user interface asks it.
class IIncomingSession {
 public:
  virtual ~IIncomingSession();
  // Asked once when its screen control starts following it; the answer is
  // not used.
  virtual void RequestState() = 0;
};

class IIncomingSessionEntry {
 public:
  // The end reason when the user closes the session's screen.
  static constexpr std::int32_t kEndByUser = 1;

  virtual ~IIncomingSessionEntry();
  // The number the core's session notifications carry as "OXSessionID".
  virtual std::int32_t GetSessionID() const = 0;
  virtual void End(std::int32_t reason) = 0;
  virtual std::shared_ptr<IIncomingSession> GetSession() const = 0;
};

class ISessionManager {
 public:
  using IncomingSessionSlot = std::function<void(const std::shared_ptr<IIncomingSessionEntry>& entry)>;

  virtual ~ISessionManager();
  // The slot runs on the thread that registers the incoming session.
  virtual boost::signals2::connection ConnectIncomingSession(IncomingSessionSlot slot) = 0;
};

}  // namespace oxsessionmanagement
