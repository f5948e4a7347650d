#pragma once
// Lists inside one command parameter: the element list form, a sequence of
// elements each written as a uint32 length (little-endian) and that many
// bytes, with no count and no terminator; the list ends where the parameter
// ends. Each element kind has its codec; the splitter reads the form and hands
// each element to the decoder.
//
// Readers never look past the bytes they are given: a length field cut short,
// an element longer than what is left, or an element of the wrong size for
// its kind throws oxhelper::CException.

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CException.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhelper {

class ByteArrayHelper {
 public:
  static constexpr const char* kLengthUnreadableText =
      "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read";
  static constexpr const char* kLengthTooLargeText =
      "ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer";

  // Element decoders; each gets the element's bytes.
  // Exactly 4 bytes, else "DeserializeInteger(): buffer size does not fit".
  static std::int32_t DeserializeInteger(const std::uint8_t* bytes, std::uint32_t length);
  // Exactly 8 bytes, else "BCommand::DeserializeInteger64(): buffer size does not fit".
  static std::int64_t DeserializeInteger64(const std::uint8_t* bytes, std::uint32_t length);
  // Exactly 1 byte, else "BCommand::DeserializeBool(): buffer size does not fit"; true when not 0.
  static bool DeserializeBool(const std::uint8_t* bytes, std::uint32_t length);
  // UTF-16LE without terminator; a trailing odd byte is ignored.
  static std::wstring DeserializeWString(const std::uint8_t* bytes, std::uint32_t length);
  // The bytes in a new buffer.
  static ByteArrayTuple DeserializeByteArray(const std::uint8_t* bytes, std::uint32_t length);
  // The bytes as a byte string (a path component).
  static std::string DeserializeByteString(const std::uint8_t* bytes, std::uint32_t length);
  // A command from its wire form (BCommand::Deserialize; throws "not enough data").
  static BCommand DeserializeCommand(const std::uint8_t* bytes, std::uint32_t length);

  // Splits an element list: (bytes used, elements). `decode(bytes, length)`
  // turns one element into a T and may throw.
  template <class T, class Decoder>
  static std::pair<std::uint32_t, std::vector<T>> ByteArrayTupleToVector(const ByteArrayTuple& bytes, Decoder&& decode);

  // Element list form of the given elements, in one new buffer. Throws
  // CException "parameter too long" when the form would reach 2^31 bytes.
  static ByteArrayTuple VectorToByteArrayTuple(const std::vector<std::string_view>& elements);

  // The packed int64 list: 8 bytes per value, no lengths. A reader takes
  // length / 8 values and ignores the 1 to 7 bytes after them.
  static ByteArrayTuple Int64VectorToPacked(const std::vector<std::int64_t>& values);
  static std::vector<std::int64_t> PackedToInt64Vector(const ByteArrayTuple& bytes);
};

template <class T, class Decoder>
std::pair<std::uint32_t, std::vector<T>> ByteArrayHelper::ByteArrayTupleToVector(const ByteArrayTuple& bytes,
                                                                                  Decoder&& decode) {
  std::vector<T> list;
  const std::uint8_t* data = bytes.second.get();
  const std::uint32_t size = data != nullptr ? bytes.first : 0;
  std::uint32_t position = 0;
  while (position < size) {
    if (size - position < 4) throw CException(kLengthUnreadableText);
    const std::uint32_t length = static_cast<std::uint32_t>(data[position]) |
                                 (static_cast<std::uint32_t>(data[position + 1]) << 8) |
                                 (static_cast<std::uint32_t>(data[position + 2]) << 16) |
                                 (static_cast<std::uint32_t>(data[position + 3]) << 24);
    position += 4;
    if (length > size - position) throw CException(kLengthTooLargeText);
    list.push_back(decode(data + position, length));
    position += length;
  }
  return {position, std::move(list)};
}

}  // namespace oxhelper
