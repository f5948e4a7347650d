#pragma once
// One UDP datagram in memory: a short header and one carrier command in its
// V1 frame (17 24 | type | length uint16 LE | data). All numbers are
// little-endian. Three header formats:
//
//   legacy (3 bytes):  connection number uint16 | reserved 0
//   PLC (11 bytes):    packet number uint32 (0: not numbered) | acknowledgement
//                      number uint32 | connection number uint16 | flags
//   PLC protected (20 bytes), for the command types 57 and 117: the PLC header,
//                      then the outer frame header 17 24 70 | outer length
//                      uint16 (inner frame + 4) | protection number uint32;
//                      the payload is the inner command's frame. On the wire
//                      this is a PLC datagram of type 112 whose data is the
//                      protection number and the inner frame, and a receiver
//                      reads it as one.
//
// The header is kept contiguous in front of the payload ranges, so that a
// datagram is sent and received by one scatter/gather call without a copy;
// the sizes in Commit and Consume are datagram sizes (header included).

#include "core/settings/UdpCmdBuffer.h"
#include "transport/buffers/ICmdBuffer.h"
#include "transport/buffers/PeekStreamBuf.h"
#include "transport/udp/UdpPacketNumber.h"

#include <cstddef>
#include <cstdint>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

// The PLC flag byte.
enum UdpDatagramFlags : std::uint8_t {
  UDPFLAG_FIRST_PART = 0x01,   // the first datagram of a command
  UDPFLAG_LAST_PART = 0x02,    // the last one (a whole command has both)
  UDPFLAG_UNNUMBERED = 0x04,   // never numbered nor resent; received by a tolerant cache
  UDPFLAG_NUMBERED = 0x08,     // takes part in acknowledgement and resend
  UDPFLAG_PROBE_START = 0x10,  // first datagram of a packet pair
  UDPFLAG_PROBE_SECOND = 0x20, // second datagram of a packet pair
};

class IUdpCmdBuffer : public ICmdBuffer {
 public:
  using CompletionHandler = UdpCmdBuffer::CompletionHandler;

  enum Kind : int { Legacy = 0, Plc = 1, PlcProtected = 2 };

  ~IUdpCmdBuffer() override;

  // The payload: exactly the V1 frame of the datagram's command.
  virtual PeekStreamBuf& GetStreamBuf() = 0;
  virtual const PeekStreamBuf& GetStreamBuf() const = 0;

  virtual int GetKind() const = 0;
  // Fills the buffer from a carrier command: its V1 frame becomes the payload
  // (PLC: its flags the flag byte). False, with nothing written, when the
  // command does not fit a frame (the frame writer logs why).
  virtual bool SetCommand(const oxhelper::CCommand& command) = 0;
  // Clears the bypass flag, both handlers and the header; empties the payload.
  virtual void Clear() = 0;
  // The frame's type byte when the payload holds at least 5 bytes, else 0;
  // protected buffers answer 112.
  virtual std::uint16_t GetCCmdType() const = 0;
  // The payload's type byte; 0, with a level-300 line, when the payload is shorter than a frame header.
  virtual std::uint16_t PeekCCmdType() const = 0;
  // The payload's first byte when it holds at least n bytes; null, with a level-300 line, otherwise.
  virtual const std::uint8_t* PeekCCmdBuffer(std::size_t n) const = 0;

  // PLC header fields; the legacy header has none (none, setters ignored).
  virtual UdpPacketNumber GetPacketNumber() const = 0;
  virtual void SetPacketNumber(const UdpPacketNumber& number) = 0;
  virtual UdpPacketNumber GetAckNumber() const = 0;
  virtual void SetAckNumber(const UdpPacketNumber& number) = 0;
  // Legacy false; PLC when the command type is 57 or 117; protected true.
  virtual bool IsProtected() const = 0;
  // Protected buffers only.
  virtual void SetProtectionNumber(const UdpPacketNumber& number) = 0;
  virtual void AddFlags(std::uint8_t flags) = 0;
  virtual std::uint8_t GetFlags() const = 0;
  virtual bool IsNumbered() const = 0;
  virtual bool IsUnnumbered() const = 0;
  virtual bool IsFirstPart() const = 0;
  virtual bool IsLastPart() const = 0;
  // Numbered, not unnumbered and not bypassing flow control.
  virtual bool NeedsSendCache() const = 0;
  virtual bool IsProbeStart() const = 0;
  virtual bool IsProbeSecond() const = 0;

  // The connection number (both formats).
  virtual bool HasConnectionNumber(std::uint16_t number) const = 0;
  virtual void SetConnectionNumber(std::uint16_t number) = 0;
  virtual std::uint16_t GetConnectionNumber() const = 0;

  virtual void SetHandlers(CompletionHandler sent, CompletionHandler acknowledged) = 0;
  virtual const CompletionHandler& GetSentHandler() const = 0;
  virtual const CompletionHandler& GetAcknowledgedHandler() const = 0;
  // Written at once, outside flow control (control commands, resent datagrams).
  virtual bool IsBypass() const = 0;
  virtual void SetBypass(bool bypass) = 0;
  // 1008 or 65535.
  virtual std::uint32_t GetReservedCapacity() const = 0;
};

}  // namespace oxasiolib
