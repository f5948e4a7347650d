/*
 * Opens the keep-alive channel and handles the commands that arrive on it. Buddy commands, plain
 * or encrypted, direct or routed, meet in ReceiveBuddy, which decrypts each piece, joins split
 * commands in m_pendingBuddy and hands the parsed result to HandleBuddyCommand. From there it goes
 * to a waiting callback, a built-in handler or the GUI processes of one OS session. Route requests
 * take their own path: both forms end in HandleRouteRequest, which checks IDs and address before a
 * passive session is asked for. The services come from a process-wide slot that may be empty, so
 * they are tested before use.
 */
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"

#include "core/commands/BCommandParser.h"
#include "core/commands/CRCmdAck.h"
#include "core/commands/RouterHeader.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/CTimedCallback.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/IMachineSettingsServices.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "core/runtime/ProcessQueries.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CEncryption.h"
#include "ipc/CBCommandCallback.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/keepalive/IKeepAliveSecureNetwork.h"
#include "network/keepalive/IKeepAliveTerminalServer.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "platform/LittleEndian.h"
#include "transport/keepalive/ProcessWideSlot.h"

#include <boost/asio/dispatch.hpp>
#include <boost/format.hpp>

#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace oxnetwork {

namespace {


// Reads four little-endian bytes as a signed number: 10 27 00 00 gives 10000. The caller must have
// checked that four bytes are there.
std::int32_t ReadKeepAliveHandlerInt32(const std::uint8_t* data) {
  return static_cast<std::int32_t>(oxplatform::GetUInt32LE(data));
}

// An AES body is a CRC-32 and whole 16-byte blocks, at least one.
bool IsKeepAliveHandlerAesBodyLength(std::uint32_t length) { return length >= 20 && (length - 4) % 16 == 0; }

}  // namespace

void SetKeepAliveHandlerServices(std::shared_ptr<KeepAliveHandlerServices> services) {
  oxasiolib::ProcessWideSlot<KeepAliveHandlerServices>::Set(std::move(services));
}

std::shared_ptr<KeepAliveHandlerServices> GetKeepAliveHandlerServices() {
  return oxasiolib::ProcessWideSlot<KeepAliveHandlerServices>::Get();
}

std::unique_ptr<oxasiolib::IProcessCommandHandler> CProcessCommandHandlerKeepAliveClient::Create(
    oxasiolib::IRemoteSession& session, SessionCallback connectSuccess, SessionCallback connectEnded,
    SessionCallback connectFailure, SessionCallback reconnect, SessionCallback channelInitialized) {
  return std::make_unique<CProcessCommandHandlerKeepAliveClient>(session, std::move(connectSuccess),
                                                                 std::move(connectEnded), std::move(connectFailure),
                                                                 std::move(reconnect), std::move(channelInitialized));
}

// Creates the outgoing connection and returns its session before the connect has finished; the
// outcome reaches the session's command handler later. Null means that no attempt was begun: no
// proxy configuration, no connection for the protocol, or no session.
std::shared_ptr<oxasiolib::IRemoteSession> CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel(
    const std::string& host, std::int32_t port, SessionCallback connectSuccess, SessionCallback connectEnded,
    SessionCallback connectFailure, SessionCallback reconnect, SessionCallback channelInitialized) {
  std::shared_ptr<CProxyConfiguration> proxyConfiguration = GetCurrentProxyConfiguration();
  if (!proxyConfiguration) {
    oxhelper::LogText(L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: Oxbrindle is offline", 400);
    return nullptr;
  }
  int protocol = oxasiolib::IConnection::GetPortIndexFromPort(static_cast<std::uint16_t>(port));
  if (protocol == oxasiolib::IConnection::Http) {
    std::shared_ptr<MachineSettings> machine = GetGlobalMachineSettings();
    // Bit 2 of the allowed protocols permits the fast tunnel. Only the protocol changes, while the
    // port stays the one passed in. If the channel still comes up as a plain tunnel,
    // HandleKeepAliveInitialized of the client stores plain HTTP for later connects.
    if (machine && (machine->GetInt(MachineSettingsKeys::AllowedConnectionProtocols) & 2) != 0) {
      protocol = oxasiolib::IConnection::HttpFast;
    }
  }
  oxasiolib::ConnectCallbacks callbacks;
  // Captured by value: the factory may be called after this function has returned, and each
  // handler it makes needs its own copies of the five callbacks.
  callbacks.commandHandlerFactory = [=](oxasiolib::IRemoteSession& session) {
    return Create(session, connectSuccess, connectEnded, connectFailure, reconnect, channelInitialized);
  };
  std::shared_ptr<oxasiolib::CTcpConnectionBase> connection;
  try {
    connection = std::dynamic_pointer_cast<oxasiolib::CTcpConnectionBase>(
        oxasiolib::CTcpConnectionBase::CreateConnectionOutgoing(
            protocol, oxasiolib::IRemoteSession::SessionType_MainKeepAliveConnection, callbacks));
  } catch (const std::exception& e) {
    // Some protocols have no outgoing connection: the keep-alive client's
    // strand must not end for that, the attempt fails instead.
    oxhelper::LogException(L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel", e);
    connection.reset();
  }
  std::shared_ptr<oxasiolib::IRemoteSession> session = connection ? connection->GetRemoteSession() : nullptr;
  if (!session) {
    oxhelper::LogText(L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: no remote session!", 400);
    return nullptr;
  }
  // Held weakly, so that a connect still in flight does not keep an abandoned session alive; its
  // result is dropped once the session is gone.
  std::weak_ptr<oxasiolib::IRemoteSession> weak = session;
  connection->Connect(host, static_cast<std::uint16_t>(port), proxyConfiguration->GetProxyOptions(),
                      [weak](oxasiolib::ConnectResult result) {
                        std::shared_ptr<oxasiolib::IRemoteSession> live = weak.lock();
                        if (!live) return;
                        // The result arrives on whatever thread finished the connect. The handler
                        // belongs to the session, so it is looked up and called on the session's
                        // strand.
                        boost::asio::dispatch(live->GetStrand(), [live, result]() {
                          if (auto* handler = dynamic_cast<CProcessCommandHandlerKeepAlive*>(
                                  live->GetCommandHandler())) {
                            handler->HandleKeepAliveConnect(result, live, false, false);
                          }
                        });
                      },
                      10);
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CreateKeepaliveChannel(): "
                                        L"%2%:%3% Connection %4% ") %
                             session->GetID() % oxhelper::StringToWString(host) % port % connection->GetConnectionID(),
                         70);
  return session;
}

// The master asks for a reconnect after a wait. The body is the wait in milliseconds, optionally
// followed by flags. A body of 4 to 7 bytes counts as the short form: the bytes after the wait are
// ignored and no login is forced.
void CProcessCommandHandlerKeepAliveClient::CmdNewMasterLogin(const oxhelper::CCommand& cmd) {
  const std::uint32_t length = cmd.GetLength();
  if (length < 4 || !cmd.GetData()) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdNewMasterLogin(): cmd too "
                                          L"short, length=%2%") %
                               SessionIdForLog() % length,
                           300);
    return;
  }
  const std::int32_t waitTime = ReadKeepAliveHandlerInt32(cmd.GetData());
  bool force = false;
  if (length < 8) {
    oxhelper::LogFormatted(
        boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdNewMasterLogin(): WaitTime %2% ms") %
            SessionIdForLog() % waitTime,
        100);
  } else {
    const std::int32_t flags = ReadKeepAliveHandlerInt32(cmd.GetData() + 4);
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdNewMasterLogin(): "
                                          L"WaitTime %2% ms and Flags: %3%") %
                               SessionIdForLog() % waitTime % flags,
                           100);
    if (std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance()) {
      // The two lowest bits are stored as the port setting, but any set bit forces the master
      // login: flags of 4 store 0 and still force it, flags of 0 store 0 and don't.
      settings->SetProperty(oxclientbase::ClientSettingsKeys::CommunityKeepAlivePortsEnabled,
                            SettingsValue(flags & 3), false, oxhelper::ChangedByLogic);
    }
    if (std::shared_ptr<MachineSettings> machine = GetGlobalMachineSettings()) machine->UpdateLanAcceptServer();
    force = flags != 0;
  }
  // Only this class can wait before reconnecting. With no client, or one of another class, the
  // order is logged above and goes no further.
  if (auto client = std::dynamic_pointer_cast<CKeepAliveClientClient>(
          Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance())) {
    client->WaitAndReconnect(waitTime, force);
  }
}

// An answered ping shows that the login holds, so the flag is raised here and not at the login
// answer. It is written only when it changes; the client lowers it again on a stop or when the
// channel ends.
void CProcessCommandHandlerKeepAliveClient::CmdPingRouter(const oxhelper::BCommand& answer) {
  CProcessCommandHandlerKeepAlive::CmdPingRouter(answer);
  if (std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance()) {
    if (!settings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In)) {
      settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, SettingsValue(true), false,
                            oxhelper::ChangedByLogic);
    }
  }
}

// A registered secure network takes the command together with its ack, so answering it becomes
// that object's task. Without one the base handler decides.
void CProcessCommandHandlerKeepAliveClient::RCmdSecureNetwork(const oxasiolib::RoutedBCommand& rcmd) {
  std::shared_ptr<IKeepAliveSecureNetwork> secureNetwork = GetKeepAliveSecureNetwork();
  if (!secureNetwork) {
    CProcessCommandHandlerKeepAlive::RCmdSecureNetwork(rcmd);
    return;
  }
  secureNetwork->ReceiveCommand(rcmd.command, static_cast<oxhelper::WendrakeID>(rcmd.senderId),
                                static_cast<oxhelper::WendrakeID>(rcmd.targetId), rcmd.ack);
}

void CProcessCommandHandlerKeepAliveClient::CmdRequestRouteBuddy(const oxhelper::CCommand& cmd) {
  // A command without data is passed on with length 0, whatever its length field says.
  HandleRouteRequest(cmd.GetData(), cmd.GetData() ? cmd.GetLength() : 0);
}

// Decrypts a route request and continues as CmdRequestRouteBuddy does.
void CProcessCommandHandlerKeepAliveClient::CmdRequestRouteEncrypted(const oxhelper::CCommand& cmd) {
  const std::uint32_t length = cmd.GetData() ? cmd.GetLength() : 0;
  // Two shapes pass: multiples of 128, and a 4-byte checksum with whole 16-byte blocks, such as 20
  // or 36. They can't be confused, since 4 plus a multiple of 16 is never a multiple of 128. A
  // length of 24 is refused, as 20 bytes after the checksum are not whole blocks. Zero passes this
  // test and is refused before the decryption.
  if (length % 128 != 0 && !IsKeepAliveHandlerAesBodyLength(length)) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): "
                                          L"invalid encrypted length %2%") %
                               SessionIdForLog() % length,
                           400);
    return;
  }
  // Copied because the command is const and the decryption needs a buffer it can write to.
  std::vector<std::uint8_t> body(cmd.GetData(), cmd.GetData() + length);
  std::uint8_t* data = body.data();
  std::uint32_t plainLength = length;
  const std::optional<oxhelper::SessionKey> key = CSendCommandToMaster::GetBuddySessionKey();
  oxhelper::CEncryption encryption;
  // The session key may be missing, and then null is passed. The length test comes first, so the
  // decryption is not called with an empty body.
  if (length == 0 || !encryption.DeCryptBCommand(data, plainLength, key ? key->data() : nullptr)) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy() "
                                          L"DeCryptBCommand failed!") %
                               SessionIdForLog(),
                           300);
    return;
  }
  HandleRouteRequest(data, plainLength);
}

// Reads the route from numbered parameters and has a passive session created for it. The source
// ID, remote ID and router address are required: 0 or an empty text ends the request with a log
// line. The remaining parameters are passed on without such a test.
void CProcessCommandHandlerKeepAliveClient::HandleRouteRequest(const std::uint8_t* data, std::uint32_t length) {
  oxhelper::BCommand command;
  try {
    command.Deserialize(data, length);
  } catch (const std::exception& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy() bcmd.Deserialize()") %
            SessionIdForLog(),
        e);
    return;
  }
  const std::uint32_t source = command.GetParamUInt(1).second;
  if (source == 0) {
    oxhelper::LogFormatted(boost::wformat(L"CCProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): "
                                          L"sourceClientID==0!") %
                               SessionIdForLog(),
                           300);
    return;
  }
  const std::uint32_t remote = command.GetParamUInt(2).second;
  if (remote == 0) {
    oxhelper::LogFormatted(boost::wformat(L"CCProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): "
                                          L"remoteClientID==0!") %
                               SessionIdForLog(),
                           300);
    return;
  }
  const std::wstring wideAddress = command.GetParamString(3).second;
  std::string address;
  address.reserve(wideAddress.size());
  // The address is treated as single-byte text: each wide character keeps only its low byte.
  for (wchar_t c : wideAddress) address.push_back(static_cast<char>(c));
  if (address.empty()) {
    oxhelper::LogFormatted(boost::wformat(L"CCProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): "
                                          L"remoteAddress empty!") %
                               SessionIdForLog(),
                           300);
    return;
  }
  oxhelper::tRequestConnect route;
  route.SourceClientID = source;
  route.RemoteClientID = remote;
  route.SetRouterName(address);
  // Read as signed and kept as unsigned with the same bits, so -1 becomes 4294967295.
  const std::uint32_t actionId = static_cast<std::uint32_t>(command.GetParamInt(5).second);
  route.ActionID = actionId;
  oxhelper::IBuddy::tSmartAccess access;
  oxhelper::InitSmartAccess(access);
  // The access value, its text and its account ID come from separate parameters, so the structure
  // is initialised first to give its other fields a defined content.
  access.access = command.GetParamInt(4).second;
  access.text = command.GetParamString(6).second;
  access.accountId = command.GetParamUInt(7).second;
  const oxhelper::ByteArrayTuple sessionData = command.GetParam(10);
  const std::pair<std::uint32_t, std::int32_t> tsUser = command.GetParamInt(11);
  const std::string dnsName = command.GetParamStringA(12).second;
  const oxhelper::ByteArrayTuple startData = command.GetParam(8);
  // Only the device itself may be the source of a route to it: any other ID
  // would reach a session of the console user it does not belong to.
  if (source != oxhelper::GetOwnWendrakeID()) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): "
                                          L"invalid SourceClientID=%2%") %
                               SessionIdForLog() % source,
                           300);
    return;
  }
  std::shared_ptr<KeepAliveHandlerServices> services = GetKeepAliveHandlerServices();
  // Without services, or without this function among them, the request ends here with no answer.
  if (services && services->createPassiveSession) {
    services->createPassiveSession(route, source, remote, access, startData, sessionData, tsUser.first,
                                   tsUser.second, actionId, dnsName);
  }
}

// A buddy command sent directly on the channel belongs to this device, so the OS session is looked
// up for its own ID. Routed commands bring their session along and call ReceiveBuddy themselves.
void CProcessCommandHandlerKeepAliveClient::ReceivedCmdBuddy(const oxhelper::CCommand& cmd) {
  ReceiveBuddy(cmd, KeepAliveSessionForDevice(oxhelper::GetOwnWendrakeID()));
}

// Takes one piece of a buddy command, decrypts it on its own if needed, and then parses it or adds
// it to the pieces already waiting. A sender splits a command too large for one carrier command,
// and nothing in a piece says so; a piece that fills its size limit is the sign that more may
// follow.
void CProcessCommandHandlerKeepAliveClient::ReceiveBuddy(const oxhelper::CCommand& cmd, std::int32_t osSession) {
  const std::uint32_t received = cmd.GetData() ? cmd.GetLength() : 0;
  std::vector<std::uint8_t> body(cmd.GetData(), cmd.GetData() + received);
  const std::uint8_t* data = body.data();
  // Two lengths are kept apart: received is the size on the wire and is what the limit is compared
  // with, while length shrinks to the plain text and is what gets parsed.
  std::uint32_t length = received;
  std::uint32_t limit = kMaxBuddyLength;
  if (cmd.GetCommandType() == kCmdBuddyEncrypted) {
    oxhelper::CEncryption encryption;
    std::uint8_t* plain = body.data();
    // The length alone tells the two encryptions apart. A checksum and 16-byte blocks never add up
    // to a multiple of 128, so anything else has to be the session-key form. Each form has its own
    // largest piece size.
    if (received % 128 != 0) {
      limit = kMaxBuddyAesLength;
      const std::optional<oxhelper::SessionKey> key = CSendCommandToMaster::GetBuddySessionKey();
      if (!key) {
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                              L"s_BuddySessionKey is NULL") %
                                   SessionIdForLog(),
                               400);
        return;
      }
      if (!IsKeepAliveHandlerAesBodyLength(received)) {
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                              L"invalid encrypted length %2%") %
                                   SessionIdForLog() % received,
                               400);
        return;
      }
      // The first four bytes are the checksum of the plain text and are not encrypted. Of 36
      // received bytes, 4 are the checksum and 32 go through the decryption.
      const std::uint32_t checksum = oxplatform::GetUInt32LE(body.data());
      plain = body.data() + 4;
      length = received - 4;
      // The checksum is calculated after the decryption, over its result. If the decryption fails,
      // the inverted checksum stands in; it differs in every bit, so the comparison below rejects
      // both failures in one place.
      const std::uint32_t dataChecksum =
          oxhelper::BuddySessionDecrypt(plain, length, key->data()) ? oxhelper::CalcCRC32(plain, length) : ~checksum;
      if (dataChecksum != checksum) {
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                              L"decrypt checksum error, dataChecksum = %2%, checksum = %3%") %
                                   SessionIdForLog() % dataChecksum % checksum,
                               400);
        return;
      }
    } else {
      limit = kMaxBuddyRsaLength;
      // An empty body also ends up here, because 0 is a multiple of 128, and is refused before the
      // decryption is tried.
      if (received == 0 || !encryption.DeCryptBCommand(plain, length, nullptr)) {
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                              L"decrypt CMD_BUDDY_ENCRYPTED failed!") %
                                   SessionIdForLog(),
                               400);
        return;
      }
    }
    data = plain;
  }

  oxhelper::BCommand command;
  // While pieces are waiting, whatever arrives next is taken as their continuation and is not
  // tried as a command of its own. Pieces were decrypted separately, so it is plain text that is
  // joined.
  if (!m_pendingBuddy.bytes.empty()) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                          L"Deserialize BCommand split into several CCommands") %
                               SessionIdForLog(),
                           100);
    m_pendingBuddy.bytes.insert(m_pendingBuddy.bytes.end(), data, data + length);
    // Walks the joined bytes only as far as needed to tell whether the command is whole. Parsing
    // after every piece would start from the beginning each time and use an exception as the sign
    // for missing data.
    const PendingBuddy::Scan scan = m_pendingBuddy.Advance();
    if (scan == PendingBuddy::Scan::Complete) {
      if (!ParseJoinedBuddy(command)) return;
    } else if (!DropHopelessBuddy(scan)) {
      // Still incomplete: a piece shorter than the limit was the last one.
      if (received < limit) {
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                              L"bcmd.Deserialize1():  exception: not enough data") %
                                   SessionIdForLog(),
                               300);
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                              L"Deserialize failed and orginalDatalen < maxPacketLengthPerCCommand. "
                                              L"Discarding command") %
                                   SessionIdForLog(),
                               400);
        m_pendingBuddy.Clear();
      }
      return;
    } else {
      // DropHopelessBuddy has already logged the reason and emptied the buffer, so the next piece
      // starts afresh.
      return;
    }
  } else {
    try {
      // The usual case: the whole command is in one piece and parses at once, without touching the
      // buffer.
      command.Deserialize(data, length);
    } catch (const std::exception& e) {
      oxhelper::LogExceptionFormatted(
          boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy() bcmd.Deserialize2(): ") %
              SessionIdForLog(),
          e);
      // A parse failure on a full-size piece is taken as the start of a split command. It is
      // scanned right away, so one that is malformed or announces too large a size is dropped
      // before more pieces are collected. A shorter piece can't have a continuation and is
      // discarded.
      if (received >= limit) {
        m_pendingBuddy.bytes.assign(data, data + length);
        DropHopelessBuddy(m_pendingBuddy.Advance());
      } else {
        // The dump is limited to the bytes that exist: a piece of 300 bytes is shown whole, one of
        // 5000 up to its first 1024.
        const std::size_t shown = std::min<std::size_t>(length, 1024);
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy() "
                                              L"bcmd.Deserialize2(): Discarding command! First 1024 Bytes:\r\n%2%") %
                                   SessionIdForLog() % oxhelper::HexDump(data, shown),
                               300);
      }
      return;
    }
  }
  HandleBuddyCommand(command, osSession);
}

// Checks the joined bytes for completeness without parsing them. Byte 1 holds the number of
// parameters; each has a 5-byte head, whose last four bytes are the little-endian length of the
// data after it. Two parameters of 3 and 10 bytes move the position from 2 to 10 and then to 25,
// where the command is complete.
CProcessCommandHandlerKeepAliveClient::PendingBuddy::Scan CProcessCommandHandlerKeepAliveClient::PendingBuddy::Advance() {
  const std::size_t size = bytes.size();
  // A negative count means that the command's own 2-byte head has not been read. Count and
  // position survive between calls, so a new piece resumes at the first unfinished parameter.
  if (paramsLeft < 0) {
    if (size < 2) return Scan::Incomplete;
    paramsLeft = bytes[1];
    scanned = 2;
  }
  while (paramsLeft > 0) {
    // The subtraction can't wrap: the position advances only to an end that lies within the bytes
    // already there.
    if (size - scanned < 5) return Scan::Incomplete;
    const std::int32_t paramLength = oxplatform::LoadLE<std::int32_t>(bytes.data() + scanned + 1);
    if (paramLength < 0) return Scan::Malformed;
    // Added up in 64 bits, so a length near the top of the signed 32-bit range can't wrap round to
    // a small end.
    const std::uint64_t end = static_cast<std::uint64_t>(scanned) + 5 + static_cast<std::uint64_t>(paramLength);
    // Tested before the missing-data case, so an oversized parameter is recognised from its head
    // alone, before its data has been collected.
    if (end > oxhelper::BCommandParser::kMaxCommandSize) return Scan::TooLarge;
    if (end > size) return Scan::Incomplete;
    scanned = static_cast<std::size_t>(end);
    --paramsLeft;
  }
  return Scan::Complete;
}

bool CProcessCommandHandlerKeepAliveClient::ParseJoinedBuddy(oxhelper::BCommand& command) {
  // The pieces are taken out of the buffer before parsing. If the parse fails, nothing stays
  // behind that a later command would be appended to. The explicit Clear also resets the scan
  // position and count, which a move leaves unchanged.
  PendingBuddy joined = std::move(m_pendingBuddy);
  m_pendingBuddy.Clear();
  try {
    command.Deserialize(joined.bytes.data(), joined.bytes.size());
  } catch (const std::exception& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): bcmd.Deserialize1():  ") %
            SessionIdForLog(),
        e);
    return false;
  }
  return true;
}

// Returns true when the waiting pieces can't become a command and were thrown away, false when
// they stay. The buffer's own size is checked besides the scan result, because trailing bytes may
// exceed the limit without any single parameter doing so.
bool CProcessCommandHandlerKeepAliveClient::DropHopelessBuddy(PendingBuddy::Scan scan) {
  if (scan == PendingBuddy::Scan::TooLarge || m_pendingBuddy.bytes.size() > oxhelper::BCommandParser::kMaxCommandSize) {
    // No command is larger: the pieces can never complete one.
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                          L"split command above %2% bytes, discarding") %
                               SessionIdForLog() % oxhelper::BCommandParser::kMaxCommandSize,
                           300);
  } else if (scan == PendingBuddy::Scan::Malformed) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                          L"split command with a negative parameter length, discarding") %
                               SessionIdForLog(),
                           300);
  } else {
    return false;
  }
  m_pendingBuddy.Clear();
  return true;
}

// Delivers a complete command to one receiver. An answer with a known command ID goes to the
// callback waiting for it, a few types are dealt with here, and the rest goes to the GUI of the
// given OS session.
void CProcessCommandHandlerKeepAliveClient::HandleBuddyCommand(oxhelper::BCommand& command, std::int32_t osSession) {
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): %2%") %
                             SessionIdForLog() % command.ToString(),
                         70);
  std::shared_ptr<KeepAliveHandlerServices> services = GetKeepAliveHandlerServices();
  // Parameter 255 links an answer to the request that waits for it. 0 stands for no ID and skips
  // the lookup.
  const std::int32_t commandId = command.GetParamInt(255).second;
  if (commandId != 0 && services && services->timedCallbacks) {
    // Remove takes the callback out as it finds it, so a repeated answer with the same ID no
    // longer meets it and is treated as an ordinary command. An entry of another callback class is
    // not called, yet the command still counts as consumed.
    if (std::shared_ptr<oxclientbase::CTimedCallbackBase> waiting =
            services->timedCallbacks->Remove(kCallbackKind, commandId)) {
      if (auto callback = std::dynamic_pointer_cast<oxclientbase::CBCommandCallback>(waiting)) {
        callback->Call(command);
      }
      return;
    }
  }
  // A break means that the command continues to the GUI, a return that it is finished. Type 31
  // does either, depending on HandleLogFileRequest; type 50 is taken without any action.
  switch (command.GetCommandType()) {
    case 31:
      if (HandleLogFileRequest(command)) return;
      break;
    case 50:
      return;
    case kPingType:
      CmdPingRouter(command);
      return;
    default:
      break;
  }
  // A command that already carries parameter 254 keeps it; others are marked for the GUI.
  if (!command.HasParam(254)) command.SetCommandClass(kGuiCommandClass);
  // -1 means that no OS session belongs to the device, and the command is then dropped. The hub
  // gets its own copy under shared ownership, so it doesn't depend on the caller's object.
  if (osSession != -1 && services && services->hub) {
    services->hub->SendCommand(std::make_shared<oxhelper::BCommand>(command), kGuiProcessMask, osSession);
  }
}

// Tells by parameter 7 whether a type 31 command concerns the log file. True means it is dealt
// with, either consumed silently or answered; false, for a missing parameter or another value,
// lets the caller forward it to the GUI.
bool CProcessCommandHandlerKeepAliveClient::HandleLogFileRequest(const oxhelper::BCommand& command) {
  const std::pair<std::uint32_t, std::int32_t> request = command.GetParamInt(7);
  if (request.first == 0) return false;
  if (request.second == kLogFileConsumed) return true;
  if (request.second != kLogFileRequest) return false;
  const std::uint32_t own = oxhelper::GetOwnWendrakeID();
  oxhelper::BCommand answer(31);
  answer.SetCommandClass(kGuiCommandClass);
  answer.AddParamInt(7, kLogFileAnswer);
  answer.AddParamUInt(3, own);
  // The request's parameter 3 comes back as parameter 6, while the answer's own parameter 3 holds
  // this device's ID.
  answer.AddParamInt(6, command.GetParamInt(3).second);
  answer.AddParamInt(4, 0);
  try {
    std::shared_ptr<oxhelper::IStreamData> compressed = oxhelper::CreateStreamData(
        oxhelper::StreamDirection_Compress, oxhelper::StreamCompression_Level6, false);
    oxhelper::ReadDataFromFile(*compressed, oxhelper::CLogging::Instance().GetLogFilePath());
    const std::uint64_t size = compressed->GetPendingSize();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // The size is taken after the whole file has gone through the compressor. An empty result
    // skips the read but still adds parameter 19, with no bytes.
    if (size != 0) compressed->ReadData(bytes.data(), static_cast<std::uint32_t>(size));
    answer.AddParam(19, bytes.data(), bytes.size());
  } catch (const oxhelper::CException& e) {
    // A failure to read or compress becomes text in parameter 8 of the same answer. The answer is
    // sent in both cases, so the requester hears of the failure too.
    answer.AddParamString(8, L"failed: " + oxhelper::StringToWString(e.what()));
  }
  CSendCommandToMaster::SendBCommandToMaster(answer, own);
  return true;
}

// Delivers a relayed command if it is for this device or, on a terminal server, for another device
// ID that has an OS session here. If none is found, even for this device's own ID, the sender is
// told that there is no route.
void CProcessCommandHandlerKeepAliveClient::CmdRouteCmdToClientRelayCmd(const oxhelper::CCommand& inner,
                                                                       std::int32_t clientID) {
  if (static_cast<std::uint32_t>(clientID) == oxhelper::GetOwnWendrakeID() || KeepAliveOnTerminalServer()) {
    const std::int32_t osSession = KeepAliveSessionForDevice(static_cast<std::uint32_t>(clientID));
    if (osSession != -1) {
      ReceiveBuddy(inner, osSession);
      return;
    }
  }
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient::CmdRouteCmdToClientRelayCmd: "
                                        L"received command for unknown client ID %1%") %
                             clientID,
                         300);
  CmdRouteCmdToClientNoRoute(inner, clientID);
}

// Sorts a router command by its target. One for this device goes through the filter to the gateway
// commands; on a terminal server, one for another known device may only be a buddy command;
// anything else has no route. The ack may be null, so it is tested wherever it is answered here.
void CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd(const oxhelper::CCommand& cmd,
                                                                oxhelper::CarrierType role,
                                                                const oxhelper::tRouterCmd& header,
                                                                const AckPtr& ack) {
  std::shared_ptr<MachineSettings> machine = GetGlobalMachineSettings();
  const std::uint32_t own = machine ? static_cast<std::uint32_t>(machine->GetInt(L"ClientID")) : 0;
  // An ID of 0 means that the device has none or that the settings are missing. Without the second
  // test, a command with target 0 would then pass as addressed to this device.
  if (header.targetId == own && own != 0) {
    // Router commands never nest: the shared filter refuses routed carrier
    // commands that reach into the session, CMD_ROUTERCMD among them.
    if (FilterRoutedCarrierCommand(cmd, header, ack)) return;
    ProcessGatewayCommand(cmd, role, ack);
    return;
  }
  if (KeepAliveOnTerminalServer()) {
    const std::int32_t osSession = KeepAliveSessionForDevice(header.targetId);
    if (osSession != -1) {
      const std::uint16_t type = cmd.GetCommandType();
      if (type == kCmdBuddy || type == kCmdBuddyEncrypted) {
        ReceiveBuddy(cmd, osSession);
        // Confirms that the piece arrived. ReceiveBuddy returns no result, so the ack says nothing
        // about whether the command could be decrypted or parsed.
        if (ack) ack->SetResult(oxhelper::ByteArrayTuple(), kAckSuccess);
      } else {
        // The device is known but the command type is not allowed for it. This result differs from
        // the one for an unknown device below, so the sender can tell the two apart.
        if (ack) ack->SetResult(oxhelper::ByteArrayTuple(), kAckNotHandled);
        oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received "
                                              L"invalid command %1% for client ID %2%") %
                                   type % header.targetId,
                               300);
      }
      return;
    }
  }
  if (ack) ack->SetResult(oxhelper::ByteArrayTuple(), kAckNoRoute);
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received "
                                        L"command for unknown client ID %1%") %
                             header.targetId,
                         300);
}

}  // namespace oxnetwork
