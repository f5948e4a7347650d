/*
 * Keeps sent datagrams in packet number order until they are acknowledged, and packs the remaining
 * ones into flush commands when another carrier takes over. Add and ReleaseUpTo keep m_heldBytes
 * equal to the sum of the held payload sizes. That size is read from the buffer again on release,
 * so a payload must not change its length while it is held.
 */
#include "transport/udp/CUDPSendCache.h"

#include "platform/LittleEndian.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace oxasiolib {

CUDPSendCacheException::CUDPSendCacheException() : oxhelper::CException(kCode) {}

CUDPSendCacheException::~CUDPSendCacheException() = default;

CUDPSendCache::CUDPSendCache(std::uint32_t capacity) : m_capacity(capacity) {}

std::uint32_t CUDPSendCache::PayloadSize(const IUdpCmdBuffer& buffer) {
  return static_cast<std::uint32_t>(buffer.GetStreamBuf().size());
}

void CUDPSendCache::Add(Buffer buffer) {
  if (!buffer) return;
  const std::uint32_t size = PayloadSize(*buffer);
  // A new number creates an empty slot; a filled one means replacement, and the old payload leaves
  // the sum first.
  Buffer& slot = m_held[buffer->GetPacketNumber()];
  if (slot) m_heldBytes -= PayloadSize(*slot);
  slot = std::move(buffer);
  m_heldBytes += size;
}

CUDPSendCache::Buffer CUDPSendCache::Get(const UdpPacketNumber& n) const {
  const auto it = m_held.find(n);
  if (it == m_held.end()) throw CUDPSendCacheException();
  return it->second;
}

// With a capacity of 1000 and 1200 bytes held, releasing 300 leaves 900 and returns true; a
// further release returns false, since the cache was no longer over.
bool CUDPSendCache::ReleaseUpTo(const UdpPacketNumber& n) {
  const bool wasOver = IsOverCapacity();
  std::vector<CompletionHandler> acknowledged;
  auto it = m_held.begin();
  while (it != m_held.end() && !it->first.IsGreaterThan(n)) {
    if (it->second->GetAcknowledgedHandler()) acknowledged.push_back(it->second->GetAcknowledgedHandler());
    m_heldBytes -= PayloadSize(*it->second);
    it = m_held.erase(it);
  }
  m_justFreed = wasOver && !IsOverCapacity();
  // A handler may send again (and so add to this cache): it runs after the walk.
  for (const CompletionHandler& handler : acknowledged) handler(boost::system::error_code());
  return m_justFreed;
}

UdpPacketNumber CUDPSendCache::GetLastPacketNumber() const {
  return m_held.empty() ? UdpPacketNumber::None() : m_held.rbegin()->first;
}

UdpPacketNumber CUDPSendCache::GetFirstPacketNumber() const {
  return m_held.empty() ? UdpPacketNumber::None() : m_held.begin()->first;
}

// The just-freed flag is not taken over: it starts as false in the copy.
std::shared_ptr<CUDPSendCache> CUDPSendCache::Copy() const {
  auto copy = std::make_shared<CUDPSendCache>(m_capacity);
  copy->m_held = m_held;
  copy->m_heldBytes = m_heldBytes;
  return copy;
}

// Handlers are appended to the caller's lists and also stay in their buffers, so calling them is
// left to the caller.
void CUDPSendCache::CollectHandlers(std::vector<CompletionHandler>& sent,
                                    std::vector<CompletionHandler>& acknowledged) const {
  for (const auto& [number, buffer] : m_held) {
    if (buffer->GetSentHandler()) sent.push_back(buffer->GetSentHandler());
    if (buffer->GetAcknowledgedHandler()) acknowledged.push_back(buffer->GetAcknowledgedHandler());
  }
}

std::vector<oxhelper::CCommand> CUDPSendCache::MakeFlushCommands() const {
  std::vector<oxhelper::CCommand> commands;
  auto it = m_held.begin();
  while (it != m_held.end()) {
    // The datagrams of this command: [it, end).
    std::uint32_t serialized = 0;
    auto end = it;
    // The first datagram is taken without a size test, so the loop always advances. Payloads of
    // 20000, 12000 and 1000 bytes give 20004 + 12004 = 32008; another 1004 would exceed 32756, so
    // the third opens a new command.
    do {
      serialized += 4 + PayloadSize(*end->second);
      ++end;
    } while (end != m_held.end() && serialized + 4 + PayloadSize(*end->second) <= kMaxFlushSerializedSize);
    const std::uint32_t count = static_cast<std::uint32_t>(std::distance(it, end));
    std::vector<std::uint8_t> data(kFlushHeaderSize + serialized, 0);
    oxplatform::PutUInt16LE(data.data(), static_cast<std::uint16_t>(kFlushHeaderSize));
    oxplatform::PutUInt16LE(data.data() + 2, static_cast<std::uint16_t>(serialized));
    oxplatform::PutUInt32LE(data.data() + 4, count);
    data[8] = end == m_held.end() ? 1 : 0;
    std::uint8_t* numbers = data.data() + kFlushHeaderSize;
    // The serialized size counts 4 bytes per number, so the numbers and the payloads fill the rest
    // of the data exactly.
    std::uint8_t* payloads = numbers + 4 * count;
    for (auto d = it; d != end; ++d) {
      oxplatform::PutUInt32LE(numbers, d->first.GetValue());
      numbers += 4;
      const auto bytes = d->second->GetStreamBuf().data();
      // An empty payload may have a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (bytes.size() != 0) std::memcpy(payloads, bytes.data(), bytes.size());
      payloads += bytes.size();
    }
    commands.emplace_back(kCmdFlushSendBuffer, data.data(), static_cast<std::uint32_t>(data.size()));
    it = end;
  }
  return commands;
}

}  // namespace oxasiolib
