/*
 * Cuts a byte stream into command frames with a state machine that can stop for lack of bytes and
 * resume at the same step. Unread bytes sit in the buffer, in the span being fed, or in both, and
 * the buffer is read first. Peek shows the next bytes from either place and Drop consumes them. A
 * body that lies whole in one place is copied in one go; otherwise FillBody and AddToBody gather
 * it across calls.
 */
#include "transport/connection/CCommandStreamParser.h"

#include "core/commands/BitScramble.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"
#include "transport/connection/AsioLibCategory.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

namespace oxasiolib {
namespace {

using oxplatform::GetUInt16LE;
using oxplatform::GetUInt32LE;

// V1: type byte and 16-bit length after the magic; V2: the 22 header bytes after it.
constexpr std::size_t kParserHeaderRestV1 = 3;
constexpr std::size_t kParserHeaderRestV2 = 22;

}  // namespace

CCommandStreamParser::CCommandStreamParser() = default;

CCommandStreamParser::~CCommandStreamParser() = default;

void CCommandStreamParser::Write(const std::uint8_t* data, std::size_t length) { Append(data, length); }

// The unread rest moves only when it is no larger than the consumed front, which keeps the copying
// in proportion to the bytes read: with 60 of 100 consumed the 40 left move, with 40 consumed
// nothing does. Pointers from Front or Peek do not survive this call.
void CCommandStreamParser::Append(const std::uint8_t* data, std::size_t length) {
  if (!data || length == 0) return;
  if (m_head == m_bytes.size()) {
    m_bytes.clear();
    m_head = 0;
  } else if (m_head != 0 && m_head >= m_bytes.size() - m_head) {
    // The consumed front is at least as large as what is left: drop it.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
  m_bytes.insert(m_bytes.end(), data, data + length);
}

bool CCommandStreamParser::Peek(std::size_t need, const std::uint8_t*& at) {
  const std::size_t buffered = m_bytes.size() - m_head;
  if (buffered == 0) {
    if (m_inputLeft < need) return false;
    at = m_input;
    return true;
  }
  if (buffered < need) {
    // The buffered beginning of a frame takes what it lacks from the fed bytes.
    const std::size_t moved = std::min(need - buffered, m_inputLeft);
    // With 1 byte buffered, 22 needed and 50 fed, 21 move over; Drop then empties the buffer and
    // parsing goes on in the fed bytes.
    Append(m_input, moved);
    m_input += moved;
    m_inputLeft -= moved;
    if (m_bytes.size() - m_head < need) return false;
  }
  at = Front();
  return true;
}

// Must consume from the source Peek showed, which holds because a non-empty buffer wins in both.
// An n above what Peek showed would wrap m_inputLeft.
void CCommandStreamParser::Drop(std::size_t n) {
  if (m_head != m_bytes.size()) {
    m_head += n;
    if (m_head >= m_bytes.size()) {
      m_bytes.clear();
      m_head = 0;
    }
    return;
  }
  m_input += n;
  m_inputLeft -= n;
}

boost::system::error_code CCommandStreamParser::ParseNext(oxhelper::CCommand& command) {
  CCommandFrameHeader header;
  return ParseNext(command, header);
}

// Runs through the states until a command is complete or an error ends the call; m_state and
// m_header carry a half-read frame to the next call. The header argument is written on success
// only.
boost::system::error_code CCommandStreamParser::ParseNext(oxhelper::CCommand& command, CCommandFrameHeader& header) {
  for (;;) {
    const std::uint8_t* p = nullptr;
    switch (m_state) {
      case State_ExpectMagic: {
        if (!Peek(2, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        const std::uint16_t magic = GetUInt16LE(p);
        Drop(2);
        if (magic == oxhelper::CCommand::kMagicV1) {
          m_header.magic = magic;
          m_state = State_ExpectHeaderV1;
        } else if (magic == oxhelper::CCommand::kMagicV2) {
          m_header.magic = magic;
          m_state = State_ExpectHeaderV2;
        } else {
          return MakeAsioLibError(AsioLib_WrongMagicCode);
        }
        break;
      }
      case State_ExpectHeaderV1: {
        if (!Peek(kParserHeaderRestV1, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        // The type byte is signed and widened.
        m_header.commandType = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(p[0])));
        m_header.length = GetUInt16LE(p + 1);
        Drop(kParserHeaderRestV1);
        if (m_header.length > kMaxBodyLength) return MakeAsioLibError(AsioLib_LengthTooLong);
        m_state = State_ExpectBody;
        break;
      }
      case State_ExpectHeaderV2: {
        if (!Peek(kParserHeaderRestV2, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        m_header.commandType = GetUInt16LE(p);
        m_header.length = GetUInt32LE(p + 2);
        m_header.commandNumber = GetUInt32LE(p + 6);
        m_header.ackNumber = GetUInt32LE(p + 10);
        m_header.flags = GetUInt32LE(p + 14);
        m_header.headerSize = GetUInt32LE(p + 18);
        Drop(kParserHeaderRestV2);
        // The lower bound protects State_SkipHeaderV2, which subtracts 24 from this unsigned value
        // and would wrap below it.
        if (m_header.headerSize < kMinHeaderSizeV2) return MakeAsioLibError(AsioLib_OffsetTooShort);
        if (m_header.headerSize > kMaxHeaderSizeV2) return MakeAsioLibError(AsioLib_OffsetTooLong);
        // Checked before a body buffer is allocated, so a header cannot ask for more than 32768
        // bytes.
        if (m_header.length > kMaxBodyLength) return MakeAsioLibError(AsioLib_LengthTooLong);
        m_state = m_header.headerSize == kMinHeaderSizeV2 ? State_ExpectBody : State_SkipHeaderV2;
        break;
      }
      case State_SkipHeaderV2: {
        const std::size_t skip = m_header.headerSize - kMinHeaderSizeV2;
        if (!Peek(skip, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        Drop(skip);
        m_state = State_ExpectBody;
        break;
      }
      case State_ExpectBody: {
        const std::size_t buffered = m_bytes.size() - m_head;
        // For a body of 100, 100 buffered bytes or an empty buffer with 250 fed bytes take this
        // branch; 30 buffered and 70 fed do not. An empty body comes here too.
        if (!m_bodyBegun && (buffered >= m_header.length || (buffered == 0 && m_inputLeft >= m_header.length))) {
          // The body lies whole in one place: one copy, rotated back on the
          // way where the type travels rotated.
          p = buffered != 0 ? Front() : m_input;
          if (m_header.length != 0 && command.GetLength() == m_header.length && command.GetData() != nullptr) {
            // The buffer the command has is filled again.
            ReuseForBody(command);
            if (oxhelper::IsScrambledCommandType(m_header.commandType)) {
              oxhelper::BitDescrambleCopy(p, command.GetData(), m_header.length);
            } else {
              std::memcpy(command.GetData(), p, m_header.length);
            }
          } else {
            command.SetDataFromWire(m_header.commandType, m_header.length != 0 ? p : nullptr, m_header.length);
          }
          Drop(m_header.length);
        } else {
          // Written bytes wait where they are until bytes are fed (or a
          // body has begun); fed ones go into the body at once.
          if (!m_bodyBegun && m_inputLeft == 0) return MakeAsioLibError(AsioLib_NotEnoughData);
          if (!m_bodyBegun && command.GetLength() == m_header.length && command.GetData() != nullptr) {
            ReuseForBody(command);
            // The caller's buffer becomes the body being filled and the caller gets the empty
            // m_body, so its command has lost its data even if this call ends with too few bytes.
            // The flag then keeps FillBody from allocating another buffer.
            m_body.Swap(command);
            m_bodyBegun = true;
          }
          if (!FillBody()) return MakeAsioLibError(AsioLib_NotEnoughData);
          command = std::move(m_body);
          m_body = oxhelper::CCommand();
          m_bodyFilled = 0;
          m_bodyBegun = false;
        }
        header = m_header;
        // A V1 frame sets only three fields, so leftovers of a V2 frame would show up in its
        // header.
        m_header = {};
        m_state = State_ExpectMagic;
        return {};
      }
      default:
        return MakeAsioLibError(AsioLib_WrongState);
    }
  }
}

// Leaves length and bytes alone: the callers have checked that the length fits, and the whole body
// is written over afterwards.
void CCommandStreamParser::ReuseForBody(oxhelper::CCommand& command) const {
  command.SetCommandType(m_header.commandType);
  command.SetPriorityClass(oxhelper::CCommand::kDefaultPriorityClass);
  command.SetFlags(oxhelper::CCommand::kDefaultFlags);
  command.SetAttachment(nullptr);
}

// Returns false only after both sources ran dry, with the progress kept in m_bodyFilled.
bool CCommandStreamParser::FillBody() {
  const std::uint32_t length = m_header.length;
  if (!m_bodyBegun) {
    m_body = oxhelper::CCommand(m_header.commandType);
    m_body.AllocateData(length);
    m_bodyFilled = 0;
    m_bodyBegun = true;
  }
  // Capped at what the body lacks, so the next frame's bytes stay: with 60 of 100 filled and 50
  // buffered, 40 are taken.
  const std::size_t buffered = std::min<std::size_t>(m_bytes.size() - m_head, length - m_bodyFilled);
  if (buffered != 0) {
    AddToBody(Front(), buffered);
    m_head += buffered;
    if (m_head == m_bytes.size()) {
      m_bytes.clear();
      m_head = 0;
    }
  }
  const std::size_t fed = std::min<std::size_t>(m_inputLeft, length - m_bodyFilled);
  if (fed != 0) {
    AddToBody(m_input, fed);
    m_input += fed;
    m_inputLeft -= fed;
  }
  return m_bodyFilled == length;
}

// Needs n of at least 1, as it reads the first and last byte of the piece. For a rotated body
// arriving as 81 02 and then 40 (hex), the second piece settles body byte 1 as (02 << 1) | (40 >>
// 7) = 04, and the last byte wraps to the first: (40 << 1) | (81 >> 7) = 81.
void CCommandStreamParser::AddToBody(const std::uint8_t* wire, std::size_t n) {
  std::uint8_t* const out = m_body.GetData();
  const std::uint32_t at = m_bodyFilled;
  m_bodyFilled += static_cast<std::uint32_t>(n);
  if (!oxhelper::IsScrambledCommandType(m_header.commandType)) {
    std::memcpy(out + at, wire, n);
    return;
  }
  // Body byte i is wire byte i shifted left by one with the top bit of wire
  // byte i + 1 (of wire byte 0 for the last): the byte before this piece
  // gets its bit now, the piece's own last byte is made whole by the next
  // piece, and the body's last byte when the body is complete.
  if (at != 0) {
    out[at - 1] = static_cast<std::uint8_t>((m_bodyLast << 1) | (wire[0] >> 7));
  } else {
    m_bodyFirst = wire[0];
  }
  oxhelper::BitDescrambleCopy(wire, out + at, static_cast<std::uint32_t>(n));
  // Kept in wire form for the next join, because the copy in the body is already shifted.
  m_bodyLast = wire[n - 1];
  if (m_bodyFilled == m_header.length) {
    out[m_bodyFilled - 1] = static_cast<std::uint8_t>((m_bodyLast << 1) | (m_bodyFirst >> 7));
  }
}

void CCommandStreamParser::Reset() {
  m_body = oxhelper::CCommand();
  m_bodyFilled = 0;
  m_bodyBegun = false;
  m_bytes.clear();
  m_head = 0;
  // Lets Feed notice a reset made inside its deliver callback and discard the fed bytes left,
  // which this method does not touch itself.
  ++m_resets;
  m_state = State_ExpectMagic;
  m_header = {};
}

// Prints the magic as two decimal numbers in stream order, low byte first. The dump covers the
// buffer only, not a body gathering in m_body.
std::wstring CCommandStreamParser::ToString(std::size_t maxBytes) const {
  std::wostringstream text;
  text << L"State: " << m_state << L" MC: " << (m_header.magic & 0xFF) << L" " << (m_header.magic >> 8)
       << L" CT: " << m_header.commandType << L" L: " << m_header.length << L" CN: " << m_header.commandNumber
       << L" AN: " << m_header.ackNumber << L" F: " << m_header.flags << L" O: " << m_header.headerSize << L"\n";
  std::size_t count = m_bytes.size() - m_head;
  if (maxBytes != 0) count = std::min(count, maxBytes);
  text << oxhelper::HexDump(Front(), count);
  return text.str();
}

}  // namespace oxasiolib
