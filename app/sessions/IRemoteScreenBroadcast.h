#pragma once
// The remote screens of all outgoing sessions together: how many there are,
// and sizing each session's screen cache for that many.

namespace oxbasesession {

class IRemoteScreenBroadcast {
 public:
  virtual ~IRemoteScreenBroadcast() = default;
  virtual int GetRemoteScreenCountOfAllSessions() = 0;
  virtual void UpdateMaximumCacheSizeOfAllSessions() = 0;
};

}  // namespace oxbasesession
