#pragma once
// Acts on all network sessions of one operating-system session: ends them,
// hands them a process type that left (session control updates the process
// type and lets the participant manager stop serving it), and releases the OS session when its
// last desktop-served session has gone. Owned by the session-information
// manager; works on the session lists that the manager copies out.

#include <cstdint>

namespace oxnetwork {

class CTerminalServer;
class OXSessionInformationManager;

class OSSessionControl {
 public:
  static constexpr std::uint8_t kReleaseCommandType = 12;

  OSSessionControl(OXSessionInformationManager& manager, CTerminalServer& terminalServer);
  OSSessionControl(const OSSessionControl&) = delete;
  OSSessionControl& operator=(const OSSessionControl&) = delete;
  virtual ~OSSessionControl() = default;

  // Called when no network session runs any more; nothing on this platform.
  virtual void AllSessionsEnded() {}

  // Ends every network session of the OS session (only those of kind 2 with onlyOutgoing).
  void TerminateWindowsSession(std::int32_t osSession, std::int32_t reason, bool onlyOutgoing);
  void ForwardCommandToSessions(std::uint32_t processType, std::int32_t osSession);
  void ReleaseOSSession(std::int32_t osSession, std::int32_t value);
  bool HasRunningSession(std::int32_t osSession);

 private:
  OXSessionInformationManager& m_manager;
  CTerminalServer& m_terminalServer;
};

}  // namespace oxnetwork
