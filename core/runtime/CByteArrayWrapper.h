#pragma once
// A byte array with value semantics on copy: copies always copy the bytes;
// the sharing constructors and the conversion to a ByteArrayTuple pass the
// buffer itself, so large buffers move between owners without copying.
#include "core/runtime/ByteArrayTuple.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxhelper {

class CByteArrayWrapper {
 public:
  CByteArrayWrapper() = default;
  // A buffer of that many bytes, contents not initialised; no buffer for 0.
  explicit CByteArrayWrapper(size_t length);
  // Copies the bytes.
  CByteArrayWrapper(const void* data, size_t length);
  // share 1: shares the array's buffer; otherwise copies the bytes.
  CByteArrayWrapper(const ByteArrayTuple& array, int share);
  // share 1: shares the buffer; otherwise copies length bytes from it.
  CByteArrayWrapper(const ByteBuffer& buffer, size_t length, int share);
  // Decodes Base64 text.
  explicit CByteArrayWrapper(const std::string& base64);

  CByteArrayWrapper(const CByteArrayWrapper& other);
  CByteArrayWrapper& operator=(const CByteArrayWrapper& other);
  CByteArrayWrapper(CByteArrayWrapper&& other) noexcept;
  CByteArrayWrapper& operator=(CByteArrayWrapper&& other) noexcept;
  ~CByteArrayWrapper() = default;

  const ByteBuffer& GetBuffer() const { return m_buffer; }
  int32_t GetSize() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }

  bool operator==(const ByteArrayTuple& other) const;
  bool operator!=(const ByteArrayTuple& other) const { return !(*this == other); }
  bool operator==(const CByteArrayWrapper& other) const;

  CByteArrayWrapper operator+(const ByteArrayTuple& other) const;
  CByteArrayWrapper& operator+=(const ByteArrayTuple& other);

  // A new array with a copy of the bytes.
  ByteArrayTuple ToByteArrayTuple() const;
  // An array that shares this wrapper's buffer.
  operator ByteArrayTuple() const { return ByteArrayTuple(static_cast<uint32_t>(m_length), m_buffer); }

  std::string ToBase64() const;
  std::wstring ToBase64W() const;

 private:
  void Assign(const void* data, size_t length);

  int32_t m_length = 0;
  ByteBuffer m_buffer;
};

}  // namespace oxhelper
