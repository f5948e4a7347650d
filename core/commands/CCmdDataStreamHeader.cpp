/*
 * Lets a sender fill in a data-stream header in place, inside the command's own buffer. The
 * constructor turns the command type into one pointer per header field, and a null pointer stands
 * for a field that is absent, which Read and Write turn into 0 and no effect. The pointers are
 * taken once, so the view must be rebuilt after the command's body is replaced.
 */
#include "core/commands/CCmdDataStreamHeader.h"

#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"

namespace oxhelper {
namespace {

std::uint32_t Read(const std::uint8_t* p, int bytes) {
  if (p == nullptr) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

void Write(std::uint8_t* p, std::uint32_t v, int bytes) {
  if (p == nullptr) return;
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

CCmdDataStreamHeader::CCmdDataStreamHeader(CCommand& command) {
  std::uint8_t* body = command.GetData();
  if (body == nullptr) return;
  m_body = body;
  m_bodyLength = command.GetLength();
  m_commandType = command.GetCommandType();
  const std::uint32_t fixed = CCmdDataStream::GetHeaderSize(m_commandType);
  // The marker needs its own test, because a body of 65535 bytes or more of another type would not
  // be shorter than it. On this return the body pointer is already set, so GetPayload still gives
  // the body's start.
  if (fixed == 0xFFFF || m_bodyLength < fixed) return;
  m_headerLength = body;
  m_flags = body + 2;
  m_packetNumber = body + 4;
  m_streamId = body + 8;
  switch (m_commandType) {
    case CMD_DATA_BUCKET_STREAM:
      m_bucketId = body + 12;
      m_bucketSequenceNumber = body + 16;
      break;
    case CMD_DATA_STREAM_DOUBLE_LAYERED:
      m_attachedDataLength = body + 12;
      break;
    case CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED:
      m_bucketId = body + 12;
      m_bucketSequenceNumber = body + 16;
      m_attachedDataLength = body + 20;
      break;
    default:
      break;
  }
}

std::uint32_t CCmdDataStreamHeader::GetStreamId() const { return Read(m_streamId, 4); }
std::uint16_t CCmdDataStreamHeader::GetFlags() const { return static_cast<std::uint16_t>(Read(m_flags, 2)); }
std::uint32_t CCmdDataStreamHeader::GetPacketNumber() const { return Read(m_packetNumber, 4); }

std::uint32_t CCmdDataStreamHeader::GetSequenceNumber() const {
  if (m_bucketSequenceNumber != nullptr) return Read(m_bucketSequenceNumber, 4);
  return Read(m_packetNumber, 4);
}

void CCmdDataStreamHeader::SetStreamId(std::uint32_t streamId) { Write(m_streamId, streamId, 4); }
void CCmdDataStreamHeader::SetFlags(std::uint16_t flags) { Write(m_flags, flags, 2); }
void CCmdDataStreamHeader::SetPacketNumber(std::uint32_t packetNumber) { Write(m_packetNumber, packetNumber, 4); }
// Has no effect for types 107 and 118, where GetSequenceNumber reports the packet number;
// SetPacketNumber changes it there.
void CCmdDataStreamHeader::SetSequenceNumber(std::uint32_t sequenceNumber) {
  Write(m_bucketSequenceNumber, sequenceNumber, 4);
}
void CCmdDataStreamHeader::SetBucketId(std::uint32_t bucketId) { Write(m_bucketId, bucketId, 4); }
void CCmdDataStreamHeader::SetAttachedDataLength(std::uint32_t length) { Write(m_attachedDataLength, length, 4); }
void CCmdDataStreamHeader::SetHeaderLength(std::uint16_t headerLength) { Write(m_headerLength, headerLength, 2); }

std::uint8_t* CCmdDataStreamHeader::GetPayload() const {
  if (m_body == nullptr || m_headerLength == nullptr) return m_body;
  // The offset comes from the buffer itself, so after AllocateData, which leaves the bytes
  // uninitialised, SetHeaderLength has to run first. With a 40-byte body, a header length of 50
  // gives the body's end, where no byte may be written.
  const std::uint32_t offset = Read(m_headerLength, 2);
  return m_body + (offset < m_bodyLength ? offset : m_bodyLength);
}

}  // namespace oxhelper
