/*
 * Sorts each pushed entry into one of three lists by its datagram's flags and pops them by
 * precedence, keeping a running byte total that holds only while a queued buffer's size stays
 * unchanged.
 */
#include "transport/udp/UdpSendQueue.h"

#include "transport/buffers/ICmdBuffer.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <utility>

namespace oxasiolib {

std::size_t UdpSendQueue::SizeOf(const SendCompletion& entry) {
  return entry.buffer ? entry.buffer->GetTotalSize() : 0;
}

void UdpSendQueue::Push(SendCompletion entry) {
  // Measured before the moves below, which may leave entry without its buffer.
  m_bytes += SizeOf(entry);
  const auto* datagram = dynamic_cast<const IUdpCmdBuffer*>(entry.buffer.get());
  if (datagram != nullptr && datagram->IsBypass()) {
    m_bypass.push_back(std::move(entry));
  } else if (datagram != nullptr && datagram->IsUnnumbered()) {
    m_unnumbered.push_back(std::move(entry));
  } else {
    m_numbered.push_back(std::move(entry));
  }
}

SendCompletion UdpSendQueue::Pop() {
  // With all three lists empty this falls through to the numbered one, so the single check below
  // covers the whole queue.
  std::deque<SendCompletion>* list = !m_bypass.empty() ? &m_bypass : !m_unnumbered.empty() ? &m_unnumbered : &m_numbered;
  if (list->empty()) return SendCompletion();
  SendCompletion entry = std::move(list->front());
  list->pop_front();
  m_bytes -= SizeOf(entry);
  return entry;
}

}  // namespace oxasiolib
