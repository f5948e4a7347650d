/*
 * Keeps bytes as a signed 32-bit length and a reference-counted buffer, and builds copying,
 * sharing, comparing, joining and Base64 conversion on that pair. Whatever copies into an existing
 * wrapper or appends to it allocates a new buffer, so other owners of the old one keep their bytes
 * unchanged. Sharing and moving pass the pointer on instead.
 */
#include "core/runtime/CByteArrayWrapper.h"

#include "core/runtime/Base64.h"

#include <cstring>
#include <limits>
#include <new>

namespace oxhelper {

namespace {
// Throws for lengths above 2147483647, which the signed m_length could not hold.
int32_t CheckedLength(size_t length) {
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
  return static_cast<int32_t>(length);
}
}  // namespace

// Null data gives an empty array whatever the length says. The data must not lie in a buffer that
// only this wrapper owns, because m_buffer is replaced before the bytes are copied.
void CByteArrayWrapper::Assign(const void* data, size_t length) {
  if (!data) length = 0;
  m_length = CheckedLength(length);
  m_buffer = AllocateByteBuffer(length);
  if (length) std::memcpy(m_buffer.get(), data, length);
}

CByteArrayWrapper::CByteArrayWrapper(size_t length)
    : m_length(CheckedLength(length)), m_buffer(AllocateByteBuffer(length)) {}

CByteArrayWrapper::CByteArrayWrapper(const void* data, size_t length) { Assign(data, length); }

CByteArrayWrapper::CByteArrayWrapper(const ByteArrayTuple& array, int share)
    : CByteArrayWrapper(array.second, array.first, share) {}

CByteArrayWrapper::CByteArrayWrapper(const ByteBuffer& buffer, size_t length, int share) {
  if (share == 1) {
    // A null buffer forces length 0; otherwise the buffer must hold at least length bytes, which
    // cannot be checked here.
    m_length = buffer ? CheckedLength(length) : 0;
    m_buffer = buffer;
  } else {
    Assign(buffer.get(), length);
  }
}

CByteArrayWrapper::CByteArrayWrapper(const std::string& base64) {
  const std::string bytes = Base64DecodeToString(base64);
  Assign(bytes.data(), bytes.size());
}

CByteArrayWrapper::CByteArrayWrapper(const CByteArrayWrapper& other) { Assign(other.m_buffer.get(), other.m_length); }

CByteArrayWrapper& CByteArrayWrapper::operator=(const CByteArrayWrapper& other) {
  if (this != &other) Assign(other.m_buffer.get(), other.m_length);
  return *this;
}

CByteArrayWrapper::CByteArrayWrapper(CByteArrayWrapper&& other) noexcept
    : m_length(other.m_length), m_buffer(std::move(other.m_buffer)) {
  // The moved pointer is now null, so the length must drop to 0 to match it.
  other.m_length = 0;
}

CByteArrayWrapper& CByteArrayWrapper::operator=(CByteArrayWrapper&& other) noexcept {
  if (this != &other) {
    m_length = other.m_length;
    m_buffer = std::move(other.m_buffer);
    other.m_length = 0;
    other.m_buffer.reset();
  }
  return *this;
}

bool CByteArrayWrapper::operator==(const ByteArrayTuple& other) const {
  if (static_cast<uint32_t>(m_length) != other.first) return false;
  // Comes before the buffer test so that two empty arrays are equal even when only one has a
  // buffer.
  if (m_length == 0) return true;
  if (!m_buffer || !other.second) return false;
  return std::memcmp(m_buffer.get(), other.second.get(), static_cast<size_t>(m_length)) == 0;
}

bool CByteArrayWrapper::operator==(const CByteArrayWrapper& other) const {
  // The cast shares the buffer, so nothing is copied, and it picks the tuple overload instead of
  // calling this one again.
  return *this == static_cast<ByteArrayTuple>(other);
}

CByteArrayWrapper CByteArrayWrapper::operator+(const ByteArrayTuple& other) const {
  CByteArrayWrapper result(*this);
  result += other;
  return result;
}

// Joins into a new buffer: 3 bytes plus 2 puts the first at offset 0, the others at offset 3, and
// the length becomes 5. The members change only at the end, so appending the wrapper to itself
// works and an exception leaves it as it was.
CByteArrayWrapper& CByteArrayWrapper::operator+=(const ByteArrayTuple& other) {
  const size_t added = other.second ? other.first : 0;
  const size_t total = static_cast<size_t>(m_length) + added;
  ByteBuffer buffer = AllocateByteBuffer(total);
  if (m_length) std::memcpy(buffer.get(), m_buffer.get(), static_cast<size_t>(m_length));
  if (added) std::memcpy(buffer.get() + m_length, other.second.get(), added);
  m_length = CheckedLength(total);
  m_buffer = std::move(buffer);
  return *this;
}

ByteArrayTuple CByteArrayWrapper::ToByteArrayTuple() const {
  return MakeByteArrayTuple(m_buffer.get(), static_cast<size_t>(m_length));
}

std::string CByteArrayWrapper::ToBase64() const { return Base64Encode(m_buffer.get(), static_cast<size_t>(m_length)); }
std::wstring CByteArrayWrapper::ToBase64W() const {
  return Base64EncodeW(m_buffer.get(), static_cast<size_t>(m_length));
}

}  // namespace oxhelper
