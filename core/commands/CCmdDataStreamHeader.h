#pragma once
// Writable view of the header of a data-stream carrier command (see
// CCmdDataStream.h for the layouts). Senders allocate header size + payload with
// CCommand::AllocateData and fill the header through this view. A field the type
// does not have reads as 0 and ignores writes; a body shorter than the type's
// fixed header size gets no field at all, so that nothing is written past it.

#include <cstdint>

namespace oxhelper {

class CCommand;

class CCmdDataStreamHeader {
 public:
  explicit CCmdDataStreamHeader(CCommand& command);

  std::uint16_t GetCommandType() const { return m_commandType; }

  std::uint32_t GetStreamId() const;
  std::uint16_t GetFlags() const;
  std::uint32_t GetPacketNumber() const;
  // The bucket sequence number when the type has one, else the packet number, else 0.
  std::uint32_t GetSequenceNumber() const;

  void SetStreamId(std::uint32_t streamId);
  void SetFlags(std::uint16_t flags);
  void SetPacketNumber(std::uint32_t packetNumber);
  void SetSequenceNumber(std::uint32_t sequenceNumber);
  void SetBucketId(std::uint32_t bucketId);
  void SetAttachedDataLength(std::uint32_t length);
  void SetHeaderLength(std::uint16_t headerLength);

  // Body + header length (the body itself when the type has no header); never
  // beyond the end of the body.
  std::uint8_t* GetPayload() const;

 private:
  std::uint8_t* m_body = nullptr;
  std::uint32_t m_bodyLength = 0;
  std::uint16_t m_commandType = 0;
  std::uint8_t* m_streamId = nullptr;
  std::uint8_t* m_flags = nullptr;
  std::uint8_t* m_packetNumber = nullptr;
  std::uint8_t* m_bucketSequenceNumber = nullptr;
  std::uint8_t* m_bucketId = nullptr;
  std::uint8_t* m_attachedDataLength = nullptr;
  std::uint8_t* m_headerLength = nullptr;
};

}  // namespace oxhelper
