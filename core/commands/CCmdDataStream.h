#pragma once
// Read view of the header of a data-stream carrier command (types 107, 116, 118
// and 119). The bodies start with a small little-endian header:
//
//   offset 0  uint16 header length (where the stream payload starts)
//          2  uint16 flags of the stream layer
//          4  uint32 packet number
//          8  uint32 stream ID
//   116/119: 12 bucket ID, 16 bucket sequence number; 119: 20 attached-data length
//   118:     12 attached-data length
//
// Fixed header sizes: 107 -> 12, 116 -> 20, 118 -> 16, 119 -> 24. In the
// double-layered types the attached data follows the fixed header.
// The view holds no copy: the command or byte range must outlive it.

#include "core/runtime/CException.h"

#include <cstdint>
#include <optional>
#include <span>

namespace oxhelper {

class CCommand;

class CCmdDataStream {
 public:
  // The view over the command's body; throws CCmdDataStreamException when the
  // body is not a readable data-stream header.
  explicit CCmdDataStream(const CCommand& command);

  // The view over a whole V1 frame (5-byte frame header, then the body).
  CCmdDataStream(const std::uint8_t* frame, std::uint32_t size);

  // Fixed header size of a data-stream type; 0xFFFF for any other type.
  static std::uint32_t GetHeaderSize(std::uint16_t commandType);

  std::uint16_t GetCommandType() const { return m_commandType; }
  std::uint32_t GetStreamId() const { return m_streamId; }
  std::uint16_t GetFlags() const { return static_cast<std::uint16_t>(m_flags); }
  std::uint32_t GetPacketNumber() const { return m_packetNumber; }
  // The bucket sequence number for 116 and 119, the packet number for 107 and 118.
  std::uint32_t GetSequenceNumber() const { return m_sequenceNumber; }
  // The bucket ID; engaged only for 116 and 119.
  std::optional<std::uint32_t> GetOptionalValue() const { return m_bucketId; }
  // The attached-data length field (118 and 119), else 0. Not checked against
  // the body: GetAttachedData does that.
  std::uint32_t GetAttachedDataLength() const { return m_attachedDataLength; }
  // The header length field (where the payload starts).
  std::uint16_t GetHeaderLength() const { return static_cast<std::uint16_t>(m_headerLength); }

  // The header's bytes, from its first header byte to the end of the body.
  std::span<const std::uint8_t> GetBody() const { return {m_body, m_size}; }

  // The attached data (the bytes after the fixed header); empty when the type
  // has none. Throws CCmdDataStreamException when the announced length runs
  // past the end of the body.
  std::span<const std::uint8_t> GetAttachedData() const;

  // The stream payload (from the header length to the end of the body).
  // Throws CCmdDataStreamException when the header length lies past the end.
  std::span<const std::uint8_t> GetPayload() const;

 private:
  void ValidityCheck(std::uint32_t size, std::uint32_t offset);
  void ReadHeader(const std::uint8_t* header);

  const std::uint8_t* m_body = nullptr;  // the first byte of the data-stream header
  std::uint32_t m_size = 0;              // bytes from m_body to the end
  std::uint16_t m_commandType = 0;
  std::uint32_t m_packetNumber = 0;
  std::uint32_t m_streamId = 0;
  std::int16_t m_flags = 0;
  std::uint32_t m_sequenceNumber = 0;
  std::optional<std::uint32_t> m_bucketId;
  std::uint32_t m_attachedDataLength = 0;
  std::int16_t m_headerLength = 0;
};

}  // namespace oxhelper
