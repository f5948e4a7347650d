/*
 * Parses the little-endian header at the start of a data-stream body and hands out slices of that
 * body without copying. Both constructors run ValidityCheck before ReadHeader, because ReadHeader
 * reads fixed offsets with no bounds test of its own. Whether the attached data and the payload
 * start fit the body is tested only in GetAttachedData and GetPayload, so a view that was
 * constructed without an error can still throw there.
 */
#include "core/commands/CCmdDataStream.h"

#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

namespace oxhelper {
namespace {

[[noreturn]] void ThrowNotEnoughData(const char* where, std::uint64_t size) {
  throw CCmdDataStreamException((boost::format("%1%: not enough data: %2%") % where % size).str());
}

}  // namespace

std::uint32_t CCmdDataStream::GetHeaderSize(std::uint16_t commandType) {
  switch (commandType) {
    case CMD_DATA_STREAM: return 12;
    case CMD_DATA_BUCKET_STREAM: return 20;
    case CMD_DATA_STREAM_DOUBLE_LAYERED: return 16;
    case CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED: return 24;
    // 0xFFFF is a marker and must be compared for explicitly: a body of 65535 bytes or more would
    // pass a plain length test against it.
    default: return 0xFFFF;
  }
}

CCmdDataStream::CCmdDataStream(const CCommand& command) : m_commandType(command.GetCommandType()) {
  // A command without a buffer counts as length 0, so ValidityCheck throws before the null m_body
  // is read.
  const std::uint32_t length = command.GetData() != nullptr ? command.GetLength() : 0;
  m_body = command.GetData();
  m_size = length;
  ValidityCheck(length, 0);
  ReadHeader(m_body);
}

CCmdDataStream::CCmdDataStream(const std::uint8_t* frame, std::uint32_t size) {
  if (frame == nullptr || size <= 4) ThrowNotEnoughData("CCmdDataStream()", frame == nullptr ? 0 : size);
  m_commandType = frame[2];
  m_body = frame;
  m_size = size;
  // m_body still points at the frame, so the offset skips the frame header: type 116 needs 5 + 20
  // = 25 bytes. The body is taken to run to the end of the given range, as the frame's own length
  // field is not consulted.
  ValidityCheck(size, CCommand::kHeaderSizeV1);
  m_body = frame + CCommand::kHeaderSizeV1;
  m_size = size - CCommand::kHeaderSizeV1;
  ReadHeader(m_body);
}

void CCmdDataStream::ValidityCheck(std::uint32_t size, std::uint32_t offset) {
  const std::uint32_t fixed = GetHeaderSize(m_commandType);
  if (fixed == 0xFFFF) {
    throw CCmdDataStreamException(
        (boost::format("CCmdDataStream::ValidityCheck(): wrong command type: %1%") % m_commandType).str());
  }
  // Tested first so that the header length read below lies inside the range. That field must also
  // cover the fixed header: type 107 with 11 there throws, however long the body is.
  if (static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(offset) + fixed) {
    ThrowNotEnoughData("CCmdDataStream::ValidityCheck()", size);
  }
  // m_body points at the start of the checked range here.
  if (oxplatform::GetUInt16LE(m_body + offset) < fixed) ThrowNotEnoughData("CCmdDataStream::ValidityCheck()", size);
}

void CCmdDataStream::ReadHeader(const std::uint8_t* header) {
  m_headerLength = static_cast<std::int16_t>(oxplatform::GetUInt16LE(header));
  m_flags = static_cast<std::int16_t>(oxplatform::GetUInt16LE(header + 2));
  m_packetNumber = oxplatform::GetUInt32LE(header + 4);
  m_streamId = oxplatform::GetUInt32LE(header + 8);
  switch (m_commandType) {
    case CMD_DATA_STREAM:
      m_sequenceNumber = m_packetNumber;
      break;
    case CMD_DATA_BUCKET_STREAM:
      m_bucketId = oxplatform::GetUInt32LE(header + 12);
      m_sequenceNumber = oxplatform::GetUInt32LE(header + 16);
      break;
    case CMD_DATA_STREAM_DOUBLE_LAYERED:
      m_sequenceNumber = m_packetNumber;
      m_attachedDataLength = oxplatform::GetUInt32LE(header + 12);
      break;
    case CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED:
      m_bucketId = oxplatform::GetUInt32LE(header + 12);
      m_sequenceNumber = oxplatform::GetUInt32LE(header + 16);
      m_attachedDataLength = oxplatform::GetUInt32LE(header + 20);
      break;
    default:
      break;
  }
}

std::span<const std::uint8_t> CCmdDataStream::GetAttachedData() const {
  if (m_attachedDataLength == 0) return {};
  const std::uint32_t fixed = GetHeaderSize(m_commandType);
  // Added in 64 bits, since 16 + 0xFFFFFFF8 would wrap to 8 in 32 bits and pass.
  if (static_cast<std::uint64_t>(fixed) + m_attachedDataLength > m_size) {
    throw CCmdDataStreamException((boost::format("CCmdDataStream::GetAttachedData(): attached data of %1% bytes "
                                                 "runs past the end of %2% bytes") %
                                   m_attachedDataLength % m_size)
                                      .str());
  }
  return {m_body + fixed, m_attachedDataLength};
}

std::span<const std::uint8_t> CCmdDataStream::GetPayload() const {
  const std::uint32_t start = GetHeaderLength();
  // A header length equal to m_size is accepted and gives an empty payload.
  if (start > m_size) {
    throw CCmdDataStreamException(
        (boost::format("CCmdDataStream::GetPayload(): header length %1% past the end of %2% bytes") % start % m_size)
            .str());
  }
  return {m_body + start, m_size - start};
}

}  // namespace oxhelper
