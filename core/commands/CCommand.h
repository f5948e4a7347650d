#pragma once
// The carrier command: a 16-bit command type and an opaque body, the unit every
// transport sends and receives, with its two frame formats on a byte stream:
//
//   V1 (5-byte header):  17 24 | type (1 byte) | length (uint16 LE) | body
//   V2 (24-byte header): 11 30 | type (uint16) | length (uint32) | command number (uint32)
//                        | acknowledgement number (uint32) | flags (uint32) | data offset (uint32, 24) | body
//
// Bodies travel rotated by one bit (BitScramble) unless the type is one of the
// few that are never rotated (IsScrambledCommandType). Readers accept at most
// 32768 body bytes, and read a V1 type byte as signed, so writers refuse what a
// reader would not get back unchanged.

#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

namespace oxhelper {

// Priority class of a carrier command (GWP). Bit 3 (8) is the deflate bit;
// bits 6-7 are the priority.
enum GWP : std::uint32_t {
  GWP_Undef = 0,
  GWP_BelowNormalRaw = 64,
  GWP_BelowNormalDeflate = 72,
  GWP_StandardRaw = 128,
  GWP_StandardDeflate = 136,
  GWP_AboveNormalRaw = 192,
  GWP_AboveNormalDeflate = 200,
};

// The class's name for log lines; "NOOOOOO" for a value outside the table.
const wchar_t* GWPToString(std::uint32_t priorityClass);

// Flags byte of a carrier command.
enum CCommandFlags : std::uint8_t {
  CCMDFLAG_FIRST_CHUNK = 0x01,
  CCMDFLAG_LAST_CHUNK = 0x02,
  CCMDFLAG_CARRIER_MARKER = 0x04,  // set and read by the carrier layer
};

// Bits of the V2 flags word.
enum CCommandWireFlags : std::uint32_t {
  CCMD_WIREFLAG_NUMBERED = 1,       // the command carries a command number
  CCMD_WIREFLAG_ALWAYS = 2,         // always set by this sender
  CCMD_WIREFLAG_CARRIER_MARKER = 4, // flags bit 2
  CCMD_WIREFLAG_FIRST_CHUNK = 8,    // flags bit 0
  CCMD_WIREFLAG_LAST_CHUNK = 16,    // flags bit 1
};

// Name of a single V2 wire flag bit for log lines ("?" for other values).
const wchar_t* WireFlagToString(std::uint32_t wireFlag);

// Every type except 46, 71, 72, 92, 99, 106, 107 and 116-119 travels rotated.
bool IsScrambledCommandType(std::uint16_t type);
// Every type except 55, 56 and 63 gets a command number on V2 connections.
bool IsNumberedCommandType(std::uint16_t type);
// 107, 112, 116, 118, 119: under UDP flow control.
bool IsFlowControlledCommandType(std::uint16_t type);
// 108, 110, 111, 115: UDP transmission control.
bool IsUdpControlCommandType(std::uint16_t type);
// 57, 117: these get the protected UDP command buffer.
bool IsProtectedCommandType(std::uint16_t type);

// An object a carrier attaches to a command; copies of the command carry a clone.
class ICCommandAttachment {
 public:
  virtual ~ICCommandAttachment();
  virtual std::shared_ptr<ICCommandAttachment> Clone() const = 0;
};

class CCommand {
 public:
  static constexpr std::uint16_t kMagicV1 = 0x2417;
  static constexpr std::uint16_t kMagicV2 = 0x3011;
  static constexpr std::uint32_t kHeaderSizeV1 = 5;
  static constexpr std::uint32_t kHeaderSizeV2 = 24;
  // The largest body a reader accepts, in either frame version.
  static constexpr std::uint32_t kMaxBodyLength = 32768;
  // The largest type a V1 frame carries unchanged (the reader widens a signed byte).
  static constexpr std::uint16_t kMaxTypeV1 = 127;
  static constexpr std::uint32_t kDefaultPriorityClass = GWP_StandardDeflate;
  static constexpr std::uint8_t kDefaultFlags = CCMDFLAG_FIRST_CHUNK | CCMDFLAG_LAST_CHUNK;

  CCommand();
  explicit CCommand(std::uint16_t type);
  CCommand(std::uint16_t type, const std::uint8_t* data, std::uint32_t length);
  CCommand(const CCommand& other);
  CCommand& operator=(const CCommand& other);
  CCommand(CCommand&& other) noexcept;
  CCommand& operator=(CCommand&& other) noexcept;
  ~CCommand();

  void Swap(CCommand& other) noexcept;

  // Sets type and body (a copy; no buffer for length 0) and resets the class to
  // 136, the flags to 3 and the attachment to none.
  void SetData(std::uint16_t type, const std::uint8_t* data, std::uint32_t length);

  // Sets type and body as SetData does, from the body as it travels: bodies of
  // scrambled types are rotated back while they are copied (one pass).
  void SetDataFromWire(std::uint16_t type, const std::uint8_t* wire, std::uint32_t length);

  // Replaces the body by an uninitialised buffer of `length` bytes (of the
  // current length when `length` is 0) for the caller to fill; returns its size.
  std::uint32_t AllocateData(std::uint32_t length);

  std::uint16_t GetCommandType() const { return m_commandType; }
  void SetCommandType(std::uint16_t type) { m_commandType = type; }
  std::uint32_t GetLength() const { return m_length; }
  const std::uint8_t* GetData() const { return m_data.get(); }
  std::uint8_t* GetData() { return m_data.get(); }
  std::uint32_t GetPriorityClass() const { return m_priorityClass; }
  void SetPriorityClass(std::uint32_t priorityClass) { m_priorityClass = priorityClass; }
  const std::shared_ptr<ICCommandAttachment>& GetAttachment() const { return m_attachment; }
  void SetAttachment(std::shared_ptr<ICCommandAttachment> attachment) { m_attachment = std::move(attachment); }
  std::uint8_t GetFlags() const { return m_flags; }
  void SetFlags(std::uint8_t flags) { m_flags = flags; }

  bool IsFlagBit2Set() const { return (m_flags & CCMDFLAG_CARRIER_MARKER) != 0; }
  static bool IsDeflateClass(std::uint32_t priorityClass) { return (priorityClass & 8u) != 0; }

  // The flags as V2 flag bits: bit 0 -> 8, bit 1 -> 16, bit 2 -> 4.
  std::uint32_t GetWireFlags() const;
  // The inverse; bits 3-7 of the flags stay as they are.
  void SetWireFlags(std::uint32_t wireFlags);

  bool IsProtected() const { return IsProtectedCommandType(m_commandType); }

  // Size of the command as a V1 frame.
  std::uint32_t GetSizeV1() const { return m_length + kHeaderSizeV1; }

  // Write a frame header. A header the readers could not take back unchanged
  // (V1: type above 127 or body above 32768 bytes; V2: body above 32768 bytes)
  // is refused: nothing is written, a level-400 line is logged, the result is false.
  static bool PushHeaderInStreambufV1(std::streambuf& stream, std::uint16_t type, std::uint32_t length);
  static bool PushHeaderInStreambufV2(std::streambuf& stream, std::uint16_t type, std::uint32_t length,
                                      std::uint32_t commandNumber, std::uint32_t ackNumber, std::uint32_t flags);
  // The same headers into kHeaderSizeV1 or kHeaderSizeV2 bytes of memory.
  static bool WriteHeaderV1(std::uint8_t* out, std::uint16_t type, std::uint32_t length);
  static bool WriteHeaderV2(std::uint8_t* out, std::uint16_t type, std::uint32_t length, std::uint32_t commandNumber,
                            std::uint32_t ackNumber, std::uint32_t flags);
  // Writes `length` body bytes as they travel for the type (rotated when it is
  // scrambled) into `out`, in one pass.
  static void WriteBodyForWire(std::uint16_t type, const std::uint8_t* body, std::uint32_t length, std::uint8_t* out);

  // Writes the body, rotated when the type is scrambled; the command's own
  // bytes are never changed.
  void PushBodyInStreambuf(std::streambuf& stream) const;

  // V1 header and body; false (nothing written) when the header is refused.
  bool PushInStreambufV1(std::streambuf& stream) const;
  // The same into a growable network buffer, after making room for GetSizeV1 bytes.
  bool PushInStreambufV1(boost::asio::streambuf& buffer) const;

  // Appends the body to the vector, rotating the appended bytes when the type is scrambled.
  void AppendBodyTo(std::vector<std::uint8_t>& out) const;

  // At level 100: "CCMD: type (name), size = length prio = class name".
  void LogCommand() const;

 private:
  void CopyFrom(const CCommand& other);

  std::uint16_t m_commandType = 0;
  std::uint32_t m_length = 0;
  std::unique_ptr<std::uint8_t[]> m_data;
  std::uint32_t m_priorityClass = kDefaultPriorityClass;
  std::shared_ptr<ICCommandAttachment> m_attachment;
  std::uint8_t m_flags = kDefaultFlags;
};

inline void swap(CCommand& a, CCommand& b) noexcept { a.Swap(b); }

}  // namespace oxhelper
