#pragma once
// A network session, as the per-session IPC handler reaches it, whose members
// take every command and do nothing: the base of the sessions of benchmarks
// and fuzz targets, which override what they count. Header-only and free of
// the test framework.

#include <cstdint>
#include <memory>

#include "ipc/IPCHandler.h"

namespace oxtest {

class IdleHandlerSession : public oxnetwork::IIPCHandlerSession {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  IdleHandlerSession(std::uint32_t sessionId, std::int32_t osSessionId)
      : m_sessionId(sessionId), m_osSessionId(osSessionId) {}

  std::uint32_t GetSessionID() const override { return m_sessionId; }
  std::int32_t GetOSSessionID() const override { return m_osSessionId; }
  std::uint32_t GetDefaultProcessMask() const override { return 2; }
  void Process_SessionChangeMode(oxhelper::BCommand&, std::uint32_t) override {}
  void EndSession(std::int32_t) override {}
  void Process_SessionDirectionChange(oxhelper::BCommand&) override {}
  void ReceivedSessionStatistics(oxhelper::BCommand&) override {}
  void ReceivedParticipantCommand17(std::uint32_t) override {}
  void ReceivedRouterAuthenticationAnswer(oxhelper::BCommand&) override {}
  void Received_Session_OXConsole(oxhelper::BCommand&) override {}
  void ReceivedParticipantCommand28(oxhelper::BCommand&) override {}
  void ReceivedParticipantCommand32(oxhelper::BCommand&) override {}
  void ProcessWithOXCommandSender(const CommandPtr&) override {}
  void ProcessWithRSCommandSender(const CommandPtr&) override {}
  void ProcessWithMeetingCommandSender(const CommandPtr&) override {}
  void ProcessWithMeetingAuthenticationSender(const CommandPtr&) override {}
  // No remote session: nothing to report about carriers.
  std::shared_ptr<oxnetwork::IIPCHandlerRemoteSession> LockRemoteSession() override { return nullptr; }
  std::int32_t GetRouterAuthenticationRounds() const override { return 0; }

 private:
  std::uint32_t m_sessionId;
  std::int32_t m_osSessionId;
};

}  // namespace oxtest
