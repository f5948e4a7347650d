/*
 * Runs a keep-alive session as a chain of timed steps. A successful connect arms the initialize
 * timer and sends the two opening commands; the server's identify cancels that timer and starts
 * the first router ping; each accepted answer schedules the next ping. One ping timer serves both
 * the wait for an answer and the pause between pings, told apart by an action value. Commands
 * routed to a client are unpacked and relayed to that client's incoming keep-alive session, or
 * answered with a no-route command through the process-wide channel.
 */
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"

#include "core/commands/BCommandToCCommands.h"
#include "core/commands/RouterHeader.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CKeepAliveChannel.h"
#include "transport/keepalive/CRouterCommandHandlerBase.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/ICarrier.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSessionManager.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace oxasiolib {
namespace {

// Appends the value low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01.
void KeepAlivePutUInt32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Adds one to a counter, and does nothing while no statistics object exists.
void KeepAliveCount(std::uint32_t counter) {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->AddToCounter(counter, 1);
}

// Gives an empty text for an unspecified address. Widening char by char is enough because the
// textual form of an address is plain ASCII.
std::wstring KeepAliveAddressText(IRemoteSession& session) {
  const boost::asio::ip::address address = session.GetRemoteAddress(oxhelper::CarrierType::PrimaryCarrier);
  if (address.is_unspecified()) return std::wstring();
  const std::string text = address.to_string();
  return std::wstring(text.begin(), text.end());
}

// Takes the io_context from under the session's strand, so both timers run on the same context as
// the session they watch.
boost::asio::io_context& KeepAliveIo(IRemoteSession& session) {
  return session.GetStrand().get_inner_executor().context();
}

}  // namespace

// The initializers follow the member declaration order, in which sessionEnded comes before
// connected, while the parameters come the other way round. All five callbacks share one type, so
// a mix-up here would still compile.
CProcessCommandHandlerKeepAlive::CProcessCommandHandlerKeepAlive(IRemoteSession& session, SessionCallback connected,
                                                                 SessionCallback sessionEnded,
                                                                 SessionCallback connectFailed,
                                                                 SessionCallback routerPingTimeout,
                                                                 SessionCallback identified,
                                                                 const oxhelper::DeadlineTimerFactory& timers)
    : IProcessCommandHandler(session),
      m_routerPingTimer(oxhelper::MakeDeadlineTimer(KeepAliveIo(session), timers)),
      m_sessionEnded(std::move(sessionEnded)),
      m_connected(std::move(connected)),
      m_connectFailed(std::move(connectFailed)),
      m_routerPingTimeout(std::move(routerPingTimeout)),
      m_identified(std::move(identified)),
      m_initializeTimer(oxhelper::MakeDeadlineTimer(KeepAliveIo(session), timers)) {}

CProcessCommandHandlerKeepAlive::~CProcessCommandHandlerKeepAlive() = default;

// The callback is moved out and the member cleared before the call. A callback that leads back
// into this handler therefore finds the member empty and can't run twice, and the function object
// stays alive in the local while it runs.
void CProcessCommandHandlerKeepAlive::RunOnce(SessionCallback& callback,
                                              const std::shared_ptr<IRemoteSession>& session) {
  if (!callback) return;
  SessionCallback taken = std::move(callback);
  callback = nullptr;
  taken(session);
}

// Gives an empty pointer once no shared_ptr owns the session any more, for instance during its
// destruction, so callbacks run with this value must allow for that.
std::shared_ptr<IRemoteSession> CProcessCommandHandlerKeepAlive::SessionPtr() const {
  return GetRemoteSession().weak_from_this().lock();
}

// The first flag wins when both are set. With only the second flag the words are 1, -1, 2, 0, 0,
// 0, which makes a body of 24 bytes.
oxhelper::CCommand CProcessCommandHandlerKeepAlive::MakeRequestKeepAlive(bool firstFlag, bool secondFlag) {
  const std::uint32_t mode = firstFlag ? 1u : (secondFlag ? 2u : 0u);
  std::vector<std::uint8_t> body;
  for (std::uint32_t word : {1u, 0xFFFFFFFFu, mode, 0u, 0u, 0u}) KeepAlivePutUInt32(body, word);
  return oxhelper::CCommand(kCmdRequestKeepAlive2, body.data(), static_cast<std::uint32_t>(body.size()));
}

// Each entry carries its own length, which is 4 here. The list {7} becomes the words 1, 4, 7, so
// 12 bytes; an empty list is just the zero count.
std::vector<std::uint8_t> CProcessCommandHandlerKeepAlive::SerializeHops(const std::vector<std::int32_t>& hops) {
  std::vector<std::uint8_t> out;
  KeepAlivePutUInt32(out, static_cast<std::uint32_t>(hops.size()));
  for (std::int32_t hop : hops) {
    KeepAlivePutUInt32(out, 4);
    KeepAlivePutUInt32(out, static_cast<std::uint32_t>(hop));
  }
  return out;
}

// The reverse of SerializeHops. Null data counts as size 0 and throws like a list too short for
// its count; bytes left over after the last counted entry are ignored.
std::vector<std::int32_t> CProcessCommandHandlerKeepAlive::ParseHops(const oxhelper::ByteArrayTuple& bytes) {
  const std::uint8_t* data = bytes.second.get();
  const std::size_t size = data ? bytes.first : 0;
  if (size < 4) throw oxhelper::CException("hop list too short");
  const std::uint32_t count = oxplatform::GetUInt32LE(data);
  // Dividing the size, rather than multiplying the count, keeps a huge count from overflowing.
  // With 20 bytes at most (20 - 4) / 8 = 2 entries are accepted. The subtraction can't wrap
  // because sizes below 4 were refused above, and the check comes before reserve, so the
  // allocation is bounded by the received bytes.
  if (count > (size - 4) / 8) throw oxhelper::CException("hop list shorter than its count");
  std::vector<std::int32_t> hops;
  hops.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = data + 4 + 8 * static_cast<std::size_t>(i);
    if (oxplatform::GetUInt32LE(entry) != 4) throw oxhelper::CException("hop entry is not 4 bytes");
    hops.push_back(static_cast<std::int32_t>(oxplatform::GetUInt32LE(entry + 4)));
  }
  return hops;
}

// Takes one of three ways: a failed connect reports to the owner and stops, a session that is
// already ending returns without sending or arming anything, and otherwise the opening exchange
// starts.
void CProcessCommandHandlerKeepAlive::HandleKeepAliveConnect(ConnectResult result,
                                                             const std::shared_ptr<IRemoteSession>& session,
                                                             bool firstFlag, bool secondFlag) {
  if (result != ConnectResult::Connected) {
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::HandleKeepAliveConnect(): Connect "
                                            L"to KeepAliveServer failed") %
                                 SessionIdForLog(),
                             200);
    }
    // Once connectFailed has run, the callbacks that belong to an established connection are
    // dropped, which also releases whatever they captured.
    RunOnce(m_connectFailed, session);
    m_connected = nullptr;
    m_routerPingTimeout = nullptr;
    m_sessionEnded = nullptr;
    return;
  }
  if (GetRemoteSession().IsEnding()) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::HandleKeepAliveConnect(): "
                                            L"RemoteSession is already ending") %
                                 SessionIdForLog(),
                             100);
    }
    return;
  }
  // The wait holds the session through this pointer, but it holds the handler only as a bare this.
  // That is why the completion must test the error before it touches a member.
  std::shared_ptr<IRemoteSession> self = SessionPtr();
  // Armed before anything is sent, so the 15 seconds cover the whole exchange up to the server's
  // identify, which cancels the wait in ReceiveCmdIdentify.
  oxhelper::AsyncWaitOn(*m_initializeTimer, boost::posix_time::seconds(kInitializeSeconds), GetRemoteSession().GetStrand(),
                        [this, self](const boost::system::error_code& error) {
                          if (error) return;  // cancelled, perhaps with the handler gone
                          HandleInitializeTimer(error);
                        });
  // The identify is handed to the session ahead of the keep-alive request, so the server can learn
  // who is asking before it sees the request.
  const IdentifyRecord identify = BuildIdentifyRecord();
  GetRemoteSession().SendCmd(oxhelper::CCommand(kCmdIdentify, identify.data(), static_cast<std::uint32_t>(identify.size())),
                             {}, {}, oxhelper::CarrierType::BestCarrier);
  GetRemoteSession().SendCmd(MakeRequestKeepAlive(firstFlag, secondFlag), {}, {},
                             oxhelper::CarrierType::BestCarrier);
  // The cast gives null both when there is no primary carrier and when it is some other kind of
  // ICarrier; reading is then not started from here.
  if (auto carrier = std::dynamic_pointer_cast<Carrier>(
          GetRemoteSession().GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier))) {
    carrier->StartRead();
  }
  // The owner hears of the connection only after both commands were handed over and reading was
  // started. From here on the connect can no longer fail, so connectFailed is dropped.
  RunOnce(m_connected, session);
  m_connectFailed = nullptr;
}

// Reached only if no identify cancelled the wait in time. It ends the carriers and leaves the
// callbacks alone; sessionEnded runs from HandleRemoteSessionEnded.
void CProcessCommandHandlerKeepAlive::HandleInitializeTimer(const boost::system::error_code& error) {
  if (error) return;
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::HandleInitializeTimer(): Initialize "
                                        L"took more than %2% seconds") %
                             SessionIdForLog() % kInitializeSeconds,
                         300);
  GetRemoteSession().EndLiveCarriers(true);
}

// The deadline is cancelled first, then the base class processes the identify, and only then do
// the gauge, the router ping and the owner follow. The identified callback thus runs with the
// first ping already under way, unless the session is ending.
void CProcessCommandHandlerKeepAlive::ReceiveCmdIdentify(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) {
  m_initializeTimer->Cancel();
  IProcessCommandHandler::ReceiveCmdIdentify(cmd, role);
  IRemoteSession& session = GetRemoteSession();
  // The flag keeps a repeated identify from raising the gauge again. It is set only when a
  // statistics object was there to count, so the session's end takes back exactly what was added.
  if (!m_countedActiveKeepAlive && session.GetDirection() == IRemoteSession::Direction_Outgoing &&
      session.GetSessionType() == IRemoteSession::SessionType_MainKeepAliveConnection) {
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
      statistics->IncrementGauge(AsioGauge::ActiveKeepAlives);
      m_countedActiveKeepAlive = true;
    }
  }
  StartRouterPing();
  RunOnce(m_identified, SessionPtr());
}

// Ends the carriers just as a missed initialize deadline does; the content of the command isn't
// looked at.
void CProcessCommandHandlerKeepAlive::CmdTimeout(const oxhelper::CCommand& /*cmd*/) {
  GetRemoteSession().EndLiveCarriers(true);
}

// Cancelled waits still complete, with an error, and their completions return at once without
// touching the handler.
void CProcessCommandHandlerKeepAlive::StopTimers() {
  m_routerPingTimer->Cancel();
  m_initializeTimer->Cancel();
}

// The count flag is reset before the statistics are told, so a second call can't lower the gauge
// twice. The sessionEnded callback runs at most once, and the callbacks for identify and ping
// time-out are dropped because they have no meaning for an ended session.
void CProcessCommandHandlerKeepAlive::HandleRemoteSessionEnded(const std::shared_ptr<ICarrier>& /*carrier*/,
                                                               bool /*flag*/) {
  if (m_countedActiveKeepAlive) {
    m_countedActiveKeepAlive = false;
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->KeepAliveEnded();
  }
  RunOnce(m_sessionEnded, SessionPtr());
  m_identified = nullptr;
  m_routerPingTimeout = nullptr;
}

// Only class 3 with type 35 is acted on, as the router's ping answer. Other types of that class
// and all other classes are just logged, and the connection stays up.
void CProcessCommandHandlerKeepAlive::ReceivedCmdBuddy(const oxhelper::CCommand& cmd) {
  oxhelper::BCommand command;
  try {
    command.Deserialize(cmd.GetData(), cmd.GetLength());
  } catch (const std::exception&) {
    // The dump is capped at 1024 bytes to bound the log line, and a command without data is dumped
    // with length 0 so that no null pointer is read.
    const std::size_t shown = std::min<std::size_t>(cmd.GetLength(), 1024);
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::ReceivedCmdBuddy(): Deserialize "
                                          L"failed. Dump:\n%2%") %
                               SessionIdForLog() % oxhelper::HexDump(cmd.GetData(), cmd.GetData() ? shown : 0),
                           300);
    return;
  }
  const std::uint8_t commandClass = command.GetCommandClass();
  const std::uint8_t type = command.GetCommandType();
  if (commandClass == kPingClass && type == kPingType) {
    CmdPingRouter(command);
  } else if (commandClass == kPingClass) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::ReceivedCmdBuddy(): Received Buddy "
                                          L"Cmd. CommandType: %2%, ClientID %3%") %
                               SessionIdForLog() % type % GetRemoteSession().GetClientID(),
                           400);
  } else {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::ReceivedCmdBuddy(): Unexpected "
                                          L"CommandClass: %2%, CommandType: %3%, ClientID: %4%") %
                               SessionIdForLog() % commandClass % type % GetRemoteSession().GetClientID(),
                           400);
  }
}

// Unpacks a command meant for another client. Null data counts as length 0 and fails the header
// check, so the fixed offsets below are read only when all 8 header bytes are present.
void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClient(const oxhelper::CCommand& cmd) {
  const std::uint8_t* data = cmd.GetData();
  const std::uint32_t length = data ? cmd.GetLength() : 0;
  if (length < kRouteCmdToClientHeader) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdRouteCmdToClientCheckIntegrity(): "
                                          L"command is too short for struct") %
                               SessionIdForLog(),
                           300);
    return;
  }
  const std::uint32_t target = oxplatform::GetUInt32LE(data);
  const std::uint8_t innerType = data[4];
  const std::uint32_t innerLength = static_cast<std::uint32_t>(data[6]) | (static_cast<std::uint32_t>(data[7]) << 8);
  // The length must match exactly, so surplus bytes are refused as well as missing ones. An inner
  // length of 5 needs a command of 13 bytes; 12 or 14 are both logged and discarded.
  if (length != innerLength + kRouteCmdToClientHeader) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdRouteCmdToClientCheckIntegrity(): "
                                          L"command is too short for length") %
                               SessionIdForLog(),
                           300);
    return;
  }
  const oxhelper::CCommand inner(innerType, data + kRouteCmdToClientHeader, innerLength);
  // Counted only after both length checks, so malformed commands don't show up in the statistics.
  KeepAliveCount(AsioCounter::ReceivedRouteCmdToClient);
  // The hook sees the inner command before it is relayed. It returns nothing, so it can't stop the
  // relay by its result.
  HandleRouteCmdToClient(inner, static_cast<std::int32_t>(target));
  CmdRouteCmdToClientRelayCmd(inner, static_cast<std::int32_t>(target));
}

// Does nothing by default; a derived class can override it to look at the inner command on its way
// through.
void CProcessCommandHandlerKeepAlive::HandleRouteCmdToClient(const oxhelper::CCommand& /*inner*/,
                                                             std::int32_t /*clientID*/) {}

void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClientRelayCmd(const oxhelper::CCommand& inner,
                                                                  std::int32_t clientID) {
  // The client ID went through a signed type only for the virtual signatures; the cast back
  // restores the same 32 bits.
  std::shared_ptr<IRemoteSession> target = RemoteSessionManager::FindRemoteSessionByClientID(
      static_cast<std::uint32_t>(clientID), IRemoteSession::SessionType_KeepAliveConnection, nullptr);
  // Only a session that the client opened to this side is a way to reach it. An outgoing session
  // found under the same ID is treated like no session at all.
  if (target && target->GetDirection() == IRemoteSession::Direction_Incoming) {
    target->SendCmd(inner, {}, {}, oxhelper::CarrierType::BestCarrier);
    return;
  }
  CmdRouteCmdToClientNoRoute(inner, clientID);
}

// Tells the sender's side that the client couldn't be reached: parameter 1 is our own ID, 2 the
// client that was sought, and 3 and 4 the type and data of the undelivered command, so the
// receiver can tell which one failed.
void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClientNoRoute(const oxhelper::CCommand& inner,
                                                                 std::int32_t clientID) {
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdRouteCmdToClientNoRoute(): No "
                                          L"KeepAliveConnection for client: %2%") %
                               SessionIdForLog() % clientID,
                           200);
  }
  KeepAliveCount(AsioCounter::RelayRouteCmdToClientFailed);
  const std::uint32_t ownID = CRouterCommandHandlerBase::GetOwnClientID();
  oxhelper::BCommand answer(kNoRouteType, kPingClass, nullptr);
  answer.AddParamUInt(1, ownID);
  answer.AddParamUInt(2, static_cast<std::uint32_t>(clientID));
  // Nothing is lost by the cast for commands from CmdRouteCmdToClient, where the inner type was
  // read from a single byte.
  answer.AddParamByte(3, static_cast<std::uint8_t>(inner.GetCommandType()));
  answer.AddParam(4, inner.GetData(), inner.GetLength());
  std::vector<oxhelper::CCommand> pieces;
  oxhelper::BCommandToCCommands(pieces, answer,
                                oxhelper::RoutingHeader::Make(1, GetRemoteSession().GetClientID(), ownID), nullptr,
                                nullptr, kCmdBuddy);
  // The answer leaves through the process-wide channel, not through this session. With false it
  // isn't sent again after a reconnect, and without an installed channel it is dropped.
  CKeepAliveChannel::Send(std::move(pieces), false);
}

// Sends one ping and arms the answer deadline. On an ending session it does neither, which also
// ends the cycle, since the next ping is scheduled only from an answer.
void CProcessCommandHandlerKeepAlive::StartRouterPing() {
  IRemoteSession& session = GetRemoteSession();
  if (session.IsEnding()) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::StartRouterPing(): RemoteSession is "
                                          L"already ending") %
                               SessionIdForLog(),
                           300);
    return;
  }
  const std::uint32_t ownID = CRouterCommandHandlerBase::GetOwnClientID();
  oxhelper::BCommand ping(kPingType, kPingClass, nullptr);
  ping.AddParamUInt(1, 1);
  ping.AddParamUInt(3, ownID);
  // The hop list starts with our own ID, so an answer that keeps this entry counts us as a hop.
  // For ID 1001 the parameter holds the words 1, 4, 1001.
  const std::vector<std::uint8_t> hops = SerializeHops({static_cast<std::int32_t>(ownID)});
  ping.AddParam(4, hops.data(), hops.size());
  std::vector<oxhelper::CCommand> pieces;
  oxhelper::BCommandToCCommands(pieces, ping, oxhelper::RoutingHeader::Make(0, ownID), nullptr, nullptr, kCmdBuddy);
  // One ping may be split into several carrier commands, which are sent in the order they were
  // produced.
  for (const oxhelper::CCommand& piece : pieces) session.SendCmd(piece, {}, {}, oxhelper::CarrierType::BestCarrier);
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::StartRouterPing(): Router ping "
                                          L"started with %2% (%3%) ") %
                               SessionIdForLog() % session.GetClientID() % KeepAliveAddressText(session),
                           70);
  }
  // The start time is taken after the last piece was handed to the session, so the logged round
  // trip leaves out the time spent building the ping.
  m_routerPingStart = oxhelper::GetTickCountMs();
  ArmRouterPingTimer(kRouterPingAnswerSeconds, RouterPing_TimedOut);
}

// The action travels with the wait and tells HandleRouterPingTimer whether its expiry means a
// missing answer or the time for the next ping. The captured session stays alive until the
// completion has run.
void CProcessCommandHandlerKeepAlive::ArmRouterPingTimer(int seconds, int action) {
  std::shared_ptr<IRemoteSession> session = SessionPtr();
  oxhelper::AsyncWaitOn(*m_routerPingTimer, boost::posix_time::seconds(seconds), GetRemoteSession().GetStrand(),
                        [this, session, action](const boost::system::error_code& error) {
                          // A cancelled wait may come after the handler is gone: touch nothing.
                          if (error) return;
                          HandleRouterPingTimer(error, action, session);
                        });
}

// The pause counts from the accepted answer, not from the previous ping, so two pings lie the
// answer time plus 1800 seconds apart.
void CProcessCommandHandlerKeepAlive::ScheduleNextRouterPing() {
  ArmRouterPingTimer(kRouterPingIntervalSeconds, RouterPing_Send);
}

// Runs on the session's strand through ArmRouterPingTimer. An unknown action is only logged and
// arms nothing, so a new action value needs its own branch here.
void CProcessCommandHandlerKeepAlive::HandleRouterPingTimer(const boost::system::error_code& error, int action,
                                                            const std::shared_ptr<IRemoteSession>& session) {
  if (error) return;
  if (action == RouterPing_TimedOut) {
    HandleRouterPingTimedOut(session);
  } else if (action == RouterPing_Send) {
    StartRouterPing();
  } else {
    oxhelper::LogFormatted(
        boost::wformat(L"ProcessCommandHandlerKeepAlive::HandleRouterPingTimer(): Unknown action: %1%") % action,
        400);
  }
}

void CProcessCommandHandlerKeepAlive::HandleRouterPingTimedOut(const std::shared_ptr<IRemoteSession>& session) {
  oxhelper::LogFormatted(boost::wformat(L"ProcessCommandHandlerKeepAlive[%1%]::HandleRouterPingTimedOut(): Router "
                                        L"ping timed out. ClientID %2%. Ending session!") %
                             SessionIdForLog() % GetRemoteSession().GetClientID(),
                         400);
  // An owner that set a callback decides what happens, and the session isn't ended here. RunOnce
  // clears the callback, so a further time-out would take the other branch and end the session
  // with reason 11.
  if (m_routerPingTimeout) {
    RunOnce(m_routerPingTimeout, session);
  } else {
    GetRemoteSession().DisconnectAndEndSession(kEndReason);
  }
}

// Handles the answer that arrives as a buddy command. Parameter 1 must be 2, the mark of an
// answer; anything else is logged and leaves the deadline running.
void CProcessCommandHandlerKeepAlive::CmdPingRouter(const oxhelper::BCommand& answer) {
  const std::int32_t kind = answer.GetParamInt(1).second;
  if (kind != 2) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter(): Unknown "
                                          L"RCommand-Type: %2%, ClientID %3%") %
                               SessionIdForLog() % kind % GetRemoteSession().GetClientID(),
                           400);
    return;
  }
  std::vector<std::int32_t> hops;
  try {
    // A malformed hop list isn't accepted as an answer. Returning here leaves the 6 second wait
    // armed, so without a valid answer in time the ping still times out.
    hops = ParseHops(answer.GetParam(4));
  } catch (const std::exception& e) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter(): Caught exception "
                                          L"while retrieving PingRouterParam_Hops: %2%") %
                               SessionIdForLog() % oxhelper::Utf82WString(e.what(), true),
                           300);
    return;
  }
  // Cancelled only now that the answer has passed both checks.
  m_routerPingTimer->Cancel();
  // The level is tested first so that the hop text isn't built when the line wouldn't be logged.
  if (oxhelper::GetLogLevel() <= 70) {
    std::wstring text;
    for (std::int32_t hop : hops) text += L" " + std::to_wstring(hop);
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter: Router Pong Received "
                                          L"with following Hops:%2%, Time %3% ms") %
                               SessionIdForLog() % text % (oxhelper::GetTickCountMs() - m_routerPingStart),
                           70);
  }
  // Exactly 3 hops pass without a word and 4 are logged; in both cases the next ping is scheduled
  // below.
  if (hops.size() > kMaxHopsToRouter) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter(): More than 3 Hops "
                                          L"to Router. Cancel Connection. ClientID: %2%") %
                               SessionIdForLog() % GetRemoteSession().GetClientID(),
                           400);
  }
  HandleRouterPong();
  ScheduleNextRouterPing();
}

// The answer in its routed form. It takes no hop list from the command, so there is no hop check,
// but the pong hook and the next ping follow as in CmdPingRouter.
void CProcessCommandHandlerKeepAlive::RCmdPingRouterResponse(const RoutedBCommand& rcmd) {
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::RCmdPingRouter: Router Pong received "
                                          L"from %2%, Time %3% ms") %
                               SessionIdForLog() % rcmd.senderId % (oxhelper::GetTickCountMs() - m_routerPingStart),
                           70);
  }
  HandleRouterPong();
  ScheduleNextRouterPing();
  // Not every routed command carries an acknowledgement, hence the test. It is completed last,
  // with an empty result, once the next ping has been scheduled.
  if (rcmd.ack) rcmd.ack->SetResult(oxhelper::ByteArrayTuple(), 1);
}

// Empty by default. An override is called for both forms of the answer, before the next ping is
// scheduled.
void CProcessCommandHandlerKeepAlive::HandleRouterPong() {}

}  // namespace oxasiolib
