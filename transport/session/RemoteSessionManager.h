#pragma once
// The process-wide index of remote sessions, with three views over the same
// entries: by session id (hashed, unique), by reconnect number and by client
// id (ordered, duplicates allowed). A session puts itself in when it is made
// and takes itself out when its last active carrier is gone; it re-indexes
// itself when it learns its client id or gets a reconnect number. The index
// holds the sessions by shared pointer. It also hands out the session ids,
// moves the sessions' gauges, and ends all sessions when the network side
// goes offline (ClearAllRemoteSessions, which waits at most 2 s for them).
//
// Any thread may call it. The session getters it calls under the index mutex
// must not call back into the manager. ClearAllRemoteSessions blocks its
// caller and must not run on a strand or thread the sessions need.
//
// A lookup installed with SetLookup answers FindRemoteSession for numbers
// the index does not hold (tests without real sessions use it).

#include "transport/session/IRemoteSession.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace oxasiolib {

class RemoteSessionManager {
 public:
  using SessionPtr = std::shared_ptr<IRemoteSession>;
  using Lookup = std::function<SessionPtr(std::uint32_t reconnectNumber)>;
  // Seconds ClearAllRemoteSessions waits.
  static constexpr int kClearWaitSeconds = 2;
  // The reason with which ClearAllRemoteSessions ends the sessions.
  static constexpr std::uint32_t kClearEndReason = 10;

  RemoteSessionManager() = delete;

  // A new session id: 1 first, never repeated.
  static std::uint64_t NextSessionID();
  // Inserts the session unless its id is registered.
  static void AddRemoteSession(const SessionPtr& session);
  // Erases the session's entry, if any.
  static void RemoveRemoteSession(const SessionPtr& session);
  static void RemoveRemoteSession(const IRemoteSession& session);
  // Re-indexes the session's entry (logged when it has none).
  static void UpdateRemoteSessionMapClientID(const IRemoteSession& session, std::uint32_t clientId);
  static void UpdateRemoteSessionMapReconnectNumber(const IRemoteSession& session, std::uint32_t number);
  // Gives the registered session the reconnect number when no other
  // registered session holds it: indexes it under the mutex, then stores it in
  // the session with a key from the secure random source. False (nothing
  // changed) for 0, for a number another session holds, or for a session
  // that is not registered.
  static bool ClaimReconnectNumber(const SessionPtr& session, std::uint32_t number);
  // The first session with the reconnect number; none for 0.
  static SessionPtr FindRemoteSession(std::uint32_t reconnectNumber);
  // The first incoming session with the client id and type that is not `skip`.
  static SessionPtr FindRemoteSessionByClientID(std::uint32_t clientId, int sessionType, const SessionPtr& skip);
  // Whether a session of the transport kind has the address on its Router carrier.
  static bool HasRemoteSessionFromAddress(const boost::asio::ip::address& address, int transportKind);
  static std::vector<SessionPtr> GetAllRemoteSessions();
  static std::size_t GetRemoteSessionCount();
  // Ends every session but the outgoing main keep-alive ones and waits up to
  // 2 s for them to go; those left are ended at once.
  static void ClearAllRemoteSessions();
  // Allows sessions again after a clear.
  static void ResetClearAllRemoteSessions();
  // A session object went; the count of those still alive.
  static void NotifyRemoteSessionCount(std::int64_t count);

  // ---- gauges of the sessions ----
  // "RemoteSession Count" up; down, returning the new value.
  static void IncrementSessionCountGauge();
  static std::int64_t DecrementSessionCountGauge();
  // The live session objects (the gauge; 0 without published statistics).
  static std::int64_t GetSessionCountGauge();
  static void IncrementSessionTypeGauge(int sessionType);
  static void DecrementSessionTypeGauge(int sessionType);
  static void IncrementDirectionGauge(int direction);
  static void DecrementDirectionGauge(int direction);
  static void IncrementCarrierTypeGauge(int kind);
  static void DecrementCarrierTypeGauge(int kind);

  // The bound of ClearAllRemoteSessions' wait (2 s; tests shorten it).
  static void SetClearWaitLimit(std::chrono::milliseconds limit);

  // Installs the fallback lookup (an empty one removes it).
  static void SetLookup(Lookup lookup);
};

}  // namespace oxasiolib
