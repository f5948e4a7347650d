#pragma once
// One item carried whole in the extended data of a chunk (parameter 9 holds a
// list of these): the key of the file list it belongs to, the item's index in
// that list and the item's complete content. All integers are unsigned 32-bit
// little-endian:
//
//   offset 0   key of the file list (the source's data key; the receiving
//              sink's data key must match)
//   offset 4   item index
//   offset 8   length of the content
//   offset 12  the content (length bytes)
//
// Bytes after the content are ignored.

#include <cstdint>

#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

struct ExtendedDataRecord {
  // The fixed part of a record before its content.
  static constexpr ChunkSize kOverhead = 12;

  std::uint32_t key = 0;
  std::uint32_t itemIndex = 0;
  // The content: (length, bytes).
  ByteArrayPtr content;

  // Reads one record; its content shares the record's buffer (no copy).
  // Throws oxhelper::CException "not enough data available to parse
  // ExtendedData" when the bytes are shorter than the fixed part or than the
  // content's length says.
  static ExtendedDataRecord Read(const oxhelper::ByteArrayTuple& bytes);

  // The record's bytes (kOverhead + the content's length). Throws
  // oxhelper::CException when that length does not fit 32 bits.
  oxhelper::ByteArrayTuple Write() const;
};

}  // namespace oxdatatransceiver
