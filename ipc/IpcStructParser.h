#pragma once
// The frame reader of the command channel on local TCP. A frame is an 8-byte
// header followed by one command in its wire form (little-endian):
//
//   offset 0, 2 bytes: header size, 8 (a reader accepts only 8)
//   offset 2, 2 bytes: frame version, 1 when written (not checked)
//   offset 4, 4 bytes: payload length
//   offset 8:          the payload, one command
//
// The reader takes frames from the received bytes one at a time: states 1
// (expects the header size), 2 (the header), 3 (the payload). A payload of
// length 0 is a command of type 0 without parameters.
//
// The peer is any local process, and it may send before it has proved
// anything, so the reader refuses what it cannot take whole: a header size
// other than 8 (logged at 400 with a dump of the buffered bytes), a payload
// longer than BCommandParser::kMaxCommandSize (logged at 300, before any of
// it is buffered), and a payload that is not exactly one command (300). A
// refusal is final: the stream's framing is lost, and every later call
// refuses again without reading or logging.
//
// One reader at a time (the connector's owner) uses it.

#include <cstdint>
#include <memory>

namespace oxhelper {

class BCommand;
class IStreamData;

class IpcStructParser {
 public:
  enum Result : int { Result_Invalid = 0, Result_NeedMore = 1, Result_Complete = 2 };
  enum State : int { State_Refused = 0, State_HeaderSize = 1, State_Header = 2, State_Payload = 3 };

  static constexpr std::uint16_t kHeaderSize = 8;
  static constexpr std::uint16_t kFrameVersion = 1;

  IpcStructParser();
  ~IpcStructParser();
  IpcStructParser(const IpcStructParser&) = delete;
  IpcStructParser& operator=(const IpcStructParser&) = delete;

  // Reads on from the received bytes: 0 refused, 1 more bytes needed, 2 a
  // command is complete (TakeCommand hands it out).
  int ParseIpcStruct(IStreamData& received);
  // The command completed by the last ParseIpcStruct; empty afterwards.
  std::shared_ptr<BCommand> TakeCommand();

  int GetState() const { return m_state; }
  // The payload length of the header read last.
  std::uint32_t GetPayloadLength() const { return m_payloadLength; }

 private:
  int Refuse();

  int m_state = State_HeaderSize;
  std::uint16_t m_peekedHeaderSize = 0;
  std::uint16_t m_headerSize = kHeaderSize;
  std::uint16_t m_frameVersion = 0;
  std::uint32_t m_payloadLength = 0;
  std::shared_ptr<BCommand> m_command;
};

}  // namespace oxhelper
