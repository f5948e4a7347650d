/*
 * Runs the part of a carrier that its transports share, as steps on one strand. Commands to send
 * pass a gate that knows whether the carrier is ending or has queued its final command, then join
 * the queue. Received bytes are parsed into commands, checked for their number and given to the
 * session. A stop queues one final command; its write, its acknowledgement, the peer's answer or a
 * timer then ends the carrier. Ending happens once and hands the session a deactivation state.
 * Members touched only on the strand go without a lock; those read elsewhere are atomic or have a
 * mutex.
 */
#include "transport/carrier/Carrier.h"

#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "platform/LittleEndian.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IProcessCommandHandler.h"

#include <boost/format.hpp>

#include <cstring>

#include <utility>

namespace oxasiolib {
namespace {

// Half the number range: a command number this far or further behind the last
// one received lies ahead of it.
constexpr std::uint32_t kCarrierNumberAheadLimit = 0x7FFFFFFE;
// Bytes of the received stream shown in the log line of a framing error.
constexpr std::size_t kCarrierParseDumpBytes = 256;
// Bodies in wire form kept for reuse while commands go out: the bulk commands
// of one batch (4 MiB), given back when nothing waits to be written or
// acknowledged.
constexpr std::size_t kCarrierWireBodyPoolBytes = std::size_t{4} << 20;

// Once one of these four is queued, SendCmdHelper lets only reconnect commands and bare
// acknowledgements follow, so a second final command is refused as well.
bool CarrierIsFinalCommandType(std::uint16_t type) {
  return type == Carrier::kCmdDisconnect || type == Carrier::kCmdTimeout ||
         type == Carrier::kCmdDisconnectSwitchedToUdp || type == Carrier::kCmdEndSession;
}

std::wstring CarrierAddressText(const boost::asio::ip::address& address) {
  return oxhelper::StringToWString(address.to_string());
}

// CMD_ENDSESSION: [uint16 LE 4][uint16 LE reason].
oxhelper::CCommand CarrierEndSessionCommand(std::uint16_t reason) {
  std::uint8_t body[Carrier::kEndSessionBodySize];
  // The first field gives the size of the whole body, itself included. A reason of 5 is sent as
  // the bytes 04 00 05 00, and CmdEndSession on the other side reads it back from offset 2.
  oxplatform::PutUInt16LE(body, Carrier::kEndSessionBodySize);
  oxplatform::PutUInt16LE(body + 2, reason);
  return oxhelper::CCommand(Carrier::kCmdEndSession, body, sizeof body);
}

// CMD_DISCONNECT: the 32-bit status of the client settings (0 while there are none).
oxhelper::CCommand CarrierDisconnectCommand() {
  std::uint32_t status = 0;
  if (std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance()) {
    status = static_cast<std::uint32_t>(settings->GetCachedClientID());
  }
  std::uint8_t body[4];
  oxplatform::PutUInt32LE(body, status);
  return oxhelper::CCommand(Carrier::kCmdDisconnect, body, sizeof body);
}

}  // namespace

Carrier::Carrier(std::shared_ptr<IRemoteSession> session, Strand strand, const oxhelper::DeadlineTimerFactory& timers)
    : Carrier(std::move(session), std::move(strand), nullptr, timers) {}

// Members are initialised in the order the class declares them, whatever this list says: m_strand
// must stay declared before m_io, and m_session, m_io and m_timers before the connections and
// timers built from them. The moved-from parameters must not be read here, which is why the
// container's id comes from m_session. A null session is accepted at this point and gives id 0.
Carrier::Carrier(std::shared_ptr<IRemoteSession> session, Strand strand,
                 std::shared_ptr<ConnectionContainer> connections, const oxhelper::DeadlineTimerFactory& timers)
    : m_session(std::move(session)),
      m_strand(std::move(strand)),
      m_io(m_strand.get_inner_executor().context()),
      m_timers(timers),
      m_connections(connections ? std::move(connections)
                                : std::make_shared<ConnectionContainer>(m_session ? m_session->GetID() : 0, m_io,
                                                                        m_timers)),
      m_congestionControl(*this, kCongestionHighThreshold, kCongestionLowThreshold),
      m_wireBodies(std::make_shared<WireBodyPool>(kCarrierWireBodyPoolBytes)),
      m_ackTimer(oxhelper::MakeDeadlineTimer(m_io, m_timers)),
      m_shutdownTimer(oxhelper::MakeDeadlineTimer(m_io, m_timers)),
      m_stopStallTimer(oxhelper::MakeDeadlineTimer(m_io, m_timers)) {}

Carrier::~Carrier() {
  // Two kinds of loss are reported together: sends refused because the carrier was already ending,
  // and commands received after that point. Sends refused behind a final command are counted apart
  // and logged by EndCarrierInternal.
  if ((m_refusedEnding != 0 || m_discardedReceived != 0) && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::~Carrier(): Discarded %2%/%3% commands, ClientID %4%, "
                                          L"ShutdownGracefully %5%, %6%") %
                               (m_session ? m_session->GetID() : 0) % m_refusedEnding % m_discardedReceived %
                               GetClientID() % m_shutdownGracefully.load() %
                               IRemoteSession::SessionTypeToString(m_session ? m_session->GetSessionType() : 0),
                           200);
  }
  m_connections->Clear();
  // GetEstimatorLoop hands out shared references to the loop, so dropping this one might leave it
  // alive; it is shut down explicitly.
  std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> loop = std::move(m_estimatorLoop);
  if (loop) loop->Shutdown();
}

std::wstring Carrier::TypeToString(int type) {
  switch (type) {
    case Type_Unknown: return L"Type_Unknown";
    case Type_Tcp: return L"Type_Tcp";
    case Type_Http: return L"Type_Http";
    case Type_Udp: return L"Type_Udp";
    default: return L"Type_?";
  }
}

// ---- sending ----

void Carrier::SendCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler) {
  // The base answers false to TakesPooledCopy, so a command is normally copied and goes through
  // the moving overload. A carrier that answers true gets the copy in a body taken from
  // m_wireBodies instead.
  if (!TakesPooledCopy(command)) {
    SendCmd(oxhelper::CCommand(command), std::move(handler), std::move(ackHandler));
    return;
  }
  // The caller keeps its command: the copy goes into a kept buffer (a fresh
  // one per command costs page faults), as it is; the queue gives it back.
  auto copy = std::make_shared<oxhelper::CCommand>(m_wireBodies->Take(command.GetCommandType(), command.GetLength()));
  std::memcpy(copy->GetData(), command.GetData(), command.GetLength());
  // Take was told only the type and the length, so the flags and the priority class have to be
  // carried over by hand. A field added to the command later would need the same here.
  copy->SetFlags(command.GetFlags());
  copy->SetPriorityClass(command.GetPriorityClass());
  Dispatch([copy, handler = std::move(handler), ackHandler = std::move(ackHandler)](Carrier& self) mutable {
    // The flag is up only while this one command is being queued and tells the queueing code that
    // the body came from the pool. It can be a plain member because the strand runs one step at a
    // time; leaving it set would mark the next command wrongly.
    self.m_bodyPooled = true;
    self.SendCmdNow(std::move(*copy), std::move(handler), std::move(ackHandler), false);
    self.m_bodyPooled = false;
  });
}

bool Carrier::TakesPooledCopy(const oxhelper::CCommand&) const { return false; }

void Carrier::SendCmd(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler) {
  // The copy travels to the strand and is taken apart there: its body is the
  // one the queue keeps.
  auto moved = std::make_shared<oxhelper::CCommand>(std::move(command));
  Dispatch([moved, handler = std::move(handler), ackHandler = std::move(ackHandler)](Carrier& self) mutable {
    self.SendCmdOnStrand(std::move(*moved), std::move(handler), std::move(ackHandler));
  });
}

void Carrier::SendCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler) {
  SendCmds(CommandList(commands), std::move(handler), std::move(ackHandler));
}

void Carrier::SendCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler) {
  auto list = std::make_shared<const CommandList>(std::move(commands));
  Dispatch([list, handler = std::move(handler), ackHandler = std::move(ackHandler)](Carrier& self) mutable {
    self.SendCmdsInternal(list, 0, list->size(), std::move(handler), std::move(ackHandler));
  });
}

void Carrier::PostCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler) {
  PostCmd(oxhelper::CCommand(command), std::move(handler), std::move(ackHandler));
}

// Uses Post where SendCmd uses Dispatch. In Asio's terms posted work is queued even if the caller
// already runs on the strand, while dispatched work may run at once, so use this one when the
// command must not be taken up inside the current step.
void Carrier::PostCmd(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler) {
  auto moved = std::make_shared<oxhelper::CCommand>(std::move(command));
  Post([moved, handler = std::move(handler), ackHandler = std::move(ackHandler)](Carrier& self) mutable {
    self.SendCmdOnStrand(std::move(*moved), std::move(handler), std::move(ackHandler));
  });
}

void Carrier::PostCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler) {
  PostCmds(CommandList(commands), std::move(handler), std::move(ackHandler));
}

void Carrier::PostCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler) {
  auto list = std::make_shared<const CommandList>(std::move(commands));
  Post([list, handler = std::move(handler), ackHandler = std::move(ackHandler)](Carrier& self) mutable {
    self.SendCmdsInternal(list, 0, list->size(), std::move(handler), std::move(ackHandler));
  });
}

void Carrier::SendCmdOnStrand(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler) {
  SendCmdNow(oxhelper::CCommand(command), std::move(handler), std::move(ackHandler), false);
}

void Carrier::SendCmdOnStrand(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler) {
  SendCmdNow(std::move(command), std::move(handler), std::move(ackHandler), false);
}

// The gate in front of the send queue. The handlers come by reference so that a refusal here
// leaves them with the caller, who still has to report the error through them; on success the
// queueing code takes over.
boost::system::error_code Carrier::SendCmdHelper(oxhelper::CCommand&& command, SendHandler& handler,
                                                 SendHandler& ackHandler, bool toFront) {
  const std::uint16_t type = command.GetCommandType();
  if (m_ending.load()) {
    ++m_refusedEnding;
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::SendCmdHelper(): Command %2% was not sent because "
                                            L"RemoteSession is already ending.") %
                                 m_session->GetID() % oxhelper::CommandTypeToString(type),
                             70);
    }
    return MakeAsioLibError(AsioLib_RemoteSessionEnding);
  }
  // The first final command closes the gate behind itself. After a queued CMD_ENDSESSION, for
  // example, a later CMD_DISCONNECT falls through to the refusal below with
  // AsioLib_FinalCommandQueued. The type is kept for the log lines only.
  if (!m_finalCommandQueued) {
    if (CarrierIsFinalCommandType(type)) {
      m_finalCommandQueued = true;
      m_finalCommandType = type;
    }
    return SendCmdHelperInternal(std::move(command), handler, ackHandler, toFront);
  }
  // These three may still follow a final command. CmdEndSession and ReceiveCmdDisconnect finish a
  // numbered shutdown by sending kCmdAck after this side's final command, and a lost connection
  // may have to be taken up again before that final command can reach the peer.
  if (type == kCmdReconnectToSession || type == kCmdReconnectToSessionAnswer || type == kCmdAck) {
    return SendCmdHelperInternal(std::move(command), handler, ackHandler, toFront);
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"Carrier[%1%]::SendCmdHelper(): Command %2% was not sent because final command (%3%) was "
                       L"already sent. Reason: %4%, SupportsEndSession: %5%, EndSessionReceived: %6%, Ending: %7%, "
                       L"LastCmdSent: %8%, FinalCmdWasAcknowledged: %9%, FinalAckWasSent: %10%, "
                       L"ShutdownGracefully: %11%") %
            m_session->GetID() % oxhelper::CommandTypeToString(type) %
            oxhelper::CommandTypeToString(m_finalCommandType) % m_reason % SupportsEndSession() %
            m_endSessionReceived % m_ending.load() % m_lastCmdSentFlag % m_finalCmdWasAcknowledged %
            m_finalAckWasSent % m_shutdownGracefully.load(),
        70);
  }
  ++m_refusedAfterFinal;
  return MakeAsioLibError(AsioLib_FinalCommandQueued);
}

void Carrier::SendCmdNow(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler, bool toFront) {
  // Read before the command is moved away. Only kCmdReconnectToSession may be written while the
  // carrier is reconnecting; other commands stay in the queue until that is over.
  const bool urgent = command.GetCommandType() == kCmdReconnectToSession;
  const boost::system::error_code error = SendCmdHelper(std::move(command), handler, ackHandler, toFront);
  if (!error) {
    TrySendQueue(urgent);
    return;
  }
  // A refused command still answers both handlers, each with the same error, so a caller waiting
  // for the acknowledgement is not left hanging.
  PostSendHandler(handler, error);
  PostSendHandler(ackHandler, error);
}

// Starts a write if something is queued, no write is running and the carrier is not ending. It can
// be called after any change to the queue, since a call that comes too early does nothing and
// leaves the commands queued.
void Carrier::TrySendQueue(bool urgent) {
  if (IsSendQueueEmpty() || m_sending || (!urgent && IsReconnecting()) || m_ending.load()) return;
  // Set before the write starts, so that a nested call finds the queue busy and two writes cannot
  // overlap. As long as it stays set, further commands only join the queue.
  m_sending = true;
  SendCompleteQueue(urgent);
}

void Carrier::SendCmdsInternal(const std::shared_ptr<const CommandList>& commands, std::size_t first,
                               std::size_t last, SendHandler handler, SendHandler ackHandler) {
  // The range is [first, last). An empty list gives 0 >= 0 and returns here without calling either
  // handler, so a caller must not wait for an answer to an empty batch.
  if (!commands || first >= last || last > commands->size()) return;
  boost::system::error_code refusal;
  int marked = 0;
  // Commands are queued without handlers, because the batch reports as a whole. If the command at
  // index 0 of three is refused, nothing was queued and the error is reported at once. If index 2
  // is refused, commands 0 and 1 stay queued and are written, yet the handlers get the refusal.
  // That is what happens when command 1 is a final command.
  for (std::size_t i = first; i < last; ++i) {
    const oxhelper::CCommand& command = (*commands)[i];
    SendHandler noHandler;
    SendHandler noAckHandler;
    // The list is shared and stays whole: each command is queued as a copy.
    const boost::system::error_code error =
        SendCmdHelper(oxhelper::CCommand(command), noHandler, noAckHandler, false);
    if (error) {
      if (i == first) {
        PostSendHandler(handler, error);
        PostSendHandler(ackHandler, error);
        return;
      }
      refusal = error;
      break;
    }
    // One marked command is enough to cost the whole batch its acknowledgement. The write handler
    // is then answered with success once the batch is queued, which is before it has been written.
    if (command.IsFlagBit2Set()) ++marked;
  }
  if (refusal) {
    // Part of the batch was refused: the batch as a whole was not sent. What
    // went through before the refusal is still written.
    PostSendHandler(handler, refusal);
    PostSendHandler(ackHandler, refusal);
    TrySendQueue(false);
    return;
  }
  if (marked != 0) {
    // Marked commands bypass the numbering: nobody acknowledges the batch.
    PostSendHandler(handler, boost::system::error_code());
    PostSendHandler(ackHandler, MakeAsioLibError(AsioLib_AckHandlerNotSupported));
    TrySendQueue(false);
    return;
  }
  if (IsSendQueueEmpty()) {
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::SendCmdsInternal(): SendQueue is empty, Ending %2%") %
                                 m_session->GetID() % m_ending.load(),
                             200);
    }
    return;
  }
  // The handlers have to hang on the last command before TrySendQueue runs, since that call may
  // already take the queue for writing. The last command stands for the batch: commands leave in
  // order, so its completion covers those before it.
  AttachHandlersToLastCommand(std::move(handler), std::move(ackHandler));
  TrySendQueue(false);
}

// The exchange empties the caller's handler, so a handler can be answered through here only once
// and a second call does nothing. The handler never runs inside this call, which lets the callers
// go on changing the queue after it.
void Carrier::PostSendHandler(SendHandler& handler, const boost::system::error_code& error) {
  if (!handler) return;
  // Through the strand, not the bare I/O service: on a pool of threads the
  // completions would run in any order (an acknowledgement before its write).
  boost::asio::post(m_strand, [call = std::exchange(handler, SendHandler()), error]() { call(error); });
}

std::uint32_t Carrier::GetClientID() const { return m_session ? m_session->GetClientID() : 0; }

bool Carrier::SupportsEndSession() const { return m_session && m_session->GetEndSessionSupport() == 1; }

// Decides which events finish a shutdown: with numbering, the acknowledgement of the final command
// and the write of the last acknowledgement; without it, mostly the write alone. The answer can
// change while the carrier lives, because ProcessCommand adds Feature_CCmdV2 when the first such
// frame arrives.
bool Carrier::UsesNumberedCommands() const {
  return m_session && m_session->HasFeatureFlags(IRemoteSession::Feature_CCmdV2) && SupportsCommandNumbering();
}

void Carrier::ResendSendCache() { oxhelper::LogText(L"Carrier::ResendSendCache: not implemented!", 300); }

// ---- receiving ----

void Carrier::ReceiveData(const std::shared_ptr<ICmdBuffer>& buffer, const std::shared_ptr<IConnection>& connection) {
  if (!buffer) return;
  // The captured session is not used in the step. It keeps the session alive until the step has
  // run, as in the other steps that capture it, because the step works through m_session without
  // checking it.
  Post([session = m_session, buffer = buffer, connection](Carrier& self) mutable {
    self.ReceiveDataOnStrand(*buffer, connection);
    // Parsed: the connection may read again (it holds its reads until now),
    // into the same buffer once nobody else holds it: a fresh one for every
    // read would be memory the socket's bytes have to be brought into anew.
    buffer.reset();
    if (connection) connection->ReadConsumed();
  });
}

void Carrier::ReceiveDataOnStrand(const ICmdBuffer& buffer, const std::shared_ptr<IConnection>& connection) {
  const std::size_t length = buffer.GetTotalSize();
  // Counted before any check, so bytes thrown away after a framing error still show up in the
  // receive rate of UpdateRates.
  m_bytesReceived += length;
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
    statistics->AddToCounter(AsioCounter::TransferRateIccmd, length);
  }
  if (m_receivedStreamBroken) {
    // Whatever follows a framing error would be read from inside a broken frame.
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::ReceiveData(): stream is broken, discarding %2% Bytes") %
                                 m_session->GetID() % length,
                             70);
    }
    return;
  }
  // Frames are read where they lie in the connection's buffer.
  for (const auto& range : buffer.GetDataBuffers()) {
    if (range.size() == 0) continue;
    // The parser is a member and keeps its state from one range, and one read, to the next. It
    // calls back once per command. OnFrameReceived comes first and so also sees commands that
    // ProcessCommand then discards.
    const boost::system::error_code error =
        m_parser.Feed(static_cast<const std::uint8_t*>(range.data()), range.size(),
                      [this, &connection](oxhelper::CCommand& command, const CCommandFrameHeader& header) {
                        OnFrameReceived(command, header, connection);
                        ProcessCommand(command, header);
                      });
    if (!error) continue;
    // Raised before the error is handled: further buffers may already be waiting on the strand and
    // must find the stream marked. The remaining ranges of this buffer are dropped by the return.
    m_receivedStreamBroken = true;
    HandleParseCCommandError(error);
    return;
  }
}

void Carrier::ProcessCommand(oxhelper::CCommand& command, const CCommandFrameHeader& header) {
  const std::uint16_t type = command.GetCommandType();
  // While the carrier ends, only the two commands that belong to the closing exchange still get
  // through. The rest are counted and dropped before their number is looked at, so they are not
  // acknowledged either.
  if (m_ending.load() && type != kCmdDisconnect && type != kCmdEndSession) {
    ++m_discardedReceived;
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::ProcessCommand(): RemoteSession is already ending. "
                                            L"ClientID %2%, IP %3%, %4%, CCommand %5% (%6% Bytes)") %
                                 m_session->GetID() % GetClientID() % CarrierAddressText(GetRemoteAddress()) %
                                 IRemoteSession::SessionTypeToString(m_session->GetSessionType()) %
                                 oxhelper::CommandTypeToString(type) % command.GetLength(),
                             70);
    }
    return;
  }
  if (header.magic == oxhelper::CCommand::kMagicV2) {
    // A frame in this form shows that the peer speaks it. From here on UsesNumberedCommands can
    // answer true, which also changes how StopCarrierOnStrand ends the carrier.
    m_session->AddFeatureFlags(IRemoteSession::Feature_CCmdV2);
    bool accepted = true;
    if ((header.flags & kHeaderFlagNumbered) != 0) {
      const std::uint32_t number = header.commandNumber;
      if (number == m_lastCmdReceived + 1) {
        m_lastCmdReceived = number;
        ScheduleAck();
      } else if (m_session->HasFeatureFlags(IRemoteSession::Feature_StrictNumbering)) {
        if (oxhelper::GetLogLevel() <= 400) {
          oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::ProcessCommand(): unexpected CommandNummber, "
                                                L"LastCmdReceived: %2%, received %3%, Command %4%") %
                                     m_session->GetID() % m_lastCmdReceived % number %
                                     oxhelper::CommandTypeToString(type),
                                 400);
        }
        // Strict numbering allows neither a gap nor a repeat, so the carrier and its part in the
        // session end. The return also skips the acknowledgement carried by this frame.
        EndCarrier(true, nullptr);
        return;
      } else {
        accepted = false;
        // The unsigned difference tells the two cases apart, even across a wrap. With 10 received
        // last, number 12 gives 10 - 12 = 0xFFFFFFFE, above the limit: commands are missing.
        // Number 9 gives 1 and number 10 gives 0: duplicates. It only selects the log text; the
        // command is discarded either way.
        const bool ahead = static_cast<std::uint32_t>(m_lastCmdReceived - number) > kCarrierNumberAheadLimit;
        if (oxhelper::GetLogLevel() <= 200) {
          oxhelper::LogFormatted(boost::wformat(ahead ? L"Carrier[%1%]::ProcessCommand(): missing command, discard "
                                                        L"CommandNumber %2%, LastCmdReceived %3%, Command %4%"
                                                      : L"Carrier[%1%]::ProcessCommand(): duplicate command, discard "
                                                        L"CommandNumber %2%, LastCmdReceived %3%, Command %4%") %
                                     m_session->GetID() % number % m_lastCmdReceived %
                                     oxhelper::CommandTypeToString(type),
                                 200);
        }
      }
    }
    // Handled before the discard below, because a duplicate or early command can still carry a
    // valid acknowledgement, and ignoring it would keep sent commands waiting. For a reconnect
    // command the number is only stored and HandleAckNumber is not run.
    if ((header.flags & kHeaderFlagAcknowledges) != 0) {
      if (type == kCmdReconnectToSession) {
        m_lastAckReceived = header.ackNumber;
      } else {
        HandleAckNumber(header.ackNumber, header.commandNumber, type);
      }
    }
    if (!accepted) {
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::ProcessCommand(): Discarding Command %2%, Length %3%") %
                                   m_session->GetID() % oxhelper::CommandTypeToString(type) % command.GetLength(),
                               200);
      }
      return;
    }
  }
  // Frames without the V2 magic come straight here, with neither number nor acknowledgement
  // checked. Numbered ones arrive only in sequence, so the session sees each number once.
  m_session->ProcessCommand(command, GetCarrierType());
}

// A framing error cannot be repaired, since the start of the next frame is unknown. The carrier
// therefore ends together with its part in the session, after logging the error and the start of
// the received stream.
void Carrier::HandleParseCCommandError(const boost::system::error_code& error) {
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::HandleParseCCommandError: Error while parsing: %2%, "
                                          L"ClientID %3%, ClientIP %4%, %5%, %6%, %7%") %
                               m_session->GetID() % oxhelper::StringToWString(error.message()) % GetClientID() %
                               CarrierAddressText(GetRemoteAddress()) % TypeToString(GetType()) %
                               IRemoteSession::SessionTypeToString(m_session->GetSessionType()) %
                               m_parser.ToString(kCarrierParseDumpBytes),
                           70);
  }
  EndCarrier(true, nullptr);
}

bool Carrier::SupportsCommandNumbering() const { return true; }

void Carrier::HandleSendAckTimer(const boost::system::error_code&) {}

// ProcessCommand calls this for each numbered command that arrives in sequence. The base sends
// nothing; a carrier that acknowledges has to replace it.
void Carrier::ScheduleAck() {}

// Called last in the deactivation handler of EndCarrierInternal: the session has been told, the
// send operations are aborted and the stop timers cancelled.
void Carrier::OnEnded() {}

// ---- connections ----

void Carrier::AddConnection(const std::shared_ptr<IConnection>& connection, std::uint32_t readSize) {
  m_connections->AddConnection(connection, readSize);
  // The carrier follows the address of the connection added last. The change goes through the
  // strand, where the command handler may still turn it down.
  if (connection) SetRemoteAddress(connection->GetRemoteAddress());
}

void Carrier::RemoveConnection(const std::shared_ptr<IConnection>& connection) {
  // Only a true answer from the container is followed up. It is not final, though: a connection
  // may be added while the two posted steps wait, so LastConnectionRemoved asks the container
  // again.
  if (!m_connections->RemoveConnection(connection)) return;
  // Twice through the strand, so that work already queued there (a connection
  // being added) comes first.
  Post([connection](Carrier& self) {
    self.Post([connection](Carrier& carrier) { carrier.LastConnectionRemoved(connection); });
  });
}

// Decides what becomes of a carrier without connections. It ends at once if it was closing anyway
// or if the peer knows no end-of-session exchange and the transport is not HTTP. Otherwise an
// outgoing session tries to reconnect, and any other waits for its peer to come back.
void Carrier::LastConnectionRemoved(const std::shared_ptr<IConnection>& connection) {
  if (m_connections->HasConnections()) {
    // A connection came back meanwhile: the carrier goes on with it.
    if (oxhelper::GetLogLevel() <= 400) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::LastConnectionRemoved: %2% connections remaining") %
                                 m_session->GetID() % m_connections->GetConnectionCount(),
                             400);
    }
    return;
  }
  if (m_shutdownGracefully || m_ending.load()) {
    EndCarrier(true, connection);
    return;
  }
  if (!SupportsEndSession() && GetType() != Type_Http) {
    EndCarrier(true, connection);
    return;
  }
  if (m_session->GetDirection() != IRemoteSession::Direction_Outgoing) {
    OnLastConnectionRemoved();
    // A carrier that can await a reconnect gets its own waiting time; any other only gets the time
    // allowed for a last connection to be replaced.
    const int seconds = CanAwaitReconnect() ? kReconnectWaitSeconds : kLastConnectionWaitSeconds;
    std::shared_ptr<IRemoteSession> session = m_session;
    Strand strand = m_strand;
    // The handler owns the carrier, so the carrier lives at least until the timer fires or is
    // cancelled. It only posts to the strand, because the container's timer is not bound to it and
    // the check below reads strand state.
    m_connections->ArmTimer(boost::posix_time::seconds(seconds),
                            [self = SharedCarrier(), session, strand](const boost::system::error_code& error) {
                              boost::asio::post(strand, [self, session, error]() {
                                self->LastConnectionRemovedTimerHandler(error);
                              });
                            });
    return;
  }
  // True means an attempt is under way and the carrier stays without a connection for now. False
  // leaves nothing to wait for, so the carrier ends.
  if (StartReconnectOutgoing(connection)) {
    if (IProcessCommandHandler* handler = m_session->GetCommandHandler()) handler->OnReconnectStarted();
    return;
  }
  EndCarrier(true, connection);
}

void Carrier::LastConnectionRemovedTimerHandler(const boost::system::error_code& error) {
  // An error means the wait was cancelled rather than run out.
  if (error) return;
  // A connection added after the wait ran out but before this handler: kept.
  if (m_connections->HasConnections() || m_ending.load()) return;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::LastConnectionRemovedTimerHandler(): RemoteSession was "
                                          L"terminated forcibly. SessionID: %2% ClientID: %3%") %
                               m_session->GetID() % m_session->GetSessionID().first % GetClientID(),
                           100);
  }
  // Told before the carrier ends, because EndCarrier may run at once on the strand and take the
  // session's part with it.
  if (IProcessCommandHandler* handler = m_session->GetCommandHandler()) handler->OnSessionTerminatedForcibly();
  EndCarrier(true, nullptr);
}

std::vector<std::shared_ptr<IConnection>> Carrier::GetConnections() const { return m_connections->GetConnections(); }

std::size_t Carrier::GetConnectionCount() const { return m_connections->GetConnectionCount(); }

std::shared_ptr<IConnection> Carrier::GetFirstConnection() const { return m_connections->GetFirstConnection(); }

void Carrier::SetReadSize(std::uint32_t size) { m_connections->SetReadChunkSizeAll(size); }

// Removes the connections at the container directly, not through Carrier::RemoveConnection. That
// way no LastConnectionRemoved follows, and the carrier neither ends nor starts to wait or
// reconnect. The connections are not closed here; they only lose their session.
void Carrier::DetachAllConnections() {
  for (const std::shared_ptr<IConnection>& connection : m_connections->GetConnections()) {
    m_connections->RemoveConnection(connection);
    connection->setRemoteSession(nullptr);
  }
}

ConnectionStatistics Carrier::GetConnectionStatistics() { return m_connections->GetStatistics(); }

void Carrier::ReceiveKeepAliveBeep() {}

// ---- the peer's address ----

void Carrier::SetRemoteAddress(const boost::asio::ip::address& address) {
  Post([session = m_session, address](Carrier& self) { self.SetRemoteAddressOnStrand(address); });
}

void Carrier::SetRemoteAddressOnStrand(const boost::asio::ip::address& address) {
  if (address == GetRemoteAddress() || m_ending.load()) return;
  IProcessCommandHandler* handler = m_session->GetCommandHandler();
  // A handler that answers false keeps the old address in place. It is asked before the mutex is
  // taken, so it may call GetRemoteAddress itself.
  if (handler && !handler->OnPeerAddressChanged(address, GetCarrierType())) return;
  // Addresses are written only on the strand, but GetRemoteAddress may be called from other
  // threads, and an address cannot be copied in one atomic step.
  std::lock_guard lock(m_addressMutex);
  m_remoteAddress = address;
}

boost::asio::ip::address Carrier::GetRemoteAddress() const {
  std::lock_guard lock(m_addressMutex);
  return m_remoteAddress;
}

// ---- ending ----

void Carrier::EndCarrier(bool endSession, const std::shared_ptr<IConnection>& connection) {
  Dispatch([session = m_session, endSession, connection](Carrier& self) {
    self.EndCarrierInternal(session, endSession, connection);
  });
}

// Shuts the carrier down in a fixed order: connections, acknowledgement timer, bandwidth estimator
// and callbacks first, then the report to the session, and at last the connections' hold on the
// session. It runs on the strand, reached through EndCarrier.
void Carrier::EndCarrierInternal(const std::shared_ptr<IRemoteSession>& session, bool endSession,
                                 const std::shared_ptr<IConnection>& connection) {
  // The exchange makes ending happen once. Several paths may ask for it, such as a finished
  // shutdown and its timeout; the first one wins and its endSession value counts. From here on
  // SendCmdHelper refuses commands and ProcessCommand drops most of what arrives.
  if (m_ending.exchange(true)) return;
  if (m_refusedAfterFinal != 0 && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::EndCarrierInternal: Discarded %2% commands, ClientID %3%, "
                                          L"ShutdownGracefully %4%, %5%") %
                               session->GetID() % m_refusedAfterFinal % GetClientID() % m_shutdownGracefully.load() %
                               IRemoteSession::SessionTypeToString(session->GetSessionType()),
                           200);
  }
  m_connections->StopAllConnections();
  m_ackTimer->Cancel();
  m_ackTimerPending = false;
  StopBandwidthEstimator();
  ClearCallbacks();

  CarrierQueueStatistics queues;
  // Counted now, while the queues are still filled; AbortAllSendOperations runs later, in the
  // deactivation handler.
  GetQueueStatistics(queues);
  if (queues.sendQueueCount != 0 || queues.currentSendQueueCount != 0 || queues.sendCacheCount != 0) {
    // Leftovers after a graceful shutdown weigh more, as none were expected. With the log level at
    // 200 they are logged after a graceful end (200 <= 300) but not after another one (200 <= 100
    // fails).
    const int level = m_shutdownGracefully ? 300 : 100;
    if (oxhelper::GetLogLevel() <= level) {
      oxhelper::LogFormatted(
          boost::wformat(L"Carrier[%1%]::EndCarrierInternal(): ClientID: %2% SupportsEndSession: %3%, "
                         L"SupportsCCmd2: %4%, %5%, SendQueue: %6% (%7% Bytes), CurrentSendQueue: %8% (%9% Bytes), "
                         L"SendCache: %10% (%11% Bytes)") %
              session->GetID() % GetClientID() % SupportsEndSession() %
              session->HasFeatureFlags(IRemoteSession::Feature_CCmdV2) %
              IRemoteSession::SessionTypeToString(session->GetSessionType()) % queues.sendQueueCount %
              queues.sendQueueBytes % queues.currentSendQueueCount % queues.currentSendQueueBytes %
              queues.sendCacheCount % queues.sendCacheBytes,
          level);
    }
  }
  // The session hears of the end first and gets the carrier together with its state; only then are
  // the pending sends aborted. Cancelling the two stop timers lets their handlers return with an
  // error, which also releases the carrier they hold.
  Deactivate(
      [self = SharedCarrier(), session, endSession](const std::shared_ptr<CarrierDeactivationState>& state) {
        session->CarrierEnded(self->GetCarrierType(), self, state, endSession);
        self->AbortAllSendOperations();
        self->m_shutdownTimer->Cancel();
        self->m_stopStallTimer->Cancel();
        self->OnEnded();
      },
      connection);
  // A connection may still take a while to stop (its peer has to end its
  // side); what it reads meanwhile is of no use to anyone. It lets go of the
  // carrier and the session now, so that an ended session goes at once.
  for (const std::shared_ptr<IConnection>& stopping : m_connections->GetConnections()) {
    stopping->setRemoteSession(nullptr);
  }
}

// ---- the graceful end ----

SendHandler Carrier::OnStrandHandler(std::function<void(Carrier&, const boost::system::error_code&)> completion) {
  // Turns a step of the shutdown into a send handler. The handler owns the carrier and the
  // session, so both live as long as the command waiting with it; it must be called or dropped in
  // the end, or neither is released. The step runs as a posted task of its own, not inside the
  // code that completed the send.
  return [self = SharedCarrier(), session = m_session,
          completion = std::move(completion)](const boost::system::error_code& error) {
    self->Post([session, completion, error](Carrier& carrier) { completion(carrier, error); });
  };
}

void Carrier::StopCarrier(std::uint16_t reason) {
  Dispatch([session = m_session, reason](Carrier& self) { self.StopCarrierOnStrand(reason); });
}

// Chooses the final command and what has to happen before the carrier ends. The choice depends on
// the reason, on the session's direction, on whether the peer knows the end-of-session exchange,
// on who began it and on whether commands are numbered. Two timers then guard against a peer that
// never answers.
void Carrier::StopCarrierOnStrand(std::uint16_t reason) {
  if (m_stopping || m_ending.load()) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::StopCarrier: doing nothing, stopping=%2%, ending=%3%, "
                                            L"reason=%4%") %
                                 m_session->GetID() % m_stopping % m_ending.load() % reason,
                             70);
    }
    return;
  }
  // Never taken back, so a second stop does nothing, whatever its reason. CmdEndSession relies on
  // this when the peer's command arrives after a stop has begun.
  m_stopping = true;
  if (GetType() == Type_Tcp && m_session->GetDirection() == IRemoteSession::Direction_Incoming) {
    // An accepted connection that is gone (or none at all, while the carrier
    // waits for its peer to reconnect) can carry no final command; the wait
    // for the peer ends the carrier.
    std::shared_ptr<IConnection> connection = m_connections->GetFirstConnection();
    if (!connection || connection->IsClosing()) {
      if (oxhelper::GetLogLevel() <= 70) {
        oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::StopCarrier(): CloseConnection, ConnectionID %2%, "
                                              L"reason=%3%") %
                                   m_session->GetID() % (connection ? connection->GetConnectionID() : 0) % reason,
                               70);
      }
      if (connection) connection->Close(false);
      return;
    }
  }
  if (m_session->GetDirection() == IRemoteSession::Direction_Outgoing && !HasConnectionForFinalCommand()) {
    // A client that reconnects, or whose connection is still connecting, has
    // nothing to carry the final command, and a stop must not wait for a
    // server that may not come back: the pending attempt or connect is given
    // up and the carrier ends at once.
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::StopCarrier(): %2%, ending at once, reason=%3%") %
                                 m_session->GetID() %
                                 (IsReconnecting() ? L"reconnecting" : L"no connection stands") % reason,
                             100);
    }
    // Zero means that no reason is known yet. A reason already set, for instance by CmdEndSession
    // from the peer's command, is kept.
    if (m_reason == 0) m_reason = reason;
    CloseConnectionsNow();
    EndCarrier(true, nullptr);
    return;
  }
  // Read once, so that the branches below agree on it. endFlag is used only by the two timers at
  // the end: it says whether a shutdown cut short also ends this carrier's part in the session.
  const bool acked = UsesNumberedCommands();
  bool endFlag = true;
  if (reason == kReasonSwitchedToUdp && !m_endSessionReceived) {
    m_reason = kReasonSwitchedToUdp;
    if (m_session->GetDirection() == IRemoteSession::Direction_Outgoing) {
      // Marked before the command goes out. CmdEndSession and ReceiveCmdDisconnect tell by this
      // flag whether the peer's command answers this side or opens the exchange.
      m_endSessionSent = true;
      SendCmd(CarrierEndSessionCommand(reason), SendHandler(),
              acked ? OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.CheckFinalAcknowledged(e); })
                    : SendHandler());
      endFlag = true;
    } else if (acked) {
      // No answer is awaited, so this one command supplies both halves of CheckFinalShutdown: its
      // write sets m_finalAckWasSent and its acknowledgement sets m_finalCmdWasAcknowledged.
      SendCmd(oxhelper::CCommand(kCmdDisconnectSwitchedToUdp),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalAckSent(e); }),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.CheckFinalAcknowledged(e); }));
      endFlag = false;
    } else {
      // Without numbering nothing confirms the arrival, so the finished write ends the carrier.
      // The false keeps the session going, which continues on the other transport.
      SendCmd(oxhelper::CCommand(kCmdDisconnectSwitchedToUdp),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalCommandWritten(false, e); }),
              SendHandler());
      endFlag = false;
    }
  } else if (!SupportsEndSession() && (reason == kReasonTimeout || reason == kReasonTimeoutOther)) {
    // A peer without the end-of-session exchange is told of a timeout by a command of its own, and
    // only the carrier ends. For other reasons it gets a plain CMD_DISCONNECT, which ends the
    // session's part too.
    SendCmd(oxhelper::CCommand(kCmdTimeout),
            OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalCommandWritten(false, e); }),
            SendHandler());
    endFlag = false;
  } else if (!SupportsEndSession()) {
    SendCmd(CarrierDisconnectCommand(),
            OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalCommandWritten(true, e); }),
            SendHandler());
    endFlag = true;
  } else if (!m_endSessionReceived) {
    if (reason == kReasonInvalid) {
      oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::StopCarrier: sending CMD_ENDSESSION with invalid reason") %
                                 m_session->GetID(),
                             300);
    }
    m_endSessionSent = true;
    SendHandler handler;
    // Without numbering the write ends the carrier, except on HTTP, where the peer's answer does
    // so through ReceiveCmdDisconnect. With numbering no write handler is set, since the
    // acknowledgement and the later kCmdAck finish the exchange.
    if (GetType() != Type_Http && !acked) {
      handler = OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalCommandWritten(true, e); });
    }
    SendCmd(CarrierEndSessionCommand(reason), std::move(handler),
            acked ? OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.CheckFinalAcknowledged(e); })
                  : SendHandler());
    endFlag = true;
  } else {
    // The peer has already sent its CMD_ENDSESSION, so this side's CMD_DISCONNECT is the answer
    // and closes the exchange. With numbering both its write and its acknowledgement are needed;
    // otherwise the write is enough.
    if (acked) {
      SendCmd(CarrierDisconnectCommand(),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalAckSent(e); }),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.CheckFinalAcknowledged(e); }));
    } else {
      SendCmd(CarrierDisconnectCommand(),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalCommandWritten(true, e); }),
              SendHandler());
    }
    endFlag = m_reason != kReasonSwitchedToUdp;
  }
  if (m_reason == 0) m_reason = reason;
  // The upper limit for the whole shutdown, whichever branch was taken. EndCarrierInternal cancels
  // this timer and the stall timer; until then each of them keeps the carrier and the session
  // alive.
  oxhelper::AsyncWaitOn(*m_shutdownTimer, boost::posix_time::seconds(kShutdownTimeoutSeconds), m_strand,
                        [self = SharedCarrier(), session = m_session, endFlag](const boost::system::error_code& error) {
                          self->HandleShutdownTimer(endFlag, error);
                        });
  WatchStopProgress(endFlag);
}

void Carrier::WatchStopProgress(bool endFlag) {
  // The byte count is captured now and compared when the timer fires. Each new round takes a new
  // count, so what matters is progress within one interval, not since the stop began.
  oxhelper::AsyncWaitOn(*m_stopStallTimer, boost::posix_time::seconds(kStopStallSeconds), m_strand,
                        [self = SharedCarrier(), session = m_session, endFlag,
                         sent = m_bytesSent.load()](const boost::system::error_code& error) {
                          self->CheckStopProgress(endFlag, sent, error);
                        });
}

void Carrier::CheckStopProgress(bool endFlag, std::uint64_t sentBefore, const boost::system::error_code& error) {
  if (error || m_ending.load()) return;
  // The peer has stalled only if commands wait and no byte went out in the interval. With 5000
  // bytes at both ends and a command unwritten the carrier closes; with 5001, or with nothing left
  // to write, another round begins. The base reports no unwritten commands, so there the check
  // only repeats until the carrier ends.
  if (m_bytesSent.load() != sentBefore || !HasUnwrittenCommands()) {
    WatchStopProgress(endFlag);
    return;
  }
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"Carrier[%1%]::CheckStopProgress(): the peer took nothing for %2% s, "
                                          L"closing. ClientID %3%, %4%") %
                               m_session->GetID() % kStopStallSeconds % GetClientID() %
                               IRemoteSession::SessionTypeToString(m_session->GetSessionType()),
                           100);
  }
  // Closed first, because unwritten data would otherwise hold up the orderly stop that EndCarrier
  // asks of the connections.
  CloseConnectionsNow();
  EndCarrier(endFlag, nullptr);
}

void Carrier::CloseConnectionsNow() {
  for (const std::shared_ptr<IConnection>& connection : m_connections->GetConnections()) connection->Close(false);
}

// One connection that is neither closing nor still connecting is enough. While the carrier
// reconnects the answer is no, whatever the container holds.
bool Carrier::HasConnectionForFinalCommand() const {
  if (IsReconnecting()) return false;
  for (const std::shared_ptr<IConnection>& connection : m_connections->GetConnections()) {
    if (!connection->IsClosing() && !connection->IsConnecting()) return true;
  }
  return false;
}

bool Carrier::HasUnwrittenCommands() const { return false; }

// Ends the carrier whether the write worked or failed, since after a failure there is nothing left
// to wait for; an error only leaves the flags as they were.
void Carrier::OnFinalCommandWritten(bool endFlag, const boost::system::error_code& error) {
  if (!error) {
    m_lastCmdSentFlag = true;
    // Set before EndCarrier, whose log level and deactivation state depend on it. The write
    // completes a graceful shutdown only if the peer had already sent its CMD_ENDSESSION or the
    // transport is being switched.
    if (m_endSessionReceived || m_reason == kReasonSwitchedToUdp) m_shutdownGracefully = true;
  }
  EndCarrier(endFlag, nullptr);
}

void Carrier::OnFinalAckSent(const boost::system::error_code& error) {
  // A failed write sets no flag, so CheckFinalShutdown cannot succeed through it; if nothing else
  // ends the carrier, the shutdown timer does. CheckFinalAcknowledged treats an error the same
  // way.
  if (error) return;
  m_finalAckWasSent = true;
  CheckFinalShutdown();
}

void Carrier::CheckFinalAcknowledged(const boost::system::error_code& error) {
  if (error) return;
  m_finalCmdWasAcknowledged = true;
  CheckFinalShutdown();
}

// Both halves may come in either order, and the later one ends the carrier. If this side began: it
// sends CMD_ENDSESSION, the acknowledgement sets the first flag, the peer's answer makes it send
// kCmdAck, and that write sets the second. After a switch of transport the session's part is kept.
void Carrier::CheckFinalShutdown() {
  if (!m_finalCmdWasAcknowledged || !m_finalAckWasSent) return;
  m_shutdownGracefully = true;
  EndCarrier(m_reason != kReasonSwitchedToUdp, nullptr);
}

void Carrier::HandleShutdownTimer(bool endFlag, const boost::system::error_code& error) {
  // An error means the timer was cancelled, as EndCarrierInternal does. When it does run out,
  // m_shutdownGracefully is left as it is, so the session can see from the state whether the
  // exchange had got far enough.
  if (error) return;
  if (oxhelper::GetLogLevel() <= 100) {
    std::shared_ptr<IConnection> connection = m_connections->GetFirstConnection();
    oxhelper::LogFormatted(
        boost::wformat(L"IProcessCommandHandler[%1%]::HandleShutdownTimer(): Timeout (%2% s) reached, ID: %3%, "
                       L"IP: %4%:%5%, %6%, %7%, SupportsCCmdV2: %8%, Reason: %9%/%10%, SupportsEndSession: %11%, "
                       L"EndSessionWasRecv: %12%, FinalCmdWasAck: %13%, FinalAckWasSent: %14%") %
            m_session->GetID() % kShutdownTimeoutSeconds % GetClientID() % CarrierAddressText(GetRemoteAddress()) %
            (connection ? connection->GetRemotePort() : 0) %
            IRemoteSession::SessionTypeToString(m_session->GetSessionType()) % TypeToString(GetType()) %
            m_session->HasFeatureFlags(IRemoteSession::Feature_CCmdV2) % m_reason %
            oxhelper::CommandTypeToString(m_finalCommandType) % SupportsEndSession() % m_endSessionReceived %
            m_finalCmdWasAcknowledged % m_finalAckWasSent,
        100);
  }
  // What is still unwritten would keep the connection's stop waiting too.
  if (HasUnwrittenCommands()) CloseConnectionsNow();
  EndCarrier(endFlag, nullptr);
}

void Carrier::CmdEndSession(const oxhelper::CCommand& command) {
  // The reason takes the two bytes at offset 2, so a shorter body is dropped before it is read.
  // Nothing has been marked by then, and a proper command may still follow.
  if (command.GetLength() < kEndSessionBodySize || !command.GetData()) {
    oxhelper::LogText(L"ProcessCommandHandler::CmdEndSession(). sData is too short", 300);
    return;
  }
  // A body of 04 00 07 00 gives reason 7. The size in the first two bytes is not compared with the
  // length of the command.
  const std::uint16_t reason = oxplatform::GetUInt16LE(command.GetData() + 2);
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::CmdEndSession(): Received CMD_ENDSESSION "
                                          L"with reason: %2%") %
                               m_session->GetID() % reason,
                           100);
  }
  if (m_endSessionReceived) {
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::CmdEndSession(): EndRemoteSession was "
                                            L"received again! ClientID: %2%") %
                                 m_session->GetID() % GetClientID(),
                             200);
    }
    return;
  }
  // Both are set before StopCarrier is called. The flag makes StopCarrierOnStrand answer with
  // CMD_DISCONNECT instead of opening an exchange of its own, and the peer's reason replaces one
  // this side had noted.
  m_endSessionReceived = true;
  m_reason = reason;
  // The peer made the first move: the command handler is told, then the stop sends the answer. If
  // this side had sent its own command already, the two crossed on the way, and the code below
  // closes the exchange without another final command.
  if (!m_endSessionSent) {
    if (IProcessCommandHandler* handler = m_session->GetCommandHandler()) {
      handler->OnEndSessionReceived(GetCarrierType(), reason);
    }
    StopCarrier(reason);
    return;
  }
  // Both sides sent CMD_ENDSESSION.
  m_shutdownGracefully = true;
  // With numbering a bare acknowledgement goes out, and its write is the second half
  // CheckFinalShutdown waits for. Without numbering the carrier ends here only if this side's own
  // command has been written.
  if (UsesNumberedCommands()) {
    SendCmd(oxhelper::CCommand(kCmdAck),
            OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalAckSent(e); }),
            SendHandler());
  } else if (m_lastCmdSentFlag) {
    EndCarrier(true, nullptr);
  }
}

// Handles the peer's CMD_DISCONNECT, which either answers this side's CMD_ENDSESSION or comes
// unasked. Only as an answer does it count as a graceful end; unasked it ends the carrier at once,
// with a log line if the peer knew the proper exchange.
void Carrier::ReceiveCmdDisconnect() {
  const bool supportsEndSession = SupportsEndSession();
  if (supportsEndSession && m_endSessionSent) {
    m_shutdownGracefully = true;
    if (UsesNumberedCommands()) {
      // Passes the gate although CMD_ENDSESSION was the final command. The carrier does not end
      // here but when this has been written and the CMD_ENDSESSION is acknowledged, in whichever
      // order.
      SendCmd(oxhelper::CCommand(kCmdAck),
              OnStrandHandler([](Carrier& c, const boost::system::error_code& e) { c.OnFinalAckSent(e); }),
              SendHandler());
      return;
    }
    // Without numbering the write of this side's CMD_ENDSESSION ends the
    // carrier. An HTTP carrier does not wait for that write (the peer's
    // answer still has to come through a GET): the answer shows that the
    // CMD_ENDSESSION arrived, and nothing more comes, so it ends now.
    if (!m_lastCmdSentFlag && GetType() != Type_Http) return;
  } else if (supportsEndSession && oxhelper::GetLogLevel() <= 100) {
    const oxhelper::OxVersion version = m_session->GetPeerVersion();
    oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdDisconnect(): CMD_DISCONNECT "
                                          L"received without previous CMD_ENDSESSION sent! ClientID %2%, "
                                          L"MajorVersion: %3%, MinorVersion %4%, Carrier %5%") %
                               m_session->GetID() % GetClientID() % version.GetMajor() % version.GetMinor() %
                               oxhelper::CarrierTypeToString(GetCarrierType()),
                           100);
  }
  EndCarrier(true, nullptr);
}

void Carrier::Deactivate(const DeactivationHandler& handler, const std::shared_ptr<IConnection>& connection) {
  FillDeactivationState(CreateDeactivationState(), handler, connection);
}

void Carrier::ProcessRemoteDeactivationState(const oxhelper::CCommand& command) {
  Deactivate(
      [command, session = m_session](const std::shared_ptr<CarrierDeactivationState>& fresh) {
        if (fresh) fresh->ProcessRemoteDeactivationState(command, session);
      },
      nullptr);
}

std::shared_ptr<CarrierDeactivationState> Carrier::CreateDeactivationState() {
  return std::make_shared<CarrierDeactivationState>(GetCarrierType());
}

// Every value is set before the handler is called, so the receiver gets a complete state. The
// connection that caused the end is not used here.
void Carrier::FillDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                    const DeactivationHandler& handler, const std::shared_ptr<IConnection>&) {
  state->SetRemoteAddress(GetRemoteAddress());
  state->SetEndReason(m_reason);
  state->SetSupportsEndSession(SupportsEndSession());
  state->SetShutdownGracefully(m_shutdownGracefully);
  state->SetTransportKind(GetTransportKind());
  CarrierQueueStatistics queues;
  GetQueueStatistics(queues);
  state->SetReconnectCount(static_cast<std::int32_t>(queues.reconnectCount));
  handler(state);  // an empty handler throws std::bad_function_call
}

// ---- traffic ----

void Carrier::UpdateRates() {
  const std::uint64_t now = oxhelper::GetTickCountMs();
  std::uint64_t previous = m_rateTime.load();
  // Rates are renewed at most once a second, so calling this often costs little. The first test
  // also covers a stored time later than this caller's own, where the subtraction would wrap to a
  // huge value.
  if (now < previous || now - previous < 1000) return;
  // Of several callers that passed the test only one stores its time and goes on. Without this two
  // of them would both take the difference, and the second would find almost no bytes.
  if (!m_rateTime.compare_exchange_strong(previous, now)) return;  // another caller updated meanwhile
  const std::uint64_t elapsed = now - previous;
  const std::uint64_t received = m_bytesReceived.load();
  const std::uint64_t sent = m_bytesSent.load();
  // The exchange returns the count of the last update and stores the new one in the same step. For
  // 250000 new bytes in 2000 ms the rate is 250000 * 1000 / 2000 = 125000 bytes per second,
  // rounded down.
  m_receiveRate.store((received - m_previousReceived.exchange(received)) * 1000 / elapsed);
  m_sendRate.store((sent - m_previousSent.exchange(sent)) * 1000 / elapsed);
}

// ---- bandwidth estimator ----

void Carrier::StartBandwidthEstimator(EstimatorFactory factory) {
  Post([session = m_session, factory = std::move(factory)](Carrier& self) {
    self.StartBandwidthEstimatorOnStrand(factory);
  });
}

void Carrier::StartBandwidthEstimatorOnStrand(const EstimatorFactory& factory) {
  // Both the test and the store below run on the strand, so two starts cannot each make a loop. A
  // loop that StopBandwidthEstimator has shut down stays stored and still counts, so an estimator
  // is started at most once per carrier.
  if (!factory || GetEstimatorLoop()) return;
  std::unique_ptr<oxhelper::CBandwidthEstimator> made =
      factory(*this, GetBandwidthTestPacketSize(), GetBandwidthTestParameter());
  if (!made) return;
  std::shared_ptr<oxhelper::CBandwidthEstimator> estimator(std::move(made));
  // The carrier owns the loop, so a strong reference in the loop's check would keep both alive for
  // good. The check answers false once the carrier is gone or ending.
  std::weak_ptr<Carrier> weak = SharedCarrier();
  auto loop = oxhelper::CBandwidthEstimatorTimer::Create(estimator, oxhelper::MakeDeadlineTimer(m_io, m_timers),
                                                         [weak]() {
                                                           std::shared_ptr<Carrier> self = weak.lock();
                                                           return self && !self->m_ending.load();
                                                         });
  {
    // The store happens on the strand, but ProcessBandwidthTestPacket and GetBandwidthEstimator
    // read the pointer on whatever thread calls them.
    std::lock_guard lock(m_estimatorMutex);
    m_estimatorLoop = loop;
  }
  if (!estimator->IsEnabled()) loop->Start();
}

void Carrier::StopBandwidthEstimator() {
  Dispatch([](Carrier& self) {
    if (std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> loop = self.GetEstimatorLoop()) loop->Shutdown();
  });
}

void Carrier::ProcessBandwidthTestPacket(const oxhelper::CCommand& packet) {
  if (std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> loop = GetEstimatorLoop()) loop->ProcessTestPacket(packet);
}

std::shared_ptr<oxhelper::CBandwidthEstimator> Carrier::GetBandwidthEstimator() const {
  std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> loop = GetEstimatorLoop();
  return loop ? loop->GetEstimator() : nullptr;
}

std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> Carrier::GetEstimatorLoop() const {
  // The lock covers only the copy of the pointer. The caller works on its own reference
  // afterwards, which keeps the loop alive without holding the mutex during its calls.
  std::lock_guard lock(m_estimatorMutex);
  return m_estimatorLoop;
}

int Carrier::GetBandwidthTestPacketSize() const { return 1400; }

int Carrier::GetBandwidthTestParameter() const { return 5; }

// ---- congestion ----

void Carrier::SetCongestionControlListener(const std::weak_ptr<IRemoteSession>& listener) {
  m_congestionControl.SetSender(listener);
}

void Carrier::ClearCongestionControlListener() { m_congestionControl.SetSender(std::weak_ptr<IRemoteSession>()); }

// ---- activity ----

bool Carrier::Activate() {
  // Starts a new active period, and StopActiveTime adds it to the total. Activating again without
  // a stop in between moves the start, so the time before it is not counted.
  m_activationTickMs = oxhelper::GetTickCountMs();
  m_active = true;
  return OnActivate();
}

bool Carrier::OnActivate() {
  oxhelper::LogText(L"Activating Router carrier", 100);
  return true;
}

// Ends the active period and returns the total over all periods so far. Called again while
// inactive it returns the same total, so it also serves as a plain query.
std::uint32_t Carrier::StopActiveTime() {
  if (m_active) {
    const std::uint64_t now = oxhelper::GetTickCountMs();
    // Whole seconds are added per period: from tick 10000 to 12900 gives 2900 / 1000 = 2, and the
    // remaining 900 ms are dropped. If the clock has not moved on, nothing is added.
    if (now > m_activationTickMs) m_activeSeconds += static_cast<std::uint32_t>((now - m_activationTickMs) / 1000);
    m_active = false;
  }
  return m_activeSeconds;
}

// ---- carrier kinds ----

int Carrier::GetMaxPayloadSize() const { return 0; }

bool Carrier::IsHeartbeatDisabled() const { return true; }

bool Carrier::IsReconnecting() const { return false; }

// The base cannot reconnect, so the command is logged and dropped while the carrier goes on. A
// carrier kind that takes part in reconnects has to replace this and the answer's counterpart
// below.
void Carrier::ProcessReconnectToSession(const oxhelper::CCommand&) {
  oxhelper::LogFormatted(boost::wformat(L"Carrier::ProcessReconnectToSession unexpected type=%1%") % GetType(), 400);
}

void Carrier::ProcessReconnectToSessionAnswer(const oxhelper::CCommand&) {
  oxhelper::LogFormatted(boost::wformat(L"Carrier::ProcessReconnectToSessionAnswer unexpected type=%1%") % GetType(),
                         400);
}

}  // namespace oxasiolib
