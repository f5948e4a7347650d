/*
 * Dispatches the commands of a remote session to virtual operations: carrier commands by their
 * type number, routed ones by class and then type. A carrier command wrapped in a router command
 * passes a filter first and then joins the same dispatcher. Identification has to come before
 * router commands, because CmdRouterCmd tests the peer flags that ReceiveCmdIdentify stores. It
 * also starts the reconnect exchange: the incoming side sends an identifier, which CmdSessionID
 * stores on the other side. Bucket timing is the one state kept here between commands, a map from
 * stream to start time that CmdDataBucketStream fills and empties.
 */
#include "transport/session/IProcessCommandHandler.h"

#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "core/commands/RCmdAckMap.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/ICarrier.h"
#include "platform/LittleEndian.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace oxasiolib {
namespace {

using oxhelper::CarrierType;
using oxhelper::CCommand;

// Writes the value low byte first whatever the host's byte order, so out needs room for four
// bytes. For example, 0x1679F becomes 9F 67 01 00.
void WriteHandlerWord(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Low byte first, the counterpart of the key bytes that ReceiveCmdIdentify writes: 34 12 reads as
// 0x1234.
std::uint16_t ReadHandlerHalf(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

// The steady clock does not jump when the system time is changed, but its starting point is
// arbitrary. The value is therefore good only for differences within this process, as in the
// bucket timing.
std::uint64_t HandlerMicrosecondsNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// An empty ack means nobody waits for a result, so callers pass theirs on without testing it. The
// payload is empty in each case; only the result code differs.
void CompleteHandlerAck(const IProcessCommandHandler::AckPtr& ack, std::int32_t result) {
  if (ack) ack->SetResult(oxhelper::ByteArrayTuple(), result);
}

// Routed carrier command types that would reach into the session itself.
bool IsRefusedRoutedType(std::uint16_t type) {
  switch (type) {
    // Among these are the identify command (10), the reconnect identifier (54) and the router
    // command itself (60). Refusing 60 also keeps a routed command from carrying another router
    // command back into CmdRouterCmd. A new operation that changes the session or its carriers
    // belongs in this list too.
    case 10: case 13: case 27: case 41: case 53: case 54: case 55: case 56: case 58: case 60: return true;
    default: return false;
  }
}

}  // namespace

// Both pointers keep their null initializers and, being const, can never be set later. Methods
// here test m_session for this reason, while GetRemoteSession dereferences it and must not be
// called on such a handler.
IProcessCommandHandler::IProcessCommandHandler() = default;

// Only the addresses of the session and its strand are kept, without ownership.
IProcessCommandHandler::IProcessCommandHandler(IRemoteSession& session)
    : m_session(&session), m_strand(&session.GetStrand()) {
  // Runs in the body, when all members are initialized. The derived part of the handler does not
  // exist yet, so a virtual call made on the handler during Create would reach the base version.
  m_relay = CRouterCommandHandlerRelayFactory::Create(*this);
}

IProcessCommandHandler::~IProcessCommandHandler() = default;

// 0 stands for a handler without a session, so log lines can be built in either case.
std::uint64_t IProcessCommandHandler::SessionIdForLog() const { return m_session ? m_session->GetID() : 0; }

std::shared_ptr<ICarrier> IProcessCommandHandler::CarrierOfRole(CarrierType role) const {
  return m_session ? m_session->GetCarrierByRole(static_cast<int>(role)) : nullptr;
}

std::wstring IProcessCommandHandler::CarrierAddressText(CarrierType role) const {
  // The cast yields null both for a missing carrier and for an ICarrier that is not a Carrier;
  // either way the text is empty.
  const auto carrier = std::dynamic_pointer_cast<Carrier>(CarrierOfRole(role));
  if (!carrier) return std::wstring();
  const auto address = carrier->GetRemoteAddress();
  return address.is_unspecified() ? std::wstring() : oxhelper::StringToWString(address.to_string());
}

void IProcessCommandHandler::LogNotImplemented(const wchar_t* operation) const {
  // A threshold above 400 would suppress the message, so the text is not even built.
  if (oxhelper::GetLogLevel() > 400) return;
  oxhelper::LogText(std::wstring(L"IProcessCommandHandler::") + operation + L" is not implemented", 400);
}

void IProcessCommandHandler::LogRouterNotImplemented(const wchar_t* operation, const RoutedBCommand& rcmd) const {
  // Tested before formatting because the message includes a dump of the whole command, which would
  // be wasted work when the level hides it.
  if (oxhelper::GetLogLevel() > 400) return;
  oxhelper::LogFormatted(boost::wformat(std::wstring(L"IProcessCommandHandler[%1%]::") + operation +
                                        L"(): Not implemented, ClientID: %2%, SenderID: %3%, Dump: %4%") %
                             SessionIdForLog() % (m_session ? m_session->GetClientID() : 0) % rcmd.senderId %
                             rcmd.command.ToString(),
                         400);
}

// ---- the entry points ----

void IProcessCommandHandler::ProcessGatewayCommand(const CCommand& cmd, CarrierType role, const AckPtr& ack) {
  // The operations below do not receive the ack, so success is preset before the dispatch and
  // stands for each type that has a case. Only the path past the switch sets another result.
  if (ack) ack->PresetResult(kAckSuccess);
  switch (cmd.GetCommandType()) {
    case 10: ReceiveCmdIdentify(cmd, role); return;
    case 11: CmdRequestConnect(cmd); return;
    case 13: ReceiveCmdDisconnect(cmd, role); return;
    case 15: CmdOxConFailed(cmd); return;
    case 16: ReceivedCmdPing(cmd); return;
    case 17: ReceivedCmdPingOk(cmd); return;
    // Types that share a case reach the same operation, which gets the whole command and can still
    // tell them apart by its type.
    case 18: case 29: ReceivedMasterCommand(cmd); return;
    case 19: case 30: ReceivedMasterResponse(cmd); return;
    case 21: CmdNoPartnerConnect(); return;
    case 22: CmdConnectToWaitingthread(cmd); return;
    case 23: CmdSessionMode(cmd); return;
    case 24: CmdRequestRoutingSession(cmd); return;
    case 25: CmdTimeout(cmd); return;
    case 27: ReceiveKeepAliveBeep(role); return;
    // Type 33, like 63 further down, is accepted and ignored. Without its own case it would be
    // logged as unknown and acknowledged with result 6.
    case 33: return;
    case 35: CmdKeepaliveRequest(cmd); return;
    case 36: CmdOk(cmd); return;
    case 37: CmdFailed(cmd); return;
    case 40: ReceiveCmdRequestKeepAlive(cmd, role); return;
    case 41: CmdDisconnectSwitchToUDP(); return;
    case 42: CmdSendmodeUDP(cmd); return;
    case 43: CmdKeepAliveRequestAnswer(cmd); return;
    case 44: CmdRouteCmdToClient(cmd); return;
    case 45: CmdNewMasterLogin(cmd); return;
    case 46: case 49: ReceivedCmdBuddy(cmd); return;
    case 50: CmdRequestRouteBuddy(cmd); return;
    case 52: CmdRequestRouteEncrypted(cmd); return;
    case 53: CmdEndSession(cmd, role); return;
    case 54: CmdSessionID(cmd); return;
    case 55: CmdReconnectToSession(cmd, role); return;
    case 56: CmdReconnectToSessionAnswer(cmd, role); return;
    case 57: CmdMeetingControl(cmd); return;
    case 58: CmdCarrierSwitch(cmd); return;
    case 59: CmdMeetingAuthentication(cmd); return;
    case 60: CmdRouterCmd(cmd, role); return;
    case 61: CmdPartnerReconnect(cmd); return;
    case 62: CmdCongestionControl(cmd); return;
    case 63: return;
    case 64: CmdBandwidthTest(cmd, role); return;
    case 72: CmdRequestUdpToRouter(cmd); return;
    default: break;
  }
  oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ProcessGatewayCommand(): Receive Unknown "
                                        L"Command: %2%, ClientID %3%, ClientIP: %4%") %
                             SessionIdForLog() % oxhelper::CommandTypeToString(cmd.GetCommandType()) %
                             (m_session ? m_session->GetClientID() : 0) % CarrierAddressText(role),
                         400);
  // Reached only through the default case, since each listed type returns inside the switch.
  CompleteHandlerAck(ack, kAckNotHandled);
}

bool IProcessCommandHandler::FilterRoutedCarrierCommand(const CCommand& cmd, const oxhelper::tRouterCmd& header,
                                                        const AckPtr& ack) {
  // False leaves the ack untouched, because the caller goes on to dispatch the command and the
  // result is decided there.
  if (!IsRefusedRoutedType(cmd.GetCommandType())) return false;
  oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdCCmd(): refusing routed "
                                        L"%2% from %3%") %
                             SessionIdForLog() % oxhelper::CommandTypeToString(cmd.GetCommandType()) %
                             header.senderId,
                         300);
  CompleteHandlerAck(ack, kAckNotHandled);
  return true;
}

void IProcessCommandHandler::ProcessRouterCmdCCmd(const CCommand& cmd, CarrierType role,
                                                  const oxhelper::tRouterCmd& header, const AckPtr& ack) {
  // The filter has to run first: ProcessGatewayCommand does not know whether a command came
  // directly or was routed, and would carry out a refused type as if the peer had sent it on its
  // own carrier.
  if (FilterRoutedCarrierCommand(cmd, header, ack)) return;
  ProcessGatewayCommand(cmd, role, ack);
}

void IProcessCommandHandler::ProcessRouterCmdBCmd(const RoutedBCommand& rcmd) {
  // The class picks the group and the type is read within it, so equal type numbers mean different
  // things: type 1 is RCmdStartMeeting in class 7 but RCmdAck in class 11.
  const std::uint8_t commandClass = rcmd.command.GetCommandClass();
  const std::uint8_t type = rcmd.command.GetCommandType();
  const std::uint32_t clientId = m_session ? m_session->GetClientID() : 0;
  // Each dispatched command returns at once, which leaves the completion of rcmd.ack to the
  // operation. Whatever gets past this chain was taken by no operation.
  if (commandClass == 7) {
    switch (type) {
      case 1: RCmdStartMeeting(rcmd); return;
      case 2: RCmdUpdateCommand(rcmd); return;
      case 7: RCmdCompleteRoutingMap(rcmd); return;
      case 8: RCmdChangeRoutingMap(rcmd); return;
      case 11: RCmdPingRouter(rcmd); return;
      case 12: RCmdPingRouterResponse(rcmd); return;
      case 13: RCmdPing(rcmd); return;
      case 17: RCmdCompleteProviderRegistrationMap(rcmd); return;
      case 18: RCmdChangeProviderRegistrationMap(rcmd); return;
      default: break;
    }
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                          L"RouterCommand from %2% via %3%: %4%") %
                               SessionIdForLog() % rcmd.senderId % clientId % rcmd.command.ToString(),
                           400);
  } else if (commandClass == 11) {
    switch (type) {
      case 1: RCmdAck(rcmd); return;
      case 2: RCmdNoRoute(rcmd); return;
      default: break;
    }
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                          L"RouterControlCommand %2%") %
                               SessionIdForLog() % rcmd.command.ToString(),
                           400);
  } else if (commandClass == 15) {
    // Class 15 is not split by type here; the operation receives all of its types.
    RCmdSecureNetwork(rcmd);
    return;
  } else if (commandClass == 18 &&
             (oxhelper::IsEditionIn1_5_6_16_23_24() || oxhelper::EditionRouterCmdFeatureEnabled())) {
    // This branch needs both class 18 and the edition test. When the edition lacks the feature,
    // the same commands fall to the last branch and are logged as unexpected BCommands.
    switch (type) {
      case 32: NewMonitoringAgentInstalled(rcmd); return;
      case 35: RCmdBuddyMoved(rcmd); return;
      case 36: RCmdBuddyDeleted(rcmd); return;
      case 40: MonitoringAgentUninstalledNotification(rcmd); return;
      case 41: RCmdDeactivateMonitoringDevices(rcmd); return;
      case 42: RCmdGroupDeleted(rcmd); return;
      default: break;
    }
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                          L"RemoteManagementCommand %2%") %
                               SessionIdForLog() % rcmd.command.ToString(),
                           400);
  } else {
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                          L"BCommand from %2% via %3%: %4%") %
                               SessionIdForLog() % rcmd.senderId % clientId % rcmd.command.ToString(),
                           400);
  }
  // Common end of the unexpected cases, so the sender's ack gets result 6 whichever class the
  // command had.
  CompleteHandlerAck(rcmd.ack, kAckNotHandled);
}

// ---- identification ----

std::uint32_t IProcessCommandHandler::ReadIdentifyWord(const IdentifyRecord& record, std::size_t offset) {
  // There is no range check: offset + 4 must lie within the record, as it does for the kIdentify
  // constants.
  return oxplatform::GetUInt32LE(record.data() + offset);
}

IProcessCommandHandler::IdentifyRecord IProcessCommandHandler::BuildIdentifyRecord() {
  IdentifyRecord record{};
  std::uint32_t clientId = 0;
  std::uint32_t features1 = 0;
  std::uint32_t features2 = 0;
  // Without settings the client ID and both feature words stay 0, while the version and the flags
  // are still announced.
  if (const auto settings = oxclientbase::GetClientSettingsInstance()) {
    clientId = static_cast<std::uint32_t>(settings->GetCachedClientID());
    features1 = oxhelper::GetSupportedFeatures(*settings);
    features2 = oxhelper::GetExtendedFeatures(*settings, 0);
  }
  WriteHandlerWord(record.data() + kIdentifyClientID, clientId);
  // The two client values stay 0.
  WriteHandlerWord(record.data() + kIdentifyMajorVersion, kOwnMajorVersion);
  WriteHandlerWord(record.data() + kIdentifyMinorVersion, kOwnMinorVersion);
  // 0x1679F contains 0x100 and 0x4000, which declare the two feature words written next, and 0x10,
  // which announces router commands. A receiver that reads records as CopyIdentifyRecord does
  // would ignore a feature word whose bit is missing, so flags and words must change together.
  WriteHandlerWord(record.data() + kIdentifyFlags, kOwnIdentifyFlags);
  WriteHandlerWord(record.data() + kIdentifyFeatures1, features1);
  WriteHandlerWord(record.data() + kIdentifyFeatures2, features2);
  return record;
}

IProcessCommandHandler::IdentifyRecord IProcessCommandHandler::CopyIdentifyRecord(const std::uint8_t* data,
                                                                                  std::size_t length) {
  IdentifyRecord record{};
  // 20 bytes are the least that hold the four fields copied next, the last of which ends at 16 +
  // 4. Shorter or null input gives a record of zeros.
  if (!data || length < 20) return record;
  // The second client value at offset 8 is left out although it lies within the first 20 bytes; it
  // is taken only from a full-length record.
  for (const std::size_t offset : {kIdentifyClientID, kIdentifyClientValue1, kIdentifyMajorVersion,
                                   kIdentifyMinorVersion}) {
    std::memcpy(record.data() + offset, data + offset, 4);
  }
  // The length must be tested before the version, because a short record can claim minor version
  // 41 without having the bytes for flags and features.
  if (length < IRemoteSession::kIdentifyRecordSize) return record;
  std::memcpy(record.data() + kIdentifyClientValue2, data + kIdentifyClientValue2, 4);
  // With minor version 40 the flags and feature words stay 0 even if the record is long enough to
  // hold them; from 41 on they are read.
  if (oxplatform::GetUInt32LE(data + kIdentifyMinorVersion) < kMinorVersionWithFlags) return record;
  const std::uint32_t flags = oxplatform::GetUInt32LE(data + kIdentifyFlags);
  std::memcpy(record.data() + kIdentifyFlags, data + kIdentifyFlags, 4);
  // Each feature word counts only when its flag bit is set: flags 0x100 copy the first word,
  // 0x4100 copy both, and 0 leaves both at 0.
  if (flags & kIdentifyFlagFeatures1) std::memcpy(record.data() + kIdentifyFeatures1, data + kIdentifyFeatures1, 4);
  if (flags & kIdentifyFlagFeatures2) std::memcpy(record.data() + kIdentifyFeatures2, data + kIdentifyFeatures2, 4);
  return record;
}

void IProcessCommandHandler::ReceiveCmdIdentify(const CCommand& cmd, CarrierType role) {
  if (!m_session) return;
  // The same 20-byte minimum as in CopyIdentifyRecord. Without this test a short command would be
  // stored as an all-zero record instead of being dropped.
  if (cmd.GetLength() <= 19 || !cmd.GetData()) {
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdIdentify(): CCommand has wrong "
                                          L"size (%2% Bytes), IP: %3%") %
                               SessionIdForLog() % cmd.GetLength() % CarrierAddressText(role),
                           300);
    return;
  }
  const IdentifyRecord record = CopyIdentifyRecord(cmd.GetData(), cmd.GetLength());
  const std::uint32_t received = ReadIdentifyWord(record, kIdentifyClientID);
  const std::uint32_t current = m_session->GetClientID();
  // A session cannot change from one known ID to another. With 5 stored, a received 7 is dropped
  // before anything is changed, whereas 0 or 5 passes; with 0 stored, any ID passes.
  if (current != 0 && received != 0 && received != current) {
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdIdentify(): ClientID %2% already "
                                          L"set (%3%), IP %4%") %
                               SessionIdForLog() % received % current % CarrierAddressText(role),
                           300);
    return;
  }
  // A received 0 means the peer named no ID, and an ID that is already known is kept.
  if (received != 0) m_session->setClientID(received);
  m_session->SetIdentifyRecord(record);
  const std::uint32_t minor = ReadIdentifyWord(record, kIdentifyMinorVersion);
  // Older peers leave the session's flags as they were. A peer of version 41 that sent only the
  // short record passes 0, since CopyIdentifyRecord did not read any flags.
  if (minor >= kMinorVersionWithFlags) m_session->SetPeerFlags(ReadIdentifyWord(record, kIdentifyFlags));
  // Only the side that was connected to hands out the identifier; the connecting side waits for it
  // in CmdSessionID. If both sides issued one, each would overwrite the other's.
  if (minor >= kMinorVersionWithSessionID && m_session->GetDirection() == IRemoteSession::Direction_Incoming) {
    m_session->SetReconnectEnabled(true);
    const IRemoteSession::ReconnectID id = m_session->GetOrCreateReconnectID();
    std::uint8_t body[kSessionIDSize];
    // The body starts with its own size as a 16-bit little-endian value (8, 0), followed by the
    // key and the number. Key 0x1234 and number 1 give 08 00 34 12 01 00 00 00.
    body[0] = static_cast<std::uint8_t>(kSessionIDSize);
    body[1] = 0;
    body[2] = static_cast<std::uint8_t>(id.key);
    body[3] = static_cast<std::uint8_t>(id.key >> 8);
    WriteHandlerWord(body + 4, id.number);
    // The answer is sent for the role on which the identify command arrived, not for the best
    // carrier.
    m_session->SendCmd(CCommand(kCmdSessionID, body, kSessionIDSize), {}, {}, role);
  }
  // Called last, so an override finds the client ID, the record and the peer flags already stored.
  // It is not called for a dropped command.
  HandleIdentified(record);
}

void IProcessCommandHandler::HandleIdentified(const IdentifyRecord&) {}

void IProcessCommandHandler::CmdSessionID(const CCommand& cmd) {
  // Eight bytes are needed because the number occupies offsets 4 to 7.
  if (cmd.GetLength() <= 7 || !cmd.GetData()) {
    oxhelper::LogText(L"IProcessCommandHandler::CmdSessionID: sData too short", 300);
    return;
  }
  if (!m_session) return;
  m_session->SetReconnectEnabled(true);
  // The number comes first in the initializer although the key precedes it in the message. The
  // size field at offset 0 is not evaluated.
  m_session->SetReconnectID({oxplatform::GetUInt32LE(cmd.GetData() + 4), ReadHandlerHalf(cmd.GetData() + 2)});
}

// ---- commands of the receiving carrier ----

void IProcessCommandHandler::ForwardToRoleCarrier(CarrierType role, const std::function<void(Carrier&)>& operation,
                                                  const wchar_t* missingText, int missingLevel) const {
  // The operation runs before this method returns, so callers may capture the command by
  // reference. The local shared pointer keeps the carrier alive meanwhile, even if the operation
  // makes the session drop it.
  if (const auto carrier = std::dynamic_pointer_cast<Carrier>(CarrierOfRole(role))) {
    operation(*carrier);
    return;
  }
  // The text must use both %2% and %3%, because boost::format throws when it is given more
  // arguments than its text has places for.
  oxhelper::LogFormatted(boost::wformat(std::wstring(L"IProcessCommandHandler[%1%]::") + missingText) %
                             SessionIdForLog() % static_cast<int>(role) % (m_session ? m_session->GetClientID() : 0),
                         missingLevel);
}

// A missing carrier is logged at 100 here and for keep-alive beeps, but at 200 for the end and
// reconnect commands, so these messages vanish first when the log threshold rises.
void IProcessCommandHandler::ReceiveCmdDisconnect(const CCommand&, CarrierType role) {
  ForwardToRoleCarrier(
      role, [](Carrier& carrier) { carrier.ReceiveCmdDisconnect(); },
      L"ReceiveCmdDisconnect: received CMD_DISCONNECT for non-existing carrier %2%, ClientID %3%", 100);
}

void IProcessCommandHandler::ReceiveKeepAliveBeep(CarrierType role) {
  ForwardToRoleCarrier(
      role, [](Carrier& carrier) { carrier.ReceiveKeepAliveBeep(); },
      L"ReceiveKeepAliveBeep(): received KeepAliveBeep for non-existing carrier %2%, ClientID %3%", 100);
}

void IProcessCommandHandler::CmdEndSession(const CCommand& cmd, CarrierType role) {
  ForwardToRoleCarrier(
      role, [&cmd](Carrier& carrier) { carrier.CmdEndSession(cmd); },
      L"CmdEndSession(): received CmdEndSession for non-existing carrier %2%, ClientID: %3%", 200);
}

void IProcessCommandHandler::CmdReconnectToSession(const CCommand& cmd, CarrierType role) {
  ForwardToRoleCarrier(
      role, [&cmd](Carrier& carrier) { carrier.ProcessReconnectToSession(cmd); },
      L"CmdReconnectToSession(): received for non-existing carrier %2%, ClientID: %3%", 200);
}

void IProcessCommandHandler::CmdReconnectToSessionAnswer(const CCommand& cmd, CarrierType role) {
  // Dropped before the carrier is looked up, so a short answer is reported as such even when no
  // carrier of the role exists.
  if (cmd.GetLength() < 4) {
    oxhelper::LogText(L"IProcessCommandHandler::CmdReconnectToSessionAnswer(). sData is too short", 300);
    return;
  }
  ForwardToRoleCarrier(
      role, [&cmd](Carrier& carrier) { carrier.ProcessReconnectToSessionAnswer(cmd); },
      L"CmdReconnectToSessionAnswer(): received for non-existing carrier %2%, ClientID: %3%", 200);
}

// ---- router commands ----

void IProcessCommandHandler::CmdRouterCmd(const CCommand& cmd, CarrierType role) {
  // Null data counts as length 0 and therefore ends in the branch for short commands, before the
  // header is read.
  const std::uint32_t length = cmd.GetData() ? cmd.GetLength() : 0;
  if (length < oxhelper::tRouterCmd::kSize) {
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::CmdRouterCmd(): cmd too short, %2% bytes, "
                                          L"Dump:\n%3%") %
                               SessionIdForLog() % length %
                               oxhelper::HexDump(cmd.GetData(), std::min<std::uint32_t>(length, 1024)),
                           300);
    return;
  }
  // Routing needs a peer that announced flag 0x10 in its identify record. Before identification,
  // or without a session, the command falls through to the log entry below and is dropped.
  if (m_session && m_session->HasPeerFlags(kPeerFlagRouterCommands)) {
    oxhelper::tRouterCmd header;
    header.ReadFrom(cmd.GetData(), length);
    if (m_relay) {
      m_relay->ReceivedRouterCmd(cmd, role, header);
    } else {
      oxhelper::LogFormatted(
          boost::wformat(L"IProcessCommandHandler[%1%]::CmdRouterCmd(): no relay, dropped") % SessionIdForLog(), 300);
    }
    return;
  }
  // The header is not parsed on this path, so the sender and target IDs are read straight from
  // offsets 4 and 8 for the log.
  oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::CmdRouterCmd(): RCmd not supported, ClientID "
                                        L"%2%, SenderID: %3%, TargetID: %4%") %
                             SessionIdForLog() % (m_session ? m_session->GetClientID() : 0) %
                             oxplatform::GetUInt32LE(cmd.GetData() + 4) % oxplatform::GetUInt32LE(cmd.GetData() + 8),
                         300);
}

void IProcessCommandHandler::RCmdAck(const RoutedBCommand& rcmd) {
  if (const auto statistics = GetAsioStatistics()) statistics->AddToCounter(AsioCounter::RecvRCmdAck, 1);
  // Parameters 1 and 2 name the acknowledged command and its target, 3 carries the result and 4
  // the payload. Together with the sender they are all the map is given to find the waiting
  // handler.
  const std::uint32_t commandId = rcmd.command.GetParamUInt(1).second;
  const std::uint32_t targetId = rcmd.command.GetParamUInt(2).second;
  const std::int32_t result = static_cast<std::int32_t>(rcmd.command.GetParamUInt(3).second);
  const oxhelper::ByteArrayTuple payload = rcmd.command.GetParam(4);
  const std::uint32_t senderId = static_cast<std::uint32_t>(rcmd.senderId);
  // The values are captured by copy because the lambda runs later, when rcmd may be gone. Posting
  // also keeps the map and whatever it calls off the stack of the command being processed.
  boost::asio::post(oxhelper::GetIOService(), [commandId, targetId, senderId, result, payload]() {
    oxhelper::RCmdAckMap::GetInstance().RemoveAckHandler(commandId, targetId, senderId, result, payload);
  });
}

void IProcessCommandHandler::RCmdNoRoute(const RoutedBCommand& rcmd) {
  if (const auto statistics = GetAsioStatistics()) statistics->AddToCounter(AsioCounter::RecvRCmdNoRoute, 1);
  const std::uint32_t commandId = rcmd.command.GetParamUInt(1).second;
  const std::uint32_t targetId = rcmd.command.GetParamUInt(2).second;
  const std::uint32_t senderId = static_cast<std::uint32_t>(rcmd.senderId);
  // Takes the same way as RCmdAck, but with the fixed result 3 and no payload, so a waiting
  // handler learns of the failure through its usual callback.
  boost::asio::post(oxhelper::GetIOService(), [commandId, targetId, senderId]() {
    oxhelper::RCmdAckMap::GetInstance().RemoveAckHandler(commandId, targetId, senderId, kAckNoRoute,
                                                         oxhelper::ByteArrayTuple());
  });
}

void IProcessCommandHandler::RCmdPing(const RoutedBCommand& rcmd) {
  oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::RCmdPing(): Received ping from %2%") %
                             SessionIdForLog() % rcmd.senderId,
                         70);
  // Completing the ack is the whole answer to a ping; no separate reply is sent from here.
  CompleteHandlerAck(rcmd.ack, kAckSuccess);
}

// ---- bucket timing ----

void IProcessCommandHandler::CmdDataBucketStream(const CCommand& cmd) {
  // Measures how long a bucket takes to arrive, from its first packet to the one flagged as last,
  // and reports that time to the sender. The values are declared outside the try block because the
  // parsed header lives only inside it.
  std::uint32_t streamId = 0;
  std::uint16_t flags = 0;
  std::uint32_t packetNumber = 0;
  try {
    const oxhelper::CCmdDataStream header(cmd);
    streamId = header.GetStreamId();
    flags = header.GetFlags();
    packetNumber = header.GetPacketNumber();
  } catch (const oxhelper::CCmdDataStreamException&) {
    // A command that does not parse has no reliable stream ID, so it changes no timing and gets no
    // answer.
    return;
  }
  const std::uint64_t now = HandlerMicrosecondsNow();
  const auto open = m_bucketStreamTimes.find(streamId);
  if ((flags & kBucketLastPacketFlag) == 0) {
    // Later packets of an open bucket must not move its start time, or the result would cover only
    // the last gap.
    if (open != m_bucketStreamTimes.end()) return;
    // Streams whose last packet never comes would otherwise fill the map without limit. With 1024
    // entries, the one with the earliest start is removed before the new one goes in, so the size
    // stays at 1024.
    if (m_bucketStreamTimes.size() >= kMaxOpenBuckets) {
      const auto oldest = std::min_element(m_bucketStreamTimes.begin(), m_bucketStreamTimes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      m_bucketStreamTimes.erase(oldest);
    }
    m_bucketStreamTimes.emplace(streamId, now);
    return;
  }
  // Stays 0 when the last packet finds no open entry, as with a bucket of a single packet or one
  // that was removed to make room.
  std::uint32_t elapsed = 0;
  if (open != m_bucketStreamTimes.end()) {
    // A start at 1,000,000 and an end at 1,002,500 give 2500 microseconds. The 32-bit field can
    // hold about 71 minutes.
    elapsed = static_cast<std::uint32_t>(now - open->second);
    m_bucketStreamTimes.erase(open);
  }
  // Tested only after the entry was erased, so the map is cleared up even when there is no session
  // to answer through.
  if (!m_session) return;
  std::uint8_t body[kBucketStreamAckSize];
  // The 12-byte answer holds the packet number, the stream ID and the elapsed microseconds, each
  // as a little-endian word. It goes to the best carrier, since the command arrives here without a
  // role.
  WriteHandlerWord(body, packetNumber);
  WriteHandlerWord(body + 4, streamId);
  WriteHandlerWord(body + 8, elapsed);
  m_session->SendCmd(CCommand(kCmdDataBucketStreamAck, body, kBucketStreamAckSize), {}, {},
                     CarrierType::BestCarrier);
}

// ---- defaults ----

bool IProcessCommandHandler::OnPeerAddressChanged(const boost::asio::ip::address&, CarrierType) { return true; }
void IProcessCommandHandler::OnReconnectStarted() {}
void IProcessCommandHandler::OnSessionTerminatedForcibly() {}
void IProcessCommandHandler::OnEndSessionReceived(CarrierType, int) {}
void IProcessCommandHandler::OnReconnectAwaited() {}
void IProcessCommandHandler::OnReconnectedAsServer(int) {}
void IProcessCommandHandler::OnReconnectedAsClient() {}
// Reconnecting is opt-in: a handler whose session may reconnect has to override this.
bool IProcessCommandHandler::AcceptsReconnect() { return false; }
void IProcessCommandHandler::HandleRemoteSessionEnded(const std::shared_ptr<ICarrier>&, bool) {}
void IProcessCommandHandler::StopTimers() {}
// Command 21 is ignored without a log entry, unlike the operations generated by the macros below.
void IProcessCommandHandler::CmdNoPartnerConnect() {}

void IProcessCommandHandler::ProcessRoutedData(const CCommand&, CarrierType) {
  if (oxhelper::GetLogLevel() <= 400) oxhelper::LogText(L"IProcessCommandHandler::ProcessRoutedData() not implemented", 400);
}

// PARAMS must come with its own parentheses, which protect the commas inside it from being read as
// macro separators. The pasted L turns the stringized name into a wide literal, so CmdOk logs
// L"CmdOk" and the text follows a renamed operation.
#define OX_HANDLER_LOGS(NAME, PARAMS) \
  void IProcessCommandHandler::NAME PARAMS { LogNotImplemented(L## #NAME); }
OX_HANDLER_LOGS(CmdDataStream, (const CCommand&))
OX_HANDLER_LOGS(CmdDataBucketStreamAck, (const CCommand&))
OX_HANDLER_LOGS(CmdDataDirected, (const CCommand&))
OX_HANDLER_LOGS(ReceivedCmdPingOk, (const CCommand&))
OX_HANDLER_LOGS(ReceiveCmdRequestKeepAlive, (const CCommand&, CarrierType))
OX_HANDLER_LOGS(ReceivedCmdPing, (const CCommand&))
OX_HANDLER_LOGS(ReceivedCmdBuddy, (const CCommand&))
OX_HANDLER_LOGS(CmdRequestRouteBuddy, (const CCommand&))
OX_HANDLER_LOGS(CmdRequestRouteEncrypted, (const CCommand&))
OX_HANDLER_LOGS(CmdKeepaliveRequest, (const CCommand&))
OX_HANDLER_LOGS(CmdRequestRoutingSession, (const CCommand&))
OX_HANDLER_LOGS(CmdConnectToWaitingthread, (const CCommand&))
OX_HANDLER_LOGS(CmdRequestConnect, (const CCommand&))
OX_HANDLER_LOGS(CmdSessionMode, (const CCommand&))
OX_HANDLER_LOGS(CmdTimeout, (const CCommand&))
OX_HANDLER_LOGS(CmdDisconnectSwitchToUDP, ())
OX_HANDLER_LOGS(CmdSendmodeUDP, (const CCommand&))
OX_HANDLER_LOGS(CmdNewMasterLogin, (const CCommand&))
OX_HANDLER_LOGS(CmdRouteCmdToClient, (const CCommand&))
OX_HANDLER_LOGS(ReceivedMasterResponse, (const CCommand&))
OX_HANDLER_LOGS(ReceivedMasterCommand, (const CCommand&))
OX_HANDLER_LOGS(CmdOxConFailed, (const CCommand&))
OX_HANDLER_LOGS(CmdOk, (const CCommand&))
OX_HANDLER_LOGS(CmdFailed, (const CCommand&))
OX_HANDLER_LOGS(CmdKeepAliveRequestAnswer, (const CCommand&))
OX_HANDLER_LOGS(CmdMeetingControl, (const CCommand&))
OX_HANDLER_LOGS(CmdCarrierSwitch, (const CCommand&))
OX_HANDLER_LOGS(CmdMeetingAuthentication, (const CCommand&))
OX_HANDLER_LOGS(CmdCongestionControl, (const CCommand&))
OX_HANDLER_LOGS(CmdPartnerReconnect, (const CCommand&))
OX_HANDLER_LOGS(CmdBandwidthTest, (const CCommand&, CarrierType))
OX_HANDLER_LOGS(CmdRequestUdpToRouter, (const CCommand&))
#undef OX_HANDLER_LOGS

#define OX_HANDLER_ROUTER_LOGS(NAME) \
  void IProcessCommandHandler::NAME(const RoutedBCommand& rcmd) { LogRouterNotImplemented(L## #NAME, rcmd); }
OX_HANDLER_ROUTER_LOGS(RCmdStartMeeting)
OX_HANDLER_ROUTER_LOGS(RCmdUpdateCommand)
OX_HANDLER_ROUTER_LOGS(RCmdCompleteRoutingMap)
OX_HANDLER_ROUTER_LOGS(RCmdChangeRoutingMap)
OX_HANDLER_ROUTER_LOGS(RCmdPingRouter)
OX_HANDLER_ROUTER_LOGS(RCmdPingRouterResponse)
OX_HANDLER_ROUTER_LOGS(RCmdSecureNetwork)
OX_HANDLER_ROUTER_LOGS(RCmdCompleteProviderRegistrationMap)
OX_HANDLER_ROUTER_LOGS(RCmdChangeProviderRegistrationMap)
OX_HANDLER_ROUTER_LOGS(NewMonitoringAgentInstalled)
OX_HANDLER_ROUTER_LOGS(MonitoringAgentUninstalledNotification)
OX_HANDLER_ROUTER_LOGS(RCmdBuddyMoved)
OX_HANDLER_ROUTER_LOGS(RCmdBuddyDeleted)
OX_HANDLER_ROUTER_LOGS(RCmdDeactivateMonitoringDevices)
OX_HANDLER_ROUTER_LOGS(RCmdGroupDeleted)
#undef OX_HANDLER_ROUTER_LOGS

}  // namespace oxasiolib
