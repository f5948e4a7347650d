/*
 * Holds the payload as the window [m_begin, m_end) of one growable array: Prepare makes room
 * behind it, Commit extends it over received bytes and Consume shortens it from the front. Prepare
 * may move the bytes, so pointers and ranges handed out earlier hold only until the next call.
 */
#include "transport/buffers/CmdBufferImpl.h"

#include <algorithm>
#include <cstring>

namespace oxasiolib {

CmdBufferImpl::CmdBufferImpl() = default;

CmdBufferImpl::CmdBufferImpl(std::size_t reserve) {
  if (reserve == 0) return;
  m_bytes.reset(new std::uint8_t[reserve]);
  m_capacity = reserve;
}

CmdBufferImpl::CmdBufferImpl(const std::uint8_t* data, std::size_t length) : CmdBufferImpl(data ? length : 0) {
  if (m_capacity == 0) return;
  std::memcpy(m_bytes.get(), data, length);
  m_end = length;
}

CmdBufferImpl::~CmdBufferImpl() = default;

std::uint8_t* CmdBufferImpl::Prepare(std::size_t n) {
  const std::size_t held = m_end - m_begin;
  if (m_capacity - m_end < n) {
    // With capacity 100, payload [60, 90) and n 40, the 30 held bytes move to the front. With
    // payload [30, 90) the 60 held bytes exceed half, so an array of max(100, 150) = 150 is made
    // instead.
    if (m_capacity - held >= n && held <= m_capacity / 2) {
      // Room enough once the payload moves to the front.
      std::memmove(m_bytes.get(), m_bytes.get() + m_begin, held);
    } else {
      const std::size_t capacity = std::max(held + n, m_capacity + m_capacity / 2);
      std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
      if (held != 0) std::memcpy(bytes.get(), m_bytes.get() + m_begin, held);
      m_bytes = std::move(bytes);
      m_capacity = capacity;
    }
    m_begin = 0;
    m_end = held;
  }
  m_prepared = n;
  return m_bytes.get() + m_end;
}

MutableByteRanges CmdBufferImpl::PrepareBuffers(std::size_t n) {
  MutableByteRanges ranges{};
  std::uint8_t* room = Prepare(n);
  ranges[0] = boost::asio::mutable_buffer(room, n);
  return ranges;
}

ConstByteRanges CmdBufferImpl::GetDataBuffers() const {
  ConstByteRanges ranges{};
  if (m_end != m_begin) ranges[0] = boost::asio::const_buffer(m_bytes.get() + m_begin, m_end - m_begin);
  return ranges;
}

void CmdBufferImpl::Commit(std::size_t n) {
  // What lies beyond the prepared room was never received.
  const std::size_t committed = std::min(n, m_prepared);
  m_end += committed;
  m_prepared -= committed;
}

void CmdBufferImpl::Consume(std::size_t n) {
  m_begin += std::min(n, m_end - m_begin);
  // Offsets stay while prepared room is outstanding, since that room was handed out at m_end.
  if (m_begin == m_end && m_prepared == 0) m_begin = m_end = 0;  // empty: start over at the front
}

std::size_t CmdBufferImpl::GetTotalSize() const { return m_end - m_begin; }

}  // namespace oxasiolib
