#pragma once
// The session's receiver of carrier commands that the routing handler does not
// serve itself. A command goes to the filter slots first (the encryption
// negotiation takes its commands there); a consumed one is handled. Otherwise,
// by type:
//   23 CMD_SESSIONMODE: 28 bytes or more are taken as they are, exactly 20
//      are padded with zeros to 28, anything else is refused; the record's
//      session-mode record takes them and its first word is the session
//      time-out;
//   57, 107, 116, 118, 119: to the pseudo-routable command handler;
//   59 CMD_MEETING_AUTHENTICATION: one whole BCommand, to the
//      meeting-authentication receiver;
//   61 CMD_PARTNERRECONNECT: the partner's reconnect state and participant,
//      to session control;
//   62 and 117: to the stream manager;
//   90 to 92: not spoken any more; the session ends with reason 0;
//   98 to 101, 106: to the legacy data-command receiver;
//   109 CMD_DATA_DIRECTED: to the meeting authentication;
//   any other type: not handled.
// A command for a member the record does not have is not handled (the
// routing handler's own line follows), except the meeting-authentication
// command, which is dropped with the record's null-member line.
//
// It runs where the routing handler runs: on the remote session's strand.

#include <cstdint>

#include "core/commands/CCommand.h"
#include "ipc/CommandFilter.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class CCommandReceiver : public OXSessionInformationMember {
 public:
  using Hooks = CommandFilter<const oxhelper::CCommand&>;

  static constexpr std::uint16_t kCmdSessionMode = 23;
  static constexpr std::uint16_t kCmdMeetingControl = 57;
  static constexpr std::uint16_t kCmdMeetingAuthentication = 59;
  static constexpr std::uint16_t kCmdPartnerReconnect = 61;
  static constexpr std::uint16_t kCmdCongestionControl = 62;
  static constexpr std::uint16_t kCmdDataDirected = 109;
  static constexpr std::uint16_t kCmdDataBucketStreamAck = 117;
  static constexpr std::size_t kSessionModeSize = 28;
  static constexpr std::size_t kShortSessionModeSize = 20;
  static constexpr std::size_t kPartnerReconnectSize = 16;
  static constexpr std::size_t kShortPartnerReconnectSize = 4;
  // The end reason of a command of the old data protocol.
  static constexpr std::int32_t kInvalidCommandEndReason = 0;
  // Bytes of a refused command shown in its log line.
  static constexpr std::size_t kMaxDumpBytes = 1024;

  using OXSessionInformationMember::OXSessionInformationMember;

  // True when handled.
  virtual bool ReceiveCCommand(const oxhelper::CCommand& command);
  // The filter-then-notify step: true when a filter slot consumed the command.
  bool EmitCCommandSignals(const oxhelper::CCommand& command);

  Hooks& GetHooks() { return m_hooks; }

 private:
  void ReceivedCmdSessionMode(const oxhelper::CCommand& command);
  void ReceivedCmdMeetingAuthentication(const oxhelper::CCommand& command);
  void ReceivedCmdPartnerReconnect(const oxhelper::CCommand& command);

  Hooks m_hooks;
};

}  // namespace oxnetwork
