/*
 * Cuts a byte stream that arrives in pieces of any size into command frames. Bytes enter through
 * Write, or through Prepare and Commit, and wait in m_buffer between m_read and m_end. ParseNext
 * and ParseNextBody both run ParseHeader, take the body, undo its scrambling where the type calls
 * for it and end with Finish. The parse state outlives a call, so after NotEnoughData the caller
 * adds bytes and calls again.
 */
#include "FrameReader.h"

#include "core/commands/BitScramble.h"

#include <algorithm>

namespace oxtest {
namespace {
std::uint16_t LE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t LE32(const std::uint8_t* p) {
  // Widened before the shift, as a top byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

void FrameReader::Write(const std::uint8_t* data, std::size_t length) {
  if (length == 0) return;
  std::copy(data, data + length, Prepare(length));
  Commit(length);
}

std::uint8_t* FrameReader::Prepare(std::size_t length) {
  // What was parsed goes before the buffer grows: on a connection that
  // always ends in part of a frame the buffer is never read to its end, and
  // keeping the parsed bytes would hold (and copy again and again) all that
  // ever came.
  if (m_read != 0 && m_end + length > m_buffer.size()) {
    // The ranges may overlap; a forward copy is right because the target starts before the source.
    // With m_read 8 and m_end 10, two bytes move to the front.
    std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_read),
              m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end), m_buffer.begin());
    m_end -= m_read;
    m_read = 0;
  }
  // Doubling keeps repeated growth cheap: with 100 bytes of storage, 90 held and 20 wanted, it
  // becomes 200. Growth may move the storage, so older pointers into it end here.
  if (m_end + length > m_buffer.size()) m_buffer.resize(std::max(m_end + length, 2 * m_buffer.size()));
  return m_buffer.data() + m_end;
}

// The length must not exceed the room that Prepare gave.
void FrameReader::Commit(std::size_t length) { m_end += length; }

// Needed before reading a new stream, also after an error result: the offending bytes are already
// taken and the state is not set back.
void FrameReader::Reset() {
  m_buffer.clear();
  m_end = 0;
  m_read = 0;
  m_state = 1;
  m_header = {};
}

// The caller checks Available() first; nothing is checked here.
const std::uint8_t* FrameReader::Take(std::size_t n) {
  const std::uint8_t* p = m_buffer.data() + m_read;
  m_read += n;
  return p;
}

int FrameReader::ParseNext(oxhelper::CCommand& command, FrameHeader& header) {
  // On any other result `command` and `header` stay untouched.
  const int result = ParseHeader();
  if (result != Ok) return result;
  command.SetData(m_header.commandType, m_buffer.data() + m_read, m_header.length);
  if (m_header.length != 0 && oxhelper::IsScrambledCommandType(m_header.commandType)) {
    oxhelper::BitDescramble(command.GetData(), m_header.length);
  }
  Finish(header);
  return Ok;
}

int FrameReader::ParseNextBody(std::vector<std::uint8_t>& body, FrameHeader& header) {
  const int result = ParseHeader();
  if (result != Ok) return result;
  const std::uint8_t* at = m_buffer.data() + m_read;
  body.assign(at, at + m_header.length);
  if (m_header.length != 0 && oxhelper::IsScrambledCommandType(m_header.commandType)) {
    oxhelper::BitDescramble(body.data(), m_header.length);
  }
  Finish(header);
  return Ok;
}

void FrameReader::Finish(FrameHeader& header) {
  Take(m_header.length);
  // Copied out before the clearing, which matters for V1 frames: they set no numbers, flags or
  // header size, so those must start at zero.
  header = m_header;
  m_header = {};
  m_state = 1;
  // With nothing left unread, the next bytes go to the front without a copy.
  if (m_read == m_end) {
    m_end = 0;
    m_read = 0;
  }
}

int FrameReader::ParseHeader() {
  for (;;) {
    switch (m_state) {
      case 1: {
        // Each state takes its bytes only once all are there, so a short read loses nothing and
        // the same state is tried again.
        if (Available() < 2) return NotEnoughData;
        const std::uint16_t magic = LE16(Take(2));
        if (magic == oxhelper::CCommand::kMagicV1) {
          m_header.magic = magic;
          m_state = 2;
        } else if (magic == oxhelper::CCommand::kMagicV2) {
          m_header.magic = magic;
          m_state = 3;
        } else {
          return WrongMagic;
        }
        break;
      }
      case 2: {
        if (Available() < 3) return NotEnoughData;
        const std::uint8_t* p = Take(3);
        // The type byte is signed and widened: 0x80-0xFF become 0xFF80-0xFFFF.
        m_header.commandType = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(p[0])));
        // The bytes 05 10 00 give type 5 and length 16.
        m_header.length = LE16(p + 1);
        if (m_header.length > 32768) return LengthTooLong;
        m_state = 5;
        break;
      }
      case 3: {
        if (Available() < 22) return NotEnoughData;
        const std::uint8_t* p = Take(22);
        m_header.commandType = LE16(p);
        m_header.length = LE32(p + 2);
        m_header.commandNumber = LE32(p + 6);
        m_header.ackNumber = LE32(p + 10);
        m_header.flags = LE32(p + 14);
        m_header.headerSize = LE32(p + 18);
        // The size counts the whole header, magic included: 2 + 22 = 24 is the least.
        if (m_header.headerSize < 24) return OffsetTooShort;
        if (m_header.headerSize > 16384) return OffsetTooLong;
        if (m_header.length > 32768) return LengthTooLong;
        // A header size of 30 goes through state 4, which skips the 6 extra bytes.
        m_state = m_header.headerSize == 24 ? 5 : 4;
        break;
      }
      case 4: {
        const std::size_t skip = m_header.headerSize - 24;
        if (Available() < skip) return NotEnoughData;
        Take(skip);
        m_state = 5;
        break;
      }
      case 5:
        // The body is left in place for the caller; Finish steps over it.
        if (Available() < m_header.length) return NotEnoughData;
        return Ok;
      default:
        return WrongState;
    }
  }
}

}  // namespace oxtest
