/*
 * Turns the raw bytes of a command parameter into typed values and packs lists back into bytes,
 * with numbers in little-endian order. The integer and bool readers demand the exact size and
 * throw otherwise, while the string readers take null or zero length as empty. Two list layouts
 * are handled: byte strings, each behind a four-byte length, and bare 64-bit integers one after
 * another.
 */
#include "core/commands/ByteArrayHelper.h"

#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"

#include <cstring>
#include <type_traits>

namespace oxhelper {

namespace {
}  // namespace

std::int32_t ByteArrayHelper::DeserializeInteger(const std::uint8_t* bytes, std::uint32_t length) {
  if (length != 4 || bytes == nullptr) throw CException("DeserializeInteger(): buffer size does not fit");
  return oxplatform::LoadLE<std::int32_t>(bytes);
}

std::int64_t ByteArrayHelper::DeserializeInteger64(const std::uint8_t* bytes, std::uint32_t length) {
  if (length != 8 || bytes == nullptr) throw CException("BCommand::DeserializeInteger64(): buffer size does not fit");
  return oxplatform::LoadLE<std::int64_t>(bytes);
}

bool ByteArrayHelper::DeserializeBool(const std::uint8_t* bytes, std::uint32_t length) {
  if (length != 1 || bytes == nullptr) throw CException("BCommand::DeserializeBool(): buffer size does not fit");
  return bytes[0] != 0;
}

std::wstring ByteArrayHelper::DeserializeWString(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0 || bytes == nullptr) return std::wstring();
  return Utf16LEBytesToWString(bytes, length);
}

ByteArrayTuple ByteArrayHelper::DeserializeByteArray(const std::uint8_t* bytes, std::uint32_t length) {
  return MakeByteArrayTuple(bytes, length);
}

std::string ByteArrayHelper::DeserializeByteString(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0 || bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

BCommand ByteArrayHelper::DeserializeCommand(const std::uint8_t* bytes, std::uint32_t length) {
  BCommand command;
  // A null pointer is passed on with length 0 whatever the caller claimed, so no byte count
  // arrives without bytes behind it.
  command.Deserialize(bytes, bytes != nullptr ? length : 0);
  return command;
}

// Works in two passes: the first sums the sizes so that one allocation suffices, the second fills
// the buffer. The elements "ab" and "" give 02 00 00 00 61 62 00 00 00 00, ten bytes; an empty
// element keeps its place as a zero length.
ByteArrayTuple ByteArrayHelper::VectorToByteArrayTuple(const std::vector<std::string_view>& elements) {
  std::uint64_t total = 0;
  for (const auto& element : elements) total += 4 + static_cast<std::uint64_t>(element.size());
  if (total > BCommand::kMaxParamLength) throw CException("parameter too long");
  ByteBuffer buffer = AllocateByteBuffer(static_cast<std::size_t>(total));
  std::uint8_t* out = buffer.get();
  for (const auto& element : elements) {
    oxplatform::PutUInt32LE(out, static_cast<std::uint32_t>(element.size()));
    out += 4;
    if (!element.empty()) std::memcpy(out, element.data(), element.size());
    out += element.size();
  }
  return {static_cast<std::uint32_t>(total), std::move(buffer)};
}

ByteArrayTuple ByteArrayHelper::Int64VectorToPacked(const std::vector<std::int64_t>& values) {
  const std::uint64_t total = static_cast<std::uint64_t>(values.size()) * 8;
  if (total > BCommand::kMaxParamLength) throw CException("parameter too long");
  ByteBuffer buffer = AllocateByteBuffer(static_cast<std::size_t>(total));
  std::uint8_t* out = buffer.get();
  for (const std::int64_t value : values) {
    const auto v = static_cast<std::uint64_t>(value);
    // Shifting out the low byte first gives the same order on every host: 258 becomes 02 01 and
    // six zero bytes.
    for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return {static_cast<std::uint32_t>(total), std::move(buffer)};
}

std::vector<std::int64_t> ByteArrayHelper::PackedToInt64Vector(const ByteArrayTuple& bytes) {
  std::vector<std::int64_t> values;
  if (!bytes.second) return values;
  // The division drops an incomplete tail without an error: 20 bytes give two values and the last
  // four are ignored.
  const std::uint32_t count = bytes.first / 8;
  values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(oxplatform::LoadLE<std::int64_t>(bytes.second.get() + 8 * i));
  return values;
}

}  // namespace oxhelper
