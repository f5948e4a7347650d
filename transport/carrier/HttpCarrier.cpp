/*
 * Sends a session's batches through the HTTP tunnel in one of two ways, chosen by the session's
 * direction. An outgoing session writes straight to its first connection; otherwise SendRawData
 * copies the batch into a queue, which TakeGETSendData drains in pieces, handing an entry's
 * completions to the caller that takes its last byte. ClearCallbacks fails what is still queued.
 * The queue, the packet numbers and the last GET answer each have a mutex of their own, and no
 * completion is run here while one is held.
 */
#include "transport/carrier/HttpCarrier.h"

#include "core/runtime/Logging.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CHttpConnectionOutgoing.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/ConnectionContainerHttp.h"
#include "transport/connection/IConnection.h"
#include "transport/connection/IHttpGetConnection.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {
namespace {

// Two past the unknown-type gauge, Type_Http being 2: the per-type gauges have to follow it in the
// order of the transport types.
constexpr std::uint32_t kHttpCarrierGauge =
    static_cast<std::uint32_t>(AsioGauge::RemoteSessionTypeUnknown) + static_cast<std::uint32_t>(ICarrier::Type_Http);

// Makes the container that the base constructor takes as an argument, so it works from its
// parameters and touches no member. A null session gives the id 0.
std::shared_ptr<ConnectionContainerHttp> MakeContainer(const std::shared_ptr<IRemoteSession>& session,
                                                       HttpCarrier::Strand& strand,
                                                       const oxhelper::DeadlineTimerFactory& timers) {
  return std::make_shared<ConnectionContainerHttp>(session ? session->GetID() : 0,
                                                   strand.get_inner_executor().context(), timers);
}

void FailAll(std::vector<SendHandler>& handlers, const boost::system::error_code& error) {
  for (SendHandler& handler : handlers) {
    if (handler) handler(error);
  }
}

}  // namespace

// Session and strand are copied to the base, not moved: MakeContainer reads both in the same
// argument list, whose evaluation order is not fixed.
HttpCarrier::HttpCarrier(std::shared_ptr<IRemoteSession> session, Strand strand,
                         const oxhelper::DeadlineTimerFactory& timers)
    : TcpCarrierBase(session, strand, MakeContainer(session, strand, timers), timers),
      m_httpConnections(std::static_pointer_cast<ConnectionContainerHttp>(GetConnectionContainer())) {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->IncrementGauge(kHttpCarrierGauge);
}

HttpCarrier::~HttpCarrier() {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->DecrementGauge(kHttpCarrierGauge);
}

bool HttpCarrier::IsOutgoing() const {
  return GetRemoteSession()->GetDirection() == IRemoteSession::Direction_Outgoing;
}

// With no connection, or one of another class, the cast gives null and the answer is plain Http.
int HttpCarrier::GetTransportKind() const {
  auto client = std::dynamic_pointer_cast<CHttpConnectionOutgoing>(GetFirstConnection());
  const bool fast = client && client->GetType() == IConnection::Type_HttpOut && client->IsHttpFastEstablished();
  return static_cast<int>(fast ? oxhelper::CarrierTransport::HttpFast : oxhelper::CarrierTransport::Http);
}

bool HttpCarrier::StartRead() {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (session->GetDirection() != IRemoteSession::Direction_Outgoing && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"HttpCarrier[%1%]::StartRead: connection direction is %2%") %
                               session->GetID() % session->GetDirection(),
                           300);
  }
  // More than one connection is logged but not refused; only the first is told to read.
  const std::size_t count = GetConnectionCount();
  if (count > 1 && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"HttpCarrier[%1%]::StartRead: %2% connections") % session->GetID() % count,
                           300);
  }
  std::shared_ptr<IConnection> connection = GetFirstConnection();
  if (!connection) return false;
  connection->StartRead();
  return true;
}

void HttpCarrier::ReceiveKeepAliveBeep() {
  // Were both sides to answer, each beep would bring forth another without end.
  if (IsOutgoing()) SendCmd(oxhelper::CCommand(kCmdKeepAliveBeep), SendHandler(), SendHandler());
}

// The result says whether a write is now running, not whether the batch was accepted: a batch
// queued for a GET also returns false.
bool HttpCarrier::SendRawData(const std::shared_ptr<ICmdBuffer>& buffer, std::size_t count,
                              const std::vector<SendHandler>& handlers) {
  if (IsOutgoing()) {
    std::shared_ptr<IConnection> connection = GetFirstConnection();
    if (!connection) {
      // The batch has not been moved yet, so it is still in the send queue when the carrier is
      // told to end.
      EndCarrier(true, nullptr);
      return false;
    }
    MoveSendQueueToCurrentSendQueue(count);
    // Counted before the send starts, so that no completion can subtract bytes that were not added
    // yet.
    GetCongestionControl().BytesToSend(static_cast<std::uint32_t>(buffer->GetTotalSize()));
    connection->SendData(buffer, handlers);
    return true;
  }
  // The session's current router carrier decides, not this object. A null pointer also fails the
  // cast, so one test covers no carrier and a carrier of another class.
  const std::shared_ptr<ICarrier> router = GetRemoteSession()->GetCarrierByRole(
      static_cast<int>(oxhelper::CarrierType::Router));
  const auto* routerCarrier = dynamic_cast<const Carrier*>(router.get());
  if (!routerCarrier || routerCarrier->IsEnding()) {
    // The batch leaves the send queue with its failure: left there, it would
    // be taken for the next write at once, again and again.
    MoveSendQueueToCurrentSendQueue(count);
    std::vector<SendHandler> failed = handlers;
    FailAll(failed, MakeAsioLibError(AsioLib_RemoteSessionEnding));
    return false;
  }
  const std::size_t size = buffer->GetTotalSize();
  GetCongestionControl().BytesToSend(static_cast<std::uint32_t>(size));
  // The batch leaves the send queue before its bytes are queued for a GET, because queueing can
  // wake a connection that takes them, or reach the limit, before it returns.
  MoveSendQueueToCurrentSendQueue(count);
  // The one copy: the bytes of the write, gathered from the buffer's ranges.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  for (const boost::asio::const_buffer& range : buffer->GetDataBuffers()) {
    const auto* data = static_cast<const std::uint8_t*>(range.data());
    bytes.insert(bytes.end(), data, data + range.size());
  }
  QueueGETSendData(bytes.data(), bytes.size(), handlers);
  // No write runs on this side: a GET takes the bytes when it comes.
  return false;
}

void HttpCarrier::QueueGETSendData(const std::uint8_t* bytes, std::size_t length,
                                   std::vector<SendHandler> completions) {
  GETSendEntry entry;
  entry.bytes = std::make_shared<std::vector<std::uint8_t>>(bytes, bytes + length);
  entry.completions = std::move(completions);
  std::size_t queuedBytes = 0;
  std::size_t queuedEntries = 0;
  {
    // The figures are copied out under the lock, while the limit check and the wake-up run after
    // its release: both can lead to TakeGETSendData or ClearCallbacks, which lock the same
    // non-recursive mutex.
    std::lock_guard lock(m_getSendMutex);
    m_getSendBuffer.push_back(std::move(entry));
    m_getSendBytes += length;
    queuedBytes = m_getSendBytes;
    queuedEntries = m_getSendBuffer.size();
  }
  // Tested after the push, so the entry that crosses the limit is already in the queue and fails
  // with the others when ClearCallbacks empties it. A total exactly at the limit still passes.
  if (queuedBytes > kQueueLimitBytes) {
    // The peer stopped polling: what only its GETs drain must not grow without bound.
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"HttpCarrier[%1%]::QueueGETSendData(): GETSendBuffer limit reached, "
                                            L"%2% Bytes in %3% entries") %
                                 GetRemoteSession()->GetID() % queuedBytes % queuedEntries,
                             100);
    }
    OnQueueLimitReached();
    return;
  }
  // With no GET waiting, the bytes stay queued until a later TakeGETSendData.
  if (std::shared_ptr<IHttpGetConnection> waiting = m_httpConnections->FindWaitingGetConnection()) {
    waiting->SendWaitingGETData(false);
  }
}

// Entries may be split across calls. With entries of 300 and 500 bytes and a limit of 400, the
// first call takes 300 + 100 and returns the first entry's completions; the second entry keeps
// position 100, and the next call takes its other 400 bytes with its completions.
std::size_t HttpCarrier::TakeGETSendData(std::vector<std::uint8_t>& out, std::size_t limit,
                                         std::vector<SendHandler>& completions) {
  std::size_t total = 0;
  std::lock_guard lock(m_getSendMutex);
  while (total < limit && !m_getSendBuffer.empty()) {
    GETSendEntry& entry = m_getSendBuffer.front();
    const std::size_t left = entry.bytes->size() - entry.position;
    const std::size_t n = std::min(limit - total, left);
    const auto first = entry.bytes->begin() + static_cast<std::ptrdiff_t>(entry.position);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n));
    entry.position += n;
    total += n;
    m_getSendBytes -= n;
    // An entry without bytes has n = 0 and is popped in the same pass, so it cannot stall the
    // loop.
    if (entry.position == entry.bytes->size()) {
      for (SendHandler& completion : entry.completions) completions.push_back(std::move(completion));
      m_getSendBuffer.pop_front();
    }
  }
  return total;
}

std::size_t HttpCarrier::GetGETSendBufferBytes() const {
  std::lock_guard lock(m_getSendMutex);
  return m_getSendBytes;
}

std::size_t HttpCarrier::GetGETSendBufferCount() const {
  std::lock_guard lock(m_getSendMutex);
  return m_getSendBuffer.size();
}

void HttpCarrier::ClearCallbacks() {
  std::deque<GETSendEntry> moved;
  {
    // Swapping under the lock keeps the queue and its byte count in step, and lets the handlers
    // run unlocked, so that one which queues again does not deadlock.
    std::lock_guard lock(m_getSendMutex);
    moved.swap(m_getSendBuffer);
    m_getSendBytes = 0;
  }
  const boost::system::error_code error = MakeAsioLibError(AsioLib_RemoteSessionEnding);
  for (GETSendEntry& entry : moved) FailAll(entry.completions, error);
  // Not zero only when something was queued after the swap.
  const std::size_t left = GetGETSendBufferCount();
  if (left != 0 && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"CRemoteSessionHttp[%1%]::ClearCallbacks(): GETSendBuffer not empty, "
                                          L"size=%2%") %
                               GetRemoteSession()->GetID() % left,
                           300);
  }
}

void HttpCarrier::SetLastGETData(const std::uint8_t* bytes, std::size_t length) {
  std::lock_guard lock(m_lastGETMutex);
  m_lastGETData.assign(bytes, bytes + length);
}

// Returns a copy, so the caller can go on using the bytes while another thread replaces them.
std::vector<std::uint8_t> HttpCarrier::GetLastGETData() const {
  std::lock_guard lock(m_lastGETMutex);
  return m_lastGETData;
}

// Each accessor locks for itself, so two calls in a row can see values from before and after a
// change. Where values belong together, the Take methods return them from one locked step.
std::int32_t HttpCarrier::GetHttpFastState() const { return ReadShared(m_httpFastState); }
void HttpCarrier::SetHttpFastState(std::int32_t state) { WriteShared(m_httpFastState, state); }
std::uint32_t HttpCarrier::GetLastGETPacketId() const { return ReadShared(m_lastGETPacketId); }
void HttpCarrier::SetLastGETPacketId(std::uint32_t id) { WriteShared(m_lastGETPacketId, id); }
std::uint32_t HttpCarrier::GetLastPOSTPacketId() const { return ReadShared(m_lastPOSTPacketId); }
void HttpCarrier::SetLastPOSTPacketId(std::uint32_t id) { WriteShared(m_lastPOSTPacketId, id); }
std::uint32_t HttpCarrier::GetLastPOSTReceivedBytes() const { return ReadShared(m_lastPOSTReceivedBytes); }
void HttpCarrier::SetLastPOSTReceivedBytes(std::uint32_t bytes) { WriteShared(m_lastPOSTReceivedBytes, bytes); }

// Counting starts from kFirstPacketId, so the first number handed out is 10000001.
std::uint32_t HttpCarrier::NextGETPacketId() {
  std::lock_guard lock(m_sharedMutex);
  return ++m_lastGETPacketId;
}

std::uint32_t HttpCarrier::NextPOSTPacketId() {
  std::lock_guard lock(m_sharedMutex);
  return ++m_lastPOSTPacketId;
}

// With 10000005 as the last number, 10000006 is newer and is recorded; 10000005 is the same and
// 10000004 older, and both leave the last number alone. A gap is accepted too: 10000009 is newer,
// and `last` still shows the caller 10000005.
HttpCarrier::PacketTaken HttpCarrier::TakeGETPacketId(std::uint32_t id) {
  std::lock_guard lock(m_sharedMutex);
  PacketTaken taken;
  taken.last = m_lastGETPacketId;
  taken.order = id > m_lastGETPacketId ? PacketOrder::kNewer : id == m_lastGETPacketId ? PacketOrder::kSame
                                                                                      : PacketOrder::kOlder;
  if (taken.order == PacketOrder::kNewer) m_lastGETPacketId = id;
  return taken;
}

HttpCarrier::PacketTaken HttpCarrier::TakePOSTPacketId(std::uint32_t id, std::uint32_t receivedBytes) {
  std::lock_guard lock(m_sharedMutex);
  PacketTaken taken;
  // The old values are read before they are overwritten. With 700 bytes received of 10000005,
  // taking 10000006 with 200 returns 10000005 and 700, then stores 10000006 and 200. A repeated
  // 10000005 returns the 700 as well, and its `receivedBytes` argument is ignored.
  taken.last = m_lastPOSTPacketId;
  taken.receivedBytes = m_lastPOSTReceivedBytes;
  taken.order = id > m_lastPOSTPacketId ? PacketOrder::kNewer : id == m_lastPOSTPacketId ? PacketOrder::kSame
                                                                                        : PacketOrder::kOlder;
  if (taken.order == PacketOrder::kNewer) {
    m_lastPOSTPacketId = id;
    m_lastPOSTReceivedBytes = receivedBytes;
  }
  return taken;
}

void HttpCarrier::AddLastPOSTReceivedBytes(std::uint32_t bytes) {
  std::lock_guard lock(m_sharedMutex);
  m_lastPOSTReceivedBytes += bytes;
}

void HttpCarrier::AdvanceLastGETPacketId() {
  std::lock_guard lock(m_sharedMutex);
  ++m_lastGETPacketId;
}

}  // namespace oxasiolib
