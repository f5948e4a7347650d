/*
 * Takes each carrier command of a session past the filter slots and then, by its type, either
 * decodes it here or hands it to a member of the session record. ReceiveCCommand is the entry, and
 * its answer tells the caller whether the command was dealt with. A malformed payload still counts
 * as dealt with, because the decoding methods return nothing and only log. The two fixed-layout
 * decoders check the length first and then copy into a zeroed array, so they read their fields
 * without further bounds checks.
 */
#include "network/streams/CCommandReceiver.h"

#include "core/commands/BCommand.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/StringConversion.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace oxnetwork {
namespace {

void ReceiverLog(const boost::wformat& format, int level) {
  // A line is written when its level is at or above the configured one: at 300, a 400 line appears
  // and a 200 line does not. The caller has already filled the format by then, so its arguments
  // are evaluated either way.
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

std::wstring ReceiverDump(const oxhelper::CCommand& command) {
  if (!command.GetData()) return std::wstring();
  // Cuts the dump, not the command: a 5000-byte payload shows its first 1024 bytes.
  return oxhelper::HexDump(command.GetData(),
                           std::min<std::size_t>(command.GetLength(), CCommandReceiver::kMaxDumpBytes));
}

}  // namespace

bool CCommandReceiver::EmitCCommandSignals(const oxhelper::CCommand& command) {
  return EmitCommandSignals(m_hooks, command);
}

bool CCommandReceiver::ReceiveCCommand(const oxhelper::CCommand& command) {
  if (EmitCCommandSignals(command)) return true;
  OXSessionInformation& session = GetSession();
  const std::uint16_t type = command.GetCommandType();
  switch (type) {
    case kCmdSessionMode: ReceivedCmdSessionMode(command); return true;
    case kCmdMeetingControl:
    case 107:
    case 116:
    case 118:
    case 119:
      if (!session.pseudoRoutableCmdHandler) return false;
      session.pseudoRoutableCmdHandler->RouteReceivedCommand(command);
      return true;
    case kCmdMeetingAuthentication: ReceivedCmdMeetingAuthentication(command); return true;
    case kCmdPartnerReconnect: ReceivedCmdPartnerReconnect(command); return true;
    case kCmdCongestionControl:
      if (!session.streamManager) return false;
      session.streamManager->HandleCongestionControl(command);
      return true;
    case 90:
    case 91:
    case 92:
      ReceiverLog(boost::wformat(L"CCommandReceiver[%1%]::ReceiveCCommand(): Invalid Command %2%") %
                      session.remoteSessionId % oxhelper::CommandTypeToString(type),
                  400);
      // The command counts as handled even when there is no session control to end the session.
      if (session.sessionControl) session.sessionControl->EndSession(kInvalidCommandEndReason);
      return true;
    case 98:
    case 99:
    case 100:
    case 101:
    case 106:
      // The legacy receiver is a receiver of this kind itself: it takes these
      // through its own ReceiveCCommand, never back through this table.
      if (!session.legacyDataCmdReceiver || session.legacyDataCmdReceiver.get() == this) return false;
      // The legacy receiver's own answer is passed on, so a command can still come back as not
      // handled here, unlike the branches that return true after their call.
      return session.legacyDataCmdReceiver->ReceiveCCommand(command);
    case kCmdDataDirected:
      if (!session.meetingAuthentication) return false;
      session.meetingAuthentication->ReceivedDirectedData(command);
      return true;
    case kCmdDataBucketStreamAck:
      if (!session.streamManager) return false;
      session.streamManager->HandleBucketStreamAck(command);
      return true;
    default: return false;
  }
}

void CCommandReceiver::ReceivedCmdSessionMode(const oxhelper::CCommand& command) {
  OXSessionInformation& session = GetSession();
  // Null data counts as length 0, which the next check refuses, so memcpy never gets a null
  // source.
  const std::size_t length = command.GetData() ? command.GetLength() : 0;
  // Lengths 20, 28 and 40 pass; 24 is refused although it is longer than the short form.
  if (length < kSessionModeSize && length != kShortSessionModeSize) {
    ReceiverLog(boost::wformat(L"CCommandReceiver[%1%]::ReceivedCmdSessionMode(): invalid length=%2%") %
                    session.remoteSessionId % length,
                300);
    return;
  }
  std::array<std::uint8_t, kSessionModeSize> mode{};
  // A 20-byte command leaves bytes 20 to 27 zero; bytes past 28 are ignored.
  std::memcpy(mode.data(), command.GetData(), std::min(length, kSessionModeSize));
  session.sessionMode = mode;
  // Read as little-endian whatever the host's byte order: 10 27 00 00 gives 0x2710, which is
  // 10000. The casts come before the shifts so that a high top byte does not land in the sign bit
  // of an int.
  const std::uint32_t timeout = static_cast<std::uint32_t>(mode[0]) | static_cast<std::uint32_t>(mode[1]) << 8 |
                                static_cast<std::uint32_t>(mode[2]) << 16 | static_cast<std::uint32_t>(mode[3]) << 24;
  if (session.sessionControl) session.sessionControl->SetTimeout(timeout);
}

void CCommandReceiver::ReceivedCmdMeetingAuthentication(const oxhelper::CCommand& command) {
  OXSessionInformation& session = GetSession();
  oxhelper::BCommand inner;
  const std::size_t length = command.GetData() ? command.GetLength() : 0;
  const std::size_t consumed = length == 0 ? 0 : inner.TryDeserialize(command.GetData(), length);
  // The payload must be exactly one command: if 36 of 40 bytes are consumed, the trailing 4 make
  // it invalid.
  if (consumed == 0 || consumed != length) {
    ReceiverLog(boost::wformat(L"CCommandReceiver[%1%]::ReceivedCmdMeetingAuthentication(): deserialize failed, "
                               L"Dump:\n%2%") %
                    session.remoteSessionId % ReceiverDump(command),
                300);
    return;
  }
  session.ProcessWithMember(session.meetingAuthenticationReceiver.get(), inner);
}

void CCommandReceiver::ReceivedCmdPartnerReconnect(const oxhelper::CCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::size_t length = command.GetData() ? command.GetLength() : 0;
  if (length < kShortPartnerReconnectSize) {
    ReceiverLog(boost::wformat(L"CommandHandlerRouting[%1%]::CmdPartnerReconnect(): Too short (%2% Bytes), "
                               L"Dump:\n%3%") %
                    session.remoteSessionId % length % ReceiverDump(command),
                400);
    return;
  }
  // Together with the check above, this accepts exactly 4 bytes, or 16 and more; 8 bytes would
  // hold only part of the long form and are refused.
  if (length < kPartnerReconnectSize && length != kShortPartnerReconnectSize) {
    ReceiverLog(boost::wformat(L"CommandHandlerRouting[%1%]::CmdPartnerReconnect(): Invalid length (%2% Bytes), "
                               L"Dump:\n%3%") %
                    session.remoteSessionId % length % ReceiverDump(command),
                400);
    return;
  }
  std::array<std::uint8_t, kPartnerReconnectSize> record{};
  std::memcpy(record.data(), command.GetData(), std::min(length, kPartnerReconnectSize));
  // Bytes 2 and 3 form an unsigned 16-bit little-endian value, so the state lies between 0 and
  // 65535: 01 02 gives 0x0201, which is 513.
  const std::int32_t state = static_cast<std::int32_t>(record[2] | record[3] << 8);
  // In the short form these bytes are the array's zeros, so the identifier is built from zeros and
  // session control is still called.
  const oxhelper::ParticipantIdentifier partner =
      oxhelper::ParticipantIdentifier::FromParamValue(oxhelper::ParticipantIdentifier::kWireSize, record.data() + 8);
  if (session.sessionControl) session.sessionControl->PartnerReconnect(partner, state);
}

}  // namespace oxnetwork
