/*
 * Cuts a received byte stream into frames and turns each payload into a command. ParseIpcStruct
 * loops over a state machine whose state is kept in the object, so a frame may arrive in many
 * pieces: a call that runs short returns Result_NeedMore and the next one resumes in the same
 * state. A finished command waits in m_command for TakeCommand, which has to run before the next
 * frame completes, or that frame's command replaces it.
 */
#include "ipc/IpcStructParser.h"

#include <boost/format.hpp>

#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxhelper {

namespace {

// A message is written when the configured level is at or below its own: at level 300, a 400
// message is logged and a 200 one is not.
bool ParserLogs(int level) { return GetLogLevel() <= level; }

std::uint16_t ReadUInt16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t ReadUInt32(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would otherwise
  // reach the sign bit of an int.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

IpcStructParser::IpcStructParser() = default;

IpcStructParser::~IpcStructParser() = default;

// No branch of ParseIpcStruct leaves State_Refused, so this ends the parser's use; a completed
// command not yet taken is dropped too.
int IpcStructParser::Refuse() {
  m_state = State_Refused;
  m_command.reset();
  return Result_Invalid;
}

int IpcStructParser::ParseIpcStruct(IStreamData& received) {
  for (;;) {
    switch (m_state) {
      case State_HeaderSize: {
        std::uint8_t size[2];
        // The size is peeked, not read, because the header state reads all eight bytes again from
        // offset 0.
        if (received.GetPendingSize() < sizeof size || !received.PeekData(size, sizeof size)) return Result_NeedMore;
        m_peekedHeaderSize = ReadUInt16(size);
        if (m_peekedHeaderSize != kHeaderSize) {
          if (ParserLogs(400)) {
            // The buffered bytes are at most one read past a complete frame:
            // the connector reads again only once the reader needs more.
            std::vector<std::uint8_t> buffered(static_cast<std::size_t>(received.GetPendingSize()));
            received.PeekData(buffered.data(), static_cast<std::uint32_t>(buffered.size()));
            const std::wstring line =
                (boost::wformat(L"IpcStructParser::ParseIpcStruct() Received wrong data size=%1%, expected %2%. Dump:\r\n") %
                 m_peekedHeaderSize % kHeaderSize)
                    .str();
            LogText(line + HexDump(buffered.data(), buffered.size()), 400);
          }
          return Refuse();
        }
        m_state = State_Header;
        break;
      }
      case State_Header: {
        std::uint8_t header[kHeaderSize];
        // m_peekedHeaderSize can only be 8 here, so the amount waited for matches the buffer that
        // is filled.
        if (received.GetPendingSize() < m_peekedHeaderSize || !received.ReadData(header, sizeof header)) {
          return Result_NeedMore;
        }
        m_headerSize = ReadUInt16(header);
        m_frameVersion = ReadUInt16(header + 2);
        m_payloadLength = ReadUInt32(header + 4);
        // Checked before the payload state allocates a buffer of this length, which the peer
        // chooses freely within 32 bits. A length equal to the limit passes.
        if (m_payloadLength > BCommandParser::kMaxCommandSize) {
          if (ParserLogs(300)) {
            LogFormatted(boost::wformat(L"IpcStructParser::ParseIpcStruct() Payload of %1% bytes exceeds the limit of %2%") %
                             m_payloadLength % BCommandParser::kMaxCommandSize,
                         300);
          }
          return Refuse();
        }
        m_state = State_Payload;
        break;
      }
      case State_Payload: {
        // Waits for the whole payload, so the command is parsed in one go.
        if (received.GetPendingSize() < m_payloadLength) return Result_NeedMore;
        auto command = std::make_shared<BCommand>();
        if (m_payloadLength != 0) {
          std::vector<std::uint8_t> payload(m_payloadLength);
          received.ReadData(payload.data(), m_payloadLength);
          const std::size_t used = command->TryDeserialize(payload.data(), payload.size());
          // The parse must use up the payload exactly: 12 bytes used of 20 is a refusal, not a
          // command with a remainder.
          if (used != payload.size()) {
            if (ParserLogs(300)) {
              LogFormatted(boost::wformat(L"IpcStructParser::ParseIpcStruct() Payload of %1% bytes is not one command (%2% bytes read)") %
                               m_payloadLength % used,
                           300);
            }
            return Refuse();
          }
        }
        m_command = std::move(command);
        // One command per call: bytes of a following frame stay in the stream until the next call.
        m_state = State_HeaderSize;
        return Result_Complete;
      }
      case State_Refused:
      default:
        return Result_Invalid;
    }
  }
}

std::shared_ptr<BCommand> IpcStructParser::TakeCommand() { return std::move(m_command); }

}  // namespace oxhelper
