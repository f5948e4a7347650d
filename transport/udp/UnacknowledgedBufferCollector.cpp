#include "transport/udp/UnacknowledgedBufferCollector.h"

#include "transport/connection/IConnection.h"
#include "transport/udp/UdpSendQueue.h"

#include <limits>
#include <utility>

namespace oxasiolib {
namespace {

// The connection gave the datagram its packet number (0 is none given yet).
bool UnacknowledgedBufferCollectorIsNumbered(const IUdpCmdBuffer& buffer) {
  return buffer.GetPacketNumber().IsValid() && buffer.GetPacketNumber().GetValue() != 0;
}

}  // namespace

// The collector holds whatever the path had: its bound is the flow control's
// cache and the carrier's lists, not this cache's capacity.
UnacknowledgedBufferCollector::UnacknowledgedBufferCollector() : m_cache(std::numeric_limits<std::uint32_t>::max()) {}

UnacknowledgedBufferCollector::~UnacknowledgedBufferCollector() = default;

void UnacknowledgedBufferCollector::AddUnacknowledged(const UdpPacketNumber& n, Buffer buffer) {
  if (!buffer || !(buffer->GetPacketNumber() == n)) return;
  Hold(std::move(buffer));
}

void UnacknowledgedBufferCollector::SetAcknowledgementNumber(const UdpPacketNumber& n) { m_ackNumber = n; }

void UnacknowledgedBufferCollector::SetHighestSentPacketNumber(const UdpPacketNumber& n) { m_highestSent = n; }

void UnacknowledgedBufferCollector::AddQueue(const UdpSendQueue& queue) {
  for (const SendCompletion& entry : queue.GetNumbered()) {
    const Buffer buffer = std::dynamic_pointer_cast<IUdpCmdBuffer>(entry.buffer);
    if (!buffer || !buffer->NeedsSendCache()) continue;
    // An entry not yet given its number (0) gets a fresh one.
    if (UnacknowledgedBufferCollectorIsNumbered(*buffer)) {
      Hold(buffer);
    } else {
      HoldFresh(buffer);
    }
  }
}

void UnacknowledgedBufferCollector::AddList(const std::deque<Buffer>& buffers) {
  for (const Buffer& buffer : buffers) {
    if (!buffer || !IsFlushedType(buffer->GetCCmdType()) || m_heldBuffers.count(buffer.get()) != 0) continue;
    if (UnacknowledgedBufferCollectorIsNumbered(*buffer)) continue;
    HoldFresh(buffer);
  }
}

std::vector<oxhelper::CCommand> UnacknowledgedBufferCollector::TakeFlushCommands() const {
  return m_cache.MakeFlushCommands();
}

void UnacknowledgedBufferCollector::TakeHandlers(std::vector<CompletionHandler>& sent,
                                                 std::vector<CompletionHandler>& acknowledged) const {
  m_cache.CollectHandlers(sent, acknowledged);
}

bool UnacknowledgedBufferCollector::IsFlushedType(std::uint16_t type) {
  return type == 107 || type == 112 || type == 116 || type == 118 || type == 119;
}

void UnacknowledgedBufferCollector::Hold(Buffer buffer) {
  m_heldBuffers.insert(buffer.get());
  m_cache.Add(std::move(buffer));
}

void UnacknowledgedBufferCollector::HoldFresh(const Buffer& buffer) {
  UdpPacketNumber next = m_cache.GetLastPacketNumber();
  if (!next.IsValid() || (m_highestSent.IsValid() && !next.IsGreaterThan(m_highestSent))) next = m_highestSent;
  ++next;
  buffer->SetPacketNumber(next);
  // A buffer without a packet number field (legacy) cannot be flushed:
  // holding it under another number would replace a held datagram.
  if (!buffer->GetPacketNumber().IsValid() || !(buffer->GetPacketNumber() == next)) return;
  Hold(buffer);
}

}  // namespace oxasiolib
