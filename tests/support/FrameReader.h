#pragma once
// A test-only reader of carrier-command frames, written to the rules the
// sockets layer's incremental reader follows, so that frames written by
// oxhelper::CCommand can be checked independently of the writer.
//
// Results: 0 a command; 7 wrong magic; 8 length too long; 9 offset too short;
// 10 offset too long; 11 wrong state; 12 not enough data (wait for more).
#include "core/commands/CCommand.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxtest {

struct FrameHeader {
  std::uint16_t magic = 0;
  std::uint16_t commandType = 0;
  std::uint32_t length = 0;
  std::uint32_t commandNumber = 0;
  std::uint32_t ackNumber = 0;
  std::uint32_t flags = 0;
  std::uint32_t headerSize = 0;
};

class FrameReader {
 public:
  enum Result { Ok = 0, WrongMagic = 7, LengthTooLong = 8, OffsetTooShort = 9, OffsetTooLong = 10,
                WrongState = 11, NotEnoughData = 12 };

  void Write(const std::uint8_t* data, std::size_t length);
  void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // Room for `length` more bytes at the end of what the reader holds, for a
  // reader of a socket that reads into the reader itself (no copy of what
  // it read): write there, then Commit what was written. The room is valid
  // until the next call of the reader.
  std::uint8_t* Prepare(std::size_t length);
  void Commit(std::size_t length);
  int ParseNext(oxhelper::CCommand& command, FrameHeader& header);
  // As ParseNext, the body (rotated back) assigned to `body` instead: a
  // reader that keeps the body makes no copy of it in a command first.
  int ParseNextBody(std::vector<std::uint8_t>& body, FrameHeader& header);
  void Reset();
  int GetState() const { return m_state; }
  std::size_t Available() const { return m_end - m_read; }
  // The bytes the reader holds, parsed ones not yet dropped among them.
  std::size_t Held() const { return m_end; }

 private:
  const std::uint8_t* Take(std::size_t n);
  // Parses up to the body; Ok once the header is read and the body is there.
  int ParseHeader();
  // Steps over the body of the header read and readies the next frame.
  void Finish(FrameHeader& header);

  int m_state = 1;
  // The bytes held are m_buffer[0, m_end); the storage beyond is room.
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_end = 0;
  std::size_t m_read = 0;
  FrameHeader m_header;
};

}  // namespace oxtest
