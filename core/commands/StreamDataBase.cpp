/*
 * A byte queue in one growing array, guarded by m_mutex. Appending makes room and copies behind
 * the stored bytes; reading and skipping move m_readOffset forward instead of shifting data.
 * m_pending counts what a reader can take, and m_held counts further stored bytes that must
 * survive a move but are not readable yet.
 */
#include "core/commands/StreamDataBase.h"

#include <cstring>

namespace oxhelper {

IStreamData::~IStreamData() = default;

StreamDataBase::StreamDataBase()
    : m_buffer(new std::uint8_t[kInitialCapacity]), m_capacity(kInitialCapacity) {}

StreamDataBase::~StreamDataBase() = default;

// The caller holds the mutex. With capacity 100, offset 60 and 30 bytes kept, adding 20 needs 50
// and only moves the data to the front; adding 100 needs 130 and allocates 195. The spare half
// keeps repeated small appends from reallocating each time.
void StreamDataBase::MakeRoom(std::size_t n) {
  const std::size_t kept = m_pending + m_held;
  const std::size_t needed = kept + n;
  if (m_capacity >= m_readOffset + needed) return;
  if (m_capacity >= needed) {
    // The old and new ranges may overlap, which memcpy does not allow.
    if (kept != 0) std::memmove(m_buffer.get(), m_buffer.get() + m_readOffset, kept);
    m_readOffset = 0;
    return;
  }
  const std::size_t capacity = needed + needed / 2;
  std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
  if (kept != 0) std::memcpy(grown.get(), m_buffer.get() + m_readOffset, kept);
  // The old array is replaced only after the copy, so a failed allocation leaves the queue
  // unchanged.
  m_buffer = std::move(grown);
  m_capacity = capacity;
  m_readOffset = 0;
}

// Takes no lock itself, so the caller must hold the mutex. The totals are left as they are.
void StreamDataBase::ClearLocked() {
  m_pending = 0;
  m_held = 0;
  m_readOffset = 0;
}

void StreamDataBase::AppendData(const std::uint8_t* data, std::uint32_t length, bool /*flush*/) {
  if (data == nullptr || length == 0) return;
  std::lock_guard lock(m_mutex);
  MakeRoom(length);
  std::memcpy(WritePosition(), data, length);
  m_pending += length;
  m_totalIn += length;
  // Nothing is compressed here, so as many bytes are stored as came in.
  m_totalOut += length;
}

void StreamDataBase::Flush() { AppendData(nullptr, 0, true); }

bool StreamDataBase::ReadData(std::uint8_t* destination, std::uint32_t length) {
  if (length == 0) return true;
  if (destination == nullptr) return false;
  std::lock_guard lock(m_mutex);
  // All or nothing: with 5 bytes pending, a request for 8 consumes none.
  if (m_pending < length) return false;
  std::memcpy(destination, m_buffer.get() + m_readOffset, length);
  m_readOffset += length;
  m_pending -= length;
  // An empty queue starts again at the front, which saves a later move. Held bytes prevent this,
  // as their position depends on the offset.
  if (m_pending == 0 && m_held == 0) m_readOffset = 0;
  m_totalRead += length;
  return true;
}

bool StreamDataBase::SkipData(std::uint32_t length) {
  if (length == 0) return false;
  std::lock_guard lock(m_mutex);
  if (m_pending < length) return false;
  m_readOffset += length;
  m_pending -= length;
  if (m_pending == 0 && m_held == 0) m_readOffset = 0;
  m_totalRead += length;
  return true;
}

bool StreamDataBase::PeekData(std::uint8_t* destination, std::uint32_t length) {
  if (length == 0) return true;
  if (destination == nullptr) return false;
  std::lock_guard lock(m_mutex);
  if (m_pending < length) return false;
  std::memcpy(destination, m_buffer.get() + m_readOffset, length);
  return true;
}

std::uint64_t StreamDataBase::GetPendingSize() const {
  std::lock_guard lock(m_mutex);
  return m_pending;
}

bool StreamDataBase::IsEmpty() const {
  std::lock_guard lock(m_mutex);
  return m_pending == 0;
}

void StreamDataBase::Clear() {
  std::lock_guard lock(m_mutex);
  ClearLocked();
}

std::uint64_t StreamDataBase::GetTotalIn() const {
  std::lock_guard lock(m_mutex);
  return m_totalIn;
}

std::uint64_t StreamDataBase::GetTotalOut() const {
  std::lock_guard lock(m_mutex);
  return m_totalOut;
}

std::uint64_t StreamDataBase::GetTotalRead() const {
  std::lock_guard lock(m_mutex);
  return m_totalRead;
}

// A plain buffer has no compression state, so these calls have no effect.
void StreamDataBase::ResetCompression() {}
bool StreamDataBase::IsCompressionChangePending() const { return false; }
void StreamDataBase::SetCompression(std::uint32_t) {}

std::size_t StreamDataBase::GetCapacity() const {
  std::lock_guard lock(m_mutex);
  return m_capacity;
}

}  // namespace oxhelper
