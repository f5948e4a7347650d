/*
 * Owns a carrier command's body and converts it between its plain form in memory and its form in a
 * frame. The command type alone decides whether the body is rotated, through
 * IsScrambledCommandType, both when a received body is taken in and when one is written out. The
 * header writers test their limits before they touch the output, and the push methods build on
 * them, so a refused frame leaves the stream as it was. V2 command and acknowledgement numbers are
 * not kept in the command; they are passed in with the header.
 */
#include "core/commands/CCommand.h"

#include "core/commands/BitScramble.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <cstring>
#include <utility>

namespace oxhelper {
namespace {

void WriteAll(std::streambuf& stream, const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  stream.sputn(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

}  // namespace

const wchar_t* GWPToString(std::uint32_t priorityClass) {
  // Matches the whole value, not its bits: 136 has a name, while 137 falls to the default.
  switch (priorityClass) {
    case GWP_Undef: return L"GWP_Undef";
    case GWP_BelowNormalRaw: return L"GWP_BelowNormalRaw";
    case GWP_BelowNormalDeflate: return L"GWP_BelowNormalDeflate";
    case GWP_StandardRaw: return L"GWP_StandardRaw";
    case GWP_StandardDeflate: return L"GWP_StandardDeflate";
    case GWP_AboveNormalRaw: return L"GWP_AboveNormalRaw";
    case GWP_AboveNormalDeflate: return L"GWP_AboveNormalDeflate";
    default: return L"NOOOOOO";
  }
}

const wchar_t* WireFlagToString(std::uint32_t wireFlag) {
  // Expects one bit at a time; a combination such as 24 (8 + 16) gives "?".
  switch (wireFlag) {
    case CCMD_WIREFLAG_NUMBERED: return L"NUMBERED";
    case CCMD_WIREFLAG_ALWAYS: return L"ALWAYS";
    case CCMD_WIREFLAG_CARRIER_MARKER: return L"CARRIER_MARKER";
    case CCMD_WIREFLAG_FIRST_CHUNK: return L"FIRST_CHUNK";
    case CCMD_WIREFLAG_LAST_CHUNK: return L"LAST_CHUNK";
    default: return L"?";
  }
}

// Types not listed are rotated, unknown ones included. Neither frame header says whether a body is
// rotated, so both ends must agree on this list; a change on one side alone garbles the bodies of
// that type.
bool IsScrambledCommandType(std::uint16_t type) {
  switch (type) {
    case CMD_BUDDY:
    case CMD_UDPPING:
    case CMD_REQUEST_UDP_TO_ROUTER:
    case CMD_DATA_ENCRYPTED:
    case CMD_DATA3_ENCRYPTED:
    case CMD_DATA4:
    case CMD_DATA_STREAM:
    case CMD_DATA_BUCKET_STREAM:
    case CMD_DATA_BUCKET_STREAM_ACK:
    case CMD_DATA_STREAM_DOUBLE_LAYERED:
    case CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED:
      return false;
    default:
      return true;
  }
}

bool IsNumberedCommandType(std::uint16_t type) {
  return type != CMD_RECONNECT_TO_SESSION && type != CMD_RECONNECT_TO_SESSION_ANSWER && type != CMD_ACK;
}

// Not the same set as the unrotated types: 112 is flow controlled, yet its body is rotated.
bool IsFlowControlledCommandType(std::uint16_t type) {
  switch (type) {
    case CMD_DATA_STREAM:
    case CMD_UDP_PROTECTEDCCOMMAND:
    case CMD_DATA_BUCKET_STREAM:
    case CMD_DATA_STREAM_DOUBLE_LAYERED:
    case CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED:
      return true;
    default:
      return false;
  }
}

bool IsUdpControlCommandType(std::uint16_t type) {
  return type == CMD_UDP_HEARTBEAT || type == CMD_UDP_RESENDPACKETS || type == CMD_UDP_ACKPACKETS ||
         type == CMD_UDP_ACK2;
}

bool IsProtectedCommandType(std::uint16_t type) {
  return type == CMD_MEETING_CONTROL || type == CMD_DATA_BUCKET_STREAM_ACK;
}

ICCommandAttachment::~ICCommandAttachment() = default;

CCommand::CCommand() = default;

CCommand::CCommand(std::uint16_t type) : m_commandType(type) {}

CCommand::CCommand(std::uint16_t type, const std::uint8_t* data, std::uint32_t length) {
  SetData(type, data, length);
}

CCommand::CCommand(const CCommand& other) { CopyFrom(other); }

CCommand& CCommand::operator=(const CCommand& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

CCommand::CCommand(CCommand&& other) noexcept
    : m_commandType(other.m_commandType),
      m_length(other.m_length),
      m_data(std::move(other.m_data)),
      m_priorityClass(other.m_priorityClass),
      m_attachment(std::move(other.m_attachment)),
      m_flags(other.m_flags) {
  // The length was copied while the buffer was moved out, so the source is reset to an empty
  // command to keep the two in step. Length 0 allocates nothing, which suits noexcept.
  other.SetData(0, nullptr, 0);
}

CCommand& CCommand::operator=(CCommand&& other) noexcept {
  // Needed for correctness: on self-assignment the reset of the source below would wipe this
  // command's own body.
  if (this != &other) {
    m_commandType = other.m_commandType;
    m_length = other.m_length;
    m_data = std::move(other.m_data);
    m_priorityClass = other.m_priorityClass;
    m_attachment = std::move(other.m_attachment);
    m_flags = other.m_flags;
    other.SetData(0, nullptr, 0);
  }
  return *this;
}

CCommand::~CCommand() = default;

void CCommand::Swap(CCommand& other) noexcept {
  using std::swap;
  swap(m_commandType, other.m_commandType);
  swap(m_length, other.m_length);
  swap(m_data, other.m_data);
  swap(m_priorityClass, other.m_priorityClass);
  swap(m_attachment, other.m_attachment);
  swap(m_flags, other.m_flags);
}

// Builds the new body and the attachment's clone before it changes a member, so an exception from
// the allocation or from Clone leaves the target as it was.
void CCommand::CopyFrom(const CCommand& other) {
  std::unique_ptr<std::uint8_t[]> data;
  if (other.m_length != 0 && other.m_data) {
    data.reset(new std::uint8_t[other.m_length]);
    std::memcpy(data.get(), other.m_data.get(), other.m_length);
  }
  std::shared_ptr<ICCommandAttachment> attachment;
  if (other.m_attachment) attachment = other.m_attachment->Clone();
  m_commandType = other.m_commandType;
  // A source that has a length but no buffer is copied as an empty command.
  m_length = data ? other.m_length : 0;
  m_data = std::move(data);
  m_priorityClass = other.m_priorityClass;
  m_attachment = std::move(attachment);
  m_flags = other.m_flags;
}

// The new buffer is filled before the old one is released, so `data` may point into this command's
// current body. A null `data` with a nonzero length gives a body of zeros.
void CCommand::SetData(std::uint16_t type, const std::uint8_t* data, std::uint32_t length) {
  std::unique_ptr<std::uint8_t[]> copy;
  if (length != 0) {
    copy.reset(new std::uint8_t[length]);
    if (data != nullptr) {
      std::memcpy(copy.get(), data, length);
    } else {
      std::memset(copy.get(), 0, length);
    }
  }
  m_commandType = type;
  m_length = length;
  m_data = std::move(copy);
  m_priorityClass = kDefaultPriorityClass;
  m_flags = kDefaultFlags;
  m_attachment.reset();
}

void CCommand::SetDataFromWire(std::uint16_t type, const std::uint8_t* wire, std::uint32_t length) {
  // A null source goes to SetData too, which makes a zeroed body of that length.
  if (wire == nullptr || length == 0 || !IsScrambledCommandType(type)) return SetData(type, wire, length);
  std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[length]);
  BitDescrambleCopy(wire, body.get(), length);
  // Must come after the descrambling, since it frees the old body that `wire` may point into, and
  // before the two lines below, since it sets the length to 0.
  SetData(type, nullptr, 0);  // the type and the defaults, then the body
  m_length = length;
  m_data = std::move(body);
}

// Unlike SetData, this keeps the type, priority class, flags and attachment. The old contents are
// lost even when the size stays the same, and pointers or views into the old body become invalid.
// Length 0 does not empty the command: with 40 bytes held, it gives a fresh 40-byte buffer.
std::uint32_t CCommand::AllocateData(std::uint32_t length) {
  const std::uint32_t size = length != 0 ? length : m_length;
  m_data.reset();
  m_length = size;
  if (size != 0) m_data.reset(new std::uint8_t[size]);
  return size;
}

// The default flags 3 give 8 + 16 = 24. The NUMBERED and ALWAYS bits are not part of the result,
// so whoever builds the V2 flags word has to add them.
std::uint32_t CCommand::GetWireFlags() const {
  std::uint32_t wire = 0;
  if (m_flags & CCMDFLAG_FIRST_CHUNK) wire |= CCMD_WIREFLAG_FIRST_CHUNK;
  if (m_flags & CCMDFLAG_LAST_CHUNK) wire |= CCMD_WIREFLAG_LAST_CHUNK;
  if (m_flags & CCMDFLAG_CARRIER_MARKER) wire |= CCMD_WIREFLAG_CARRIER_MARKER;
  return wire;
}

void CCommand::SetWireFlags(std::uint32_t wireFlags) {
  // Clears only the three mapped bits: flags 0x83 with wire flags 12 (4 + 8) become 0x80 + 0x01 +
  // 0x04 = 0x85. NUMBERED and ALWAYS are ignored.
  std::uint8_t flags = m_flags & static_cast<std::uint8_t>(~0x07u);
  if (wireFlags & CCMD_WIREFLAG_FIRST_CHUNK) flags |= CCMDFLAG_FIRST_CHUNK;
  if (wireFlags & CCMD_WIREFLAG_LAST_CHUNK) flags |= CCMDFLAG_LAST_CHUNK;
  if (wireFlags & CCMD_WIREFLAG_CARRIER_MARKER) flags |= CCMDFLAG_CARRIER_MARKER;
  m_flags = flags;
}

// `out` must have room for `length` bytes and must not overlap `body`, as the unrotated case uses
// memcpy.
void CCommand::WriteBodyForWire(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                                std::uint8_t* out) {
  if (length == 0 || body == nullptr) return;
  if (IsScrambledCommandType(type)) {
    BitScrambleCopy(body, out, length);
  } else {
    std::memcpy(out, body, length);
  }
}

bool CCommand::WriteHeaderV1(std::uint8_t* out, std::uint16_t type, std::uint32_t length) {
  // Type 128 would be read as the signed byte -128 and widen to 65408. The length limit of 32768
  // also keeps the value within the 16-bit length field.
  if (type > kMaxTypeV1 || length > kMaxBodyLength) {
    if (GetLogLevel() <= 400) {
      LogFormatted(boost::wformat(L"CCommand::PushHeaderInStreambufV1: frame refused, command type %1% or "
                                  L"length %2% does not fit a V1 frame") %
                       type % length,
                   400);
    }
    return false;
  }
  // Type 0 is only logged; the header is still written and the result is true.
  if (type == 0 && GetLogLevel() <= 400) {
    LogFormatted(boost::wformat(L"CCommand::PushHeaderInStreambufV1: command type is 0. ulLength=%1%") % length, 400);
  }
  // Type 107 with 300 body bytes gives 17 24 6B 2C 01.
  oxplatform::PutUInt16LE(out, kMagicV1);
  out[2] = static_cast<std::uint8_t>(type);
  oxplatform::PutUInt16LE(out + 3, static_cast<std::uint16_t>(length));
  return true;
}

bool CCommand::PushHeaderInStreambufV1(std::streambuf& stream, std::uint16_t type, std::uint32_t length) {
  std::uint8_t header[kHeaderSizeV1];
  if (!WriteHeaderV1(header, type, length)) return false;
  WriteAll(stream, header, sizeof header);
  return true;
}

bool CCommand::PushHeaderInStreambufV2(std::streambuf& stream, std::uint16_t type, std::uint32_t length,
                                       std::uint32_t commandNumber, std::uint32_t ackNumber, std::uint32_t flags) {
  std::uint8_t header[kHeaderSizeV2];
  if (!WriteHeaderV2(header, type, length, commandNumber, ackNumber, flags)) return false;
  WriteAll(stream, header, sizeof header);
  return true;
}

bool CCommand::WriteHeaderV2(std::uint8_t* out, std::uint16_t type, std::uint32_t length,
                             std::uint32_t commandNumber, std::uint32_t ackNumber, std::uint32_t flags) {
  // No limit on the type is needed here, since V2 has a 16-bit field for it.
  if (length > kMaxBodyLength) {
    if (GetLogLevel() <= 400) {
      LogFormatted(boost::wformat(L"CCommand::PushHeaderInStreambufV2: frame refused, length %1% too long. "
                                  L"commandType=%2%") %
                       length % type,
                   400);
    }
    return false;
  }
  if (type == 0 && GetLogLevel() <= 400) {
    LogFormatted(boost::wformat(L"CCommand::PushHeaderInStreambufV2: command type is 0. length=%1% "
                                L"commandNumber=%2% ackNumber=%3% flags=%4%") %
                     length % commandNumber % ackNumber % flags,
                 400);
  }
  oxplatform::PutUInt16LE(out, kMagicV2);
  oxplatform::PutUInt16LE(out + 2, type);
  oxplatform::PutUInt32LE(out + 4, length);
  oxplatform::PutUInt32LE(out + 8, commandNumber);
  oxplatform::PutUInt32LE(out + 12, ackNumber);
  oxplatform::PutUInt32LE(out + 16, flags);
  // The data offset is the header's own size, so the body has to follow directly.
  oxplatform::PutUInt32LE(out + 20, kHeaderSizeV2);
  return true;
}

void CCommand::PushBodyInStreambuf(std::streambuf& stream) const {
  if (m_length == 0 || !m_data) return;
  if (!IsScrambledCommandType(m_commandType)) {
    WriteAll(stream, m_data.get(), m_length);
    return;
  }
  // The rotation goes through a temporary buffer because the method is const and the command may
  // be sent again; unrotated bodies are written straight from m_data.
  std::unique_ptr<std::uint8_t[]> rotated(new std::uint8_t[m_length]);
  WriteBodyForWire(m_commandType, m_data.get(), m_length, rotated.get());
  WriteAll(stream, rotated.get(), m_length);
}

bool CCommand::PushInStreambufV1(std::streambuf& stream) const {
  if (!PushHeaderInStreambufV1(stream, m_commandType, m_length)) return false;
  PushBodyInStreambuf(stream);
  return true;
}

// Produces the same bytes as the other overload, but rotates the body directly into the network
// buffer instead of a temporary one. The header is checked before prepare, so a refused frame
// leaves the buffer untouched.
bool CCommand::PushInStreambufV1(boost::asio::streambuf& buffer) const {
  std::uint8_t header[kHeaderSizeV1];
  if (!WriteHeaderV1(header, m_commandType, m_length)) return false;
  const std::uint32_t body = m_data ? m_length : 0;
  auto space = buffer.prepare(kHeaderSizeV1 + body);
  auto* out = static_cast<std::uint8_t*>(space.data());
  std::memcpy(out, header, kHeaderSizeV1);
  WriteBodyForWire(m_commandType, m_data.get(), body, out + kHeaderSizeV1);
  // Until this call the prepared bytes are not part of the readable data. The count must match
  // what was written: header plus body.
  buffer.commit(kHeaderSizeV1 + body);
  return true;
}

void CCommand::AppendBodyTo(std::vector<std::uint8_t>& out) const {
  if (m_length == 0 || !m_data) return;
  // Kept as an index because insert may reallocate the vector. With 10 bytes already there and a
  // body of 4, only bytes 10 to 13 are rotated.
  const std::size_t start = out.size();
  out.insert(out.end(), m_data.get(), m_data.get() + m_length);
  if (IsScrambledCommandType(m_commandType)) BitScramble(out.data() + start, m_length);
}

void CCommand::LogCommand() const {
  // A line is logged when the current level is at or below the line's own; returning early also
  // saves the formatting.
  if (GetLogLevel() > 100) return;
  LogFormatted(boost::wformat(L"CCMD: %1% (%2%), size = %3% prio = %4%") % m_commandType %
                   CommandTypeToString(m_commandType) % m_length % GWPToString(m_priorityClass),
               100);
}

}  // namespace oxhelper
