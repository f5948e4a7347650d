// The frame reader of the command channel on local TCP, fed a byte stream in
// arbitrary pieces as the connector feeds it: the next piece is appended only
// once the reader needs more bytes. The input is one options byte (unused),
// one piece size (0: all at once) and the stream.
//
// An independent reading of the whole stream (header size 8, a payload of at
// most BCommandParser::kMaxCommandSize that is exactly one command) says which
// commands it holds and whether a refused frame ends it. A finding: a command
// that differs from that reading or comes after a refusal, a refusal the
// reading does not see, a crash or out-of-bounds read, and buffered bytes past
// one frame and one piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamDataBase.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/IpcStructParser.h"

namespace oxfuzz::ipc_frame_fuzz {

namespace {

using oxhelper::BCommand;
using oxhelper::IpcStructParser;

constexpr std::size_t kHeader = 8;

struct Reading {
  std::vector<BCommand> commands;
  bool refused = false;
};

// The stream read frame by frame from the format's rules.
Reading ReadWhole(const std::uint8_t* bytes, std::size_t length) {
  Reading reading;
  std::size_t at = 0;
  for (;;) {
    if (length - at < 2) return reading;
    const std::uint16_t headerSize = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (headerSize != kHeader) {
      reading.refused = true;
      return reading;
    }
    if (length - at < kHeader) return reading;
    std::uint32_t payload = 0;
    std::memcpy(&payload, bytes + at + 4, sizeof payload);  // little-endian host
    if (payload > oxhelper::BCommandParser::kMaxCommandSize) {
      reading.refused = true;
      return reading;
    }
    if (length - at - kHeader < payload) return reading;
    BCommand command;
    if (payload != 0 && command.TryDeserialize(bytes + at + kHeader, payload) != payload) {
      reading.refused = true;
      return reading;
    }
    reading.commands.push_back(std::move(command));
    at += kHeader + payload;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(400, [&] {
    const std::optional<oxfuzz::PiecedBytes> input = oxfuzz::ReadPiecedBytes(data, size);
    if (!input) return;
    const Reading expected = ReadWhole(input->stream, input->length);

    oxhelper::StreamDataBase received;
    IpcStructParser parser;
    std::vector<BCommand> commands;
    bool refused = false;
    std::size_t fed = 0;
    while (fed < input->length && !refused) {
      const std::size_t piece = std::min(input->piece, input->length - fed);
      received.AppendData(input->stream + fed, static_cast<std::uint32_t>(piece), false);
      fed += piece;
      // The reader is asked until it needs more; only then is the next piece read.
      for (;;) {
        const int result = parser.ParseIpcStruct(received);
        if (result == IpcStructParser::Result_Complete) {
          std::shared_ptr<BCommand> command = parser.TakeCommand();
          oxfuzz::Check(command != nullptr);
          commands.push_back(*command);
          continue;
        }
        if (result == IpcStructParser::Result_Invalid) {
          refused = true;
        } else {
          oxfuzz::Check(received.GetPendingSize() <= kHeader + oxhelper::BCommandParser::kMaxCommandSize + piece);
        }
        break;
      }
    }
    if (refused) {
      // Refused for good: no command comes out afterwards.
      oxfuzz::Check(parser.ParseIpcStruct(received) == IpcStructParser::Result_Invalid);
      oxfuzz::Check(!parser.TakeCommand());
    }
    oxfuzz::Check(refused == expected.refused);
    oxfuzz::Check(commands.size() == expected.commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) oxfuzz::Check(commands[i] == expected.commands[i]);
  });
}

}  // namespace oxfuzz::ipc_frame_fuzz
