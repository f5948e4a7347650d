/*
 * Carries a session's commands over one UDP connection, one command to a datagram. Outgoing
 * commands become buffers in m_pending; SendCompleteQueue moves them to m_inFlight and hands them
 * over as a batch, and HandleWrite empties that queue once the write has succeeded. Incoming
 * datagrams are parsed in a posted job, which also raises m_deliveredThrough, the number that
 * later tells old datagrams from new ones. At the end both queues and that number go into a
 * deactivation state, so that another carrier can carry on.
 */
#include "transport/udp/UdpCarrier.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCarrierDeactivationState.h"
#include "transport/udp/UdpCmdBufferFactory.h"
#include "transport/udp/UnacknowledgedBufferCollector.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxasiolib {
namespace {

constexpr std::uint32_t kUdpCarrierGauge =
    static_cast<std::uint32_t>(AsioGauge::RemoteSessionTypeUnknown) + static_cast<std::uint32_t>(ICarrier::Type_Udp);

}  // namespace

UdpCarrier::UdpCarrier(std::shared_ptr<IRemoteSession> session, Strand strand,
                       std::shared_ptr<UdpCmdBufferFactory> factory, oxhelper::CarrierType role, bool creationFlag,
                       const oxhelper::DeadlineTimerFactory& timers)
    : Carrier(std::move(session), std::move(strand), timers),
      m_bufferFactory(std::move(factory)),
      m_role(role),
      m_creationFlag(creationFlag) {
  // Paired with the decrement in the destructor, so the gauge follows the number of living UDP
  // carriers.
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->IncrementGauge(kUdpCarrierGauge);
}

UdpCarrier::~UdpCarrier() {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->DecrementGauge(kUdpCarrierGauge);
  oxhelper::LogText(L"UdpCarrier: destructing", 70);
}

// Null both without a connection and when the first one is not a UDP connection; callers have to
// check.
std::shared_ptr<CUdpConnection> UdpCarrier::GetUdpConnection() const {
  return std::dynamic_pointer_cast<CUdpConnection>(GetFirstConnection());
}

void UdpCarrier::GetQueueStatistics(CarrierQueueStatistics& statistics) const { statistics = CarrierQueueStatistics(); }

int UdpCarrier::GetMaxPayloadSize() const {
  const std::shared_ptr<CUdpConnection> connection = GetUdpConnection();
  return connection ? connection->GetMaxPayload() : 0;
}

bool UdpCarrier::IsHeartbeatDisabled() const {
  const std::shared_ptr<CUdpConnection> connection = GetUdpConnection();
  return connection && connection->IsHeartbeatDisabled();
}

bool UdpCarrier::OnActivate() {
  oxhelper::LogText(L"Activating UDP carrier ...", 100);
  // Activation succeeds without a UDP connection too; then no heartbeat is started.
  if (const std::shared_ptr<CUdpConnection> connection = GetUdpConnection()) connection->StartHeartbeat();
  return true;
}

// ---- receiving ----

void UdpCarrier::ReceiveData(const std::shared_ptr<ICmdBuffer>& buffer,
                             const std::shared_ptr<IConnection>& connection) {
  if (!buffer) return;
  // The job holds the session without using it, so that the session lives until the datagram has
  // been processed.
  Post([session = GetRemoteSession(), buffer, connection](Carrier& base) {
    static_cast<UdpCarrier&>(base).ReceiveDatagram(buffer, connection);
    // Read: the connection counts it as taken (after a wrong magic code's report).
    if (connection) connection->ReadConsumed();
  });
}

void UdpCarrier::ReceiveDatagram(const std::shared_ptr<ICmdBuffer>& buffer,
                                 const std::shared_ptr<IConnection>& connection) {
  const std::shared_ptr<IUdpCmdBuffer> datagram = std::dynamic_pointer_cast<IUdpCmdBuffer>(buffer);
  if (!datagram) return;
  const std::size_t length = datagram->GetTotalSize();
  // Counted before the checks below, so late datagrams and unreadable ones are in the totals as
  // well.
  m_bytesReceived += length;
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
    statistics->AddToCounter(AsioCounter::TransferRateIccmd, length);
  }
  // The partner's flush delivered this datagram already (over the carrier
  // that took over): the path delivers it late, and it is dropped.
  if (m_flushedThrough.IsValid() && datagram->IsNumbered() &&
      !datagram->GetPacketNumber().IsGreaterThan(m_flushedThrough)) {
    // With m_flushedThrough at 40, a datagram numbered 38 or 40 ends here and 41 goes on.
    // ReceiveData still reports the buffer to the connection as consumed.
    ++m_droppedAfterFlush;
    return;
  }
  // One datagram, one command: nothing of one datagram is read as part of another.
  m_datagramParser.Reset();
  const auto payload = datagram->GetStreamBuf().data();
  m_datagramParser.Write(static_cast<const std::uint8_t*>(payload.data()), payload.size());
  oxhelper::CCommand command;
  CCommandFrameHeader header;
  const boost::system::error_code error = m_datagramParser.ParseNext(command, header);
  // An unreadable datagram leaves before OnDelivered, so it does not raise m_deliveredThrough. A
  // partner's flush can still deliver its command, as long as no higher number was delivered
  // meanwhile.
  if (error) {
    HandleParseCCommandError(error);
    return;
  }
  // Must be set before OnFrameReceived, which gets no datagram and reads the flags from this
  // member.
  m_datagramFlags = datagram->GetFlags();
  // Raised before the command is processed: should processing lead to
  // ProcessRemoteDeactivationState, the new state already counts this datagram as received.
  if (datagram->IsNumbered()) OnDelivered(datagram->GetPacketNumber());
  OnFrameReceived(command, header, connection);
  ProcessCommand(command, header);
}

void UdpCarrier::OnFrameReceived(oxhelper::CCommand& command, const CCommandFrameHeader&,
                                 const std::shared_ptr<IConnection>&) {
  command.SetFlags(m_datagramFlags);
}

// A wrong magic code needs no recovery here, because the parser is reset for each datagram and the
// next one starts afresh. Other errors take the base's way.
void UdpCarrier::HandleParseCCommandError(const boost::system::error_code& error) {
  if (error == MakeAsioLibError(AsioLib_WrongMagicCode)) {
    if (const std::shared_ptr<CUdpConnection> connection = GetUdpConnection()) connection->ReportWrongMagicCode();
    return;
  }
  Carrier::HandleParseCCommandError(error);
}

// ---- sending ----

SendHandler UdpCarrier::OnSessionStrand(SendHandler handler) {
  // An empty handler stays empty; wrapped, it would look like a real one to whoever tests it.
  if (!handler) return SendHandler();
  // The strand only, not the carrier: a datagram the peer never acknowledges
  // may stay in a send cache, and must not keep the carrier.
  return [strand = GetStrand(), handler = std::move(handler)](const boost::system::error_code& error) {
    // Posted, so the handler does not run inside the caller's code. It is copied because the
    // enclosing lambda is const and cannot give it away.
    boost::asio::post(strand, [handler, error]() { handler(error); });
  };
}

// Both error returns come before the handlers are taken, so on failure they still belong to the
// caller. The last argument is ignored: numbered commands go to the back of the queue.
boost::system::error_code UdpCarrier::SendCmdHelperInternal(oxhelper::CCommand&& command, SendHandler& handler,
                                                            SendHandler& ackHandler, bool) {
  Buffer buffer = m_bufferFactory ? m_bufferFactory->CreateCmdBuffer(command) : nullptr;
  // A command that fits no frame (the frame writer logged why).
  if (!buffer) return MakeAsioLibError(AsioLib_LengthTooLong);
  // An unnumbered datagram skips both queues. It can overtake commands still pending, and it is
  // not among the buffers the deactivation takes from these queues.
  if ((command.GetFlags() & UDPFLAG_UNNUMBERED) != 0) {
    const std::shared_ptr<IConnection> connection = GetFirstConnection();
    if (!connection) return MakeAsioLibError(AsioLib_ConnectionMissing);
    connection->SendData(std::static_pointer_cast<ICmdBuffer>(buffer), OnSessionStrand(std::exchange(handler, {})));
    // Nobody acknowledges an unnumbered datagram: its acknowledgement handler
    // hears so instead of waiting for ever.
    PostSendHandler(ackHandler, MakeAsioLibError(AsioLib_AckHandlerNotSupported));
    return {};
  }
  buffer->SetHandlers(OnSessionStrand(std::exchange(handler, {})), OnSessionStrand(std::exchange(ackHandler, {})));
  // The size has to be read before the push_back, which moves the buffer away. The byte total and
  // the queue must change together, since SendCompleteQueue moves both.
  m_pendingBytes += buffer->GetTotalSize();
  m_pending.push_back(std::move(buffer));
  return {};
}

// Reaches a command only while it is the last one in m_pending: call it before another command is
// queued and before SendCompleteQueue moves the queue on.
void UdpCarrier::AttachHandlersToLastCommand(SendHandler handler, SendHandler ackHandler) {
  if (m_pending.empty()) return;
  m_pending.back()->SetHandlers(OnSessionStrand(std::move(handler)), OnSessionStrand(std::move(ackHandler)));
}

// Hands over the whole queue at once, whatever the argument says, and returns how many commands
// were newly moved.
int UdpCarrier::SendCompleteQueue(bool) {
  const std::size_t moved = m_pending.size();
  for (Buffer& buffer : m_pending) m_inFlight.push_back(std::move(buffer));
  m_pending.clear();
  m_inFlightBytes += std::exchange(m_pendingBytes, 0);
  const std::shared_ptr<IConnection> connection = GetFirstConnection();
  // The buffers are in m_inFlight by now and stay there for the deactivation to collect.
  if (!connection) return 0;  // Sending stays set: nothing goes until the carrier is deactivated
  // Built from all of m_inFlight, not just from what was moved: with 2 buffers left by a failed
  // write and 3 pending, the batch has 5 and the result is 3. The pointers are copied, so
  // m_inFlight still holds the buffers if the write fails.
  std::vector<std::shared_ptr<ICmdBuffer>> batch(m_inFlight.begin(), m_inFlight.end());
  connection->SendData(batch, OnStrandHandler([](Carrier& carrier, const boost::system::error_code& error) {
                         static_cast<UdpCarrier&>(carrier).HandleWrite(error);
                       }));
  return static_cast<int>(moved);
}

void UdpCarrier::HandleWrite(const boost::system::error_code& error) {
  m_bytesSent += m_inFlightBytes;
  // Cleared before TrySendQueue is called, as a set flag means that a batch is still being
  // written. That call then picks up the commands queued during the write.
  m_sending = false;
  if (!error) {
    m_inFlight.clear();
    m_inFlightBytes = 0;
    TrySendQueue(false);
    return;
  }
  // The batch stays in flight: the deactivation carries it on.
  if (!IsEnding() && !IsStopping() && oxhelper::GetLogLevel() <= 400) {
    const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
    oxhelper::LogFormatted(boost::wformat(L"UdpCarrier[%1%]::HandleWrite: did not start sending again (IsEnding=%2%, "
                                          L"IsStopping=%3%)") %
                               (session ? session->GetID() : 0) % IsEnding() % IsStopping(),
                           400);
  }
}

// Reached through the handler set in ProcessRemoteDeactivationState. The number serves twice: as
// the limit below which late datagrams are dropped, and as proof of receipt. Neither value ever
// goes down, so a repeated or older flush changes nothing.
void UdpCarrier::OnPartnerFlushTaken(const UdpPacketNumber& through) {
  if (!through.IsValid()) return;
  if (!m_flushedThrough.IsValid() || through.IsGreaterThan(m_flushedThrough)) m_flushedThrough = through;
  OnDelivered(through);
}

// Keeps the highest number, not the latest, because datagrams can arrive out of order: 12 after 15
// leaves 15.
void UdpCarrier::OnDelivered(const UdpPacketNumber& number) {
  if (number.IsValid() && (!m_deliveredThrough.IsValid() || number.IsGreaterThan(m_deliveredThrough))) {
    m_deliveredThrough = number;
  }
}

void UdpCarrier::ProcessRemoteDeactivationState(const oxhelper::CCommand& command) {
  auto state = std::make_shared<UdpCarrierDeactivationState>(m_role, GetIOContext());
  // The number and the handler must be in place before the flush is processed: the number keeps
  // commands already delivered from being delivered again, and the handler is called before that
  // method returns. The state lives only for this call, so the handler can hold a bare this.
  state->RaiseAcknowledgementNumber(m_deliveredThrough);
  state->SetFlushTakenHandler([this](const UdpPacketNumber& through) { OnPartnerFlushTaken(through); });
  state->ProcessRemoteDeactivationState(command, GetRemoteSession());
}

// Byte totals are reset with their queues, so a HandleWrite that still arrives does not count the
// dropped buffers as sent.
void UdpCarrier::AbortAllSendOperations() {
  m_inFlight.clear();
  m_inFlightBytes = 0;
  m_pending.clear();
  m_pendingBytes = 0;
}

// ---- deactivation ----

std::shared_ptr<CarrierDeactivationState> UdpCarrier::CreateDeactivationState() {
  return std::make_shared<UdpCarrierDeactivationState>(m_role, GetIOContext());
}

// The state is filled in a chain: the base's facts, this carrier's own, the connection's
// unacknowledged buffers, then the two queues. The caller's handler runs last, and each step holds
// the carrier so that it lives until then.
void UdpCarrier::FillDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                       const DeactivationHandler& handler,
                                       const std::shared_ptr<IConnection>& connection) {
  // The base fills the common facts and calls this on the strand (where it runs).
  Carrier::FillDeactivationState(
      state,
      [self = std::static_pointer_cast<UdpCarrier>(SharedCarrier()), connection,
       handler](const std::shared_ptr<CarrierDeactivationState>& filled) {
        self->FillOwnCarrierDeactivationState(filled, connection, handler);
      },
      connection);
}

void UdpCarrier::FillOwnCarrierDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                                 const std::shared_ptr<IConnection>& connection,
                                                 const DeactivationHandler& handler) {
  state->SetUdpCreationFlag(m_creationFlag ? 1 : 0);
  std::shared_ptr<CUdpConnection> udp = GetUdpConnection();
  // Falls back on the connection passed in when the carrier has no UDP connection of its own any
  // more.
  if (!udp) udp = std::dynamic_pointer_cast<CUdpConnection>(connection);
  const std::shared_ptr<UdpCarrierDeactivationState> udpState =
      std::dynamic_pointer_cast<UdpCarrierDeactivationState>(state);
  if (!udp || !udpState) {
    if (oxhelper::GetLogLevel() <= 300) {
      const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
      oxhelper::LogFormatted(
          boost::wformat(L"UdpCarrier[%1%]::FillOwnCarrierDeactivationState(): No UdpConnection.") %
              (session ? session->GetID() : 0),
          300);
    }
    // The handler is called here too, since the caller learns only through it that the state is
    // ready.
    handler(state);
    return;
  }
  udpState->SetHeartbeatDisabled(udp->IsHeartbeatDisabled());
  udp->CollectUnacknowledgedBuffers(
      [self = std::static_pointer_cast<UdpCarrier>(SharedCarrier()), udpState,
       handler](const std::shared_ptr<UnacknowledgedBufferCollector>& collector) {
        // Back through Post, because the queues and m_deliveredThrough belong to the carrier's
        // strand.
        self->Post([udpState, handler, collector](Carrier& base) {
          auto& carrier = static_cast<UdpCarrier&>(base);
          // Batches handed over go in before commands still waiting, which keeps the order in
          // which they were queued.
          collector->AddList(carrier.m_inFlight);
          collector->AddList(carrier.m_pending);
          // Must come before the raise: StoreCollected overwrites the acknowledgement number. With
          // 20 from the collector and 25 here the result is 25; the other way round it would be
          // 20.
          udpState->StoreCollected(*collector);
          // What the peer's flushes delivered counts as received.
          udpState->RaiseAcknowledgementNumber(carrier.m_deliveredThrough);
          handler(udpState);
        });
      });
  if (udp->IsHeartbeatLost()) state->SetHeartbeatLost(1);
}

}  // namespace oxasiolib
