/*
 * Runs a connection over UDP datagrams, with ordering, acknowledgement and pacing left to
 * m_transmission. Outgoing buffers are numbered in PushSendBuffer, leave the queue through
 * WriteSendQueue and SendNext, and end in HandleWrite. Incoming ones pass the partner check in
 * HandleReadInternal, go through the transmission control and reach the carrier, which answers
 * each with OnReadConsumed. Socket completions are posted to the strand, where the queues and
 * counters are used. When the path fails, unsent buffers are kept so that
 * CollectUnacknowledgedBuffers can pass them on.
 */
#include "transport/udp/CUdpConnection.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "transport/carrier/Carrier.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/session/IRemoteSession.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/PacketFlowControlBase.h"
#include "transport/udp/PacketLossControlBase.h"
#include "transport/udp/UdpCmdBufferFactory.h"
#include "transport/udp/UdpCmdBufferFactoryLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpFirewallConsideration.h"
#include "transport/udp/UdpStatistics.h"
#include "transport/udp/UdpTransmissionControl.h"
#include "transport/udp/UnacknowledgedBufferCollector.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {
namespace {

// Without machine settings the client id counts as 0, so the connection number then comes from the
// connection id alone.
std::int64_t UdpConnectionClientId() {
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? settings->GetInt(oxhelper::GlobalSettingsKeys::ClientID) : 0;
}

// Datagrams of these types are let through even when the session is behind with its data;
// otherwise acknowledgements, resend requests and heartbeats would stall together with it.
bool UdpConnectionIsControlType(std::uint16_t type) {
  return type == UdpTransmissionControl::kCmdHeartbeat || type == UdpTransmissionControl::kCmdResendPackets ||
         type == UdpTransmissionControl::kCmdAckPackets || type == UdpTransmissionControl::kCmdAck2;
}

}  // namespace

// Only the low 16 bits of the sum are kept: client id 70000 and connection id 5 give 70005, which
// becomes 4469. Different connections can therefore share a number.
std::uint16_t CUdpConnection::MakeConnectionNumber(std::int64_t clientId, std::uint64_t connectionId) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(clientId) + connectionId);
}

CUdpConnection::CUdpConnection(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers)
    : IConnection(io, PortClass_UDP, UDP, timers),
      m_timers(timers),
      m_statistics(std::make_shared<UdpStatistics>(GetConnectionID(), UdpStatistics::kReportIntervalSeconds, timers)),
      m_transmission(std::make_shared<UdpTransmissionControl>(GetStrand(), timers)),
      m_connectionNumber(MakeConnectionNumber(UdpConnectionClientId(), GetConnectionID())),
      m_firewall(std::make_shared<UdpFirewallConsideration>()) {}

// Pending socket handlers hold a shared pointer to the connection, so destruction begins only
// after they have been released.
CUdpConnection::~CUdpConnection() {
  if (m_socket) m_socket->Shutdown(GetConnectionID());
  // The statistics report their last counts when they go.
}

// The socket is installed after construction because the factory needs a shared pointer to the
// connection. The connection is registered last, when socket and buffer factory are in place.
std::shared_ptr<CUdpConnection> CUdpConnection::CreateForHolePunching(boost::asio::io_context& io,
                                                                      const oxhelper::DeadlineTimerFactory& timers,
                                                                      const SocketFactory& factory) {
  auto connection = std::make_shared<CUdpConnection>(io, timers);
  if (factory) {
    connection->InstallSocket(factory(connection, connection->GetStrand()));
  } else {
    connection->InstallSocket(std::make_unique<NativeUdpSocket>(io));
  }
  connection->m_bufferFactory = UdpCmdBufferFactoryLegacy::Create(connection->m_statistics);
  ConnectionManager::AddConnection(connection);
  return connection;
}

// An empty factory leaves the connection without a socket: reads do not start, and a buffer sent
// meanwhile completes with AsioLib_ConnectionMissing.
std::shared_ptr<CUdpConnection> CUdpConnection::CreateForRouter(const SocketFactory& factory,
                                                                boost::asio::io_context& io,
                                                                const oxhelper::DeadlineTimerFactory& timers) {
  auto connection = std::make_shared<CUdpConnection>(io, timers);
  if (factory) connection->InstallSocket(factory(connection, connection->GetStrand()));
  connection->m_bufferFactory = UdpCmdBufferFactoryPlc::Create(connection->m_statistics);
  ConnectionManager::AddConnection(connection);
  return connection;
}

CUdpConnection::SocketFactory CUdpConnection::PlcFactory() {
  return [](const std::shared_ptr<CUdpConnection>& connection, Strand&) -> std::unique_ptr<IUdpSocket> {
    // The socket runs on the same io_context as the strand, which is reached through the strand's
    // inner executor.
    return std::make_unique<NativeUdpSocket>(connection->GetStrand().get_inner_executor().context());
  };
}

// ---- queues ----

std::size_t CUdpConnection::GetSendQueueCount() const { return m_sendQueue.GetCount(); }

// Bytes handed to the socket count until their completion arrives, so the figure does not drop as
// soon as a datagram leaves the queue.
std::size_t CUdpConnection::GetSendQueueBytes() const { return m_bytesInFlight + m_sendQueue.GetBytes(); }

// Entries without a buffer are markers and pass unchanged. The number is assigned on queueing, so
// numbered datagrams get theirs in the order in which they are pushed; a bypass datagram gets none
// here.
void CUdpConnection::PushSendBuffer(SendCompletion entry) {
  if (const auto datagram = std::dynamic_pointer_cast<IUdpCmdBuffer>(entry.buffer)) {
    datagram->SetConnectionNumber(m_connectionNumber);
    if (!datagram->IsBypass()) m_transmission->AssignPacketNumber(*datagram);
  }
  m_sendQueue.Push(std::move(entry));
}

void CUdpConnection::ClearSendQueueWithError(const boost::system::error_code&) {
  // Kept, not failed: the carrier's deactivation collects them.
  while (!m_sendQueue.IsEmpty()) m_unsent.Push(m_sendQueue.Pop());
}

void CUdpConnection::OnStopping() { ClearSendQueueWithError(MakeAsioLibError(AsioLib_ConnectionStopping)); }

// Bypass and unnumbered datagrams keep the loop going whatever the flow control says; numbered
// ones need MaySend. The loop does not wait for completions, so several sends can be in flight
// after the writing flag is cleared. Numbered datagrams left behind wait for a later write, such
// as the one started by the can-send callback.
void CUdpConnection::WriteSendQueue() {
  while (m_sendQueue.HasBypass() || m_sendQueue.HasUnnumbered() ||
         (!m_sendQueue.IsEmpty() && m_transmission->MaySend())) {
    SendNext();
  }
  SetWriting(false);
}

// The completion is posted instead of run in place, so the caller finishes first. With no buffer
// in the entry, HandleWrite counts zero bytes and calls no sent handler.
void CUdpConnection::PostEmptyWriteCompletion() {
  boost::asio::post(GetStrand(), [self = std::static_pointer_cast<CUdpConnection>(shared_from_this())]() {
    SendCompletion none;
    self->HandleWrite(boost::system::error_code(), 0, none);
    self->SetWriting(false);
  });
}

void CUdpConnection::SendNext() {
  SendCompletion entry = m_sendQueue.Pop();
  if (!entry.buffer) {
    // A marker of a graceful close or stop: it has reached the head.
    entry.Complete(boost::system::error_code());
    return;
  }
  const std::shared_ptr<IUdpCmdBuffer> datagram = std::dynamic_pointer_cast<IUdpCmdBuffer>(entry.buffer);
  if (!datagram || !m_socket) {
    entry.Complete(MakeAsioLibError(AsioLib_ConnectionMissing));
    return;
  }
  // The transmission control hears of the datagram before the socket gets it, so its record exists
  // before the completion or an answer from the peer can arrive.
  m_transmission->OnSend(datagram);
  m_bytesInFlight += datagram->GetTotalSize();
  // The entry is shared by the socket handler and the posted function, so it lives until
  // HandleWrite has completed it.
  auto held = std::make_shared<SendCompletion>(std::move(entry));
  // The socket's handler type keeps no executor: the completion goes to the strand itself.
  m_socket->Send(*datagram, [self = std::static_pointer_cast<CUdpConnection>(shared_from_this()),
                             held](const boost::system::error_code& error, std::size_t bytes) {
    boost::asio::post(self->GetStrand(), [self, held, error, bytes]() { self->HandleWrite(error, bytes, *held); });
  });
}

void CUdpConnection::HandleWrite(const boost::system::error_code& error, std::size_t bytes, SendCompletion& entry) {
  const std::shared_ptr<IUdpCmdBuffer> datagram = std::dynamic_pointer_cast<IUdpCmdBuffer>(entry.buffer);
  const std::uint64_t size = entry.buffer ? entry.buffer->GetTotalSize() : 0;
  // The minimum keeps the unsigned counter from wrapping below zero; an empty completion subtracts
  // nothing.
  m_bytesInFlight -= std::min(m_bytesInFlight, size);
  if (!error) {
    AddBytesSent(bytes);
    entry.Complete(error);
    if (datagram && datagram->GetSentHandler()) {
      // Once: a datagram sent again, or flushed later, does not report again.
      IUdpCmdBuffer::CompletionHandler sent = datagram->GetSentHandler();
      datagram->SetHandlers(nullptr, datagram->GetAcknowledgedHandler());
      sent(error);
    }
    return;
  }
  // A full local send buffer is treated like a loss on the network: the datagram is counted as
  // dropped, its entry completes with success and the connection stays open.
  if (error == boost::asio::error::no_buffer_space) {
    m_statistics->Count(UdpStatistics::ConnectionDroppedPacket);
    entry.Complete(boost::system::error_code());
    return;
  }
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CUdpConnection[%1%]::HandleWrite(): Send failed with Error: %2% %3%, "
                                          L"bytes_transferred=%4%") %
                               GetConnectionID() % error.value() % oxhelper::StringToWString(error.message()) % bytes,
                           100);
  }
  // The callbacks hear of the failure once: the carrier keeps its batch and
  // does not wait for a completion that would never come.
  entry.Complete(error);
  // Closing waits until no other send is in flight. The queue is moved aside before the close, so
  // its buffers are still there for CollectUnacknowledgedBuffers.
  if (m_bytesInFlight == 0 && !IConnection::IsClosing()) {
    ClearSendQueueWithError(error);
    CloseInternal(false);
  }
}

void CUdpConnection::SendUdpControlCommand(const oxhelper::CCommand& command) {
  // The caller's command may be gone when the posted function runs, so it works on a copy.
  auto copy = std::make_shared<oxhelper::CCommand>(command);
  boost::asio::post(GetStrand(), [self = std::static_pointer_cast<CUdpConnection>(shared_from_this()), copy]() {
    if (!self->m_bufferFactory) return;
    std::shared_ptr<IUdpCmdBuffer> buffer = self->m_bufferFactory->CreateCmdBuffer(*copy);
    if (!buffer) return;  // the frame writer logged why
    // The flag has to be set before the buffer is queued, because PushSendBuffer decides by it
    // whether to assign a packet number.
    buffer->SetBypass(true);
    self->SendControlBuffer(buffer);
  });
}

void CUdpConnection::SendPreparedControlBuffer(std::shared_ptr<IUdpCmdBuffer> buffer) {
  if (!buffer) return;
  // A datagram sent again keeps its number: it goes outside flow control.
  buffer->SetBypass(true);
  SendControlBuffer(buffer);
}

void CUdpConnection::SendControlBuffer(const std::shared_ptr<IUdpCmdBuffer>& buffer) {
  // The handler list is empty: nobody waits for a control datagram to complete.
  SendDataAsio(std::static_pointer_cast<ICmdBuffer>(buffer), std::vector<SendHandler>());
}

// ---- receiving ----

void CUdpConnection::StartReadInternal() {
  // One read runs at a time. A connection without a socket or a buffer factory cannot read yet, so
  // the call has no effect and has to be repeated once both exist.
  if (IsReading() || IConnection::IsClosing() || !m_socket || !m_bufferFactory) return;
  SetReading(true);
  std::shared_ptr<IUdpCmdBuffer> buffer = m_bufferFactory->CreateReceiveBuffer();
  auto sender = std::make_shared<Endpoint>();
  // The handler captures the buffer and the sender, because the socket writes into both until the
  // read completes.
  m_socket->ReceiveFrom(*buffer, *sender,
                        [self = std::static_pointer_cast<CUdpConnection>(shared_from_this()), buffer, sender](
                            const boost::system::error_code& error, std::size_t bytes) {
                          boost::asio::post(self->GetStrand(), [self, buffer, sender, error, bytes]() {
                            // The sender is stored before HandleRead because IsFromPartner
                            // compares it while the datagram is handled.
                            self->m_datagramSender = *sender;
                            self->HandleRead(error, bytes, buffer);
                          });
                        });
}

// Takes in a datagram that was received outside this connection's own read; from the strand on it
// follows the same path, including the partner check.
void CUdpConnection::DeliverDatagram(const boost::system::error_code& error, std::size_t bytes,
                                     const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& sender) {
  Dispatch([error, bytes, buffer, sender](IConnection& base) {
    auto& self = static_cast<CUdpConnection&>(base);
    self.m_datagramSender = sender;
    self.HandleRead(error, bytes, buffer);
  });
}

// The connection number has to match in any case. The sender's address is compared only after
// ApplyRemoteEndpoint has run, since before that the partner's endpoint is not settled.
bool CUdpConnection::IsFromPartner(const IUdpCmdBuffer& datagram) const {
  if (!datagram.HasConnectionNumber(m_partnerConnectionNumber.load())) return false;
  // Once the partner's endpoint is known, nobody else speaks for it.
  return !m_remoteApplied || !m_socket || m_datagramSender == m_socket->RemoteEndpoint();
}

void CUdpConnection::HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) {
  std::shared_ptr<IUdpCmdBuffer> datagram = std::dynamic_pointer_cast<IUdpCmdBuffer>(readBuffer);
  if (datagram && !IsFromPartner(*datagram)) {
    // A datagram from elsewhere is only counted: it neither lengthens nor resets the run of
    // undecodable ones, so strangers cannot influence that decision.
    m_statistics->Count(UdpStatistics::WrongConnectionNumber);
  } else if (datagram && m_outstanding >= kMaxOutstandingDatagrams &&
             !UdpConnectionIsControlType(datagram->GetCCmdType())) {
    // The session has not taken what it was given: the data is left unread
    // and unacknowledged, and the sender sends it again.
  } else if (datagram) {
    // The flag describes the current datagram only, so it is cleared before the transmission
    // control can report through CountUndecodableDatagram.
    m_undecodableNow = false;
    std::shared_ptr<IUdpCmdBuffer> deliverable = m_transmission->Receive(std::move(datagram));
    const std::shared_ptr<ICarrier> carrier = GetParentCarrier();
    const std::shared_ptr<IConnection> self = shared_from_this();
    bool handed = false;
    // One arrival can release several held datagrams: when 5 fills a gap, 6 and 7 may follow in
    // the same pass.
    while (deliverable) {
      if (carrier) {
        // The count goes up before the call, because the carrier may consume the datagram, and so
        // lower the count, before ReceiveData returns.
        ++m_outstanding;
        handed = true;
        carrier->ReceiveData(deliverable, self);
      }
      deliverable = m_transmission->NextDeliverable();
    }
    // A datagram handed on is judged at its ReadConsumed (the carrier reports
    // a wrong magic code before it).
    if (m_undecodableNow || !handed) RecordReadOutcome(m_undecodableNow);
  }
  // The next read starts whatever became of this datagram; a dropped one must not end reception.
  if (!IConnection::IsClosing()) StartReadInternal();
}

// Balances the increment made in HandleReadInternal. The exchange clears the wrong-magic report,
// so it is charged to one datagram only.
void CUdpConnection::OnReadConsumed() {
  if (m_outstanding > 0) --m_outstanding;
  RecordReadOutcome(std::exchange(m_wrongMagicReported, false));
}

void CUdpConnection::CountUndecodableDatagram() { m_undecodableNow = true; }

// The report only sets a flag; the verdict falls in OnReadConsumed, so a datagram is not judged
// twice.
void CUdpConnection::ReportWrongMagicCode() {
  Dispatch([](IConnection& base) {
    auto& self = static_cast<CUdpConnection&>(base);
    self.m_statistics->Count(UdpStatistics::InvalidPacket);
    self.m_wrongMagicReported = true;
  });
}

// Only an unbroken run counts: a single readable datagram sets it back to 0. The datagram that
// brings the run to kUndecodableRunLimit closes the connection, unless it is closing already.
void CUdpConnection::RecordReadOutcome(bool undecodable) {
  if (!undecodable) {
    m_undecodableRun = 0;
    return;
  }
  if (++m_undecodableRun < kUndecodableRunLimit || IConnection::IsClosing()) return;
  // The flag is set ahead of the close, so code that runs during the close already sees that the
  // path was lost.
  m_heartbeatLost.store(true);
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"UdpConnection[%1%]: %2% undecodable datagrams in a row, closing") %
                               GetConnectionID() % kUndecodableRunLimit,
                           200);
  }
  CloseInternal(false);
}

void CUdpConnection::EndUdpPath() {
  // Called on the strand by the loss control, which logged why.
  m_heartbeatLost.store(true);
  if (!IConnection::IsClosing()) CloseInternal(false);
}

// Asio reports operation_aborted for a cancelled read, such as one ended by closing the socket, so
// that case is neither logged nor counted as a receive failure.
void CUdpConnection::HandleReadError(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) {
    Close(true);
    return;
  }
  if (oxhelper::GetLogLevel() <= 300) {
    const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
    oxhelper::LogFormatted(boost::wformat(L"CUdpConnection[%1%]::HandleReadError(): Error occured.  RemoteSession %2% "
                                          L"(ClientID: %3%) IP: %4%, Error: %5%") %
                               GetConnectionID() % (session ? session->GetID() : 0) %
                               (session ? session->GetClientID() : 0) %
                               oxhelper::StringToWString(GetRemoteAddress().to_string()) %
                               oxhelper::StringToWString(error.message()),
                           300);
  }
  m_statistics->Count(UdpStatistics::ReceiveFailed);
  Close(false);
}

// ---- life cycle ----

void CUdpConnection::CloseSocketHelper() {
  if (m_socket) m_socket->Shutdown(GetConnectionID());
}

// A missing carrier is accepted; only one that is present and of another type is refused.
bool CUdpConnection::CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) {
  if (!carrier || carrier->GetType() == ICarrier::Type_Udp) return true;
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(boost::wformat(L"CUdpConnection[%1%]::CheckCarrierType(): Wrong type %2%") %
                               GetConnectionID() % carrier->GetType(),
                           400);
  }
  return false;
}

void CUdpConnection::OnClosed() {
  // The local shared pointer keeps the consideration alive during Stop, even if it is replaced
  // meanwhile.
  if (const std::shared_ptr<UdpFirewallConsideration> firewall = GetFirewallConsideration()) firewall->Stop();
  m_transmission->Stop();
}

// The pointer is exchanged atomically, so other threads may set it while the strand reads it.
// Every access has to go through this pair of methods, and a null value is allowed.
void CUdpConnection::SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration) {
  std::atomic_store(&m_firewall, std::move(consideration));
}

std::shared_ptr<UdpFirewallConsideration> CUdpConnection::GetFirewallConsideration() const {
  return std::atomic_load(&m_firewall);
}

// ---- transmission control ----

void CUdpConnection::InitTransmissionControl() {
  // The connection owns the transmission control, which keeps these callbacks. A shared pointer in
  // them would form a cycle, and neither object would ever be freed.
  std::weak_ptr<CUdpConnection> weak = std::static_pointer_cast<CUdpConnection>(shared_from_this());
  m_transmission->SetCanSendCallback([weak]() {
    if (std::shared_ptr<CUdpConnection> self = weak.lock()) {
      // Writing starts from the strand and not from inside the callback; the state is tested there
      // because it may have changed by the time the function runs.
      boost::asio::post(self->GetStrand(), [self]() {
        if (!self->IsWriting() && !self->IConnection::IsClosing()) self->StartWrite();
      });
    }
  });
  m_transmission->SetMetricsCallback([weak](const NetworkMetrics& metrics) {
    if (std::shared_ptr<CUdpConnection> self = weak.lock()) self->PublishMetrics(metrics);
  });
  m_transmission->Start();
}

// Metrics need both a carrier and a session; while either is missing they are dropped.
void CUdpConnection::PublishMetrics(const NetworkMetrics& metrics) {
  const std::shared_ptr<Carrier> carrier = std::dynamic_pointer_cast<Carrier>(GetParentCarrier());
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (carrier && session) session->PublishNetworkMetrics(metrics, carrier->GetCarrierType());
}

// Callbacks installed by InitTransmissionControl stay with the replaced object, so that method has
// to run after this one. Version 1 is passed on as 1, any other value, such as 2, as 0.
void CUdpConnection::SwitchTransmissionControl(std::uint32_t version) {
  m_bufferFactory = UdpCmdBufferFactoryPlc::Create(m_statistics);
  // The control refers back to the connection weakly, since the connection owns it.
  std::weak_ptr<IUdpControlChannel> channel = std::static_pointer_cast<CUdpConnection>(shared_from_this());
  m_transmission = std::make_shared<UdpTransmissionControl>(version == 1 ? 1u : 0u, channel, m_statistics,
                                                            GetStrand(), m_timers);
}

// Disabling the heartbeat works only before this call, because the flag is read once at the start.
void CUdpConnection::StartHeartbeat() {
  if (m_heartbeatDisabled.load()) return;
  std::weak_ptr<CUdpConnection> weak = std::static_pointer_cast<CUdpConnection>(shared_from_this());
  m_transmission->StartHeartbeat(
      [weak]() {
        if (std::shared_ptr<CUdpConnection> self = weak.lock()) {
          self->SendUdpControlCommand(oxhelper::CCommand(UdpTransmissionControl::kCmdHeartbeat));
        }
      },
      [weak]() {
        if (std::shared_ptr<CUdpConnection> self = weak.lock()) {
          // The loss is handled on the strand, because closing touches state that is used there.
          boost::asio::post(self->GetStrand(), [self]() { self->OnHeartbeatLost(); });
        }
      });
}

void CUdpConnection::OnHeartbeatLost() {
  m_heartbeatLost.store(true);
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"UdpConnection[%1%]: Lost Heartbeat") % GetConnectionID(), 200);
  }
  CloseInternal(false);
}

// Runs on the strand, so the queues cannot change during the walk. The collector gets the
// transmission control's datagrams first, then the waiting queue and last the buffers set aside by
// a stop or a failed send; the handler is called on the strand too.
void CUdpConnection::CollectUnacknowledgedBuffers(CollectHandler handler) {
  boost::asio::post(GetStrand(), [self = std::static_pointer_cast<CUdpConnection>(shared_from_this()),
                                  handler = std::move(handler)]() {
    auto collector = std::make_shared<UnacknowledgedBufferCollector>();
    collector->SetHighestSentPacketNumber(self->m_transmission->GetFlowControl()->GetHighestSentPacketNumber());
    self->m_transmission->Collect(*collector);
    collector->AddQueue(self->m_sendQueue);
    collector->AddQueue(self->m_unsent);
    if (handler) handler(collector);
  });
}

std::uint16_t CUdpConnection::ApplyRemoteEndpoint() {
  if (!m_socket) return 0;
  const Endpoint endpoint = m_socket->RemoteEndpoint();
  SetRemoteAddress(endpoint.address());
  SetRemotePort(endpoint.port());
  // From here on IsFromPartner accepts only datagrams sent from the socket's remote endpoint.
  m_remoteApplied = true;
  return endpoint.port();
}

// The value only grows and ends at kMaxPayload; a smaller n changes nothing. A failed exchange
// reloads the current value, so the loop stops when another thread has already stored as much or
// more.
void CUdpConnection::RaiseMaxPayload(std::uint16_t n) {
  std::uint16_t current = m_maxPayload.load();
  const std::uint16_t wanted = std::min<std::uint16_t>(std::max(current, n), kMaxPayload);
  while (wanted > current && !m_maxPayload.compare_exchange_weak(current, wanted)) {
  }
}

void CUdpConnection::CountStatistic(int index) { m_statistics->Count(index); }

}  // namespace oxasiolib
